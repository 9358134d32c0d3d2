// The Atlassian sign-in: the code exchange and refresh through the cloud back end's "atlassian-oauth"
// function, the stored session per account, one refresh at a time per account, the expired marks and
// the weekly account report.
import { create } from "zustand";
import { invokeCommand } from "../shell/commands";
import { t } from "../i18n";
import { configGet, configSet } from "../shell/persist";
import { runTokenFunction, type OAuthTokens } from "../accounts/cloud";
import { dropAccountToken, readAccountToken, saveAccountToken } from "./accountTokens";
import { workEndpoints } from "./endpoints";
import { cacheClear } from "./jiraCache";
import type { AtlassianAccount } from "./types";

export class AtlassianSessionExpired extends Error {
  override name = "AtlassianSessionExpired";
  constructor() {
    super(t("integrations.atlassian.sessionExpired"));
  }
}

export const ACCOUNTS_KEY = "atlassianAccounts";
export const EXPIRED_KEY = "atlassianExpired";
export const REFRESH_MARGIN_MS = 60_000;
export const DEFAULT_EXPIRES_IN_S = 3_600;
export const REPORT_INTERVAL_MS = 604_800_000;

/** Account ids whose sign-in can no longer be refreshed. */
export const useAtlassianExpiredStore = create<{ ids: string[] }>()(() => ({ ids: [] }));
/** Grows whenever Atlassian accounts change; views showing Jira data load again. */
export const useAtlassianVersionStore = create<{ n: number }>()(() => ({ n: 0 }));
const bumpVersion = () => useAtlassianVersionStore.setState((s) => ({ n: s.n + 1 }));

type TokenAnswer = OAuthTokens;
type Grant =
  | { grant_type: "authorization_code"; code: string; redirect_uri: string }
  | { grant_type: "refresh_token"; refresh_token: string };
type Session = { access: string; refresh: string; expires: number };

const sessionKey = (kind: "access" | "refresh" | "expires", accountId: string) => `atlassian_${kind}_${accountId}`;

async function readSession(accountId: string): Promise<Session> {
  const [access, refresh, expires] = await Promise.all([
    readAccountToken(sessionKey("access", accountId)),
    readAccountToken(sessionKey("refresh", accountId)),
    readAccountToken(sessionKey("expires", accountId)),
  ]);
  return { access, refresh, expires: Number(expires) || 0 };
}

const isValid = (s: Session, now = Date.now()) => !!s.access && s.expires - REFRESH_MARGIN_MS > now;

async function saveSession(accountId: string, answer: TokenAnswer): Promise<void> {
  await saveAccountToken(sessionKey("access", accountId), answer.access_token);
  // A refresh answer without a refresh token keeps the stored one.
  if (answer.refresh_token) await saveAccountToken(sessionKey("refresh", accountId), answer.refresh_token);
  const expires = Date.now() + (answer.expires_in ?? DEFAULT_EXPIRES_IN_S) * 1000;
  await saveAccountToken(sessionKey("expires", accountId), String(expires));
  await markAtlassianExpired(accountId, false);
}

async function forgetSession(accountId: string): Promise<void> {
  for (const kind of ["access", "refresh", "expires"] as const) await dropAccountToken(sessionKey(kind, accountId));
}

export const exchangeAtlassianGrant = (grant: Grant): Promise<TokenAnswer> =>
  runTokenFunction("atlassian-oauth", grant, {
    noCloud: t("integrations.atlassian.noCloud"),
    failed: (status) => t("integrations.atlassian.failed", { status }),
  });

async function atlassianGet(path: string, token: string): Promise<Record<string, any>> { // eslint-disable-line @typescript-eslint/no-explicit-any
  const response = await fetch(workEndpoints.atlassianApi + path, {
    headers: { Authorization: `Bearer ${token}`, Accept: "application/json" },
  });
  if (!response.ok) throw new Error(`Atlassian ${path}: ${response.status}`);
  return response.json();
}

export async function readAtlassianAccounts(): Promise<AtlassianAccount[]> {
  const stored = await configGet<unknown>(ACCOUNTS_KEY).catch(() => null);
  return Array.isArray(stored) ? (stored as AtlassianAccount[]) : [];
}

const writeAccounts = (accounts: AtlassianAccount[]) => configSet(ACCOUNTS_KEY, accounts);

export async function connectAtlassian(): Promise<AtlassianAccount> {
  const clientId = workEndpoints.atlassianClientId;
  if (!clientId) throw new Error("Atlassian sign-in is not configured in this build");
  const { code, redirect_uri } = await invokeCommand<{ code: string; redirect_uri: string }>("oauth_atlassian_authorize", {
    req: { client_id: clientId },
  });
  const answer = await exchangeAtlassianGrant({ grant_type: "authorization_code", code, redirect_uri });
  const me = await atlassianGet("/me", answer.access_token);
  const resources = await atlassianGet("/oauth/token/accessible-resources", answer.access_token);
  const accountId = String(me.account_id ?? "");
  await saveSession(accountId, answer);
  const now = new Date().toISOString();
  const account: AtlassianAccount = {
    accountId,
    name: me.name || me.email || "Atlassian",
    email: me.email ?? "",
    avatarUrl: me.picture,
    sites: (Array.isArray(resources) ? resources : [])
      .filter((r) => Array.isArray(r.scopes) && r.scopes.some((s: unknown) => String(s).includes("jira")))
      .map((r) => ({ id: r.id, url: String(r.url ?? "").replace(/\/$/, ""), name: r.name, avatarUrl: r.avatarUrl })),
    updatedAt: now,
    reportedAt: now,
  };
  const others = (await readAtlassianAccounts()).filter((a) => a.accountId !== accountId);
  await writeAccounts([...others, account]);
  bumpVersion();
  return account;
}

