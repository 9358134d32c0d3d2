// What every hosting client shares: the authorization header forms, JSON requests that answer
// {ok, data} or {ok, error} and never throw, and the token check used by sign-in.
import { t } from "../i18n";
import { defaultApiBase } from "./outside";

export type ApiResult<T = Record<string, unknown>> = { ok: true; data: T } | { ok: false; error: string; status?: number };
export type RequestOptions = { refreshOn401?: boolean };

/**
 * Retries a 401 with a refreshed token. Refreshing expiring OAuth tokens is installed by the
 * hosting area; until then a 401 is returned as it came.
 */
type Refresher = (token: string) => Promise<string | null>;
let refreshStale: Refresher | null = null;
export function registerTokenRefresher(refresher: Refresher | null): void {
  refreshStale = refresher;
}

export async function fetchWithRefresh(url: string, token: string, build: (token: string) => RequestInit): Promise<Response> {
  const first = await fetch(url, build(token));
  if (first.status !== 401 || !refreshStale) return first;
  const renewed = await refreshStale(token).catch(() => null);
  return renewed ? fetch(url, build(renewed)) : first;
}

const utf8Base64 = (text: string): string => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

export const bearerHeader = (token: string): string => `Bearer ${token}`;
export const basicHeader = (user: string, token: string): string => `Basic ${utf8Base64(`${user}:${token}`)}`;
export const bitbucketHeader = (user: string, token: string): string =>
  user === "x-token-auth" ? bearerHeader(token) : basicHeader(user, token);

