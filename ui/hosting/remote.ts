// How a remote URL becomes a hosting platform, an owner and a repository, and which account of a
// profile serves it. Pure functions: the integration panel, the dialogs and the remotes use them.
import type { PlatformAccount } from "./types";
import { defaultApiBase, outsideServices } from "./outside";

export type RemoteInfo = {
  platform: PlatformAccount["platform"] | null;
  owner: string;
  repo: string;
  project?: string;
  apiBase: string;
};

export type ParsedRemote = { platform: string | null; owner: string; repo: string };

/**
 * One path segment of an API address. "." and ".." never name a repository; unencoded they would
 * move a token-bearing call to another endpoint of the same host.
 */
export function pathSegment(piece: string): string {
  return encodeURIComponent(piece);
}

const dotPiece = (piece: string): boolean => piece === "." || piece === "..";

const hostOf = (origin: string): string => {
  try {
    return new URL(origin).host.toLowerCase();
  } catch {
    return "";
  }
};

const escapeRegExp = (text: string): string => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function knownWebHosts(): Record<string, string> {
  const s = outsideServices();
  return { [hostOf(s.github_web_origin)]: "github", [hostOf(s.gitlab_origin)]: "gitlab", [hostOf(s.bitbucket_web_origin)]: "bitbucket" };
}

const azureHost = (): string => hostOf(outsideServices().azure_devops_origin) || "dev.azure.com";

const HOST_PATTERNS: [RegExp, string][] = [
  [/(^|\.)github[.-]/i, "github"],
  [/(^|\.)gitlab[.-]/i, "gitlab"],
  [/(^|\.)bitbucket[.-]/i, "bitbucket"],
];

/** Host and path of an scp-like address or a URL with a scheme; null for anything else. */
export function splitRemoteUrl(url: string): { host: string; owner: string; repo: string } | null {
  let host: string;
  let path: string;
  const scp = /^[^/@]+@([^:/]+):(.+)$/.exec(url);
  const full = scp ? null : /^[a-z][a-z0-9+.-]*:\/\/([^/]+)\/(.+)$/i.exec(url);
  if (scp) [, host, path] = scp;
  else if (full) {
    host = full[1].replace(/^.*@/, "");
    path = full[2];
  } else return null;
  const pieces = path.split("/").filter((p) => p !== "");
  if (pieces.length < 2) return null;
  return { host: host.replace(/:\d*$/, ""), owner: pieces.slice(0, -1).join("/"), repo: pieces[pieces.length - 1] };
}

const azureHttps = (host: string, flags: string) => new RegExp(`${escapeRegExp(host)}/([^/]+)/([^/]+)/_git/([^/?#]+)`, flags);
const azureSsh = (host: string, flags: string) => new RegExp(`${escapeRegExp(host)}[:/]v3/([^/]+)/([^/]+)/([^/?#]+)`, flags);

export function parseRemoteUrl(url: string, apiHosts: Record<string, string> = {}): ParsedRemote | null {
  const trimmed = url.trim().replace(/\/+$/, "").replace(/\.git$/, "");
  if (!trimmed) return null;
  const azure = azureHttps(azureHost(), "").exec(trimmed) ?? azureSsh(azureHost(), "").exec(trimmed);
  let parsed: ParsedRemote;
  if (azure) parsed = { platform: "azure", owner: azure[2], repo: azure[3] };
  else {
    const split = splitRemoteUrl(trimmed);
    if (!split) return null;
    const host = split.host.toLowerCase();
    const byAccount = Object.entries(apiHosts).find(([h]) => h.toLowerCase() === host)?.[1];
    const platform = knownWebHosts()[host] ?? byAccount ?? HOST_PATTERNS.find(([pattern]) => pattern.test(host))?.[1] ?? null;
    parsed = { platform, owner: split.owner, repo: split.repo };
  }
  if ([...parsed.owner.split("/"), parsed.repo].some(dotPiece)) return null;
  return parsed;
}

/** Host name → platform of every account with a readable API address; a later account wins. */
export function apiHostPlatforms(accounts: PlatformAccount[]): Record<string, string> {
  const hosts: Record<string, string> = {};
  for (const account of accounts) {
    if (!account.apiUrl?.trim()) continue;
    try {
      hosts[new URL(account.apiUrl.trim()).hostname.toLowerCase()] = account.platform;
    } catch {
      // An address that does not parse names no host.
    }
  }
  return hosts;
}

export function apiBaseFor(platform: string, apiUrl?: string | null): string {
  if (apiUrl) return apiUrl.replace(/\/$/, "");
  return defaultApiBase(platform);
}

/** The integration panel's parser: looser about hosts, stricter about the address forms. */
export function parseRepoRemote(url: string, apiUrl?: string | null): RemoteInfo | null {
  const trimmed = url.trim();
  if (!trimmed) return null;
  const forAzure = trimmed.replace(/\.git$/, "");
  const host = azureHost();
  const azure = azureHttps(host, "i").exec(forAzure) ?? azureSsh(host, "i").exec(forAzure);
  if (azure) {
    const [, organization, project, repo] = azure;
    if ([project, repo].some(dotPiece)) return null;
    const orgUrl = `https://${host}/${organization}`;
    return { platform: "azure", owner: project, repo, project, apiBase: apiBaseFor("azure", apiUrl ?? orgUrl) };
  }
  const match = /^git@([^:]+):(.+?)(?:\.git)?$/.exec(trimmed) ?? /^https?:\/\/([^/]+)\/(.+?)(?:\.git)?$/.exec(trimmed);
  if (!match) return null;
  const remoteHost = match[1].toLowerCase();
  const azureName = host.replace(/\.[^.]+$/, "");
  let platform: RemoteInfo["platform"];
  if (remoteHost.includes("github")) platform = "github";
  else if (remoteHost.includes("gitlab")) platform = "gitlab";
  else if (remoteHost.includes("bitbucket")) platform = "bitbucket";
  else if (remoteHost.includes(azureName) || remoteHost.includes("visualstudio.com")) platform = "azure";
  else return null;
  const pieces = match[2].split("/").filter((p) => p !== "");
  let owner: string | undefined;
  let repo: string | undefined;
  if (platform === "gitlab") {
    owner = pieces.slice(0, -1).join("/");
    repo = pieces[pieces.length - 1];
  } else {
    owner = pieces[0];
    repo = pieces[1]?.replace(/\.git$/, "");
  }
  if (!owner || !repo) return null;
  if ([...owner.split("/"), repo].some(dotPiece)) return null;
  return { platform, owner, repo, apiBase: apiBaseFor(platform, apiUrl) };
}

/** The account of a profile for a platform (and API address, when given). */
export function pickAccount(
  accounts: PlatformAccount[],
  platform: string,
  profileId: string,
  apiUrl?: string | null,
): PlatformAccount | undefined {
  const candidates = accounts.filter((a) => a.profileId === profileId && a.platform === platform);
  if (candidates.length <= 1) return candidates[0];
  return (apiUrl ? candidates.find((a) => a.apiUrl === apiUrl) : undefined) ?? candidates.find((a) => !a.apiUrl) ?? candidates[0];
}

export const hasPlatformAccount = (accounts: PlatformAccount[], platform: string, profileId: string): boolean =>
  accounts.some((a) => a.profileId === profileId && a.platform === platform);
