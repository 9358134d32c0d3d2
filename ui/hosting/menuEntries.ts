// The hosting entries of the commit menu and the branch menu: a plain push, a push to origin that
// then opens the pull-request drawer for the branch and its integration branch, and the branch's
// page on the hosting service.
import { useEffect, useMemo, useState } from "react";
import { providerBranchUrl, pushPrPair, type TargetBranch } from "../branches/targets";
import { useBranchList } from "../workspace/branchList";
import type { MappedBranch } from "../workspace/actions";
import { openUrl } from "../host/opener";
import { PLATFORM_NAMES } from "../remotes/accountSsh";
import { runRemoteOperation } from "../remotes/runner";
import { listRemotes } from "../workspace/remoteList";
import { useUiStore } from "../shell/stores/ui";
import { toast } from "../shell/toast";
import { usePlatformStore } from "./accounts";
import { useProfileStore } from "../workspace/profiles";
import { originUrlOf } from "./create";
import { apiHostPlatforms, parseRemoteUrl, parseRepoRemote, pickAccount, type RemoteInfo } from "./remote";

export type PushTargets = { branches: TargetBranch[]; platform: string | null; remoteInfo: RemoteInfo | null };

/** Where origin lives: the integration loader's answer when it has one, else read from the URL. */
function originPlace(url: string): { platform: string | null; remoteInfo: RemoteInfo | null } {
  const { accounts, remoteInfo: loaded } = usePlatformStore.getState();
  if (!url) return { platform: null, remoteInfo: loaded };
  const platform = parseRemoteUrl(url, apiHostPlatforms(accounts))?.platform ?? null;
  const profileId = useProfileStore.getState().activeProfileId.trim() || "default";
  const apiUrl = platform ? pickAccount(accounts, platform, profileId)?.apiUrl : undefined;
  return { platform, remoteInfo: loaded ?? parseRepoRemote(url, apiUrl) };
}

/** The pair chooser's view of the shared branch listing. */
export const targetBranchesOf = (branches: readonly MappedBranch[]): TargetBranch[] =>
  branches.map((b) => ({ name: b.name, remote: b.is_remote ? b.remote_name : null, upstream: b.upstream }));

/**
 * The branches (from the listing the views share) and the origin's hosting platform, read when a
 * menu opens; null until both are known.
 */
export function usePushTargets(repoId: string | null): PushTargets | null {
  const listing = useBranchList(repoId);
  const [origin, setOrigin] = useState<{ key: string; place: Omit<PushTargets, "branches"> } | null>(null);
  useEffect(() => {
    if (!repoId) return;
    let live = true;
    listRemotes(repoId).then(
      (remotes) => live && setOrigin({ key: repoId, place: originPlace(originUrlOf(remotes)) }),
      // Without the remotes no platform is known; the plain push stays.
      () => live && setOrigin({ key: repoId, place: { platform: null, remoteInfo: null } }),
    );
    return () => {
      live = false;
    };
  }, [repoId]);
  const branches = useMemo(() => targetBranchesOf(listing.branches), [listing.branches]);
  if (!repoId || !listing.loaded || origin?.key !== repoId) return null;
  return { branches, ...origin.place };
}

export type PushEntry = { label: string; detail?: string; disabled: boolean; run: () => void };

/** "Push" and, when a pair exists, "Push and Create Pull Request" with its "{source} → {target}" line. */
export function pushEntries(
  repoId: string,
  targets: PushTargets | null,
  source: string,
  t: (key: string) => string,
  pushBranch?: string,
): PushEntry[] {
  const plain: PushEntry = {
    label: t("panels.pr.push"),
    disabled: false,
    run: () => void runRemoteOperation({ kind: "push", repoId, ...(pushBranch ? { push: { branch: pushBranch } } : {}) }),
  };
  const pair = targets ? pushPrPair(targets.branches, source) : null;
  if (!pair) return [plain];
  return [
    plain,
    {
      label: t("panels.pr.pushAndCreate"),
      detail: `${pair.source} → ${pair.target}`,
      disabled: !targets?.platform,
      run: () => void pushAndCreatePullRequest(repoId, pair),
    },
  ];
}

export async function pushAndCreatePullRequest(repoId: string, pair: { source: string; target: string }): Promise<void> {
  const pushed = await runRemoteOperation({ kind: "push", repoId, push: { remote: "origin", branch: pair.source, setUpstream: true } });
  if (pushed) useUiStore.getState().setActiveModal("create-pr", { sourceBranch: pair.source, targetBranch: pair.target });
}

/** "View on {platform}" for a branch, when the repository's hosting service is known. */
export function viewOnEntry(targets: PushTargets | null, branch: string, t: (key: string, params?: Record<string, unknown>) => string): PushEntry | null {
  const remoteInfo = targets?.remoteInfo;
  if (!remoteInfo?.platform) return null;
  return {
    label: t("branches.viewOn", { platform: PLATFORM_NAMES[remoteInfo.platform] ?? remoteInfo.platform }),
    disabled: false,
    run: () => {
      const url = providerBranchUrl(remoteInfo, branch);
      if (!url || !/^https?:\/\//i.test(url)) return void toast.error(t("branches.remoteUrlFailed"));
      openUrl(url).catch(() => toast.error(t("branches.remoteOpenFailed")));
    },
  };
}
