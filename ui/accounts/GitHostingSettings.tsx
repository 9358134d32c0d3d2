// Settings → Integrations: the hosting providers of the catalogue and, for the chosen one, the
// connect page (one-click sign-in, a token, or an own OAuth application) or the connected account.
import { CheckCircle2, ExternalLink as ExternalIcon, Loader2, Radio } from "lucide-react";
import { useEffect, useRef, useState, type ComponentType } from "react";
import { useTranslations } from "../i18n";
import { toast } from "../shell/toast";
import { AccountSshSection } from "../remotes/AccountSshSection";
import { HintText } from "../remotes/AuthSettingsPage";
import { accountHasToken, usePlatformStore, type PlatformAccount } from "../hosting/accounts";
import { hasSavedOAuthApp, loadOAuthApp, resolveOAuthApp, saveOAuthApp } from "../hosting/oauthApps";
import { useProfileStore } from "../workspace/profiles";
import { apiAddressFor, checkAccountConnection, providerPageUrl, type ConnectionCheck } from "./hostingPages";
import { openExternal } from "./links";
import { PasswordInput } from "./modal";
import { ProviderLogo } from "./ProviderLogo";
import { ProviderSignIn } from "./ProviderSignIn";
import { cancelSignIn, connectProviderAccount, connectWithOAuthApp, OAUTH_CANCELLED, providerCatalog, type ProviderEntry } from "./providers";
import { failureText, modeForHelper, credentialHelperSetting, type TokenStorageMode } from "./tokenStorage";

export const CALLBACK_URLS = ["http://127.0.0.1:9876/callback", "http://127.0.0.1:39876/callback", "http://127.0.0.1:49876/callback"];

/** The account of an entry: its platform and profile, with an API address exactly when self-hosted. */
export function accountForEntry(accounts: PlatformAccount[], provider: ProviderEntry, profileId: string): PlatformAccount | undefined {
  return accounts.find((a) => a.platform === provider.platform && a.profileId === profileId && Boolean(a.apiUrl) === provider.enterprise);
}

function useActiveProfile() {
  const profiles = useProfileStore((s) => s.profiles);
  const activeId = useProfileStore((s) => s.activeProfileId.trim() || "default");
  return { id: activeId, email: profiles.find((p) => p.id === activeId)?.email ?? "" };
}

/** Where tokens are kept now, read when the page opens. */
function useStorageMode(): TokenStorageMode | null {
  const [mode, setMode] = useState<TokenStorageMode | null>(null);
  useEffect(() => {
    let live = true;
    void credentialHelperSetting().then((h) => live && setMode(modeForHelper(h)));
    return () => void (live = false);
  }, []);
  return mode;
}

export function storageHint(mode: TokenStorageMode | null, t: (key: string) => string): string {
  // The keychain wording is only true in keychain mode; the other modes say where tokens really are.
  if (mode === "file") return t("integrations.storage.file");
  if (mode === "session") return t("integrations.storage.session");
  return t("integrations.settings.hint");
}

// The issue-tracker section below the hosting providers belongs to the work area, which hands it in.
let trackerSection: ComponentType | null = null;
export function registerTrackerSection(view: ComponentType): void {
  trackerSection = view;
}

export function GitHostingSettings() {
  const { t } = useTranslations();
  const accounts = usePlatformStore((s) => s.accounts);
  const profile = useActiveProfile();
  const mode = useStorageMode();
  const [selected, setSelected] = useState("github");
  const catalogue = providerCatalog();
  const provider = catalogue.find((p) => p.id === selected) ?? catalogue[0];
  const account = accountForEntry(accounts, provider, profile.id);
  const TrackerSection = trackerSection;

  return (
    <div className="hosting-settings" data-testid="git-hosting-settings">
      <h1 className="settings-page-title">{t("integrations.settings.title")}</h1>
      <p className="settings-row-hint" data-testid="hosting-storage-hint">
        {storageHint(mode, t)}
      </p>
      <div className="hosting-layout">
        <ul className="hosting-provider-list">
          {catalogue.map((p) => {
            const connected = accounts.some(
              (a) => a.platform === p.platform && a.profileId === profile.id && accountHasToken(a) && Boolean(a.apiUrl) === p.enterprise,
            );
            return (
              <li key={p.id}>
                <button
                  type="button"
                  className={p.id === provider.id ? "hosting-provider active" : "hosting-provider"}
                  data-provider={p.id}
                  onClick={() => setSelected(p.id)}
                >
                  <ProviderLogo provider={p} />
                  <span>{p.name}</span>
                  {connected && <CheckCircle2 size={13} className="hosting-connected-mark" aria-label={t("integrations.connected")} />}
                </button>
              </li>
            );
          })}
        </ul>
        <section className="hosting-detail" data-testid="hosting-detail">
          <h2 className="hosting-detail-title">
            <ProviderLogo provider={provider} size={18} /> {provider.name}
          </h2>
          {account && accountHasToken(account) ? (
            <ConnectedAccountPage key={provider.id} provider={provider} account={account} activeProfileId={profile.id} profileEmail={profile.email} />
          ) : (
            <ProviderConnectPage key={provider.id} provider={provider} profileEmail={profile.email} />
          )}
        </section>
      </div>
      {TrackerSection && <TrackerSection />}
    </div>
  );
}

