// The toolbar's Stash and Pop: both act on the staged changes and the newest stash only, each with its
// own busy flag, and both wait while a fetch, pull or push runs. They are actions, so that a narrow
// toolbar can offer them from its overflow menu.
import { Archive, ArchiveRestore, Loader2 } from "lucide-react";
import { useState } from "react";
import { useTranslations } from "../../i18n";
import { stashPop, stashSave } from "../../workspace/actions";
import { useRepoStore } from "../stores/repo";
import { useUiStore } from "../stores/ui";
import { toast } from "../toast";
import { hasDialog } from "./registry";
import { ICON, ToolButton, type ToolAction } from "./toolbarParts";

export function StashButtons() {
  return useStashActions().map(({ id, ...action }) => <ToolButton key={id} {...action} />);
}

export function useStashActions(): ToolAction[] {
  const { t, tn } = useTranslations();
  const remoteBusy = useRepoStore((s) => s.pushing || s.pulling || s.fetching);
  const [stashing, setStashing] = useState(false);
  const [popping, setPopping] = useState(false);

  const stash = async () => {
    const repo = useRepoStore.getState();
    if (!repo.repoId || stashing) return;
    if (repo.stagedFiles.length === 0) return void toast.error(t("layout.tb.noStagedToStash"));
    const summary = useUiStore.getState().commitSummaryDraft.trim();
    if (!summary) {
      if (hasDialog("stash-save")) useUiStore.getState().setActiveModal("stash-save");
      return;
    }
    setStashing(true);
    try {
      const result = await stashSave(repo.repoId, { message: summary, stagedOnly: true });
      if (result.success) toast.success(t("layout.tb.stashedStaged"));
      else toast.error(result.error || t("layout.tb.stashFailed"));
    } finally {
      setStashing(false);
    }
  };

  const pop = async () => {
    if (!useRepoStore.getState().repoId || popping) return;
    setPopping(true);
    try {
      const result = await stashPop();
      if (!result.success) toast.error(result.error || t("layout.tb.stashPopFailed"));
      else if (result.conflictCount > 0) toast.info(tn("layout.tb.conflicts", result.conflictCount));
      else toast.success(t("layout.tb.stashPopped"));
    } finally {
      setPopping(false);
    }
  };

  const spinner = <Loader2 {...ICON} className="spin" />;
  return [
    {
      id: "stash",
      icon: stashing ? spinner : <Archive {...ICON} />,
      label: t("layout.tb.stash"),
      title: t("layout.tb.stashLocal"),
      disabled: stashing || remoteBusy,
      testId: "tb-stash",
      onClick: () => void stash(),
    },
    {
      id: "pop",
      icon: popping ? spinner : <ArchiveRestore {...ICON} />,
      label: t("layout.tb.pop"),
      title: t("layout.tb.popLatest"),
      disabled: popping || remoteBusy,
      testId: "tb-pop",
      onClick: () => void pop(),
    },
  ];
}
