// The connect form of the cloud account, shared by the account page and onboarding: sign in,
// continue as guest (a vault passphrase) or create an account from a guest.
import { useState } from "react";
import { useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { openExternal } from "../links";
import { ModalButton, ModalField, PasswordInput } from "../modal";
import { sitePage } from "./config";
import { completeGuestWizard, createAccount, isEmailTaken, login, unlockVault, useAccountStore } from "./store";

export type ConnectTab = "login" | "guest" | "register";
export type ConnectResult = { tab: ConnectTab; backedUp?: boolean; verificationSent?: boolean };

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : "");

export function ConnectForm({ tabs = ["login", "guest"], onDone }: { tabs?: ConnectTab[]; onDone?: (result: ConnectResult) => void }) {
  const { t } = useTranslations();
  const mode = useAccountStore((s) => s.mode);
  const vaultUnlocked = useAccountStore((s) => s.vaultUnlocked);
  const [tab, setTab] = useState<ConnectTab>(tabs[0]);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [guestPass, setGuestPass] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const needsGuestPass = mode === "guest" && !vaultUnlocked && tab !== "guest";

  const choose = (next: ConnectTab) => {
    setTab(next);
    setError(null);
  };
  const allowed =
    tab === "guest"
      ? password.length >= 8 && password === confirm
      : tab === "login"
        ? !!email.trim() && !!password && (!needsGuestPass || !!guestPass)
        : !!email.trim() && password.length >= 8 && password === confirm && (!needsGuestPass || !!guestPass);
  const inlineAlert =
    tab === "register" && password.length > 0 && password.length < 8
      ? t("account.connect.passwordShort")
      : tab === "register" && confirm && confirm !== password
        ? t("account.connect.passwordMismatch")
        : null;

  const submit = async () => {
    if (!allowed || working) return;
    setWorking(true);
    setError(null);
    try {
      if (tab === "guest") {
        await completeGuestWizard(password, confirm);
        onDone?.({ tab });
        return;
      }
      if (needsGuestPass && !(await unlockVault(guestPass))) {
        setError(t("account.connect.wrongGuestPassphrase"));
        return;
      }
      if (tab === "login") {
        await login(email, password);
        onDone?.({ tab });
        return;
      }
      const result = await createAccount(email, password, confirm);
      if (!result.backedUp) toast.error(useAccountStore.getState().syncError || t("account.connect.backupPending"));
      if (!result.verificationSent) toast.error(t("account.connect.verificationNotSent"));
      onDone?.({ tab, ...result });
    } catch (failure) {
      const fallback = tab === "guest" ? "account.connect.guestFailed" : tab === "login" ? "account.connect.loginFailed" : "account.connect.registerFailed";
      setError(messageOf(failure) || t(fallback));
      if (tab === "register" && isEmailTaken(failure) && tabs.includes("login")) setTab("login");
    } finally {
      setWorking(false);
    }
  };

  return (
    <form
      className="cloud-connect"
      data-testid="cloud-connect"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <p className="settings-row-hint">{tabs.includes("guest") ? t("account.connect.intro") : t("account.connect.guestIntro")}</p>
      <div className="cloud-connect-tabs" role="tablist">
        {tabs.map((id) => (
          <button key={id} type="button" role="tab" aria-selected={id === tab} data-tab={id} className={id === tab ? "cloud-tab active" : "cloud-tab"} onClick={() => choose(id)}>
            {t(`account.connect.tab.${id}`)}
          </button>
        ))}
      </div>
      {tab === "guest" ? (
        <>
          <label className="modal-kit-field">
            <span className="modal-kit-label">{t("account.connect.vaultPassphrase")}</span>
            <PasswordInput value={password} onChange={setPassword} placeholder={t("account.connect.atLeast8")} testId="cloud-passphrase" />
          </label>
          <label className="modal-kit-field">
            <span className="modal-kit-label">{t("account.connect.confirmPassphrase")}</span>
            <PasswordInput value={confirm} onChange={setConfirm} placeholder={t("account.connect.repeatPassphrase")} testId="cloud-passphrase-confirm" />
          </label>
          <p className="settings-row-hint">{t("account.connect.passphraseHint")}</p>
        </>
      ) : (
        <>
          <ModalField label={t("account.connect.email")} value={email} onChange={setEmail} placeholder="you@example.com" type="email" />
          <label className="modal-kit-field">
            <span className="modal-kit-label">{t("account.connect.password")}</span>
            <PasswordInput
              value={password}
              onChange={setPassword}
              placeholder={tab === "login" ? t("account.connect.accountPassword") : t("account.connect.atLeast8")}
              testId="cloud-password"
            />
          </label>
          {tab === "register" && (
            <label className="modal-kit-field">
              <span className="modal-kit-label">{t("account.connect.confirmPassword")}</span>
              <PasswordInput value={confirm} onChange={setConfirm} placeholder={t("account.connect.repeatPassword")} testId="cloud-password-confirm" />
            </label>
          )}
          {inlineAlert && <div className="cloud-alert">{inlineAlert}</div>}
          {tab === "register" && <p className="settings-row-hint">{t("account.connect.registerHint")}</p>}
          {needsGuestPass && (
            <label className="modal-kit-field">
              <span className="modal-kit-label">{t("account.connect.guestPassphrase")}</span>
              <PasswordInput value={guestPass} onChange={setGuestPass} testId="cloud-guest-passphrase" />
              <span className="settings-row-hint">{t("account.connect.guestLockedHint")}</span>
            </label>
          )}
          {tab === "login" && (
            <div className="cloud-links">
              <button type="button" className="hosting-link-button" onClick={() => (tabs.includes("register") ? choose("register") : openExternal(sitePage("register")))}>
                {t("account.connect.createLink")}
              </button>
              <button type="button" className="hosting-link-button" onClick={() => openExternal(sitePage("reset"))}>
                {t("account.connect.forgot")}
              </button>
            </div>
          )}
        </>
      )}
      {error && (
        <div className="cloud-alert" role="alert" data-testid="cloud-connect-error">
          {error}
        </div>
      )}
      <ModalButton type="submit" variant="primary" disabled={!allowed || working} testId="cloud-connect-submit">
        {working ? t("account.connect.working") : t(`account.connect.submit.${tab}`)}
      </ModalButton>
    </form>
  );
}
