// The rules of a hosting account's SSH section: which local keys to suggest, finding one that
// already works, reading a pasted public key, and adding a public key to the account by REST.
import { t } from "../i18n";
import type { SshKeyInfo, SshTestResponse } from "../shell/commands";
import { restBase, useHostingStore, type HostingAccount } from "./hosting";

export type DetectedKey = { name: string; path: string; hasPublicKey: boolean; publicKey: string | null };
export type KeyReason = "profile-host" | "email-match" | "filename-profile" | "filename-platform" | "generic";
export type KeySuggestion = DetectedKey & { score: number; reason: KeyReason; label: string };

export const toDetectedKey = (k: SshKeyInfo): DetectedKey => ({ name: k.name, path: k.path, hasPublicKey: k.has_public_key, publicKey: k.public_key });

export const PLATFORM_NAMES: Record<string, string> = { github: "GitHub", gitlab: "GitLab", bitbucket: "Bitbucket", azure: "Azure DevOps" };

const NAME_HINTS: Record<string, string[]> = {
  github: ["github", "gh"],
  gitlab: ["gitlab", "gl"],
  bitbucket: ["bitbucket", "bb"],
  azure: ["azure", "ado", "visualstudio", "vs-ssh"],
};

const lastSegment = (path: string) => path.replace(/\\/g, "/").split("/").pop() ?? "";

/** The local keys worth offering for an account: the one the profile links and those carrying the e-mail. */
export function suggestSshKeys(
  keys: DetectedKey[],
  email: string,
  platform: string,
  profileId: string,
  linkedPath: string | null,
): KeySuggestion[] {
  const mail = email.trim().toLowerCase();
  const profileHint = profileId.replace(/[^A-Za-z0-9]/g, "").toLowerCase();
  const linked = linkedPath ? linkedPath.replace(/\\/g, "/") : null;
  const hints = NAME_HINTS[platform] ?? [platform.toLowerCase()];
  const scored = keys.map((k): KeySuggestion & { keep: boolean } => {
    const name = k.name.toLowerCase();
    const mapped = !!linked && (k.path === linked || k.path.endsWith(`/${lastSegment(linked)}`));
    const comment = (k.publicKey ?? "").trim().split(/\s+/).slice(2).join(" ").toLowerCase();
    const emailHit = mail !== "" && (comment.includes(mail) || (k.publicKey ?? "").toLowerCase().includes(mail));
    const platformHit = hints.some((h) => name.includes(h));
    const profileHit = profileHint !== "" && name.includes(profileHint);
    const score = (mapped ? 100 : 0) + (emailHit ? 50 : 0) + (platformHit ? 30 : 0) + (profileHit ? 20 : 0) + (k.publicKey ? 5 : 0);
    const [reason, label]: [KeyReason, string] = mapped
      ? ["profile-host", `${k.name} (profile)`]
      : emailHit
        ? ["email-match", `${k.name} (email match)`]
        : profileHit
          ? ["filename-profile", `${k.name} (this profile)`]
          : platformHit
            ? ["filename-platform", `${k.name} (${platform})`]
            : ["generic", k.name];
    return { ...k, score, reason, label, keep: mapped || emailHit };
  });
  return scored
    .filter((s) => s.keep)
    .sort((a, b) => b.score - a.score || a.name.localeCompare(b.name))
    .map(({ keep: _keep, ...s }) => s);
}

export type FoundKey = { status: "linked"; keyPath: string; message: string } | { status: "skipped" | "none"; message: string };

/** Tries the suggested keys in order; null when a test was refused outright. */
export async function findWorkingSshKey(
  host: string,
  suggestions: { path: string }[],
  test: (host: string, keyPath: string) => Promise<SshTestResponse>,
): Promise<FoundKey | null> {
  if (suggestions.length === 0) return { status: "none", message: t("utils.ssh.noKeys", { host }) };
  for (const { path } of suggestions) {
    let answer: SshTestResponse;
    try {
      answer = await test(host, path);
    } catch {
      return null;
    }
    if (!answer.applicable) return { status: "skipped", message: answer.message };
    if (answer.success) return { status: "linked", keyPath: path, message: answer.message };
  }
  return { status: "none", message: t("utils.ssh.noneAuthenticates", { host }) };
}

export type PublicKey = { type: string; body: string; comment: string; normalized: string };

const KEY_TYPES = new Set([
  "ssh-rsa",
  "ssh-ed25519",
  "ssh-dss",
  "ecdsa-sha2-nistp256",
  "ecdsa-sha2-nistp384",
  "ecdsa-sha2-nistp521",
  "sk-ssh-ed25519@openssh.com",
  "sk-ecdsa-sha2-nistp256@openssh.com",
]);

