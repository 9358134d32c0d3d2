// The two dialogs of the cloud account: choosing sides for sync conflicts, and offering another
// computer's backup after a sign-in.
import { Loader2, Monitor } from "lucide-react";
import { useState } from "react";
import { dateLocale, useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { ModalButton, ModalFrame } from "../modal";
import { isCloudConfigured } from "./index";
import type { Section } from "./sections";
import { clearConflicts, resolveConflicts, restoreBackupFromDevice, useAccountStore } from "./store";
import type { DeviceRecord } from "./sync";

const SECTION_KEYS: Record<Section, string> = {
  settings: "account.section.settings",
  profiles: "account.section.profiles",
  workspace: "account.section.workspace",
  ssh_vault: "account.section.sshVault",
  credentials: "account.section.credentials",
  notification_reads: "account.section.notificationReads",
};

const when = (iso: string): string => {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleString(dateLocale());
};

/** Shown by the frame while the account waits for the user to pick sides. */
export function SyncConflictsDialog() {
  const { t } = useTranslations();
  const conflicts = useAccountStore((s) => s.conflicts);
  const status = useAccountStore((s) => s.syncStatus);
  const wizardComplete = useAccountStore((s) => s.wizardComplete);
  const [choices, setChoices] = useState<Partial<Record<Section, "local" | "cloud">>>({});
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  if (!isCloudConfigured() || !wizardComplete || status !== "conflicts" || !conflicts.length) return null;
  const complete = conflicts.every((c) => choices[c.section]);
  const apply = async () => {
    setBusy(true);
    setError(null);
    try {
      await resolveConflicts(choices);
      setChoices({});
    } catch (failure) {
      setError((failure instanceof Error && failure.message) || t("account.conflict.applyFailed"));
    } finally {
      setBusy(false);
    }
  };
  const cancel = () => {
    setChoices({});
    clearConflicts();
  };
  return (
    <ModalFrame
      title={t("account.conflict.title")}
      width={520}
      onClose={cancel}
      testId="sync-conflicts"
      footer={
        <>
          <ModalButton onClick={cancel}>{t("account.conflict.cancel")}</ModalButton>
          <ModalButton variant="primary" disabled={!complete || busy} onClick={() => void apply()} testId="sync-conflicts-apply">
            {t("account.conflict.apply")}
          </ModalButton>
        </>
      }
    >
      <p className="settings-row-hint">{t("account.conflict.hint")}</p>
      {conflicts.map((c) => (
        <div key={c.section} className="cloud-conflict" data-section={c.section}>
          <div className="cloud-conflict-name">{t(SECTION_KEYS[c.section])}</div>
          <div className="settings-row-hint">
            {t("account.conflict.meta", { localRev: c.localRevision, localAt: when(c.localUpdatedAt), cloudRev: c.cloudRevision, cloudAt: when(c.cloudUpdatedAt) })}
          </div>
          <div className="cloud-conflict-choices">
            {(["local", "cloud"] as const).map((side) => (
              <label key={side} className="modal-kit-checkbox">
                <input type="radio" name={`conflict-${c.section}`} data-side={side} checked={choices[c.section] === side} onChange={() => setChoices({ ...choices, [c.section]: side })} />
                <span>{t(side === "local" ? "account.conflict.keepLocal" : "account.conflict.keepCloud")}</span>
              </label>
            ))}
          </div>
        </div>
      ))}
      {error && <div className="cloud-alert" role="alert">{error}</div>}
    </ModalFrame>
  );
}

export function platformName(platform: string, t: (key: string) => string): string {
  if (platform === "macos" || platform === "darwin") return "macOS";
  if (platform === "windows") return "Windows";
  if (platform === "linux") return "Linux";
  if (platform === "unknown") return t("account.device.unknownPlatform");
  return platform;
}

/**
 * One row per device with its restore button; used by the prompt, the page and onboarding. A
 * restore is announced with the device's label unless the caller has its own `doneText`.
 */
export function DeviceRows({
  devices,
  onRestored,
  busyId,
  setBusyId,
  doneText,
}: {
  devices: DeviceRecord[];
  onRestored: (d: DeviceRecord) => void;
  busyId: string | null;
  setBusyId: (id: string | null) => void;
  doneText?: string;
}) {
  const { t } = useTranslations();
  const restore = async (device: DeviceRecord) => {
    setBusyId(device.deviceId);
    try {
      await restoreBackupFromDevice(device.deviceId);
      toast.success(doneText ?? t("account.restorePrompt.done", { label: device.label }));
      onRestored(device);
    } catch (failure) {
      toast.error((failure instanceof Error && failure.message) || t("account.restoreFailed"));
    } finally {
      setBusyId(null);
    }
  };
  return (
    <div className="cloud-devices">
      {devices.map((d) => (
        <div key={d.deviceId} className="cloud-device" data-device={d.deviceId}>
          <Monitor size={16} />
          <div className="cloud-device-text">
            <div className="cloud-device-label">{d.label}</div>
            <div className="settings-row-hint">
              {platformName(d.platform, t)}
              {d.lastBackupAt ? ` · ${when(d.lastBackupAt)}` : ""}
            </div>
          </div>
          <ModalButton disabled={busyId !== null} onClick={() => void restore(d)} testId="cloud-device-restore">
            {busyId === d.deviceId ? (
              <>
                <Loader2 size={12} className="spin" /> {t("account.restorePrompt.restoring")}
              </>
            ) : (
              t("account.restorePrompt.restore")
            )}
          </ModalButton>
        </div>
      ))}
    </div>
  );
}

export function RestorePrompt({ devices, onClose }: { devices: DeviceRecord[]; onClose: () => void }) {
  const { t } = useTranslations();
  const [busyId, setBusyId] = useState<string | null>(null);
  const close = () => {
    if (busyId === null) onClose();
  };
  return (
    <ModalFrame
      title={t("account.restorePrompt.title")}
      onClose={close}
      testId="restore-prompt"
      footer={
        <ModalButton disabled={busyId !== null} onClick={close}>
          {t("account.restorePrompt.keep")}
        </ModalButton>
      }
    >
      <p className="settings-row-hint">{t("account.restorePrompt.body")}</p>
      <DeviceRows devices={devices} busyId={busyId} setBusyId={setBusyId} onRestored={onClose} />
    </ModalFrame>
  );
}
