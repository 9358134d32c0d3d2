// Links of the "dovrelan" scheme: reading them, writing them from a remote URL, and telling whether
// two remote URLs name the same repository.
import { useRef, useState } from "react";
import { t } from "../../i18n";
import { normalizeCommandError } from "../commands";
import { listRemotes } from "../../workspace/remoteList";
import { useEachRefresh, useRepoStore } from "../stores/repo";
import { toast } from "../toast";
import { workspaceServices } from "../../workspace/services";

export type DeepLinkKind = "branch" | "commit" | "tag";
export type DeepLink = { remoteUrl: string; kind?: DeepLinkKind; target?: string };

const KINDS: readonly string[] = ["branch", "commit", "tag"];
const SCP_LIKE = /^[A-Za-z0-9_.-]+@[A-Za-z0-9_.-]+:/;
const URL_REMOTE = /^(https?|ssh|git):\/\//i;
const COMMIT_ID = /^[0-9a-f]{7,64}$/i;

function looksLikeRemote(url: string): boolean {
  return URL_REMOTE.test(url) || SCP_LIKE.test(url);
}

/**
 * Removes secrets from a remote URL before it leaves this machine in a link: the whole user part of
 * an http(s) URL (it often carries a token), only the password of other URL forms (the ssh user is
 * part of the address); scp-like remotes have no password and stay as they are.
 */
