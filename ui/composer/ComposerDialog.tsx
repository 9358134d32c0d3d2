// The composer's modal: the analysis progress, the planned commits to edit, and the ways out of a run.
import { ArrowDown, ArrowUp, Loader2, Merge } from "lucide-react";
import { ModalButton, ModalCheckbox, ModalFrame } from "../accounts/modal";
import type { DialogProps } from "../shell/layout/registry";
import { useTranslations } from "../i18n";
import { CLOSE_LABEL, canCommitAll, composerFooter, hasComposerHooks, type ComposerFooterButton } from "./dialog";
import {
  applyComposerPlan,
  cancelComposerAnalysis,
  discardComposerRun,
  keepComposerRun,
  mergeComposerCardIntoPrevious,
  moveComposerCard,
  moveComposerCluster,
  requestComposerStop,
  setComposerCardMessage,
  undoComposerRun,
} from "./service";
import { useComposerStore, type ComposerCard, type ComposerCluster, type ComposerPhase } from "./store";
import "./composer.css";

async function closeComposer(phase: ComposerPhase, close: () => void): Promise<void> {
  switch (phase) {
    case "applying":
      requestComposerStop();
      return;
    case "failed":
      // A half-made run needs a decision: keep or undo all.
      return;
    case "analyzing":
      cancelComposerAnalysis();
      break;
    case "preview":
      await discardComposerRun();
      break;
    case "applied":
      useComposerStore.getState().reset();
      break;
    case "idle":
      break;
  }
  close();
}

export function ComposerDialog({ onClose }: DialogProps) {
  const { t, tn } = useTranslations();
  const state = useComposerStore();
  const { phase, cards, clusters, error, progress, applied } = state;
  const close = () => void closeComposer(useComposerStore.getState().phase, onClose);
  const leave = (step: () => Promise<boolean>) => () => void step().then((ok) => ok && onClose());
  // Committing runs the repository's hooks, which may change files: the button waits for consent.
  const waitsForHooks = phase === "preview" && hasComposerHooks(state) && !state.runWithHooks;

  const button = (b: ComposerFooterButton) => {
    const variant = b.primary ? "primary" : "secondary";
    switch (b.action) {
      case "close":
        return <ModalButton key="close" variant={variant} onClick={close}>{t(CLOSE_LABEL[phase])}</ModalButton>;
      case "commitAll":
        return (
          <ModalButton
            key="commitAll"
            variant={variant}
            disabled={!canCommitAll(state)}
            title={waitsForHooks ? t("panels.composer.hooksWaiting") : undefined}
            onClick={() => void applyComposerPlan()}
          >
            {t("panels.composer.commitAll", { count: cards.length })}
          </ModalButton>
        );
      case "keep":
        return <ModalButton key="keep" variant={variant} onClick={leave(keepComposerRun)}>{tn("panels.composer.keep", applied)}</ModalButton>;
      case "undoAll":
        return <ModalButton key="undoAll" variant={variant} onClick={leave(undoComposerRun)}>{t("panels.composer.undoAll")}</ModalButton>;
    }
  };

  return (
    <ModalFrame title={t("panels.composer.title")} width={760} onClose={close} testId="composer-dialog" footer={composerFooter(phase).map(button)}>
      {(phase === "analyzing" || phase === "applying") && (
        <div className="composer-progress">
          <Loader2 size={14} className="spin" />
          <span>{progress}</span>
        </div>
      )}
      {error && <div className="composer-error">{error}</div>}
      {phase === "applied" && <div className="composer-ok">{t("panels.composer.created", { count: cards.length })}</div>}
      {phase === "preview" && hasComposerHooks(state) && (
        <div className="composer-hooks" role="group" aria-label={t("panels.composer.hooksTitle")}>
          <strong>{t("panels.composer.hooksTitle")}</strong>
          <p>{t("panels.composer.hooksNote")}</p>
          <ModalCheckbox label={t("panels.composer.hooks")} checked={state.runWithHooks} onChange={(runWithHooks) => state.set({ runWithHooks })} />
          {waitsForHooks && <p className="composer-hooks-waiting">{t("panels.composer.hooksWaiting")}</p>}
        </div>
      )}
      {(phase === "preview" || phase === "failed") && (
        <ol className="composer-cards">
          {cards.map((card, i) => (
            <ComposerCardView key={card.id} card={card} position={i} cards={cards} clusters={clusters} editable={phase === "preview"} done={phase === "failed" && i < applied} />
          ))}
        </ol>
      )}
    </ModalFrame>
  );
}

function ComposerCardView(p: { card: ComposerCard; position: number; cards: ComposerCard[]; clusters: ComposerCluster[]; editable: boolean; done: boolean }) {
  const { t, tn } = useTranslations();
  const { card, position, cards, editable } = p;
  const mine = card.clusterIds.map((id) => p.clusters.find((c) => c.id === id)).filter((c): c is ComposerCluster => !!c);
  return (
    <li className={p.done ? "composer-card composer-card--done" : "composer-card"}>
      <div className="composer-card-head">
        <span>{t("panels.composer.commitN", { n: position + 1 })}</span>
        {editable && (
          <span className="composer-card-actions">
            <button type="button" title={t("panels.composer.moveUp")} aria-label={t("panels.composer.moveUp")} disabled={position === 0} onClick={() => moveComposerCard(card.id, -1)}>
              <ArrowUp size={14} />
            </button>
            <button type="button" title={t("panels.composer.moveDown")} aria-label={t("panels.composer.moveDown")} disabled={position === cards.length - 1} onClick={() => moveComposerCard(card.id, 1)}>
              <ArrowDown size={14} />
            </button>
            <button type="button" title={t("panels.composer.mergePrev")} aria-label={t("panels.composer.mergePrev")} disabled={position === 0} onClick={() => mergeComposerCardIntoPrevious(card.id)}>
              <Merge size={14} />
            </button>
          </span>
        )}
      </div>
      <textarea className="composer-message" rows={4} value={card.message} readOnly={!editable} onChange={(e) => setComposerCardMessage(card.id, e.target.value)} />
      <ul className="composer-clusters">
        {mine.map((cluster) => (
          <li key={cluster.id}>
            <span className="composer-files">{cluster.files.join(", ")}</span>
            <span className="composer-units">{tn("panels.composer.changes", cluster.unitIds.length)}</span>
            {cluster.reasons.length > 0 && <span className="composer-reasons">{cluster.reasons.join("; ")}</span>}
            {editable && (
              <select className="modal-kit-input composer-move" value="" aria-label={t("panels.composer.move")} onChange={(e) => e.target.value && moveComposerCluster(cluster.id, e.target.value)}>
                <option value="">{t("panels.composer.move")}</option>
                {cards.map((other, j) =>
                  other.id === card.id ? null : (
                    <option key={other.id} value={other.id}>
                      {t("panels.composer.toCommit", { n: j + 1 })}
                    </option>
                  ),
                )}
                <option value="new">{t("panels.composer.toNew")}</option>
              </select>
            )}
          </li>
        ))}
      </ul>
    </li>
  );
}
