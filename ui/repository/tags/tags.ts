// The tag list as the sidebar's count reads it: one load per repository and branch-list epoch,
// shared with the branch, remote and stash counts.
import { gitTagList } from "../../shell/commands";
import { useRepoStore } from "../../shell/stores/repo";
import { singleFlight } from "../../workspace/singleFlight";
import type { Tag } from "./tagTree";

export function tagsOf(answer: unknown): Tag[] {
  const tags = (answer as { tags?: unknown } | null)?.tags;
  return Array.isArray(tags) ? (tags as Tag[]) : [];
}

export function loadSharedTags(repoId: string): Promise<Tag[]> {
  return singleFlight(`tags:${repoId}`, useRepoStore.getState().branchListEpoch, async () => tagsOf(await gitTagList(repoId)));
}

export const tagCountSource = {
  key: (repoId: string) => `tags:${repoId}:${useRepoStore.getState().branchListEpoch}`,
  load: async (repoId: string) => (await loadSharedTags(repoId)).length,
};
