// The updater's part of the notification centre: the controls under the pending update's entry
// and the footer with the updater's state and a check button.
import { useTranslations } from "../../i18n";
import { formatBytes } from "../formatBytes";
import { useUpdateStore, type UpdatePhase } from "./store";
import "./updater.css";

/** Opening the centre asks for a check unless one runs or an update is pending or installing. */
export function checkOnOpen(): void {
  const { phase, check } = useUpdateStore.getState();
  if (phase === "idle" || phase === "uptodate" || phase === "error") void check();
}

/** Release notes of the entry's version when it is the pending update; empty otherwise. */
export function usePendingNotes(version: string): string {
  return useUpdateStore((s) => (s.pendingUpdate?.version === version ? s.releaseNotes : ""));
}

export function UpdateControls({ version }: { version: string }) {
  const { t } = useTranslations();
  const s = useUpdateStore();
  if (!s.pendingUpdate || s.pendingUpdate.version !== version) return null;
  const { percent, transferred, total } = s.progress;
  const busy = s.phase === "downloading" || s.phase === "installing";
  return (
    <div className="notif-update" data-testid="notif-update">
      {s.mandatory && <p className="notif-update-required">{t("notifications.updateRequired")}</p>}
      {s.phase === "downloading" && (
        <>
          <p>
            {t("notifications.downloading")}
            {total > 0 && ` ${Math.round(percent)}% (${formatBytes(transferred)} / ${formatBytes(total)})`}
          </p>
          <div className={total > 0 ? "notif-progress" : "notif-progress indeterminate"} role="progressbar" aria-valuenow={total > 0 ? Math.round(percent) : undefined}>
            <div style={total > 0 ? { width: `${percent}%` } : undefined} />
          </div>
        </>
      )}
      {s.phase === "installing" && <p>{t("notifications.installing")}</p>}
      {s.phase === "error" && s.errorMessage && <p className="notif-update-error">{s.errorMessage}</p>}
      {!busy && (
        <button type="button" className="btn primary small" onClick={() => void s.downloadAndInstall()}>
          {t(s.phase === "error" ? "notifications.retryUpdate" : "notifications.downloadAndRestart")}
        </button>
      )}
    </div>
  );
}

/** The footer line: what the updater is doing or found, else the running version. */
export function footerText(
  t: (key: string, params?: Record<string, unknown>) => string,
  s: { phase: UpdatePhase; errorMessage: string; pendingUpdate: unknown; currentVersion: string },
  runningVersion: string,
): string {
  const version = s.currentVersion || runningVersion;
  if (s.phase === "checking") return t("notifications.checking");
  if (s.phase === "error" && !s.pendingUpdate) return `${t("notifications.checkFailed")} ${s.errorMessage}`;
  if (s.phase === "uptodate") return t("notifications.latestVersion", { version });
  if (s.phase === "idle" && s.errorMessage) return s.errorMessage;
  return t("notifications.runningVersion", { version });
}

export function UpdaterFooter({ runningVersion }: { runningVersion: string }) {
  const { t } = useTranslations();
  const s = useUpdateStore();
  const busy = s.phase === "checking" || s.phase === "downloading" || s.phase === "installing";
  return (
    <>
      <span data-testid="notif-updater-state">{footerText(t, s, runningVersion)}</span>
      <button type="button" className="btn small" disabled={busy} onClick={() => void s.check()}>
        {t("notifications.checkForUpdates")}
      </button>
    </>
  );
}
