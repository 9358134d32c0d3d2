// Refreshing the OAuth access tokens of GitLab and Bitbucket accounts: one refresh per account at a
// time, and a 401 answered with a token that has already been replaced retries with its successor.
import { loadAccountToken, refreshTokenId, saveAccountToken } from "../accounts/tokenStorage";
import { t } from "../i18n";
import { invokeCommand } from "../shell/commands";
import { bitbucketIdentity, currentAccountToken, isRefreshable, persistPlatformAccounts, usePlatformStore, type PlatformAccount } from "./accounts";
import { registerTokenRefresher, verifyToken } from "./api";
import { refreshBitbucketToken, resolveOAuthApp, saveRefreshToken, unsavedRefreshToken } from "./oauthApps";
import { builtinClientId } from "./outside";
import type { ProviderConfig } from "./types";

export type RefreshResult = { ok: true; token: string } | { ok: false; error: string };
type RefreshReply = { success: boolean; access_token?: string; refresh_token?: string; expires_in?: number; error?: string };

const inFlight = new Map<string, Promise<RefreshResult>>();
const replacedTokens = new Map<string, string>();

/** Test hook: a fresh interface start. */
export function resetRefreshForTests(): void {
  inFlight.clear();
  replacedTokens.clear();
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

async function requestRefresh(account: PlatformAccount, refreshToken: string): Promise<RefreshReply> {
  if (account.platform === "bitbucket") {
    try {
      return { success: true, ...(await refreshBitbucketToken(refreshToken)) };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }
  const builtin = account.oauthClient === "dovrelan";
  const app = builtin ? { clientId: builtinClientId(account.platform), clientSecret: "" } : await resolveOAuthApp(account.platform, {});
  if (!app?.clientId) {
    return { success: false, error: "The OAuth app used for this account is not configured — reconnect in Settings → Integrations" };
  }
  const baseUrl = account.apiUrl?.trim().replace(/\/api\/v4\/?$/, "") || undefined;
  return invokeCommand<RefreshReply>("oauth_refresh", {
    req: {
      platform: account.platform,
      client_id: app.clientId,
      client_secret: app.clientSecret,
      refresh_token: refreshToken,
      base_url: baseUrl,
      relay: builtin,
    },
  });
}

export async function refreshAccountToken(account: PlatformAccount): Promise<RefreshResult> {
  try {
    if (!isRefreshable(account)) return { ok: false, error: t("services.refresh.unsupported") };
    const refreshToken = unsavedRefreshToken(account.id) ?? (await loadAccountToken(refreshTokenId(account.id)));
    if (!refreshToken) return { ok: false, error: t("services.refresh.noToken") };
    const reply = await requestRefresh(account, refreshToken);
    const token = reply.success ? (reply.access_token ?? "").trim() : "";
    if (!token) return { ok: false, error: reply.error || t("services.refresh.failed") };
    // Saved before verifying: the service may already have retired the old refresh token.
    if (reply.refresh_token?.trim()) {
      try {
        await saveRefreshToken(account.id, reply.refresh_token);
      } catch (error) {
        return { ok: false, error: t("services.refresh.saveFailed", { error: messageOf(error) }) };
      }
    }
    const check = await verifyToken(account.platform, token, {
      apiUrl: account.apiUrl,
      skipRefresh: true,
      bbUsername: account.platform === "bitbucket" ? "x-token-auth" : undefined,
    });
    if (!check.valid) return { ok: false, error: check.error || t("services.refresh.verifyFailed") };
    const old = await currentAccountToken(account);
    if (old && old !== token) replacedTokens.set(old, token);
    try {
      await saveAccountToken(account.id, token);
    } catch (error) {
      if (old) replacedTokens.delete(old);
      return { ok: false, error: t("services.refresh.saveFailed", { error: messageOf(error) }) };
    }
    const tokenExpiresAt = typeof reply.expires_in === "number" ? Date.now() + reply.expires_in * 1000 : undefined;
    const store = usePlatformStore.getState();
    store.setAccounts(store.accounts.map((a) => (a.id === account.id ? { ...a, hasToken: true, tokenExpiresAt } : a)));
    await persistPlatformAccounts().catch(() => undefined);
    return { ok: true, token };
  } catch (error) {
    return { ok: false, error: messageOf(error) };
  }
}

/** Callers during a running refresh of the same account share its result. */
export function refreshOnce(account: PlatformAccount): Promise<RefreshResult> {
  const running = inFlight.get(account.id);
  if (running) return running;
  const run = refreshAccountToken(account).finally(() => inFlight.delete(account.id));
  inFlight.set(account.id, run);
  return run;
}

/** The 401 path: the successor of a rejected token, refreshing the account that holds it. */
export async function refreshStaleAccessToken(token: string): Promise<string | null> {
  const replacement = replacedTokens.get(token);
  if (replacement) return replacement;
  try {
    for (const account of usePlatformStore.getState().accounts) {
      if (!isRefreshable(account)) continue;
      if ((await currentAccountToken(account)) !== token) continue;
      const result = await refreshOnce(account);
      return result.ok ? result.token : null;
    }
  } catch {
    // An unreadable token store: no refresh, the 401 stands.
  }
  // A refresh that settled while this caller was looking has replaced the token by now.
  return replacedTokens.get(token) ?? null;
}

const EXPIRY_MARGIN_MS = 60_000;

/** The account's token, refreshed first when an OAuth token is about to expire. */
export async function freshAccountToken(account: PlatformAccount): Promise<string | null> {
  const current = usePlatformStore.getState().accounts.find((a) => a.id === account.id) ?? account;
  const token = await currentAccountToken(current);
  if (!token || !isRefreshable(current) || current.tokenExpiresAt === undefined) return token;
  if (Date.now() < current.tokenExpiresAt - EXPIRY_MARGIN_MS) return token;
  const refreshed = await refreshOnce(current);
  return refreshed.ok ? refreshed.token : token;
}

/** What the hosting clients authenticate with; null when no token can be had. */
export async function providerConfigFor(account: PlatformAccount): Promise<ProviderConfig | null> {
  const token = await freshAccountToken(account);
  if (!token) return null;
  if (account.platform !== "bitbucket") return { platform: account.platform, token, apiUrl: account.apiUrl };
  const bbIdentifier = bitbucketIdentity(account);
  return bbIdentifier ? { platform: account.platform, token, apiUrl: account.apiUrl, bbIdentifier } : null;
}

export async function accountWithToken(account: PlatformAccount): Promise<{ account: PlatformAccount; token: string } | null> {
  const token = await freshAccountToken(account);
  return token ? { account, token } : null;
}

registerTokenRefresher(refreshStaleAccessToken);
