// The hosting providers an account can connect to, and the ways an account comes about: one-click
// sign-in with a client built into the build, browser sign-in with the user's own OAuth
// application, or a personal access token checked against the provider before it is saved.
import { t } from "../i18n";
import { invokeCommand } from "../shell/commands";
import { useProfileStore } from "../workspace/profiles";
import { persistPlatformAccounts, usePlatformStore, type Platform, type PlatformAccount } from "../hosting/accounts";
import { verifyToken } from "../hosting/api";
import { exchangeBitbucketCode, resolveOAuthApp, saveOAuthApp, saveRefreshToken } from "../hosting/oauthApps";
import { builtinClientId, outsideServices } from "../hosting/outside";
import { openExternal } from "./links";
import { failureText, persistAccountToken } from "./tokenStorage";

export type ProviderId = "github" | "github-enterprise" | "gitlab" | "gitlab-self" | "bitbucket" | "bitbucket-dc" | "azure";

export type ProviderEntry = {
  id: ProviderId;
  platform: Platform;
  name: string;
  oauth: boolean;
  icon: string;
  color: string;
  enterprise: boolean;
  tokenUrl: string;
  tokenPlaceholder: string;
  oauthAppUrl: string;
  sshKeysUrl: string;
  scopes: string;
  baseUrlLabel?: string;
  baseUrlPlaceholder?: string;
};

const GITHUB_SCOPES = "repo, read:org, user:email, write:public_key";
const GITLAB_SCOPES = "api, read_user, write_repository";
const BITBUCKET_SCOPES =
  "read:user:bitbucket, read:workspace:bitbucket, read:repository:bitbucket, read:pullrequest:bitbucket, write:pullrequest:bitbucket, read:pipeline:bitbucket, write:ssh-key:bitbucket";
// Self-hosted servers are named by the user; the catalogue's address shows the path on an example host.
const EXAMPLE_BITBUCKET_SERVER = "https://bitbucket.example.com";

function githubPages(origin: string) {
  return {
    tokenUrl: `${origin}/settings/tokens/new?scopes=repo,read:org,user:email,write:public_key`,
    oauthAppUrl: `${origin}/settings/developers`,
    sshKeysUrl: `${origin}/settings/keys`,
  };
}
function gitlabPages(origin: string) {
  return {
    tokenUrl: `${origin}/-/user_settings/personal_access_tokens`,
    oauthAppUrl: `${origin}/-/user_settings/applications`,
    sshKeysUrl: `${origin}/-/user_settings/ssh_keys`,
  };
}

/** The catalogue in its order; texts and addresses are read anew each time. */
export function providerCatalog(): ProviderEntry[] {
  const o = outsideServices();
  const hostPlaceholder = (host: string) => t("services.provider.hostPlaceholder", { host });
  return [
    { id: "github", platform: "github", name: "GitHub", oauth: true, icon: "🐙", color: "#238636", enterprise: false, ...githubPages(o.github_web_origin), tokenPlaceholder: `ghp_${"x".repeat(20)}`, scopes: GITHUB_SCOPES },
    {
      id: "github-enterprise", platform: "github", name: "GitHub Enterprise Server", oauth: false, icon: "🏢", color: "#24292f", enterprise: true,
      ...githubPages(o.github_web_origin), tokenPlaceholder: `ghp_${"x".repeat(20)}`, scopes: GITHUB_SCOPES,
      baseUrlLabel: t("integrations.pat.hostDomain"), baseUrlPlaceholder: hostPlaceholder("github.company.com"),
    },
    { id: "gitlab", platform: "gitlab", name: "GitLab", oauth: true, icon: "🦊", color: "#fc6d26", enterprise: false, ...gitlabPages(o.gitlab_origin), tokenPlaceholder: `glpat-${"x".repeat(20)}`, scopes: GITLAB_SCOPES },
    {
      id: "gitlab-self", platform: "gitlab", name: "GitLab Self-Managed", oauth: false, icon: "🏗", color: "#fc6d26", enterprise: true,
      ...gitlabPages(o.gitlab_origin), tokenPlaceholder: `glpat-${"x".repeat(20)}`, scopes: GITLAB_SCOPES,
      baseUrlLabel: t("integrations.pat.hostDomain"), baseUrlPlaceholder: hostPlaceholder("gitlab.company.com"),
    },
    {
      id: "bitbucket", platform: "bitbucket", name: "Bitbucket", oauth: false, icon: "🪣", color: "#0052cc", enterprise: false,
      tokenUrl: `${o.atlassian_account_origin}/manage-profile/security/api-tokens`,
      oauthAppUrl: `${o.bitbucket_web_origin}/account/settings/app-authorizations/`,
      sshKeysUrl: `${o.bitbucket_web_origin}/account/settings/ssh-keys/`,
      tokenPlaceholder: "ATATT3xFfGF0…", scopes: BITBUCKET_SCOPES,
    },
    {
      id: "bitbucket-dc", platform: "bitbucket", name: "Bitbucket Data Center", oauth: false, icon: "🏛", color: "#0052cc", enterprise: true,
      tokenUrl: `${EXAMPLE_BITBUCKET_SERVER}/plugins/servlet/access-tokens/manage`,
      oauthAppUrl: `${EXAMPLE_BITBUCKET_SERVER}/plugins/servlet/applinks/listApplicationLinks`,
      sshKeysUrl: `${EXAMPLE_BITBUCKET_SERVER}/plugins/servlet/ssh/account/keys`,
      tokenPlaceholder: t("integrations.pat.httpToken"), scopes: t("services.provider.scopes.bitbucketDc"),
      baseUrlLabel: t("integrations.pat.hostDomain"), baseUrlPlaceholder: hostPlaceholder("bitbucket.company.com"),
    },
    {
      id: "azure", platform: "azure", name: "Azure DevOps", oauth: false, icon: "☁️", color: "#0078d4", enterprise: true,
      tokenUrl: `${o.azure_devops_origin}/_usersSettings/tokens`, oauthAppUrl: "", sshKeysUrl: "",
      tokenPlaceholder: "x".repeat(25), scopes: t("services.provider.scopes.azure"),
      baseUrlLabel: t("services.provider.orgUrl"), baseUrlPlaceholder: hostPlaceholder(`${o.azure_devops_origin}/my-org`),
    },
  ];
}