async function readJson(response: Response): Promise<Record<string, unknown>> {
  try {
    const body = (await response.json()) as unknown;
    return body && typeof body === "object" ? (body as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const text = (value: unknown): string | undefined => (typeof value === "string" && value ? value : undefined);

async function jsonRequest(
  url: string,
  authorization: string,
  init: RequestInit,
  refresh: { token: string; header: (token: string) => string } | null,
  failure: (body: Record<string, unknown>, status: number) => string,
): Promise<ApiResult> {
  const build = (token: string): RequestInit => ({
    ...init,
    headers: {
      Authorization: refresh ? refresh.header(token) : authorization,
      Accept: "application/json",
      ...(init.headers as Record<string, string> | undefined),
    },
  });
  try {
    const response = refresh ? await fetchWithRefresh(url, refresh.token, build) : await fetch(url, build(""));
    const body = await readJson(response);
    if (!response.ok) return { ok: false, error: failure(body, response.status), status: response.status };
    return { ok: true, data: body };
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
}

export function bearerJson(url: string, token: string, init: RequestInit = {}, options: RequestOptions = {}): Promise<ApiResult> {
  return jsonRequest(url, bearerHeader(token), init, options.refreshOn401 ? { token, header: bearerHeader } : null, (body, status) =>
    text(body.message) ?? t("services.api.error", { status }),
  );
}

export function bitbucketJson(
  url: string,
  user: string,
  token: string,
  init: RequestInit = {},
  options: RequestOptions = { refreshOn401: true },
): Promise<ApiResult> {
  const refresh = options.refreshOn401 && user === "x-token-auth" ? { token, header: bearerHeader } : null;
  return jsonRequest(url, bitbucketHeader(user, token), init, refresh, (body, status) => {
    const error = body.error as { message?: unknown } | undefined;
    return text(error?.message) ?? text(body.message) ?? t("services.api.errorFor", { provider: "Bitbucket", status });
  });
}

export function azureJson(url: string, token: string): Promise<ApiResult> {
  return jsonRequest(url, basicHeader("", token), {}, null, (body, status) =>
    text(body.message) ?? t("services.api.errorFor", { provider: "Azure DevOps", status }),
  );
}

// ---- provider requests: failures throw PrError, no refresh ----

export class PrError extends Error {
  status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "PrError";
    this.status = status;
  }
}

export type ProviderAuth = { platform: string; token: string; bbIdentifier?: string };

export function authorizationFor(config: ProviderAuth): string {
  if (config.platform === "bitbucket") return bitbucketHeader(config.bbIdentifier ?? "", config.token);
  if (config.platform === "azure") return basicHeader("", config.token);
  return bearerHeader(config.token);
}

/** The service's own words for a failed response, from its JSON body. */
export function providerErrorText(body: unknown, status: number): string {
  const b = (body && typeof body === "object" ? body : {}) as Record<string, unknown>;
  const error = b.error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    const { message, detail } = error as { message: string; detail?: unknown };
    return detail !== undefined && detail !== null && detail !== "" ? `${message} (${String(detail)})` : message;
  }
  if (typeof error === "string") return error;
  if (Array.isArray(b.message)) return b.message.map(String).join(", ");
  if (typeof b.message === "string") {
    const first = Array.isArray(b.errors) ? (b.errors[0] as { message?: unknown } | undefined) : undefined;
    return typeof first?.message === "string" ? `${b.message}: ${first.message}` : b.message;
  }
  return `HTTP ${status}`;
}

export type ApiFetchOptions = { method?: string; accept?: string; body?: unknown };

export async function apiFetch(config: ProviderAuth, url: string, options: ApiFetchOptions = {}): Promise<Response> {
  const headers: Record<string, string> = { Authorization: authorizationFor(config), Accept: options.accept ?? "application/json" };
  const init: RequestInit = { method: options.method ?? "GET", headers };
  if (options.body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(options.body);
  }
  const response = await fetch(url, init);
  if (!response.ok) {
    let body: unknown = null;
    try {
      body = JSON.parse(await response.text());
    } catch {
      // Not JSON: the status speaks.
    }
    throw new PrError(providerErrorText(body, response.status), response.status);
  }
  return response;
}

export async function apiJson<T = unknown>(config: ProviderAuth, url: string, options: ApiFetchOptions = {}): Promise<T | undefined> {
  const response = await apiFetch(config, url, options);
  if (response.status === 204) return undefined;
  const text = await response.text();
  return text ? (JSON.parse(text) as T) : undefined;
}

export async function apiText(config: ProviderAuth, url: string, accept = "text/plain"): Promise<string> {
  return (await apiFetch(config, url, { accept })).text();
}

export type TokenCheck = { valid: true; username: string; email: string; avatarUrl?: string } | { valid: false; error: string };
export type TokenCheckOptions = { apiUrl?: string | null; bbUsername?: string | null; skipRefresh?: boolean };

const trimSlash = (url: string): string => url.replace(/\/$/, "");
const invalid = (error: string): TokenCheck => ({ valid: false, error });

/** Asks the service who the token belongs to. */
export async function verifyToken(platform: string, token: string, options: TokenCheckOptions = {}): Promise<TokenCheck> {
  const base = trimSlash(options.apiUrl?.trim() || defaultApiBase(platform));
  const refresh = { refreshOn401: !options.skipRefresh };
  switch (platform) {
    case "github": {
      const user = await bearerJson(`${base}/user`, token);
      if (!user.ok) return invalid(user.error);
      const login = text(user.data.login);
      if (!login) return invalid(t("services.api.invalidToken"));
      const emails = await bearerJson(`${base}/user/emails`, token);
      const list = emails.ok && Array.isArray(emails.data) ? (emails.data as { email?: string; primary?: boolean }[]) : [];
      const email = list.find((e) => e.primary)?.email ?? text(user.data.email) ?? "";
      return { valid: true, username: login, email, avatarUrl: text(user.data.avatar_url) };
    }
    case "gitlab": {
      const user = await bearerJson(`${base}/user`, token, {}, refresh);
      if (!user.ok) return invalid(user.error);
      const username = text(user.data.username);
      if (!username) return invalid(t("services.api.invalidToken"));
      return { valid: true, username, email: text(user.data.email) ?? "", avatarUrl: text(user.data.avatar_url) };
    }
    case "bitbucket": {
      const identity = options.bbUsername?.trim() ?? "";
      if (!identity) return invalid(t("services.api.bbIdentifierRequired"));
      const user = await bitbucketJson(`${base}/user`, identity, token, {}, refresh);
      if (!user.ok) return invalid(/401|Authentication/.test(user.error) ? t("services.api.bbAuthFailed") : user.error);
      const username = text(user.data.username) ?? text(user.data.display_name);
      if (!username) return invalid(t("services.api.invalidToken"));
      const emails = await bitbucketJson(`${base}/user/emails`, identity, token, {}, refresh);
      const values = emails.ok && Array.isArray(emails.data.values) ? (emails.data.values as { email?: string; is_primary?: boolean }[]) : [];
      const links = user.data.links as { avatar?: { href?: unknown } } | undefined;
      return { valid: true, username, email: values.find((e) => e.is_primary)?.email ?? "", avatarUrl: text(links?.avatar?.href) };
    }
    case "azure": {
      const organization = trimSlash(options.apiUrl?.trim() ?? "");
      if (!organization) return invalid(t("services.api.azureOrgRequired"));
      const reply = await azureJson(`${organization}/_apis/connectionData?api-version=7.1-preview.1`, token);
      if (!reply.ok) return invalid(reply.error);
      const user = reply.data.authenticatedUser as { providerDisplayName?: unknown; properties?: { Mail?: unknown } } | undefined;
      const name = text(user?.providerDisplayName);
      if (!name) return invalid(t("services.api.azureInvalid"));
      const mail = user?.properties?.Mail as { $value?: unknown } | string | undefined;
      const email = typeof mail === "string" ? mail : text(mail?.$value) ?? "";
      return { valid: true, username: name, email };
    }
    default:
      return invalid(t("services.api.unknownPlatform", { platform }));
  }
}

export const checkToken = verifyToken;
