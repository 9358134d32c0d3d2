// Checks the open repository's SSH remotes when it opens and says once when one of them fails.
import { useEffect, useRef } from "react";
import { t } from "../i18n";
import { listRemotes } from "../workspace/remoteList";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { isSshUrl } from "./hosts";
import { useSshStatusStore } from "./sshStatus";

/** Runs the check for one repository; `reported` holds the issue keys already told this mount. */
export async function checkRepoSshHealth(repoId: string, repoPath: string, reported: Set<string>, abandoned: () => boolean): Promise<void> {
  let remotes;
  try {
    remotes = (await listRemotes(repoId)).remotes ?? [];
  } catch {
    return;
  }
  const store = useSshStatusStore.getState();
  for (const remote of remotes) {
    if (abandoned()) return;
    const url = remote.fetch_url || remote.push_url;
    if (!url || !isSshUrl(url)) continue;
    // Opening a repository must not pin an unknown host's key or offer it keys.
    const entry = await store.check({ remoteUrl: url, repoPath, knownHostsOnly: true });
    if (abandoned()) return;
    const issueKey = `${repoPath}::${url}`;
    if (entry.status === "invalid") {
      store.setActiveRepoIssueKey(issueKey);
      if (!reported.has(issueKey)) {
        reported.add(issueKey);
        toast.error(t("integrations.ssh.healthFailed", { name: remote.name, message: entry.message }));
      }
    } else if (entry.status === "valid") {
      reported.delete(issueKey);
      if (useSshStatusStore.getState().activeRepoIssueKey === issueKey) store.setActiveRepoIssueKey(null);
    }
  }
}

export function useRemoteSshHealth(): void {
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const reported = useRef(new Set<string>());
  useEffect(() => {
    if (!repoId || !repoPath) {
      useSshStatusStore.getState().setActiveRepoIssueKey(null);
      return;
    }
    let abandoned = false;
    void checkRepoSshHealth(repoId, repoPath, reported.current, () => abandoned);
    return () => {
      abandoned = true;
    };
  }, [repoId, repoPath]);
}

/** The check as a component, for frames that mount views rather than hooks. */
export function RemoteSshHealth() {
  useRemoteSshHealth();
  return null;
}
