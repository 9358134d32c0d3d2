// The one place where the interface keeps secrets (hosting tokens and their refresh tokens, tracker
// tokens, the AI key). The credential-helper setting decides where they go: the desktop's Secret
// Service, a secret-class key of the configuration file, or this page's memory only. Every save is
// read back or probed before it counts, and a failed save leaves the memory copy as it was.
import { t } from "../i18n";
import { invokeCommand } from "../shell/commands";
import { configGet, configSet } from "../shell/persist";

export type TokenStorageMode = "keychain" | "file" | "session";
export type CredentialHelper = "manager" | "manager-core" | "store" | "cache" | "";

export const CREDENTIAL_HELPER_KEY = "credentialHelper";
const HELPERS: readonly string[] = ["manager", "manager-core", "store", "cache", ""];

/** A missing, unknown or non-text setting is the system keychain. */
export function normalizeCredentialHelper(value: unknown): CredentialHelper {
  if (typeof value !== "string") return "manager";
  const trimmed = value.trim();
  return (HELPERS.includes(trimmed) ? trimmed : "manager") as CredentialHelper;
}

export function modeForHelper(helper: CredentialHelper): TokenStorageMode {
  if (helper === "store") return "file";
  if (helper === "cache" || helper === "") return "session";
  return "keychain";
}

async function readHelper(): Promise<CredentialHelper> {
  try {
    const stored = await configGet(CREDENTIAL_HELPER_KEY);
    // A missing key is "manager"; an empty text is a choice of its own ("None").
    return stored === null ? "manager" : normalizeCredentialHelper(stored);
  } catch {
    return "manager";
  }
}

export const credentialHelperSetting = (): Promise<CredentialHelper> => readHelper();

export async function setCredentialHelperSetting(value: unknown): Promise<void> {
  await configSet(CREDENTIAL_HELPER_KEY, normalizeCredentialHelper(value));
}

export const tokenStorageMode = async (): Promise<TokenStorageMode> => modeForHelper(await readHelper());

export const fileTokenKey = (id: string): string => `secrets.account.${id.trim()}`;
export const refreshTokenId = (id: string): string => `${id}_refresh`;

const sessionTokens = new Map<string, string>();

/** Test hook: a fresh interface start. */
export function resetTokenCacheForTests(): void {
  sessionTokens.clear();
}

export const isTokenCached = (id: string): boolean => sessionTokens.has(id);

const credentialStore = (id: string, token: string) =>
  invokeCommand("credential_store", { req: { account_id: id, token } });
const credentialGet = (id: string) => invokeCommand<string | null>("credential_get", { req: { account_id: id } });
const credentialDelete = (id: string) => invokeCommand("credential_delete", { req: { account_id: id } });
async function credentialExists(id: string): Promise<boolean> {
  const reply = await invokeCommand<{ exists?: boolean } | boolean>("credential_exists", { req: { account_id: id } });
  return typeof reply === "boolean" ? reply : reply?.exists === true;
}

/** The message of a rejection or thrown value. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function readFileToken(id: string): Promise<string> {
  try {
    const value = await configGet(fileTokenKey(id));
    return typeof value === "string" ? value.trim() : "";
  } catch {
    return "";
  }
}

const writeFileToken = (id: string, value: string): Promise<void> => configSet(fileTokenKey(id), value);

/** Fire-and-forget cleanup: the save already counts, a leftover copy is harmless. */
function quietly(work: () => Promise<unknown>): void {
  void Promise.resolve()
    .then(work)
    .catch(() => undefined);
}

export async function saveAccountToken(id: string, token: string): Promise<void> {
  const value = (token ?? "").trim();
  if (!value) throw new Error(t("integrations.token.required"));
  const had = sessionTokens.has(id);
  const previous = sessionTokens.get(id);
  sessionTokens.set(id, value);
  try {
    const mode = await tokenStorageMode();
    if (mode === "session") return;
    if (mode === "file") {
      await writeFileToken(id, value);
      if ((await readFileToken(id)) !== value) throw new Error(t("integrations.token.persistFile"));
      quietly(() => credentialDelete(id));
      return;
    }
    try {
      await credentialStore(id, value);
    } catch (error) {
      throw new Error(failureText(error));
    }
    let exists = true;
    try {
      exists = await credentialExists(id);
    } catch {
      // A probe that cannot answer does not undo a store that reported success.
    }
    if (!exists) throw new Error(t("integrations.token.persistKeychain"));
    quietly(() => writeFileToken(id, ""));
  } catch (error) {
    if (had) sessionTokens.set(id, previous as string);
    else sessionTokens.delete(id);
    throw error;
  }
}

