// The frame's confirmation before "stage all" stages conflicted files that still hold markers.
import { t, tn } from "../i18n";
import { ConfirmDialog } from "../shell/layout/MainLayout";
import type { DialogProps } from "../shell/layout/registry";
import { answerStageConflicts } from "./stageAll";

export function StageConflictsDialog({ context, onClose }: DialogProps) {
  const count = (context as { count?: number } | null)?.count ?? 0;
  const answer = (yes: boolean) => {
    answerStageConflicts(yes);
    onClose();
  };
  return (
    <ConfirmDialog
      title={t("files.stageAll")}
      body={tn("files.stageConflictsConfirm", count)}
      confirm={t("files.stage")}
      onConfirm={() => answer(true)}
      onCancel={() => answer(false)}
    />
  );
}