export const publicProviders = (): ProviderEntry[] => providerCatalog().filter((p) => !p.enterprise);

export const providerById = (id: string): ProviderEntry | undefined => providerCatalog().find((p) => p.id === id);

/** Account id: entry and profile, and for a self-hosted address a hash of that address. */
export function accountIdFor(providerId: string, profileId: string, apiUrl?: string | null): string {
  const base = `${providerId}-${profileId}`;
  const address = (apiUrl ?? "").trim();
  if (!address) return base;
  const key = address.replace(/\/$/, "").toLowerCase();
  let h = 0;
  for (let i = 0; i < key.length; i++) h = (Math.imul(h, 31) + key.charCodeAt(i)) | 0;
  return `${base}-e${Math.abs(h).toString(36)}`;
}

export const activeProfileId = (): string => useProfileStore.getState().activeProfileId.trim() || "default";

export type ConnectDetails = {
  token: string;
  username: string;
  email: string;
  avatarUrl?: string;
  authMethod: "pat" | "oauth";
  apiUrl?: string;
  bbUsername?: string;
  tokenExpiresAt?: number;
  oauthClient?: string;
};

export async function connectProviderAccount(provider: ProviderEntry, details: ConnectDetails): Promise<PlatformAccount> {
  let { username, email, avatarUrl } = details;
  if (details.authMethod === "pat") {
    const check = await verifyToken(provider.platform, details.token, {
      apiUrl: details.apiUrl,
      bbUsername: details.bbUsername || details.username,
    });
    if (!check.valid) throw new Error(check.error || t("services.api.invalidToken"));
    username = check.username || username;
    email = check.email || email;
    if (check.avatarUrl) avatarUrl = check.avatarUrl;
    if (provider.platform === "bitbucket") {
      const identity = (details.bbUsername ?? "").trim();
      if (identity.includes("@")) email = identity;
      else if (identity) username = identity;
    }
  }
  const profileId = activeProfileId();
  const record: PlatformAccount = {
    id: accountIdFor(provider.id, profileId, details.apiUrl),
    platform: provider.platform,
    username,
    email,
    avatarUrl,
    token: details.token,
    authMethod: details.authMethod,
    profileId,
    connectedAt: Date.now(),
    scopes: [],
    hasToken: true,
    ...(details.apiUrl ? { apiUrl: details.apiUrl } : {}),
    ...(details.tokenExpiresAt !== undefined ? { tokenExpiresAt: details.tokenExpiresAt } : {}),
    ...(details.oauthClient ? { oauthClient: details.oauthClient } : {}),
  };
  const saved = await persistAccountToken(record);
  usePlatformStore.getState().addAccount(saved);
  await persistPlatformAccounts();
  return saved;
}

/** The sign-in's creation of an account under the hosting area's name. */
export const connectPlatformAccount = connectProviderAccount;

export type SignInResult = { ok: true; account: PlatformAccount } | { ok: false; error: string };

type OAuthResult = {
  success?: boolean;
  token?: string;
  username?: string;
  email?: string;
  avatar_url?: string;
  error?: string;
  refresh_token?: string;
  expires_in?: number;
};

const expiryOf = (expiresIn: unknown): number | undefined =>
  typeof expiresIn === "number" ? Date.now() + expiresIn * 1000 : undefined;