/** The first OpenSSH public-key line of a text; null when there is none. */
export function parseOpenSshPublicKey(text: string): PublicKey | null {
  const lines = text
    .replace(/^\uFEFF/, "")
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  for (const line of lines) {
    if (line.startsWith("----")) continue;
    const m = /^(\S+)\s+(\S+)(?:\s+(.*))?$/.exec(line);
    if (!m || !KEY_TYPES.has(m[1])) continue;
    return { type: m[1], body: m[2], comment: (m[3] ?? "").trim(), normalized: `${m[1]} ${m[2]}` };
  }
  return null;
}

export function samePublicKey(a: string | null | undefined, b: string | null | undefined): boolean {
  const x = parseOpenSshPublicKey(a ?? "");
  const y = parseOpenSshPublicKey(b ?? "");
  return !!x && !!y && x.normalized === y.normalized;
}

// ---- adding a key to the account ----

export type AddKeyResult = { ok: true; alreadyAdded: boolean } | { ok: false; error: string; unsupported: boolean };

type Answer = { status: number; body: unknown };

const ALREADY = /already (?:been )?(?:taken|in use|exists|added)/i;

function textOf(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : JSON.stringify(value);
}

/** What an answer means: success, a key already there, a missing permission, or the service's words. */
export function evaluateKeyAnswer(answer: Answer, provider: string, scope: string): AddKeyResult {
  if (answer.status === 200 || answer.status === 201) return { ok: true, alreadyAdded: false };
  const body = (answer.body && typeof answer.body === "object" ? answer.body : {}) as Record<string, unknown>;
  const error = body.error;
  const parts = [
    textOf(body.message),
    error && typeof error === "object" ? textOf((error as Record<string, unknown>).message) : textOf(error),
    ...(Array.isArray(body.errors) ? body.errors.map((e) => textOf((e as Record<string, unknown> | null)?.message)) : []),
  ].filter((p) => p !== "");
  const message = parts.length > 0 ? parts.join(": ") : t("services.api.errorFor", { provider, status: answer.status });
  if (ALREADY.test(message)) return { ok: true, alreadyAdded: true };
  if ([401, 403, 404].includes(answer.status)) return { ok: false, error: t("services.ssh.refused", { name: provider, scope }), unsupported: false };
  return { ok: false, error: message, unsupported: false };
}

async function request(url: string, init: { method: string; headers: Record<string, string>; body?: unknown }): Promise<Answer> {
  const headers: Record<string, string> = { Accept: "application/json", ...init.headers };
  if (init.body !== undefined) headers["Content-Type"] = "application/json";
  const response = await fetch(url, { method: init.method, headers, body: init.body === undefined ? undefined : JSON.stringify(init.body) });
  const text = await response.text();
  let body: unknown = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = null;
  }
  return { status: response.status, body };
}

const isOAuth = (account: HostingAccount) => account.authMethod === "oauth";

export async function addPublicKeyToProvider(account: HostingAccount, publicKey: string, title: string): Promise<AddKeyResult> {
  const provider = PLATFORM_NAMES[account.platform] ?? account.platform;
  if (!["github", "gitlab", "bitbucket"].includes(account.platform)) {
    return { ok: false, error: "Azure DevOps has no API for SSH keys; add it on the website.", unsupported: true };
  }
  try {
    const token = (await useHostingStore.getState().readToken?.(account)) ?? null;
    if (!token) return { ok: false, error: t("services.ssh.noToken"), unsupported: false };
    const key = publicKey.trim();
    const base = restBase(account);
    if (account.platform === "github" || account.platform === "gitlab") {
      const answer = await request(`${base}/user/keys`, { method: "POST", headers: { Authorization: `Bearer ${token}` }, body: { title, key } });
      return evaluateKeyAnswer(answer, provider, account.platform === "github" ? "write:public_key" : "api");
    }
    const oauth = isOAuth(account);
    const authorization = oauth
      ? `Bearer ${token}`
      : `Basic ${btoa(unescape(encodeURIComponent(`${account.email || account.username || ""}:${token}`)))}`;
    const scope = oauth ? "account:write" : "write:ssh-key:bitbucket";
    const user = await request(`${base}/user`, { method: "GET", headers: { Authorization: authorization } });
    const uuid = (user.body as { uuid?: unknown } | null)?.uuid;
    if (user.status < 200 || user.status >= 300 || typeof uuid !== "string" || !uuid) {
      return evaluateKeyAnswer(user.status >= 200 && user.status < 300 ? { status: 401, body: user.body } : user, provider, scope);
    }
    const answer = await request(`${base}/users/${encodeURIComponent(uuid)}/ssh-keys`, {
      method: "POST",
      headers: { Authorization: authorization },
      body: { key, label: title },
    });
    return evaluateKeyAnswer(answer, provider, scope);
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : String(error), unsupported: false };
  }
}