const REJECTED_GRANT = /invalid_grant|refresh_token is invalid|unauthorized_client/i;
const isRejectedGrant = (error: unknown) => REJECTED_GRANT.test(error instanceof Error ? error.message : String(error));

async function refreshWith(accountId: string, refreshToken: string): Promise<string> {
  const answer = await exchangeAtlassianGrant({ grant_type: "refresh_token", refresh_token: refreshToken });
  await saveSession(accountId, answer);
  return answer.access_token;
}

async function lookUpAccessToken(accountId: string): Promise<string> {
  const session = await readSession(accountId);
  if (isValid(session)) return session.access;
  if (!session.refresh) throw new AtlassianSessionExpired();
  try {
    return await refreshWith(accountId, session.refresh);
  } catch (error) {
    if (!isRejectedGrant(error)) throw error;
  }
  // Another lookup may have refreshed meanwhile and stored a newer session.
  const again = await readSession(accountId);
  if (again.access !== session.access && isValid(again)) return again.access;
  if (!again.refresh || again.refresh === session.refresh) throw new AtlassianSessionExpired();
  try {
    return await refreshWith(accountId, again.refresh);
  } catch (error) {
    throw isRejectedGrant(error) ? new AtlassianSessionExpired() : error;
  }
}

const lookups = new Map<string, Promise<string>>();

/** The account's access token, refreshed when it expires within a minute; one lookup per account at a time. */
export function atlassianAccessToken(accountId: string): Promise<string> {
  let pending = lookups.get(accountId);
  if (!pending) {
    pending = lookUpAccessToken(accountId)
      .catch(async (error) => {
        if (error instanceof AtlassianSessionExpired) await markAtlassianExpired(accountId, true);
        throw error;
      })
      .finally(() => lookups.delete(accountId));
    lookups.set(accountId, pending);
  }
  return pending;
}

let expiredLoaded: Promise<void> | null = null;

export function loadAtlassianExpired(): Promise<void> {
  expiredLoaded ??= configGet<unknown>(EXPIRED_KEY)
    .catch(() => null)
    .then((stored) => {
      const ids = Array.isArray(stored) ? stored.filter((x): x is string => typeof x === "string") : [];
      useAtlassianExpiredStore.setState({ ids });
    });
  return expiredLoaded;
}

export async function markAtlassianExpired(accountId: string, expired: boolean): Promise<void> {
  await loadAtlassianExpired();
  const ids = useAtlassianExpiredStore.getState().ids;
  if (ids.includes(accountId) === expired) return;
  const next = expired ? [...ids, accountId] : ids.filter((id) => id !== accountId);
  useAtlassianExpiredStore.setState({ ids: next });
  await configSet(EXPIRED_KEY, next).catch(() => undefined);
  if (!expired) bumpVersion();
}

/**
 * Reports the stored accounts to Atlassian, each at most once a week: a closed account loses its
 * session, its record and the response cache; an updated one has its profile read again.
 */
export async function reportAtlassianAccounts(now: Date = new Date()): Promise<{ closed: string[]; updated: string[] }> {
  const closed: string[] = [];
  const updated: string[] = [];
  let accounts = await readAtlassianAccounts();
  for (const account of [...accounts]) {
    if (account.reportedAt && now.getTime() - Date.parse(account.reportedAt) < REPORT_INTERVAL_MS) continue;
    try {
      const token = await atlassianAccessToken(account.accountId);
      const response = await fetch(`${workEndpoints.atlassianApi}/app/report-accounts/`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", Accept: "application/json" },
        body: JSON.stringify({
          accounts: [{ accountId: account.accountId, updatedAt: account.updatedAt || "1970-01-01T00:00:00.000Z" }],
        }),
      });
      if (response.status !== 200 && response.status !== 204) continue;
      const answer = response.status === 200 ? await response.json() : null;
      const status = (answer?.accounts as { accountId: string; status: string }[] | undefined)?.find(
        (a) => a.accountId === account.accountId,
      )?.status;
      if (status === "closed") {
        await forgetSession(account.accountId);
        accounts = accounts.filter((a) => a.accountId !== account.accountId);
        await writeAccounts(accounts);
        await cacheClear();
        closed.push(account.accountId);
        continue;
      }
      const next: AtlassianAccount = { ...account, reportedAt: now.toISOString() };
      if (status === "updated") {
        const me = await atlassianGet("/me", token);
        if (me.name) next.name = me.name;
        next.email = me.email ?? "";
        next.avatarUrl = me.picture;
        next.updatedAt = now.toISOString();
        updated.push(account.accountId);
      }
      accounts = accounts.map((a) => (a.accountId === account.accountId ? next : a));
      await writeAccounts(accounts);
    } catch {
      // This account is tried again at the next start.
    }
  }
  return { closed, updated };
}

/** Test hook: forget running lookups and the loaded expired marks. */
export function resetAtlassianForTests(): void {
  lookups.clear();
  expiredLoaded = null;
  useAtlassianExpiredStore.setState({ ids: [] });
  useAtlassianVersionStore.setState({ n: 0 });
}