/** An account from a signed-in token: the profile's name, else "{provider} user". */
function connectOAuthAccount(
  provider: ProviderEntry,
  token: string,
  profile: { username?: string; email?: string; avatar_url?: string },
  extra: { oauthClient?: string; tokenExpiresAt?: number },
): Promise<PlatformAccount> {
  return connectProviderAccount(provider, {
    token,
    username: profile.username || `${provider.name} user`,
    email: profile.email || "",
    avatarUrl: profile.avatar_url,
    authMethod: "oauth",
    ...extra,
  });
}

async function keepRefreshToken(accountId: string, refreshToken: string | undefined): Promise<void> {
  if (!refreshToken?.trim()) return;
  // The account works without it until its token expires; reconnecting brings a new one.
  await saveRefreshToken(accountId, refreshToken).catch(() => undefined);
}

export async function connectWithOAuthApp(
  provider: ProviderEntry,
  clientId: string,
  clientSecret: string,
  options: { builtin?: boolean } = {},
): Promise<SignInResult> {
  const builtin = options.builtin === true;
  const app = builtin ? { clientId, clientSecret } : await resolveOAuthApp(provider.platform, { clientId, clientSecret });
  if (!app) {
    return { ok: false, error: provider.platform === "github" ? t("services.oauth.idSecretRequired") : t("services.oauth.idRequired") };
  }
  if (!builtin) await saveOAuthApp(provider.platform, app);
  const reply = await invokeCommand<OAuthResult>("oauth_start", {
    req: { platform: provider.platform, client_id: app.clientId, client_secret: app.clientSecret, relay: builtin },
  });
  if (!reply?.success || !reply.token) return { ok: false, error: reply?.error || t("services.oauth.failed") };
  const account = await connectOAuthAccount(provider, reply.token, reply, {
    oauthClient: builtin ? "dovrelan" : undefined,
    tokenExpiresAt: expiryOf(reply.expires_in),
  });
  await keepRefreshToken(account.id, reply.refresh_token);
  return { ok: true, account };
}

export type DeviceCode = { device_code: string; user_code: string; verification_uri: string; interval: number; expires_in: number };

export async function signInBitbucketCloud(provider: ProviderEntry, clientId: string): Promise<SignInResult> {
  let tokens;
  try {
    const code = await invokeCommand<{ code: string; redirect_uri: string }>("oauth_bitbucket_authorize", { req: { client_id: clientId } });
    tokens = await exchangeBitbucketCode(code.code, code.redirect_uri);
  } catch (error) {
    return { ok: false, error: failureText(error) };
  }
  const check = await verifyToken("bitbucket", tokens.access_token, { bbUsername: "x-token-auth", skipRefresh: true });
  if (!check.valid) return { ok: false, error: check.error || t("services.oauth.bbRejected") };
  const account = await connectOAuthAccount(
    provider,
    tokens.access_token,
    { username: check.username, email: check.email, avatar_url: check.avatarUrl },
    { oauthClient: "dovrelan", tokenExpiresAt: expiryOf(tokens.expires_in) },
  );
  await keepRefreshToken(account.id, tokens.refresh_token);
  return { ok: true, account };
}

/** One-click sign-in with the build's own client; never throws. */
export async function signInWithProvider(provider: ProviderEntry, onDeviceCode: (code: DeviceCode) => void): Promise<SignInResult> {
  try {
    const clientId = builtinClientId(provider.id);
    if (!clientId) return { ok: false, error: t("services.oauth.unavailable", { name: provider.name }) };
    if (provider.id === "gitlab") return await connectWithOAuthApp(provider, clientId, "", { builtin: true });
    if (provider.id === "bitbucket") return await signInBitbucketCloud(provider, clientId);
    let code: DeviceCode;
    try {
      code = await invokeCommand<DeviceCode>("oauth_github_device_start", { req: { client_id: clientId } });
    } catch (error) {
      return { ok: false, error: failureText(error) };
    }
    onDeviceCode(code);
    openExternal(code.verification_uri);
    const reply = await invokeCommand<OAuthResult>("oauth_github_device_finish", {
      req: { client_id: clientId, device_code: code.device_code, interval: code.interval, expires_in: code.expires_in },
    });
    if (!reply?.success || !reply.token) return { ok: false, error: reply?.error || t("services.oauth.signInFailed") };
    // GitHub's device tokens do not expire: no expiry is recorded.
    const account = await connectOAuthAccount(provider, reply.token, reply, { oauthClient: "dovrelan" });
    return { ok: true, account };
  } catch (error) {
    return { ok: false, error: failureText(error) };
  }
}

/** The signal of a sign-in that was stopped on purpose: it ends without a notice. */
export const OAUTH_CANCELLED = "OAuth cancelled";

export const cancelSignIn = (): Promise<unknown> => invokeCommand("oauth_cancel").catch(() => undefined);
