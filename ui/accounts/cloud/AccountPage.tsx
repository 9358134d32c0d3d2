// The "Account & sync" settings page: the account's mode, sync and vault state, and its actions.
import { useEffect, useState } from "react";
import { tn, useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { openExternal } from "../links";
import { ModalButton, ModalField, PasswordInput } from "../modal";
import { ConnectForm, type ConnectResult } from "./ConnectForm";
import { sitePage } from "./config";
import { isCloudConfigured } from "./index";
import {
  changeVaultPassphrase,
  logout,
  refreshBackupDevices,
  resetVault,
  sendVerificationEmail,
  syncNow,
  unlockVault,
  useAccountStore,
} from "./store";
import { otherDevices, renameThisDevice, thisDevice, type DeviceRecord } from "./sync";
import { DeviceRows, platformName, RestorePrompt } from "./SyncDialogs";

function Group({ title, children, testId }: { title: string; children: React.ReactNode; testId?: string }) {
  return (
    <section className="cloud-group" data-testid={testId}>
      <h2 className="settings-group-title">{title}</h2>
      {children}
    </section>
  );
}

export function AccountSettingsPage() {
  const { t } = useTranslations();
  const s = useAccountStore();
  const [me, setMe] = useState<DeviceRecord | null>(null);
  const [label, setLabel] = useState("");
  const [prompt, setPrompt] = useState<DeviceRecord[] | null>(null);
  const [unlockText, setUnlockText] = useState("");
  const [change, setChange] = useState({ current: "", next: "", confirm: "" });
  const [confirmWipe, setConfirmWipe] = useState(false);
  const [busyId, setBusyId] = useState<string | null>(null);

  useEffect(() => {
    void thisDevice().then((d) => {
      setMe(d);
      setLabel(d.label);
    });
  }, []);

  if (!isCloudConfigured()) {
    return (
      <div className="cloud-page" data-testid="account-page">
        <h1 className="settings-page-title">{t("settings.tabs.account")}</h1>
        <p className="settings-row-hint" data-testid="account-not-configured">
          {t("settings.account.notConfigured")}
        </p>
      </div>
    );
  }

  const offerRestore = async () => {
    const devices = await refreshBackupDevices();
    const others = otherDevices(devices, (await thisDevice()).deviceId);
    if (others.length) setPrompt(others);
  };
  const connected = (result: ConnectResult) => {
    if (result.tab === "register") toast.success(t("account.page.accountCreated"));
    else if (result.tab === "login") {
      toast.success(t("account.page.signedIn"));
      void offerRestore();
    }
  };
  const runSync = async () => {
    await syncNow();
    const after = useAccountStore.getState();
    if (after.syncStatus === "conflicts") toast.error(t("account.page.resolveConflicts"));
    else if (after.syncStatus === "error") toast.error(after.syncError ?? t("account.store.syncFailed"));
    else toast.success(t("account.page.backupComplete"));
  };
  const unlock = async () => {
    if (await unlockVault(unlockText)) {
      setUnlockText("");
      toast.success(t("account.page.vaultUnlocked"));
    } else toast.error(s.mode === "guest" ? t("account.page.wrongPassphrase") : useAccountStore.getState().syncError || t("account.page.signInAgain"));
  };
  const updatePassphrase = async () => {
    if (change.next !== change.confirm) return void toast.error(t("account.page.newMismatch"));
    if (await changeVaultPassphrase(change.current, change.next)) {
      setChange({ current: "", next: "", confirm: "" });
      toast.success(t("account.page.passphraseUpdated"));
    } else toast.error(t("account.page.currentIncorrect"));
  };
  const saveLabel = async () => {
    const next = await renameThisDevice(label);
    setMe(next);
    setLabel(next.label);
    toast.success(t("account.page.labelSaved"));
    if (useAccountStore.getState().vaultUnlocked) void runSync();
  };
  const wipe = async () => {
    setConfirmWipe(false);
    try {
      await resetVault();
      toast.success(t("account.page.vaultWiped"));
    } catch (failure) {
      toast.error(failure instanceof Error ? failure.message : String(failure));
    }
  };

  const modeText =
    s.mode === "authenticated" ? t("account.page.modeSignedIn", { email: s.user?.email ?? "" }) : s.mode === "guest" ? t("account.page.modeGuest") : t("account.page.modeNone");
  const syncText =
    t(`account.page.status.${s.syncStatus}`) +
    (s.syncError ? ` — ${s.syncError}` : "") +
    (s.conflicts.length ? ` (${tn("account.page.conflicts", s.conflicts.length)})` : "");
  const devices = s.backupDevices;

  return (
    <div className="cloud-page" data-testid="account-page">
      <h1 className="settings-page-title">{t("settings.tabs.account")}</h1>
      <div className="cloud-status" data-testid="account-status">
        <div>
          <span className="settings-row-label">{t("account.page.mode")}</span> <span data-testid="account-mode">{modeText}</span>
        </div>
        <div>
          <span className="settings-row-label">{t("account.page.sync")}</span> <span data-testid="account-sync">{syncText}</span>
        </div>
        <div>
          <span className="settings-row-label">{t("account.page.vault")}</span>{" "}
          <span data-testid="account-vault">{s.vaultUnlocked ? t("account.page.unlocked") : t("account.page.locked")}</span>
        </div>
      </div>

      {s.mode === "none" ? (
        <Group title={t("account.page.signIn")}>
          {s.sessionEnded && s.syncError && <div className="cloud-alert">{s.syncError}</div>}
          <ConnectForm tabs={["login"]} onDone={connected} />
        </Group>
      ) : (
        <div className="cloud-actions">
          <ModalButton
            testId="account-sign-out"
            onClick={() =>
              void logout().then(() => {
                toast.success(t("account.page.signedOut"));
              })
            }
          >
            {t("account.page.signOut")}
          </ModalButton>
          <ModalButton variant="primary" disabled={!s.vaultUnlocked || s.syncStatus === "syncing"} onClick={() => void runSync()} testId="account-sync-now">
            {t("account.page.syncNow")}
          </ModalButton>
          {s.mode === "authenticated" && (
            <button type="button" className="hosting-link-button" onClick={() => openExternal(sitePage("account"))}>
              {t("account.page.manage")}
            </button>
          )}
        </div>
      )}

      {s.mode === "guest" && (
        <Group title={t("account.page.connect")}>
          <ConnectForm tabs={["login", "register"]} onDone={connected} />
        </Group>
      )}

      {s.mode === "authenticated" && s.user && s.user.emailVerified === false && (
        <Group title={t("account.page.verifyTitle")}>
          <p className="settings-row-hint">{t("account.page.unverified", { email: s.user.email })}</p>
          <ModalButton
            onClick={() =>
              void sendVerificationEmail().then(
                () => toast.success(t("account.page.verificationSent")),
                (e: unknown) => toast.error(e instanceof Error ? e.message : String(e)),
              )
            }
          >
            {t("account.page.sendVerification")}
          </ModalButton>
        </Group>
      )}

      {s.mode !== "none" && !s.vaultUnlocked && (
        <Group title={t("account.page.unlockVault")} testId="account-unlock">
          <label className="modal-kit-field">
            <span className="modal-kit-label">{s.mode === "guest" ? t("account.connect.guestPassphrase") : t("account.page.accountPassword")}</span>
            <PasswordInput value={unlockText} onChange={setUnlockText} testId="account-unlock-input" />
          </label>
          {s.mode === "authenticated" && <p className="settings-row-hint">{t("account.page.unlockHint")}</p>}
          <ModalButton variant="primary" disabled={!unlockText} onClick={() => void unlock()} testId="account-unlock-button">
            {t("account.page.unlock")}
          </ModalButton>
        </Group>
      )}

      {s.mode === "guest" && s.vaultUnlocked && (
        <Group title={t("account.page.changePassphrase")} testId="account-change-passphrase">
          {(["current", "next", "confirm"] as const).map((field) => (
            <label key={field} className="modal-kit-field">
              <span className="modal-kit-label">{t(`account.page.passphrase.${field}`)}</span>
              <PasswordInput value={change[field]} onChange={(v) => setChange({ ...change, [field]: v })} testId={`account-passphrase-${field}`} />
            </label>
          ))}
          <ModalButton disabled={!change.current || !change.next} onClick={() => void updatePassphrase()} testId="account-passphrase-update">
            {t("account.page.updatePassphrase")}
          </ModalButton>
        </Group>
      )}

      <Group title={t("account.page.thisDevice")}>
        <ModalField label={t("account.page.backupLabel")} value={label} onChange={setLabel} placeholder="Mac" />
        <p className="settings-row-hint">{t("account.page.deviceHint")}</p>
        <ModalButton onClick={() => void saveLabel()}>{t("account.page.saveLabel")}</ModalButton>
      </Group>

      {s.vaultUnlocked && (
        <Group title={t("account.page.deviceBackups")} testId="account-devices">
          {devices.length === 0 ? (
            <p className="settings-row-hint">{t("account.page.noBackups")}</p>
          ) : (
            <>
              {devices
                .filter((d) => d.deviceId === me?.deviceId)
                .map((d) => (
                  <div key={d.deviceId} className="cloud-device" data-device={d.deviceId}>
                    <div className="cloud-device-text">
                      <div className="cloud-device-label">{t("account.page.thisDeviceLabel", { label: d.label })}</div>
                      <div className="settings-row-hint">{platformName(d.platform, t)}</div>
                    </div>
                  </div>
                ))}
              <DeviceRows
                devices={otherDevices(devices, me?.deviceId ?? "")}
                busyId={busyId}
                setBusyId={setBusyId}
                onRestored={() => undefined}
                doneText={t("account.page.restored")}
              />
            </>
          )}
        </Group>
      )}

      <Group title={t("account.page.resetTitle")}>
        <p className="settings-row-hint">{t("account.page.resetHint")}</p>
        {confirmWipe ? (
          <div className="cloud-actions">
            <ModalButton variant="danger" onClick={() => void wipe()} testId="account-confirm-wipe">
              {t("account.page.confirmWipe")}
            </ModalButton>
            <ModalButton onClick={() => setConfirmWipe(false)}>{t("account.conflict.cancel")}</ModalButton>
          </div>
        ) : (
          <ModalButton variant="danger" disabled={!s.user} onClick={() => setConfirmWipe(true)}>
            {t("account.page.resetVault")}
          </ModalButton>
        )}
      </Group>
      {prompt && <RestorePrompt devices={prompt} onClose={() => setPrompt(null)} />}
    </div>
  );
}
