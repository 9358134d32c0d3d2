// The first start: a full-window welcome that leads through the cloud account (when the build has a
// cloud back end), a restore of another computer's backup, and connecting a first Git hosting
// provider by one-click sign-in, a token or an own OAuth application, or lets the user skip it.
import { ArrowRight, GitBranch, Layers, Loader2, Lock, Radio, Sparkles } from "lucide-react";
import { useState } from "react";
import { t as translate, useTranslations } from "../i18n";
import { markOnboardingComplete, ONBOARDING_KEY } from "../shell/boot";
import { safeLocalStorage } from "../shell/persist";
import { toast } from "../shell/toast";
import { useProfileStore } from "../workspace/profiles";
import { openExternal } from "./links";
import { PasswordInput } from "./modal";
import { ProviderLogo } from "./ProviderLogo";
import { ProviderSignIn } from "./ProviderSignIn";
import { isCloudConfigured } from "./cloud";
import { ConnectForm } from "./cloud/ConnectForm";
import { refreshBackupDevices, useAccountStore } from "./cloud/store";
import { otherDevices, thisDevice, type DeviceRecord } from "./cloud/sync";
import { DeviceRows } from "./cloud/SyncDialogs";
import { cancelSignIn, connectProviderAccount, connectWithOAuthApp, OAUTH_CANCELLED, publicProviders, type ProviderEntry } from "./providers";
import { failureText } from "./tokenStorage";

export type OnboardingResult = { restored?: boolean } | undefined;
type Step = "account" | "restore" | "select" | "pat" | "oauth-setup" | "oauth-waiting";

/** The local copy of the flag; a storage that cannot be read counts as not complete. */
export const isOnboardingComplete = (): boolean => safeLocalStorage.getItem(ONBOARDING_KEY) === "true";

/**
 * Marks the onboarding complete. On a fresh installation the untouched default profile takes its
 * translated name; a profile the user already shaped, or one brought back by a restore, keeps it.
 */
export async function finishOnboarding(result?: OnboardingResult): Promise<void> {
  if (!isOnboardingComplete() && !result?.restored) {
    const { profiles, updateProfile } = useProfileStore.getState();
    const only = profiles.length === 1 ? profiles[0] : undefined;
    if (only && only.id === "default" && only.name === "Default" && !only.email.trim() && !only.alias) {
      const name = translate("settings.profiles.default");
      if (name !== only.name) updateProfile(only.id, { name });
    }
  }
  await markOnboardingComplete();
}

