// Switches HTTPS remotes to SSH, for good, where the active profile maps a key to their host: run
// before each fetch, pull and push, when a repository opens and after a profile switch.
import { gitRemoteList, gitRemoteSetUrl, type Remote } from "../shell/commands";
import { forgetRemotes } from "../workspace/remoteList";
import { useProfileStore, type SshHost } from "../workspace/profiles";
import { isSshUrl, sshConnectHost } from "./hosts";

const HTTPS_URL = /^https:\/\/(?:[^@/]+@)?([^/]+)\/(.*)$/i;

function firstMatchingHost(httpsHost: string, hosts: readonly SshHost[]): SshHost | undefined {
  return hosts.find((h) => h.host === httpsHost || h.host === "*" || (h.host.startsWith("*.") && httpsHost.endsWith(h.host.slice(1))));
}

/** The SSH form of an HTTPS URL whose host has a key in `hosts`; null when it does not qualify. */
export function sshRewriteFor(url: string | null | undefined, hosts: readonly SshHost[]): string | null {
  const u = (url ?? "").trim();
  if (!u || isSshUrl(u)) return null;
  const m = HTTPS_URL.exec(u);
  if (!m) return null;
  const [, host, rest] = m;
  // "git@host:8443:path" is no SSH address, and the change would be permanent.
  if (host.includes(":")) return null;
  const entry = firstMatchingHost(host, hosts);
  if (!entry || entry.identityFile.trim() === "") return null;
  if (rest === "") return null;
  const path = rest.endsWith(".git") ? rest : `${rest}.git`;
  return `git@${sshConnectHost(host)}:${path}`;
}

function activeHosts(): SshHost[] {
  const store = useProfileStore.getState();
  const id = store.activeProfileId.trim() || "default";
  return store.profiles.find((p) => p.id === id)?.sshConfig.hosts ?? [];
}

/** Rewrites the repository's remotes for the given hosts; answers the names it changed. */
export async function rewriteRemotesForProfile(repoId: string, hosts: readonly SshHost[]): Promise<string[]> {
  if (hosts.length === 0) return [];
  const { remotes } = await gitRemoteList(repoId);
  const changed: string[] = [];
  try {
    await rewriteEach(repoId, remotes, hosts, changed);
  } finally {
    // The views' shared listing no longer says what the remotes are.
    if (changed.length > 0) forgetRemotes(repoId);
  }
  return changed;
}

async function rewriteEach(repoId: string, remotes: readonly Remote[], hosts: readonly SshHost[], changed: string[]): Promise<void> {
  for (const remote of remotes) {
    const fetchUrl = (remote.fetch_url ?? "").trim();
    const forFetch = sshRewriteFor(fetchUrl, hosts);
    if (forFetch && forFetch !== fetchUrl) {
      await gitRemoteSetUrl(repoId, remote.name, forFetch);
      changed.push(remote.name);
      continue;
    }
    const pushUrl = (remote.push_url ?? "").trim();
    const forPush = sshRewriteFor(pushUrl, hosts);
    if (forPush && forPush !== pushUrl && isSshUrl(fetchUrl)) {
      // Only the push URL: a plain set-url would point fetching at the push repository.
      await gitRemoteSetUrl(repoId, remote.name, forPush, { push: true });
      changed.push(remote.name);
    }
  }
}

/** Rewrites for the active profile's SSH hosts. */
export const rewriteRemotesToSsh = (repoId: string): Promise<string[]> => rewriteRemotesForProfile(repoId, activeHosts());
