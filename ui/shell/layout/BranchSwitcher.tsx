// The title bar's branch switcher: the local branches in a combobox; picking another one checks it out.
import { useEffect, useRef, useState } from "react";
import { BranchCombobox, type ComboBranch } from "../../branches/sidebar/BranchCombobox";
import { useTranslations } from "../../i18n";
import { checkoutBranch } from "../../workspace/actions";
import { normalizeCommandError } from "../commands";
import { useBranchList } from "../../workspace/branchList";
import { useRepoStore } from "../stores/repo";
import { toast } from "../toast";

export function BranchSwitcher() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const branch = useRepoStore((s) => s.branch);
  // Every refresh also reloads the names, so a renamed or deleted branch is never offered; the
  // combobox offers the local ones of the shared listing.
  const [branches, setBranches] = useState<ComboBranch[]>([]);
  const [busy, setBusy] = useState(false);
  // A new generation remounts the combobox, which then shows the current branch again.
  const [generation, setGeneration] = useState(0);
  const running = useRef(false);

  // A failed listing keeps the options shown before.
  const listing = useBranchList(repoId);
  useEffect(() => {
    if (listing.loaded && !listing.failed) setBranches(listing.branches);
  }, [listing.branches, listing.loaded, listing.failed]);

  if (!repoId) return null;

  const pick = async (name: string) => {
    if (name === branch || running.current) return;
    running.current = true;
    setBusy(true);
    try {
      const result = await checkoutBranch(name);
      if (result.success) toast.success(t("layout.branchSwitch.switched", { name }));
      else if (!result.cancelled) {
        toast.error(result.error || t("layout.branchSwitch.failed"));
        setGeneration((g) => g + 1);
      }
    } catch (error) {
      toast.error(normalizeCommandError(error).message || t("layout.branchSwitch.failed"));
      setGeneration((g) => g + 1);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  // The field is as wide as the branch's name while the toolbar has the room (a hidden copy of the
  // name sizes it), and shortens with an ellipsis when it has not.
  return (
    <div className="branch-switcher-fit">
      <span className="branch-switcher-measure" aria-hidden="true">
        {branch || t("layout.branchSwitch.placeholder")}
      </span>
      <BranchCombobox
        key={generation}
        className="branch-switcher titlebar-no-drag"
        testId="branch-switcher"
        ariaLabel={t("layout.switcher.label")}
        branches={branches}
        value={branch}
        placeholder={branch || t("layout.branchSwitch.placeholder")}
        disabled={busy}
        onChange={(name) => void pick(name)}
      />
    </div>
  );
}
