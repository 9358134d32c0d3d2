// The one question before a worktree goes: which changed and untracked files go with it (its
// backup keeps them) and which ignored files are lost. The answer carries the fingerprint of what
// was shown, so the removal stops, and the question comes again, when the worktree changed since.
// Only when nothing could be shown does git's own refusal lead to a forced question.
import { useState, type ReactNode } from "react";
import { useTranslations } from "../i18n";
import { ConfirmDialog } from "../shell/layout/MainLayout";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { worktreeRemove } from "../workspace/actions";
import { IgnoredLossList, RemovalChangesList, useRemovalPreview } from "./RemovalIgnoredLoss";
import { removalLossNotice, removalOutcome } from "./structure";

type Asking = { path: string; dirtyMessage?: string; round: number; changed?: boolean };

export function useWorktreeRemovalDialog({ onRemoved }: { onRemoved?: () => void } = {}): {
  requestRemoval: (path: string) => void;
  dialog: ReactNode;
} {
  const { t, tn } = useTranslations();
  const [asking, setAsking] = useState<Asking | null>(null);
  const repoId = useRepoStore((s) => s.repoId);
  const preview = useRemovalPreview(repoId, asking?.path ?? null, "worktree", asking?.round ?? 0);

  const confirm = async (current: Asking) => {
    setAsking(null);
    const token = current.dirtyMessage === undefined ? preview.token : undefined;
    // What the user saw is what they agreed to lose: changes shown make the removal a forced one.
    const force = current.dirtyMessage !== undefined || (token !== undefined && preview.changes.length > 0);
    const outcome = removalOutcome(await worktreeRemove(current.path, { force, expected: token }), token !== undefined);
    if (outcome.kind === "removed") {
      toast.success(t("panels.worktree.removed"));
      const notice = removalLossNotice(outcome, t, tn);
      if (notice) toast.warning(notice);
      onRemoved?.();
    } else if (outcome.kind === "askAgain") {
      setAsking({ path: current.path, round: current.round + 1, changed: true });
    } else if (outcome.kind === "askForce") {
      setAsking({ path: current.path, dirtyMessage: outcome.message, round: current.round });
    } else {
      toast.error(outcome.message ?? t("panels.worktree.removeFailed"));
    }
  };

  const forced = asking?.dirtyMessage !== undefined;
  const dialog = asking ? (
    <ConfirmDialog
      // A new key per question: the forced or repeated question is a fresh dialog with its own focus.
      key={`${asking.path}:${forced}:${asking.round}`}
      title={t(forced ? "panels.worktree.forceTitle" : "panels.worktree.removeTitle")}
      body={
        <>
          {asking.changed && (
            <p className="repo-dialog-body" data-testid="removal-changed">
              {t("panels.worktree.changedSinceAsked")}
            </p>
          )}
          <p className="repo-dialog-body">
            {forced
              ? t("panels.worktree.forceBody", { message: asking.dirtyMessage, path: asking.path })
              : t("panels.worktree.removeBody", { path: asking.path })}
          </p>
          {!forced && <RemovalChangesList preview={preview} />}
          <IgnoredLossList preview={preview} />
        </>
      }
      confirm={t(forced ? "panels.worktree.forceConfirm" : "panels.worktree.removeConfirm")}
      danger
      // The user confirms knowing what goes: the changes and the ignored folders with no backup.
      confirmDisabled={preview.loading}
      onConfirm={() => void confirm(asking)}
      onCancel={() => setAsking(null)}
    />
  ) : null;

  return { requestRemoval: (path: string) => setAsking({ path, round: 0 }), dialog };
}
