// The repository's remotes as the views read them on their own (the hosting integration, the SSH
// check, the sidebar, the tags' menu, the link and push entries): one listing per repository and
// refresh, keyed by the branch list's epoch, instead of one per view.
import { gitRemoteList, type RemoteListResponse } from "../shell/commands";
import { useRepoStore } from "../shell/stores/repo";
import { forgetFlight, singleFlight } from "./singleFlight";

export function listRemotes(repoId: string): Promise<RemoteListResponse> {
  return singleFlight(`remotes:${repoId}`, useRepoStore.getState().branchListEpoch, () => gitRemoteList(repoId));
}

/** After the program itself changed the remotes: the next listing reads them again. */
export function forgetRemotes(repoId: string): void {
  forgetFlight(`remotes:${repoId}`);
}
