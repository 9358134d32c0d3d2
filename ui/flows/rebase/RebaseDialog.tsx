// The modal "rebase": rebases the current branch onto another local branch (the one whose menu opened
// it, when a branch menu did), optionally through the interactive mode with the default plan.
import { useEffect, useState } from "react";
import { useTranslations } from "../../i18n";
import { DialogActions, DialogFrame } from "../../branches/sidebar/pieces";
import type { DialogProps } from "../../shell/layout/registry";
import { SelectBox } from "../../shell/SelectBox";
import { useRepoStore } from "../../shell/stores/repo";
import { toast } from "../../shell/toast";
import { conflictStopText, listBranches, rebase, type MappedBranch } from "../../workspace/actions";

/** Local branches other than the current one; the record says which are remote, a "/" in a name does not. */
export const rebaseTargets = (branches: MappedBranch[]): string[] => branches.filter((b) => !b.is_current && !b.is_remote).map((b) => b.name);

/** The branch a menu opened the dialog for, when it is one of the targets; else the first target. */
export function initialTarget(targets: string[], context: unknown): string {
  const asked = (context as { branchName?: unknown } | null)?.branchName;
  return typeof asked === "string" && targets.includes(asked) ? asked : (targets[0] ?? "");
}

/** The branch being rebased as the texts name it: a detached HEAD shows as "(abc1234)" in the store. */
const currentName = (branch: string) => (!branch || branch.startsWith("(") ? "HEAD" : branch);

export function RebaseDialog({ context, onClose }: DialogProps) {
  const { t } = useTranslations();
  const branch = currentName(useRepoStore((s) => s.branch));
  const [targets, setTargets] = useState<string[]>([]);
  const [target, setTarget] = useState("");
  const [interactive, setInteractive] = useState(false);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    // A failed list leaves the selector empty; the dialog has nothing to say about it.
    void listBranches().then((r) => {
      if (!live || !r.ok) return;
      const names = rebaseTargets(r.branches);
      setTargets(names);
      setTarget(initialTarget(names, context));
    });
    return () => {
      live = false;
    };
  }, [context]);

  const submit = async () => {
    if (!target || busy) return;
    setBusy(true);
    try {
      // By full name: a tag named like the branch would otherwise be the target.
      const result = await rebase(`refs/heads/${target}`, interactive);
      const stopped = result.value?.stopped;
      if (!result.success) toast.error(result.error || t("modals.rebase.failed"));
      else {
        // A stop leaves the rebase to the merge editor beneath the dialog.
        if (stopped) toast.warning(conflictStopText("step", stopped));
        else toast.success(t("modals.rebase.done", { from: branch, to: target }));
        onClose();
      }
    } finally {
      setBusy(false);
    }
  };

  const [before, after] = t("modals.rebase.intro").split("{branch}");
  return (
    <DialogFrame
      title={t("modals.rebase.title")}
      onClose={onClose}
      onSubmit={() => void submit()}
      testId="rebase-dialog"
      footer={
        <DialogActions onCancel={onClose}>
          <button type="submit" className="btn primary" disabled={!target || busy}>
            {busy ? t("modals.rebase.rebasing") : t("modals.rebase.title")}
          </button>
        </DialogActions>
      }
    >
      <p className="branch-dialog-line">
        {before}
        <strong>{branch}</strong>
        {after}
      </p>
      <div className="branch-field">
        <span>{t("modals.rebase.target")}</span>
        <SelectBox label={t("modals.rebase.target")} value={target} options={targets.map((n) => ({ value: n, label: n }))} onChange={setTarget} testId="rebase-target" />
      </div>
      <label className="branch-check">
        <input type="checkbox" checked={interactive} onChange={(e) => setInteractive(e.target.checked)} />
        {t("modals.rebase.interactive")}
      </label>
      <p className="flows-note">{t("modals.rebase.warning")}</p>
    </DialogFrame>
  );
}