export async function loadAccountToken(id: string): Promise<string | null> {
  const cached = sessionTokens.get(id);
  if (cached && cached.trim()) return cached;
  const mode = await tokenStorageMode();
  if (mode === "session") return null;
  if (mode === "file") {
    const value = await readFileToken(id);
    if (!value) return null;
    sessionTokens.set(id, value);
    return value;
  }
  try {
    const value = ((await credentialGet(id)) ?? "").trim();
    if (value) {
      sessionTokens.set(id, value);
      return value;
    }
  } catch {
    // Nothing readable in the keychain: a copy from a file-mode period may still exist.
  }
  const leftover = await readFileToken(id);
  if (!leftover) return null;
  sessionTokens.set(id, leftover);
  quietly(() => credentialStore(id, leftover));
  return leftover;
}

export async function hasAccountToken(id: string): Promise<boolean> {
  if (sessionTokens.has(id)) return true;
  const mode = await tokenStorageMode();
  if (mode === "session") return false;
  if (mode === "keychain") {
    try {
      if (await credentialExists(id)) return true;
    } catch {
      // Fall through to the file copy.
    }
  }
  return (await readFileToken(id)) !== "";
}

export async function accountTokenProblem(id: string): Promise<string | null> {
  if (await loadAccountToken(id)) return null;
  if ((await tokenStorageMode()) === "keychain") {
    try {
      await credentialGet(id);
    } catch (error) {
      const message = failureText(error).trim();
      if (message) {
        return /keychain|no matching entry|noentry|secure storage|credential/i.test(message)
          ? t("integrations.token.missing")
          : message;
      }
    }
  }
  return t("integrations.token.none");
}

async function dropEverywhere(id: string): Promise<void> {
  sessionTokens.delete(id);
  await Promise.all([credentialDelete(id).catch(() => undefined), writeFileToken(id, "").catch(() => undefined)]);
}

export async function deleteAccountToken(id: string): Promise<void> {
  await dropEverywhere(id);
}

export async function deleteAccountTokens(id: string): Promise<void> {
  await dropEverywhere(id);
  await dropEverywhere(refreshTokenId(id));
}

export type TokenBearer = { id: string; token?: string | null; hasToken?: boolean };

export async function persistAccountToken<A extends TokenBearer>(account: A): Promise<A & { token: string; hasToken: true }> {
  const token = (account.token ?? "").trim();
  if (!token) throw new Error(t("integrations.token.required"));
  await saveAccountToken(account.id, token);
  return { ...account, token: "", hasToken: true };
}

export async function accountTokenOrStored(account: TokenBearer): Promise<string | null> {
  const own = (account.token ?? "").trim();
  return own || loadAccountToken(account.id);
}

/** The record as it is persisted: never the token itself. */
export function withoutToken<A extends TokenBearer>(account: A): Omit<A, "token"> & { hasToken: boolean } {
  const { token, ...rest } = account;
  const hasToken = Boolean(token && token.trim()) || sessionTokens.has(account.id) || account.hasToken === true;
  return { ...rest, hasToken };
}

// Other areas know these operations under other names.
export const hasStoredToken = hasAccountToken;
export const forgetAccountToken = deleteAccountToken;
export const tokenProblem = accountTokenProblem;

// ---- the global credential helper ----

export async function gitCredentialHelperGet(): Promise<string> {
  const reply = await invokeCommand<{ helper?: string | null } | string | null>("git_credential_helper_get");
  if (typeof reply === "string") return reply;
  return reply?.helper ?? "";
}

export const gitCredentialHelperSet = (helper: string): Promise<unknown> =>
  invokeCommand("git_credential_helper_set", { req: { helper } });
