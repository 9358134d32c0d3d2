// The question a pull blocked by local changes asks: how to keep those changes.
import { Archive, GitCommitHorizontal, RotateCcw } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslations } from "../i18n";
import { useSettingsStore } from "../shell/stores/settings";
import { DialogFrame } from "../branches/sidebar/pieces";
import { usePullBlockedStore, type PullBlockedChoice } from "./runner";

const OPTIONS: { choice: PullBlockedChoice; icon: ReactNode }[] = [
  { choice: "reapply", icon: <RotateCcw size={18} /> },
  { choice: "keep-stashed", icon: <Archive size={18} /> },
  { choice: "commit", icon: <GitCommitHorizontal size={18} /> },
];

export function PullBlockedDialog() {
  const { t } = useTranslations();
  const open = usePullBlockedStore((s) => s.open);
  const waiting = usePullBlockedStore((s) => s.resolve !== null);
  const [always, setAlways] = useState(false);
  if (!open || !waiting) return null;

  const choose = (choice: PullBlockedChoice | null) => {
    if (choice === "reapply" && always) useSettingsStore.getState().setPullWithLocalChanges("stash");
    setAlways(false);
    usePullBlockedStore.getState().answer(choice);
  };

  return (
    <DialogFrame title={t("modals.pullBlocked.title")} width={520} testId="pull-blocked-dialog" onClose={() => choose(null)} footer={null}>
      <p className="branch-dialog-line">{t("modals.pullBlocked.lead")}</p>
      <div className="pull-blocked-options">
        {OPTIONS.map(({ choice, icon }) => (
          <button key={choice} type="button" className="pull-blocked-option" data-choice={choice} onClick={() => choose(choice)}>
            <span className="pull-blocked-icon">{icon}</span>
            <span className="pull-blocked-text">
              <strong>
                {t(`modals.pullBlocked.${choice}.title`)}
                {choice === "reapply" && <span className="pull-blocked-badge">{t("modals.pullBlocked.recommended")}</span>}
              </strong>
              <span>{t(`modals.pullBlocked.${choice}.body`)}</span>
            </span>
          </button>
        ))}
      </div>
      <label className="remote-check">
        <input type="checkbox" checked={always} onChange={(e) => setAlways(e.target.checked)} />
        <span>{t("modals.pullBlocked.always")}</span>
      </label>
    </DialogFrame>
  );
}
