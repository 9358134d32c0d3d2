// What the SSH connection checks found, per host and key: shared by every badge, the repository's
// health check and the fetch/pull/push runner, so one host and key is tested once at a time.
import { create } from "zustand";
import { t } from "../i18n";
import { normalizeCommandError, sshTestConnection } from "../shell/commands";
import { DEFAULT_SSH_HOST, sshHostOfUrl, sshUrlHasPort } from "./hosts";

export type SshStatus = "checking" | "valid" | "invalid" | "skipped";
export type SshEntry = {
  status: SshStatus;
  host: string;
  keyPath: string | null;
  message: string;
  checkedAt?: number;
  repoPath: string | null;
  remoteUrl: string | null;
};
export type SshCheckRequest = {
  host?: string | null;
  keyPath?: string | null;
  remoteUrl?: string | null;
  repoPath?: string | null;
  /** Checks nobody asked for never pin an unknown host's key. */
  knownHostsOnly?: boolean;
};

type SshStatusState = {
  entries: Record<string, SshEntry>;
  activeRepoIssueKey: string | null;
  check: (request: SshCheckRequest) => Promise<SshEntry>;
  getEntry: (host: string, keyPath?: string | null) => SshEntry | undefined;
  setEntry: (key: string, entry: SshEntry) => void;
  setActiveRepoIssueKey: (key: string | null) => void;
  recheckAll: () => Promise<SshEntry[]>;
  clear: () => void;
};

export const sshCheckKey = (host: string, keyPath?: string | null): string => `${host}::${keyPath || "default"}`;

const inProgress = new Map<string, Promise<SshEntry>>();

/** The host a check tests: the one asked for (even empty), else the URL's, else the default. */
export function checkHost(request: SshCheckRequest): string {
  if (request.host !== undefined && request.host !== null) return request.host;
  return sshHostOfUrl(request.remoteUrl) ?? DEFAULT_SSH_HOST;
}

export const useSshStatusStore = create<SshStatusState>()((set, get) => ({
  entries: {},
  activeRepoIssueKey: null,
  check: (request) => {
    const host = checkHost(request);
    const keyPath = request.keyPath || null;
    const key = sshCheckKey(host, keyPath);
    const knownHostsOnly = request.knownHostsOnly ?? false;
    const runKey = `${key}::${knownHostsOnly}`;
    const running = inProgress.get(runKey);
    if (running) return running;
    const base = { repoPath: request.repoPath ?? null, remoteUrl: request.remoteUrl ?? null };
    get().setEntry(key, { status: "checking", host, keyPath, message: t("utils.ssh.checking"), ...base });
    // Without a host of its own an ssh:// URL with a port is left to the backend, which keeps the port.
    const sentHost = (request.host === undefined || request.host === null) && sshUrlHasPort(request.remoteUrl) ? null : host;
    const work = (async (): Promise<SshEntry> => {
      let entry: SshEntry;
      try {
        const answer = await sshTestConnection({ host: sentHost, keyPath, remoteUrl: request.remoteUrl ?? null, knownHostsOnly });
        entry = {
          status: !answer.applicable ? "skipped" : answer.success ? "valid" : "invalid",
          host: answer.host || host,
          keyPath: answer.key_path ?? keyPath,
          message: answer.message,
          checkedAt: Date.now(),
          ...base,
        };
      } catch (error) {
        entry = { status: "invalid", host, keyPath, message: normalizeCommandError(error).message, checkedAt: Date.now(), ...base };
      }
      get().setEntry(key, entry);
      inProgress.delete(runKey);
      return entry;
    })();
    inProgress.set(runKey, work);
    return work;
  },
  getEntry: (host, keyPath) => get().entries[sshCheckKey(host, keyPath)],
  setEntry: (key, entry) => set({ entries: { ...get().entries, [key]: entry } }),
  setActiveRepoIssueKey: (activeRepoIssueKey) => set({ activeRepoIssueKey }),
  recheckAll: () =>
    Promise.all(
      Object.values(get().entries).map((e) => get().check({ host: e.host, keyPath: e.keyPath, remoteUrl: e.remoteUrl, repoPath: e.repoPath })),
    ),
  clear: () => set({ entries: {}, activeRepoIssueKey: null }),
}));

/** Test hook: forget the checks in progress. */
export function resetSshChecksForTests(): void {
  inProgress.clear();
  useSshStatusStore.getState().clear();
}