type ConnectState = "idle" | "pat" | "oauth-setup" | "oauth-waiting";

export function ProviderConnectPage({ provider, profileEmail }: { provider: ProviderEntry; profileEmail: string }) {
  const { t } = useTranslations();
  const [state, setState] = useState<ConnectState>(provider.enterprise ? "pat" : "idle");
  const [clientId, setClientId] = useState("");
  const [clientSecret, setClientSecret] = useState("");
  const [token, setToken] = useState("");
  const [host, setHost] = useState("");
  const [identity, setIdentity] = useState("");
  const [saved, setSaved] = useState(false);
  const [working, setWorking] = useState(false);
  const isBitbucketCloud = provider.id === "bitbucket";
  const isBitbucketDc = provider.id === "bitbucket-dc";
  const isBitbucket = provider.platform === "bitbucket";

  useEffect(() => {
    let live = true;
    void (async () => {
      const has = await hasSavedOAuthApp(provider.platform);
      if (!live) return;
      setSaved(has);
      if (!has) return;
      const app = await loadOAuthApp(provider.platform);
      if (live && app) {
        setClientId(app.clientId);
        setClientSecret(app.clientSecret);
      }
    })();
    return () => void (live = false);
  }, [provider.platform]);

  const connectToken = async () => {
    const trimmed = token.trim();
    if (!trimmed) return;
    const id = identity.trim();
    if (provider.enterprise && !host.trim()) return void toast.error(t("integrations.pat.hostRequired"));
    if (isBitbucketCloud && !id.includes("@")) return void toast.error(t("integrations.pat.atlassianEmail"));
    if (isBitbucketDc && !id) return void toast.error(t("integrations.pat.bbUserRequired"));
    setWorking(true);
    try {
      await connectProviderAccount(provider, {
        token: trimmed,
        username: isBitbucket ? id : "",
        email: profileEmail,
        authMethod: "pat",
        apiUrl: apiAddressFor(provider, host),
        bbUsername: isBitbucket ? id : undefined,
      });
      toast.success(t("integrations.connectedTo", { name: provider.name }));
      setToken("");
      setHost("");
      setIdentity("");
    } catch (error) {
      toast.error(failureText(error));
    } finally {
      setWorking(false);
    }
  };

  const signInWithOwnApp = async () => {
    const app = await resolveOAuthApp(provider.platform, { clientId, clientSecret });
    if (!app) {
      toast.error(provider.platform === "github" ? t("integrations.oauth.idAndSecretRequired") : t("integrations.oauth.idRequired"));
      setState("oauth-setup");
      return;
    }
    setClientId(app.clientId);
    setClientSecret(app.clientSecret);
    setSaved(true);
    try {
      await saveOAuthApp(provider.platform, app);
    } catch (error) {
      // Without a safe place for the secret the sign-in does not start.
      toast.error(failureText(error));
      setState("oauth-setup");
      return;
    }
    setState("oauth-waiting");
    toast.info(t("integrations.oauth.opening", { name: provider.name }));
    try {
      const result = await connectWithOAuthApp(provider, app.clientId, app.clientSecret);
      if (result.ok) return void toast.success(t("integrations.connectedTo", { name: provider.name }));
      if (result.error !== OAUTH_CANCELLED) toast.error(result.error || t("integrations.oauth.failed"));
    } catch (error) {
      toast.error(failureText(error) || t("integrations.oauth.failed"));
    }
    setState("idle");
  };

  const tokenPage = providerPageUrl(provider, host, "tokenUrl");
  const oauthPage = providerPageUrl(provider, host, "oauthAppUrl");
  const tokenDisabled = !token.trim() || working || (provider.enterprise && !host.trim()) || (isBitbucket && !identity.trim());

  return (
    <div className="hosting-connect" data-testid="provider-connect-page">
      <div className="hosting-status-row">
        <span className="hosting-avatar placeholder">?</span>
        <span>{t("integrations.notConnected")}</span>
      </div>
      {state !== "oauth-waiting" && <ProviderSignIn provider={provider} />}
      {(state === "idle" || state === "pat") && (
        <form
          className="hosting-token-form"
          onSubmit={(e) => {
            e.preventDefault();
            void connectToken();
          }}
        >
          <div className="hosting-step">
            <div className="hosting-step-title">
              {isBitbucketCloud
                ? t("integrations.pat.step1Atlassian")
                : isBitbucketDc
                  ? t("integrations.pat.step1Http", { name: provider.name })
                  : t("integrations.pat.step1Token", { name: provider.name })}
            </div>
            <div className="settings-row-hint">
              {t("integrations.pat.scopes")} <code>{provider.scopes}</code>
            </div>
            <button type="button" className="hosting-link-button" onClick={() => openExternal(tokenPage)}>
              <ExternalIcon size={12} /> {t("integrations.pat.openTokenPage", { name: provider.name })}
            </button>
          </div>
          {provider.enterprise && (
            <label className="modal-kit-field">
              <span className="modal-kit-label">{provider.baseUrlLabel}</span>
              <input
                className="modal-kit-input"
                data-testid="hosting-host"
                value={host}
                placeholder={provider.baseUrlPlaceholder || t("integrations.pat.hostPlaceholder")}
                spellCheck={false}
                onChange={(e) => setHost(e.target.value)}
              />
            </label>
          )}
          {isBitbucket && (
            <label className="modal-kit-field">
              <span className="modal-kit-label">{isBitbucketDc ? t("integrations.pat.bbUsername") : t("integrations.pat.atlassianEmailLabel")}</span>
              <input
                className="modal-kit-input"
                data-testid="hosting-identity"
                value={identity}
                autoFocus
                placeholder={isBitbucketDc ? t("integrations.pat.usernamePlaceholder") : "you@example.com"}
                spellCheck={false}
                onChange={(e) => setIdentity(e.target.value)}
              />
            </label>
          )}
          <label className="modal-kit-field">
            <span className="modal-kit-label">
              {isBitbucketDc ? t("integrations.pat.httpToken") : isBitbucketCloud ? t("integrations.apiToken") : t("integrations.pat.pasteToken")}
            </span>
            <PasswordInput value={token} onChange={setToken} placeholder={provider.tokenPlaceholder} autoFocus={!isBitbucket} testId="hosting-token" />
          </label>
          <button type="submit" className="modal-kit-button primary" disabled={tokenDisabled} data-testid="hosting-connect">
            {working ? (
              <>
                <Loader2 size={13} className="spin" /> {t("integrations.pat.validating")}
              </>
            ) : (
              t("integrations.pat.connectTo", { name: provider.name })
            )}
          </button>
        </form>
      )}
      {saved && state !== "oauth-waiting" && provider.oauth && (
        <div className="hosting-saved-app">
          <div className="hosting-step-title">{t("integrations.oauth.savedApp")}</div>
          <div className="settings-row-hint">{t("integrations.oauth.savedAppHint")}</div>
          <button type="button" className="modal-kit-button" onClick={() => void signInWithOwnApp()}>
            {t("integrations.oauth.signInWith", { name: provider.name })}
          </button>
        </div>
      )}
      {state !== "oauth-waiting" && provider.oauth && (
        <button
          type="button"
          className="hosting-link-button"
          data-testid="hosting-oauth-toggle"
          onClick={() => setState(state === "oauth-setup" ? "pat" : "oauth-setup")}
        >
          {state === "oauth-setup"
            ? t("integrations.oauth.hideSetup")
            : saved
              ? t("integrations.oauth.changeCredentials")
              : t("integrations.oauth.orConnect")}
        </button>
      )}
      {state === "oauth-setup" && (
        <div className="hosting-oauth-form" data-testid="hosting-oauth-form">
          <div className="hosting-step">
            <div className="hosting-step-title">{t("integrations.oauth.register", { name: provider.name })}</div>
            <div className="settings-row-hint">
              {t("integrations.oauth.callbackUrl")} <code>{CALLBACK_URLS[0]}</code>
              {provider.platform === "gitlab" && (
                <>
                  {" "}
                  <HintText text={t("integrations.oauth.callbackAlso", { url1: `\`${CALLBACK_URLS[1]}\``, url2: `\`${CALLBACK_URLS[2]}\`` })} />
                </>
              )}
            </div>
            {oauthPage && (
              <button type="button" className="hosting-link-button" onClick={() => openExternal(oauthPage)}>
                <ExternalIcon size={12} /> {t("integrations.oauth.openDeveloperSettings", { name: provider.name })}
              </button>
            )}
          </div>
          <div className="hosting-step-title">{t("integrations.oauth.enterCredentials")}</div>
          <label className="modal-kit-field">
            <span className="modal-kit-label">{t("integrations.oauth.clientId")}</span>
            <input className="modal-kit-input mono" data-testid="hosting-client-id" value={clientId} spellCheck={false} onChange={(e) => setClientId(e.target.value)} />
          </label>
          <label className="modal-kit-field">
            <span className="modal-kit-label">{t("integrations.oauth.clientSecret")}</span>
            <PasswordInput value={clientSecret} onChange={setClientSecret} testId="hosting-client-secret" />
          </label>
          <button
            type="button"
            className="modal-kit-button primary"
            data-testid="hosting-browser-login"
            disabled={!clientId.trim() || !clientSecret.trim()}
            onClick={() => void signInWithOwnApp()}
          >
            {t("integrations.oauth.browserLogin")}
          </button>
        </div>
      )}
      {state === "oauth-waiting" && (
        <div className="hosting-waiting" data-testid="hosting-oauth-waiting">
          <Radio size={18} className="pulse" />
          <span>{t("integrations.oauth.waiting")}</span>
          <button
            type="button"
            className="modal-kit-button"
            onClick={() => {
              void cancelSignIn();
              setState("idle");
            }}
          >
            {t("integrations.cancel")}
          </button>
        </div>
      )}
    </div>
  );
}

