// The stash list as the views read it: one load per repository and stash epoch, shared by the
// sidebar's count and the section.
import { gitStashList } from "../../shell/commands";
import { useUiStore } from "../../shell/stores/ui";
import { singleFlight } from "../../workspace/singleFlight";
import type { StashEntry } from "./model";

export function loadStashes(repoId: string): Promise<StashEntry[]> {
  const epoch = useUiStore.getState().stashListEpoch;
  return singleFlight(`stashes:${repoId}`, epoch, async () => {
    const reply = (await gitStashList(repoId)) as { stashes?: StashEntry[] } | null;
    return reply?.stashes ?? [];
  });
}

export const stashCountSource = {
  key: (repoId: string) => `stashes:${repoId}:${useUiStore.getState().stashListEpoch}`,
  load: async (repoId: string) => (await loadStashes(repoId)).length,
};
