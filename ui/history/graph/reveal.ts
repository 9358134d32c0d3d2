// A commit chosen outside the graph (a search result, a parent in the details, a file's history)
// that the graph is to bring into view once it shows it.
import { create } from "zustand";
import { useUiStore } from "../../shell/stores/ui";

export const useRevealStore = create<{ sha: string | null }>()(() => ({ sha: null }));

/** Selects the commit and asks the graph to scroll to its row, where that row is loaded. */
export function showCommit(sha: string): void {
  useUiStore.getState().selectCommit(sha);
  useRevealStore.setState({ sha });
}

export const revealDone = (): void => useRevealStore.setState({ sha: null });
