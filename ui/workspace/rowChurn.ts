// A long scroll through a large list builds and drops thousands of rows. The page's engine counts
// little of that toward its next collection (the rows' elements are not its own objects), so a
// scroll through a long history left some fifty megabytes of dead rows in the page's heap, and
// whatever came next took fresh memory beside them. Once the page has been quiet for a moment
// after such a burst, its process collects what the burst made, and the next view reuses that
// memory. Only objects made since the last collection are looked at, a short stop, and never
// while the user is still scrolling or a repository is loading; a page at rest is never woken.
import { collectRecentGarbage } from "../host/window";
import { useRepoStore } from "../shell/stores/repo";

/** Rows built since the last collection that make one worth its stop. */
export const CHURN_ROWS = 1_000;
/** How long the page stays quiet after the last row built before it collects. */
export const CHURN_QUIET_MS = 250;

let rowsBuilt = 0;
let timer: ReturnType<typeof setTimeout> | null = null;

/** Counts rows a list built in place of others; after enough of them, collects once it is quiet. */
export function noteRowsBuilt(count: number): void {
  rowsBuilt += count;
  if (rowsBuilt < CHURN_ROWS) return;
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(collectWhenQuiet, CHURN_QUIET_MS);
}

function collectWhenQuiet(): void {
  timer = null;
  // A load makes garbage of its own and the engine collects during it; the burst's turn comes after.
  if (useRepoStore.getState().loading) {
    timer = setTimeout(collectWhenQuiet, CHURN_QUIET_MS);
    return;
  }
  rowsBuilt = 0;
  // Outside the desktop host there is no process to ask; the engine then collects by itself.
  collectRecentGarbage().catch(() => undefined);
}