export function stripRemoteCredentials(url: string): string {
  const m = /^([a-z][a-z0-9+.-]*:\/\/)([^/?#]*)(.*)$/is.exec(url);
  if (!m) return url;
  const [, scheme, authority, rest] = m;
  const at = authority.lastIndexOf("@");
  if (at < 0) return url;
  const userInfo = authority.slice(0, at);
  const host = authority.slice(at + 1);
  if (/^https?:\/\/$/i.test(scheme)) return scheme + host + rest;
  const colon = userInfo.indexOf(":");
  if (colon < 0) return url;
  const user = userInfo.slice(0, colon);
  return scheme + (user ? `${user}@` : "") + host + rest;
}

function decodeSegment(segment: string): string | null {
  try {
    return decodeURIComponent(segment);
  } catch {
    return null;
  }
}

/** The link's remote URL, kind and target, or null when the text is not a valid link. */
export function parseDeepLink(text: string): DeepLink | null {
  const trimmed = text.trim();
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (url.protocol !== "dovrelan:" || url.host !== "repo") return null;
  const remoteUrl = (url.searchParams.get("url") ?? "").trim();
  if (!remoteUrl || !looksLikeRemote(remoteUrl)) return null;
  // The parsed path has "." and ".." segments already resolved, which would turn a refused target
  // into another one; the segments are taken from the text as written.
  const rawPath = /^[^:]+:\/\/[^/?#]*([^?#]*)/.exec(trimmed)?.[1] ?? "";
  const segments: string[] = [];
  for (const raw of rawPath.split("/")) {
    if (!raw) continue;
    const decoded = decodeSegment(raw);
    if (decoded === null) return null;
    segments.push(decoded);
  }
  if (segments.length === 0) return { remoteUrl };
  const [kind, ...rest] = segments;
  const target = rest.join("/");
  if (!KINDS.includes(kind) || !target) return null;
  if (kind === "commit" && !COMMIT_ID.test(target)) return null;
  if (target.startsWith("-") || target.includes("..")) return null;
  return { remoteUrl, kind: kind as DeepLinkKind, target };
}

export function buildDeepLink(remoteUrl: string, kind?: DeepLinkKind, target?: string): string {
  let link = "dovrelan://repo";
  if (kind && target) link += `/${kind}/${target.split("/").map(encodeURIComponent).join("/")}`;
  return `${link}?url=${encodeURIComponent(stripRemoteCredentials(remoteUrl.trim()))}`;
}

/** Copies the link for a repository's remote, or says why there is none. */
export async function copyDeepLink(remoteUrl: string | null | undefined, kind?: DeepLinkKind, target?: string): Promise<void> {
  if (!remoteUrl) {
    toast.error(t("views.deepLink.noRemote"));
    return;
  }
  const link = buildDeepLink(remoteUrl, kind, target);
  try {
    await (workspaceServices.copyText ?? ((text: string) => navigator.clipboard.writeText(text)))(link);
    toast.success(t("views.deepLink.copied"));
  } catch (error) {
    toast.error(error instanceof Error ? error.message : String(error));
  }
}

/** A key that is equal for the usual spellings of one hosted repository's remote URL. */
export function normalizeRemoteUrl(text: string): string | null {
  const cleaned = stripRemoteCredentials(text.trim())
    .trim()
    .replace(/\/+$/, "")
    .replace(/\.git\/?$/i, "")
    .replace(/\/+$/, "");
  let host: string;
  let path: string;
  const scp = /^[^@\s/]+@([^:\s/]+):(.*)$/.exec(cleaned);
  if (scp) {
    [, host, path] = scp;
  } else {
    try {
      const url = new URL(cleaned);
      host = url.hostname;
      path = url.pathname;
    } catch {
      return null;
    }
  }
  if (!host) return null;
  host = host.replace(/^ssh\./i, "");
  path = path.replace(/^\/+/, "").replace(/^v3\//i, "").replace("/_git/", "/");
  return `${host}/${path}`.toLowerCase();
}

export function sameRemote(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a) return false;
  const key = normalizeRemoteUrl(a);
  return key !== null && key === normalizeRemoteUrl(b ?? "");
}

type RemoteEntry = { name: string; fetch_url?: string | null };

export function remotesOf(answer: unknown): RemoteEntry[] {
  const remotes = (answer as { remotes?: unknown } | null)?.remotes;
  return Array.isArray(remotes) ? (remotes as RemoteEntry[]) : [];
}

/** The fetch URL of "origin", else of the first remote; links are built from it. */
export function linkRemoteUrl(answer: unknown): string | null {
  const remotes = remotesOf(answer);
  const chosen = remotes.find((r) => r.name === "origin") ?? remotes[0];
  return chosen?.fetch_url || null;
}

/**
 * The current repository's link remote, read again when the repository changes and after each
 * refresh (see `useEachRefresh`), and read ahead of any click: the web view lets a page write the
 * clipboard only inside the user's click, which reading the remotes at that moment would outlast. `undefined` until the repository's
 * remotes have been read once (or while they cannot be).
 */
export function useLinkRemoteUrl(): string | null | undefined {
  const repoId = useRepoStore((s) => s.repoId);
  const [known, setKnown] = useState<{ repoId: string; url: string | null } | null>(null);
  const ticket = useRef(0);
  useEachRefresh(repoId, (id) => {
    const mine = ++ticket.current;
    listRemotes(id).then(
      (answer) => {
        const url = linkRemoteUrl(answer);
        // The same answer keeps the same state, so the views that read it ahead do not draw again.
        if (mine === ticket.current) setKnown((prev) => (prev?.repoId === id && prev.url === url ? prev : { repoId: id, url }));
      },
      // Left unknown: a copy then reads the remotes itself and shows why that failed.
      () => undefined,
    );
  });
  return known && known.repoId === repoId ? known.url : undefined;
}

/**
 * Copies the link to a branch, commit or tag of the repository `repoId`, built from `known`, its
 * link remote as `useLinkRemoteUrl` read it; only while that is not known are the remotes read now.
 */
export async function copyRepoDeepLink(repoId: string, known: string | null | undefined, kind: DeepLinkKind, target: string): Promise<void> {
  let remoteUrl = known;
  if (remoteUrl === undefined) {
    try {
      remoteUrl = linkRemoteUrl(await listRemotes(repoId));
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
      return;
    }
  }
  await copyDeepLink(remoteUrl, kind, target);
}