export function OnboardingWizard({ onComplete, requireAccount }: { onComplete: (result?: OnboardingResult) => void; requireAccount?: boolean }) {
  const { t } = useTranslations();
  const cloud = isCloudConfigured();
  const [step, setStep] = useState<Step>(() =>
    requireAccount ?? (cloud && !useAccountStore.getState().wizardComplete) ? "account" : "select",
  );
  const [devices, setDevices] = useState<DeviceRecord[]>([]);
  const [restoringId, setRestoringId] = useState<string | null>(null);
  const phase = step === "account" ? "account" : step === "restore" ? "restore" : "providers";

  const accountDone = async () => {
    try {
      const [me, all] = await Promise.all([thisDevice(), refreshBackupDevices()]);
      const others = otherDevices(all, me.deviceId);
      setDevices(others);
      setStep(others.length ? "restore" : "select");
    } catch {
      setStep("select");
    }
  };
  const [provider, setProvider] = useState<ProviderEntry | null>(null);
  const [token, setToken] = useState("");
  const [identity, setIdentity] = useState("");
  const [clientId, setClientId] = useState("");
  const [clientSecret, setClientSecret] = useState("");
  const [validating, setValidating] = useState(false);
  const isBitbucket = provider?.platform === "bitbucket";

  const choose = (entry: ProviderEntry) => {
    setProvider(entry);
    setToken("");
    setIdentity("");
    setClientId("");
    setClientSecret("");
    setStep("pat");
  };
  const back = () => {
    setProvider(null);
    setToken("");
    setStep("select");
  };

  const connectToken = async () => {
    const trimmed = token.trim();
    if (!provider || !trimmed) return;
    const id = identity.trim();
    if (isBitbucket && !id.includes("@")) return void toast.error(t("views.onboarding.atlassianEmailRequired"));
    setValidating(true);
    try {
      await connectProviderAccount(provider, {
        token: trimmed,
        username: isBitbucket ? id : `${provider.name} user`,
        email: "",
        authMethod: "pat",
        bbUsername: isBitbucket ? id : undefined,
      });
      toast.success(t("account.provider.connectedTo", { name: provider.name }));
      onComplete();
    } catch (error) {
      toast.error(failureText(error));
    } finally {
      setValidating(false);
    }
  };

  const startOAuth = async () => {
    if (!provider) return;
    setStep("oauth-waiting");
    try {
      const result = await connectWithOAuthApp(provider, clientId, clientSecret);
      if (result.ok) {
        toast.success(t("views.onboarding.connectedViaOAuth", { name: provider.name }));
        onComplete();
        return;
      }
      if (result.error !== OAUTH_CANCELLED) toast.error(result.error);
    } catch (error) {
      toast.error(failureText(error));
    }
    setStep("oauth-setup");
  };

  const heading =
    step === "account"
      ? t("views.onboarding.welcome")
      : step === "restore"
        ? t("views.onboarding.welcomeBack")
        : step === "select"
          ? t("views.onboarding.connectProvider")
          : t("views.onboarding.connectTo", { name: provider?.name ?? t("views.onboarding.providerFallback") });
  const subtitle =
    step === "account"
      ? t("views.onboarding.subtitleAccount")
      : step === "restore"
        ? t("views.onboarding.subtitleRestore")
        : step === "select"
          ? t("views.onboarding.subtitleSelect")
          : t("views.onboarding.subtitleAuth");
  const railState = (own: string, order: string[]) => (phase === own ? "active" : order.indexOf(phase) > order.indexOf(own) ? "done" : "");
  const order = ["account", "restore", "providers"];

  return (
    <div className="onboarding" data-testid="onboarding">
      <div className="onboarding-main">
        <div className="onboarding-logo" style={{ width: 280 }}>
          <GitBranch size={28} /> <span>Dovrelan</span>
        </div>
        {(cloud || requireAccount) && (
          <ol className="onboarding-phases" aria-label={t("views.onboarding.setupSteps")} data-testid="onboarding-phases">
            <li className={railState("account", order)}>{t("views.onboarding.stepAccount")}</li>
            {devices.length > 0 && <li className={railState("restore", order)}>{t("views.onboarding.stepRestore")}</li>}
            <li className={railState("providers", order)}>{t("views.onboarding.stepProviders")}</li>
          </ol>
        )}
        <h1 className="onboarding-heading">{heading}</h1>
        <p className="onboarding-subtitle">{subtitle}</p>

        {step === "account" && (
          <div className="onboarding-panel" data-testid="onboarding-account">
            <ConnectForm tabs={["login", "guest"]} onDone={() => void accountDone()} />
          </div>
        )}

        {step === "restore" && (
          <div className="onboarding-panel" data-testid="onboarding-restore">
            <DeviceRows devices={devices} busyId={restoringId} setBusyId={setRestoringId} onRestored={() => onComplete({ restored: true })} />
            <button type="button" className="hosting-link-button" disabled={restoringId !== null} onClick={() => setStep("select")}>
              {t("views.onboarding.startFresh")}
            </button>
          </div>
        )}

        {step === "select" && (
          <div className="onboarding-providers">
            {publicProviders().map((entry) => (
              <button
                key={entry.id}
                type="button"
                className="onboarding-provider"
                data-provider={entry.id}
                style={{ borderLeftColor: entry.color }}
                onClick={() => choose(entry)}
              >
                <ProviderLogo provider={entry} size={18} />
                <span>{entry.name}</span>
                <ArrowRight size={14} className="onboarding-arrow" />
              </button>
            ))}
          </div>
        )}

        {step === "pat" && provider && (
          <div className="onboarding-panel">
            <button type="button" className="hosting-link-button" onClick={back}>
              {t("views.onboarding.back")}
            </button>
            <ProviderSignIn provider={provider} onConnected={() => onComplete()} />
            <div className="hosting-step">
              <div className="hosting-step-title">
                1. {isBitbucket ? t("views.onboarding.createAtlassianToken") : t("views.onboarding.generateToken", { name: provider.name })}
              </div>
              <div className="settings-row-hint">
                {t("views.onboarding.requiredScopes")} <code>{provider.scopes}</code>
              </div>
              <button type="button" className="hosting-link-button" onClick={() => openExternal(provider.tokenUrl)}>
                {isBitbucket ? t("views.onboarding.openApiTokens", { name: provider.name }) : t("views.onboarding.openTokenPage", { name: provider.name })}
              </button>
            </div>
            <form
              className="hosting-step"
              onSubmit={(e) => {
                e.preventDefault();
                void connectToken();
              }}
            >
              <div className="hosting-step-title">2. {t("views.onboarding.pasteCredentials")}</div>
              {isBitbucket && (
                <input
                  className="modal-kit-input"
                  data-testid="onboarding-identity"
                  value={identity}
                  autoFocus
                  spellCheck={false}
                  placeholder={t("views.onboarding.atlassianEmailPlaceholder")}
                  onChange={(e) => setIdentity(e.target.value)}
                />
              )}
              <PasswordInput value={token} onChange={setToken} placeholder={provider.tokenPlaceholder} autoFocus={!isBitbucket} testId="onboarding-token" />
              <button
                type="submit"
                className="modal-kit-button primary"
                data-testid="onboarding-connect"
                disabled={validating || !token.trim() || (isBitbucket && !identity.trim())}
              >
                {validating ? (
                  <>
                    <Loader2 size={13} className="spin" /> {t("views.onboarding.connecting")}
                  </>
                ) : (
                  t("views.onboarding.connect")
                )}
              </button>
            </form>
            {provider.oauth && (
              <div className="settings-row-hint">
                {t("views.onboarding.preferBrowser")}{" "}
                <button type="button" className="hosting-link-button" onClick={() => setStep("oauth-setup")}>
                  {t("views.onboarding.useOAuth")}
                </button>
              </div>
            )}
          </div>
        )}

        {step === "oauth-setup" && provider && (
          <div className="onboarding-panel">
            <button type="button" className="hosting-link-button" onClick={back}>
              {t("views.onboarding.back")}
            </button>
            <div className="hosting-step">
              <div className="hosting-step-title">1. {t("views.onboarding.registerOAuthApp", { name: provider.name })}</div>
              <div className="settings-row-hint">{t("views.onboarding.callbackHint")}</div>
              {provider.oauthAppUrl && (
                <button type="button" className="hosting-link-button" onClick={() => openExternal(provider.oauthAppUrl)}>
                  {t("views.onboarding.openDeveloperSettings", { name: provider.name })}
                </button>
              )}
            </div>
            <div className="hosting-step">
              <div className="hosting-step-title">2. {t("views.onboarding.enterClient")}</div>
              <label className="modal-kit-field">
                <span className="modal-kit-label">{t("views.onboarding.clientId")}</span>
                <input className="modal-kit-input mono" autoFocus value={clientId} spellCheck={false} onChange={(e) => setClientId(e.target.value)} />
              </label>
              <label className="modal-kit-field">
                <span className="modal-kit-label">{t("views.onboarding.clientSecret")}</span>
                <PasswordInput value={clientSecret} onChange={setClientSecret} />
              </label>
              <button
                type="button"
                className="modal-kit-button primary"
                disabled={!clientId.trim() || !clientSecret.trim()}
                onClick={() => void startOAuth()}
              >
                {t("views.onboarding.startOAuth")}
              </button>
            </div>
            <button type="button" className="hosting-link-button" onClick={() => setStep("pat")}>
              {t("views.onboarding.usePat")}
            </button>
          </div>
        )}

        {step === "oauth-waiting" && (
          <div className="onboarding-panel hosting-waiting">
            <Radio size={22} className="pulse" />
            <span>{t("views.onboarding.waitingAuthorization")}</span>
            <button
              type="button"
              className="modal-kit-button"
              onClick={() => {
                void cancelSignIn();
                setStep("oauth-setup");
              }}
            >
              {t("views.onboarding.cancel")}
            </button>
          </div>
        )}

        {step === "account" && <div className="onboarding-skip">{t("views.onboarding.providersOnlyHint")}</div>}
        {step === "select" && (
          <div className="onboarding-skip">
            {t("views.onboarding.jumpIn")}{" "}
            <button type="button" className="hosting-link-button" data-testid="onboarding-skip" onClick={() => onComplete()}>
              {t("views.onboarding.skip")}
            </button>
          </div>
        )}
      </div>
      <aside className="onboarding-promo">
        <h2>{t("views.onboarding.promoTitle")}</h2>
        <p>{t("views.onboarding.promoDesc")}</p>
        <ul>
          <li>
            <GitBranch size={14} /> {t("views.onboarding.promoGraph")}
          </li>
          <li>
            <Layers size={14} /> {t("views.onboarding.promoStage")}
          </li>
          <li>
            <Lock size={14} /> {t("views.onboarding.promoBackup")}
          </li>
          <li>
            <Sparkles size={14} /> {t("views.onboarding.promoAi")}
          </li>
        </ul>
      </aside>
    </div>
  );
}
