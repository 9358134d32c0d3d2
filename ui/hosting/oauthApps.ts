// The user's own OAuth applications (per platform), the Bitbucket code exchange through the cloud
// back end, and the saving of refresh tokens.
import { runTokenFunction, type OAuthTokens } from "../accounts/cloud";
import { failureText, refreshTokenId, saveAccountToken, tokenStorageMode } from "../accounts/tokenStorage";
import { t } from "../i18n";
import { invokeCommand } from "../shell/commands";
import { configGet, configSet, isInsideHost } from "../shell/persist";

export type OAuthApp = { clientId: string; clientSecret: string };
type StoredApp = { clientId?: unknown; clientSecret?: unknown; hasClientSecret?: unknown };

const appKey = (platform: string): string => `oauth.${platform}`;
const secretId = (platform: string): string => `oauth_secret_${platform}`;
/** Only GitHub's browser sign-in needs the client secret. */
const needsSecret = (platform: string): boolean => platform === "github";

// Secrets of session mode: never written anywhere, gone at restart.
const sessionSecrets = new Map<string, string>();

/** Test hook: a fresh interface start. */
export function resetOAuthAppsForTests(): void {
  sessionSecrets.clear();
  unsavedRefreshTokens.clear();
}

async function readStored(platform: string): Promise<{ clientId: string; plainSecret: string; hasClientSecret: boolean } | null> {
  const stored = (await configGet<StoredApp>(appKey(platform)).catch(() => null)) ?? null;
  const clientId = typeof stored?.clientId === "string" ? stored.clientId.trim() : "";
  if (!clientId) return null;
  const plainSecret = typeof stored?.clientSecret === "string" ? stored.clientSecret.trim() : "";
  return { clientId, plainSecret, hasClientSecret: stored?.hasClientSecret === true };
}

async function keychainSecret(platform: string): Promise<string> {
  try {
    const value = await invokeCommand<string | null>("credential_get", { req: { account_id: secretId(platform) } });
    return (value ?? "").trim();
  } catch {
    return "";
  }
}

/** The secret goes to the keychain only inside the desktop host and only in keychain mode. */
const usesKeychain = async (): Promise<boolean> => isInsideHost() && (await tokenStorageMode()) === "keychain";

export async function loadOAuthApp(platform: string): Promise<OAuthApp | null> {
  const stored = await readStored(platform);
  if (!stored) return null;
  if (await usesKeychain()) {
    let secret = await keychainSecret(platform);
    if (!secret && stored.plainSecret) {
      // A secret left in the file from before moves into the keychain.
      secret = stored.plainSecret;
      try {
        await invokeCommand("credential_store", { req: { account_id: secretId(platform), token: secret } });
        await configSet(appKey(platform), { clientId: stored.clientId, hasClientSecret: true });
      } catch {
        // The file copy stays; the next load tries again.
      }
    }
    return { clientId: stored.clientId, clientSecret: secret || stored.plainSecret };
  }
  return { clientId: stored.clientId, clientSecret: sessionSecrets.get(platform) || stored.plainSecret };
}

export async function hasOAuthApp(platform: string): Promise<boolean> {
  const stored = await readStored(platform);
  if (!stored) return false;
  if (!needsSecret(platform) || stored.plainSecret || sessionSecrets.get(platform)) return true;
  if (stored.hasClientSecret && (await usesKeychain())) return (await keychainSecret(platform)) !== "";
  return false;
}

export async function resolveOAuthApp(platform: string, given: { clientId?: string; clientSecret?: string }): Promise<OAuthApp | null> {
  const clientId = (given.clientId ?? "").trim();
  const clientSecret = (given.clientSecret ?? "").trim();
  if (clientId && (clientSecret || !needsSecret(platform))) return { clientId, clientSecret };
  const saved = await loadOAuthApp(platform);
  if (!saved || !saved.clientId || (needsSecret(platform) && !saved.clientSecret)) return null;
  return saved;
}

/**
 * Saves an own OAuth application. A secret is never written in plain unless the storage setting
 * is the file: in keychain mode a failed store fails the save, in session mode it stays in memory.
 */
export async function saveOAuthApp(platform: string, app: { clientId?: string; clientSecret?: string }): Promise<void> {
  const clientId = (app.clientId ?? "").trim();
  const clientSecret = (app.clientSecret ?? "").trim();
  const keychain = await usesKeychain();
  if (!clientSecret) {
    sessionSecrets.delete(platform);
    if (isInsideHost()) await invokeCommand("credential_delete", { req: { account_id: secretId(platform) } }).catch(() => undefined);
    await configSet(appKey(platform), { clientId, hasClientSecret: false });
    return;
  }
  if (keychain) {
    let stored = false;
    try {
      await invokeCommand("credential_store", { req: { account_id: secretId(platform), token: clientSecret } });
      stored = (await keychainSecret(platform)) === clientSecret;
    } catch {
      stored = false;
    }
    if (!stored) throw new Error(t("integrations.token.persistKeychain"));
    await configSet(appKey(platform), { clientId, hasClientSecret: true });
    return;
  }
  if ((await tokenStorageMode()) === "session") {
    sessionSecrets.set(platform, clientSecret);
    await configSet(appKey(platform), { clientId, hasClientSecret: false });
    return;
  }
  await configSet(appKey(platform), { clientId, clientSecret });
}

export const hasSavedOAuthApp = hasOAuthApp;

// ---- Bitbucket token service of the cloud back end ----

export type BitbucketTokens = OAuthTokens;

const runBitbucketFunction = (grant: Record<string, string>): Promise<BitbucketTokens> =>
  runTokenFunction("bitbucket-oauth", grant, {
    noCloud: t("integrations.bitbucket.noCloud"),
    failed: (status) => t("integrations.bitbucket.failed", { status }),
  });

export const exchangeBitbucketCode = (code: string, redirectUri: string): Promise<BitbucketTokens> =>
  runBitbucketFunction({ grant_type: "authorization_code", code, redirect_uri: redirectUri });

export const refreshBitbucketToken = (refreshToken: string): Promise<BitbucketTokens> =>
  runBitbucketFunction({ grant_type: "refresh_token", refresh_token: refreshToken });

// ---- refresh tokens ----

// A refresh token that could not be stored is kept here so that later refreshes can still use it.
const unsavedRefreshTokens = new Map<string, string>();

export const unsavedRefreshToken = (accountId: string): string | undefined => unsavedRefreshTokens.get(accountId);
export const forgetUnsavedRefreshToken = (accountId: string): void => void unsavedRefreshTokens.delete(accountId);

export async function saveRefreshToken(accountId: string, refreshToken: string): Promise<void> {
  const value = refreshToken.trim();
  try {
    await saveAccountToken(refreshTokenId(accountId), value);
    unsavedRefreshTokens.delete(accountId);
  } catch (error) {
    if (value) unsavedRefreshTokens.set(accountId, value);
    throw new Error(failureText(error));
  }
}
