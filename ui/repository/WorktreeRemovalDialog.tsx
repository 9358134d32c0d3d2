// The question before a worktree goes: what the backup keeps and what is lost. When git refuses
// because of changes, the same dialog comes back as the forced removal with git's own words.
import { useState, type ReactNode } from "react";
import { useTranslations } from "../i18n";
import { ConfirmDialog } from "../shell/layout/MainLayout";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { worktreeRemove } from "../workspace/actions";
import { IgnoredLossList, useRemovalPreview } from "./RemovalIgnoredLoss";
import { removalOutcome } from "./structure";

type Asking = { path: string; dirtyMessage?: string };

export function useWorktreeRemovalDialog({ onRemoved }: { onRemoved?: () => void } = {}): {
  requestRemoval: (path: string) => void;
  dialog: ReactNode;
} {
  const { t, tn } = useTranslations();
  const [asking, setAsking] = useState<Asking | null>(null);
  const repoId = useRepoStore((s) => s.repoId);
  const preview = useRemovalPreview(repoId, asking?.path ?? null, "worktree");

  const confirm = async (current: Asking) => {
    setAsking(null);
    const force = current.dirtyMessage !== undefined;
    const outcome = removalOutcome(await worktreeRemove(current.path, { force }));
    if (outcome.kind === "removed") {
      toast.success(t("panels.worktree.removed"));
      if (outcome.ignoredSkipped > 0) toast.warning(tn("panels.worktree.ignoredSkipped", outcome.ignoredSkipped));
      onRemoved?.();
    } else if (outcome.kind === "askForce") {
      setAsking({ path: current.path, dirtyMessage: outcome.message });
    } else {
      toast.error(outcome.message ?? t("panels.worktree.removeFailed"));
    }
  };

  const forced = asking?.dirtyMessage !== undefined;
  const dialog = asking ? (
    <ConfirmDialog
      // A new key per variant: the forced question is a fresh dialog with its own focus.
      key={`${asking.path}:${forced}`}
      title={t(forced ? "panels.worktree.forceTitle" : "panels.worktree.removeTitle")}
      body={
        <>
          <p className="repo-dialog-body">
            {forced
              ? t("panels.worktree.forceBody", { message: asking.dirtyMessage, path: asking.path })
              : t("panels.worktree.removeBody", { path: asking.path })}
          </p>
          <IgnoredLossList preview={preview} />
        </>
      }
      confirm={t(forced ? "panels.worktree.forceConfirm" : "panels.worktree.removeConfirm")}
      danger
      // The user confirms knowing which ignored folders go with no backup.
      confirmDisabled={preview.loading}
      onConfirm={() => void confirm(asking)}
      onCancel={() => setAsking(null)}
    />
  ) : null;

  return { requestRemoval: (path: string) => setAsking({ path }), dialog };
}
