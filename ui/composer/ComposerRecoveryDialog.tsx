// Offered when a composer run was left unfinished: keep what it committed or put everything back.
import { ModalButton, ModalFrame } from "../accounts/modal";
import type { DialogProps } from "../shell/layout/registry";
import { useTranslations } from "../i18n";
import { keepComposerRun, undoComposerRun } from "./service";
import { useComposerStore } from "./store";
import "./composer.css";

export function ComposerRecoveryDialog({ onClose }: DialogProps) {
  const { t } = useTranslations();
  const error = useComposerStore((s) => s.error);
  const leave = (step: () => Promise<boolean>) => () => void step().then((ok) => ok && onClose());
  return (
    <ModalFrame
      title={t("panels.composer.recoveryTitle")}
      // Only a decision closes it: leaving the run half-done is what this dialog exists to prevent.
      onClose={() => undefined}
      testId="composer-recovery-dialog"
      footer={
        <>
          <ModalButton onClick={leave(keepComposerRun)}>{t("panels.composer.keepCommits")}</ModalButton>
          <ModalButton variant="primary" onClick={leave(undoComposerRun)}>{t("panels.composer.restore")}</ModalButton>
        </>
      }
    >
      <p>{t("panels.composer.recoveryBody")}</p>
      {error && <div className="composer-error">{error}</div>}
    </ModalFrame>
  );
}