export function ConnectedAccountPage(p: { provider: ProviderEntry; account: PlatformAccount; activeProfileId: string; profileEmail: string }) {
  const { t } = useTranslations();
  const { provider, account } = p;
  const [check, setCheck] = useState<ConnectionCheck | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const mine = ++generation.current;
    setCheck(null);
    void checkAccountConnection(account).then(
      (result) => mine === generation.current && setCheck(result),
      (error) => mine === generation.current && setCheck({ valid: false, error: failureText(error) }),
    );
    // A result for an account that changed meanwhile is dropped by the generation above.
  }, [account.id, account.token, account.email, account.username, account.apiUrl, account.platform, provider.name]);

  const disconnect = () => {
    void cancelSignIn();
    usePlatformStore.getState().removeAccount(account.id);
    toast.success(t("integrations.disconnected", { name: provider.name }));
  };

  const method = account.authMethod === "oauth" ? "OAuth" : t("integrations.apiToken");
  const suffix = check === null ? t("integrations.apiCheckingSuffix") : check.valid ? t("integrations.apiOkSuffix") : t("integrations.apiErrorSuffix");
  const status = check === null ? t("integrations.checking") : check.valid ? t("integrations.connected") : t("integrations.apiIssue");

  return (
    <div className="hosting-connected" data-testid="connected-account-page">
      <div className="hosting-identity">
        {account.avatarUrl ? (
          <img className="hosting-avatar" src={account.avatarUrl} alt="" />
        ) : (
          <span className="hosting-avatar placeholder">{(account.username.charAt(0) || "?").toUpperCase()}</span>
        )}
        <div className="hosting-identity-text">
          <div className="hosting-username">{account.username}</div>
          <div className="settings-row-hint">{account.email || account.username}</div>
          <div className="settings-row-hint" data-testid="hosting-method">
            {t("integrations.via", { method })}
            {suffix}
          </div>
        </div>
        <span className={check && !check.valid ? "hosting-status issue" : "hosting-status"} data-testid="hosting-status">
          {status}
        </span>
      </div>
      {check && !check.valid && check.error && <div className="settings-error">{check.error}</div>}
      <button type="button" className="modal-kit-button danger" data-testid="hosting-disconnect" onClick={disconnect}>
        {t("integrations.disconnect")}
      </button>
      <AccountSshSection provider={provider} account={account} profileId={p.activeProfileId} profileEmail={p.profileEmail} />
    </div>
  );
}
