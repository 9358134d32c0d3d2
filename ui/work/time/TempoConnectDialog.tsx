// Connecting a site's Tempo: the dialog that takes the personal token, and the gate as the views use
// it: the connect notice while Tempo is required but not connected, and what a blocked write does.
import { useEffect, useState, type ReactNode } from "react";
import { ModalButton, ModalFrame, PasswordInput } from "../../accounts/modal";
import { openExternal } from "../../accounts/links";
import { tokenStorageMode, type TokenStorageMode } from "../../accounts/tokenStorage";
import { useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { tempoTokenPageUrl } from "../tempo";
import { useTempoGate, type TempoGateState, type TempoSite } from "../tempoSite";
import type { IssueTracker } from "../types";

const BODY_KEY: Record<TokenStorageMode, string> = {
  keychain: "views.tempo.connectBody",
  file: "views.tempo.connectBodyFile",
  session: "views.tempo.connectBodySession",
};

export function TempoConnectDialog({ site, tempo, onClose }: { site: IssueTracker; tempo: TempoSite; onClose: () => void }) {
  const { t } = useTranslations();
  const [token, setToken] = useState("");
  const [busy, setBusy] = useState(false);
  // The body says where the token goes, which follows the chosen token storage.
  const [mode, setMode] = useState<TokenStorageMode | null>(null);
  useEffect(() => {
    let live = true;
    tokenStorageMode().then(
      (m) => live && setMode(m),
      () => live && setMode("keychain"),
    );
    return () => {
      live = false;
    };
  }, []);
  const trimmed = token.trim();
  const submit = async () => {
    if (busy || !trimmed) return;
    setBusy(true);
    try {
      await tempo.connect(trimmed);
      toast.success(t("views.tempo.connected"));
      onClose();
    } catch (error) {
      toast.error(t("views.tempo.tokenRejected", { reason: error instanceof Error ? error.message : String(error) }));
    } finally {
      setBusy(false);
    }
  };
  return (
    <ModalFrame
      title={t("views.tempo.connectTitle")}
      width={480}
      onClose={onClose}
      onSubmit={() => void submit()}
      testId="tempo-connect"
      footer={
        <>
          <ModalButton onClick={onClose}>{t("views.jira.cancel")}</ModalButton>
          <ModalButton type="submit" variant="primary" disabled={busy || !trimmed}>
            {t("views.tempo.connect")}
          </ModalButton>
        </>
      }
    >
      <p className="time-connect-body" data-testid="tempo-connect-body">
        {mode ? t(BODY_KEY[mode]) : ""}
      </p>
      <ModalButton onClick={() => openExternal(tempoTokenPageUrl(site))}>{t("views.tempo.openTokenPage")}</ModalButton>
      <label className="modal-kit-field">
        <span className="modal-kit-label">{t("views.tempo.token")}</span>
        <PasswordInput value={token} onChange={setToken} autoFocus ariaLabel={t("views.tempo.token")} testId="tempo-token" />
      </label>
    </ModalFrame>
  );
}

export type TimeGate = TempoGateState & {
  /** Runs the write unless the gate is blocked; then it explains what to do instead. */
  guard: (write: () => void) => void;
  explain: () => void;
  /** The connect notice (and, while open, the dialog), only when blocked and loaded. */
  notice: ReactNode;
  /** The dialog opened from elsewhere (the header's connect button). */
  dialog: ReactNode;
  openConnect: () => void;
};

export function useTimeGate(site: IssueTracker): TimeGate {
  const { t } = useTranslations();
  const gate = useTempoGate(site);
  const [connecting, setConnecting] = useState(false);
  const explain = () => {
    if (gate.tempo.loaded) setConnecting(true);
    else toast.info(t("views.tempo.checking"));
  };
  const dialog = connecting ? <TempoConnectDialog site={site} tempo={gate.tempo} onClose={() => setConnecting(false)} /> : null;
  const notice =
    gate.blocked && gate.tempo.loaded ? (
      <div className="time-notice" role="status" data-testid="tempo-notice">
        <span>{t("views.tempo.needed")}</span>
        <button type="button" className="btn primary" onClick={explain}>
          {t("views.tempo.connect")}
        </button>
      </div>
    ) : null;
  return {
    ...gate,
    explain,
    guard: (write) => (gate.blocked ? explain() : write()),
    notice,
    dialog,
    openConnect: () => setConnecting(true),
  };
}
