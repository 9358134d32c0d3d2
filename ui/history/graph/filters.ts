// Per-repository graph filters (hidden and solo refs) and the graph's one log request.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { t } from "../../i18n";
import { gitLog, normalizeCommandError, type Commit, type LogResponse } from "../../shell/commands";
import { persistStorage } from "../../shell/persist";
import { clampWhole } from "../../shell/stores/limits";
import { sameCommitList, useRepoStore } from "../../shell/stores/repo";
import { useSettingsStore } from "../../shell/stores/settings";
import { toast } from "../../shell/toast";
import { edgeIndexInSteps } from "./geometry";
import { branchChainInSteps, GraphLayoutBuilder, layoutGraph, layoutOf, rememberLayout } from "./layout";

export const GRAPH_FILTERS_KEY = "dovrelan-graph-filters";

export type GraphFilter = { hidden: string[]; solo: string[] };

type GraphFilterState = {
  byRepo: Record<string, GraphFilter>;
  filterFor: (path: string | null | undefined) => GraphFilter;
  toggleHidden: (path: string, ref: string) => void;
  toggleSolo: (path: string, ref: string) => void;
  showAll: (path: string) => void;
};

const EMPTY_FILTER: GraphFilter = Object.freeze({ hidden: [], solo: [] }) as GraphFilter;

const toggled = (list: string[], ref: string): string[] =>
  list.includes(ref) ? list.filter((r) => r !== ref) : [...list, ref];

export const useGraphFilterStore = create<GraphFilterState>()(
  persist(
    (set, get) => ({
      byRepo: {},
      filterFor: (path) => (path ? (get().byRepo[path] ?? EMPTY_FILTER) : EMPTY_FILTER),
      toggleHidden: (path, ref) => {
        const current = get().filterFor(path);
        const next = { hidden: toggled(current.hidden, ref), solo: current.solo.filter((r) => r !== ref) };
        set({ byRepo: { ...get().byRepo, [path]: next } });
      },
      toggleSolo: (path, ref) => {
        const current = get().filterFor(path);
        const next = { hidden: current.hidden.filter((r) => r !== ref), solo: toggled(current.solo, ref) };
        set({ byRepo: { ...get().byRepo, [path]: next } });
      },
      showAll: (path) => {
        const { [path]: _gone, ...rest } = get().byRepo;
        set({ byRepo: rest });
      },
    }),
    {
      name: GRAPH_FILTERS_KEY,
      storage: createJSONStorage(() => persistStorage),
      partialize: (s) => ({ byRepo: s.byRepo }),
    },
  ),
);

export function isFilterEmpty(filter: GraphFilter): boolean {
  return filter.hidden.length === 0 && filter.solo.length === 0;
}

/** One page of the whole history for the graph, narrowed by the repository's filters. */
export function loadGraphLog(
  repoId: string,
  maxCount: number,
  path: string | null = useRepoStore.getState().repoPath,
  onFirstCommits?: (commits: Commit[]) => void,
): Promise<LogResponse> {
  const filter = useGraphFilterStore.getState().filterFor(path);
  // The page is laid out as its pieces come, so that the graph finds the layout of a long page
  // mostly done when the last of it arrives.
  const layout = new GraphLayoutBuilder();
  const onPiece = (piece: Commit[] | null) => {
    if (piece === null) layout.reset();
    else layout.add(piece);
  };
  // The first commits are shown while the rest of the page still comes, laid out as the whole page
  // will lay them out: their lines to parents not yet arrived run on below them.
  const onFirst =
    onFirstCommits &&
    ((first: Commit[]) => {
      rememberLayout(first, () => layoutGraph(first));
      onFirstCommits(first);
    });
  // The graph draws subjects: a commit's body, most of a long page's size, is read when the commit
  // is shown (the details panel reads it).
  const answer = gitLog(repoId, {
    maxCount,
    allRefs: true,
    hiddenRefs: filter.hidden,
    soloRefs: filter.solo,
    bodies: false,
    onFirstCommits: onFirst,
    onPiece,
  });
  return answer.then(async (page) => {
    noteUnreadableRefs(repoId, page.unreadable_refs);
    rememberLayout(page.commits, () => layout.finishWith(page.commits));
    // A page that will replace the graph's rows is made ready to draw first, a step a task when
    // the steps are long: the render that shows a long page would otherwise hold the window for
    // all of them. The same history found again is shown by nobody and readied for nothing.
    if (!sameCommitList(useRepoStore.getState().commits, page.commits)) {
      await inSlices([
        () => layoutOf(page.commits),
        () => edgeIndexInSteps(layoutOf(page.commits)),
        () => (useSettingsStore.getState().focusCurrentBranch ? branchChainInSteps(page.commits) : undefined),
      ]);
    }
    return page;
  });
}

// The unreadable refs already named, per repository: every refresh meets them again.
const namedUnreadable = new Map<string, string>();

/** Names the refs git could not read once per repository, and again only when they change. */
export function noteUnreadableRefs(repoId: string, refs: readonly string[] | undefined): void {
  const key = (refs ?? []).join("\n");
  if ((namedUnreadable.get(repoId) ?? "") === key) return;
  namedUnreadable.set(repoId, key);
  if (key) toast.warning(t("graph.unreadableRefs", { refs: refs!.join(", ") }));
}

// Steps run on in one task while they have taken less than this.
const STEPS_MS = 8;

/** Runs the steps in order, the page drawing between two of them once a task has run long; a step
 *  that gives an iterator is run on to its end, its own pauses being such places too. */
async function inSlices(steps: (() => Iterator<unknown> | unknown)[]): Promise<void> {
  let start = performance.now();
  const turn = async () => {
    if (performance.now() - start < STEPS_MS) return;
    await new Promise((next) => setTimeout(next, 0));
    start = performance.now();
  };
  for (const step of steps) {
    await turn();
    const run = step();
    if (!isIterator(run)) continue;
    while (!run.next().done) await turn();
  }
}

const isIterator = (value: unknown): value is Iterator<unknown> =>
  typeof value === "object" && value !== null && typeof (value as Iterator<unknown>).next === "function";

/** The solo refs as the filter bar names them. */
export function soloLabel(solo: readonly string[]): string {
  return solo.map((r) => r.replace(/^refs\/(heads|remotes)\//, "")).join(", ");
}

/** The graph's page size: a whole number from 1 to 50,000; anything that is not a number gives 500. */
export function clampCommitCount(value: unknown): number {
  return clampWhole(value, 1, 50_000, 500);
}

/** Reloads the log alone; a failure keeps the commits shown and reports the error. */
export async function refreshGraphLog(repoId: string, maxCount: number): Promise<void> {
  const repo = useRepoStore.getState();
  try {
    const answer = await loadGraphLog(repoId, clampCommitCount(maxCount), repo.repoPath);
    // An answer for a repository that is no longer shown is dropped.
    if (useRepoStore.getState().repoId === repoId) useRepoStore.getState().setCommits(answer.commits);
  } catch (error) {
    if (useRepoStore.getState().repoId === repoId) useRepoStore.getState().setError(normalizeCommandError(error).message);
  }
}
