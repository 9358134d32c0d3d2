// Lane and colour assignment for the commit graph: one pass over the loaded commits, newest first.
import { perObject } from "../../shell/lists";

/** The parts of a commit record that the layout reads. */
export type GraphRef = { name: string; type: string; remote?: string | null };
export type GraphCommit = { sha: string; parents: string[]; refs: GraphRef[] };

export const PALETTE_SIZE = 10;
export const PALETTE: readonly string[] = Array.from({ length: PALETTE_SIZE }, (_, n) => `var(--branch-${n + 1})`);

/** Rows within which a colour still counts as recently used. */
const RECENT_ROWS = 24;

export type GraphEdge = {
  fromSha: string;
  toSha: string;
  fromLane: number;
  fromRow: number;
  toLane: number;
  toRow: number;
  color: string;
  type: "straight" | "merge";
  dashed?: true;
};

export type GraphRow = {
  sha: string;
  lane: number;
  row: number;
  isMerge: boolean;
  color: string;
  activeLanes: number[];
  activeLaneColors: Record<number, string>;
  edges: GraphEdge[];
};

export type GraphLayout = { rows: GraphRow[]; totalLanes: number; totalRows: number };

/** Java-style string hash over UTF-16 code units, as a signed 32-bit number. */
export function stringHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

function nameColorIndex(text: string): number {
  return (stringHash(text) >>> 0) % PALETTE_SIZE;
}

export function nameColor(text: string): string {
  return PALETTE[nameColorIndex(text)];
}

export function paletteIndexOf(color: string): number {
  const i = PALETTE.indexOf(color);
  return i < 0 ? 0 : i;
}

const BRANCH_PRIORITY: Record<string, number> = { head: 0, branch: 1, remote_branch: 2 };

export function branchNameOf(commit: GraphCommit): string | null {
  let best: { priority: number; name: string } | null = null;
  for (const ref of commit.refs) {
    const priority = BRANCH_PRIORITY[ref.type];
    if (priority === undefined) continue;
    const name = ref.type === "remote_branch" ? ref.name.slice(ref.name.indexOf("/") + 1) : ref.name;
    if (name === "HEAD") continue;
    if (
      best === null ||
      priority < best.priority ||
      (priority === best.priority && name.localeCompare(best.name) < 0)
    ) {
      best = { priority, name };
    }
  }
  return best ? best.name : null;
}

export function currentBranchChain(commits: readonly GraphCommit[]): Set<string> {
  const chain = new Set<string>();
  const start = commits.findIndex((c) => c.refs.some((r) => r.type === "head"));
  if (start < 0) return chain;
  // The log lists a parent below its children, so each parent is looked for below the commit
  // before it: one pass down the page in all, where a table of 50,000 ids costs far more. A
  // parent missing below (listed higher up, or not loaded) is looked for above as well, while
  // the looking stays within a few passes; past that, a table answers.
  const n = commits.length;
  let rowOf: Map<string, number> | null = null;
  let looked = 0;
  const find = (sha: string, below: number): number => {
    if (!rowOf) {
      for (let i = below; i < n; i++) {
        if (commits[i].sha !== sha) continue;
        looked += i - below + 1;
        return i;
      }
      looked += n - below;
      if (looked + below <= 4 * n) {
        looked += below;
        for (let i = 0; i < below; i++) if (commits[i].sha === sha) return i;
        return -1;
      }
      rowOf = new Map();
      for (let i = n - 1; i >= 0; i--) rowOf.set(commits[i].sha, i);
    }
    return rowOf.get(sha) ?? -1;
  };
  let row = start;
  while (row >= 0 && !chain.has(commits[row].sha)) {
    chain.add(commits[row].sha);
    const first: string | undefined = commits[row].parents[0];
    row = first === undefined ? -1 : find(first, row + 1);
  }
  return chain;
}

function isStashCommit(commit: GraphCommit): boolean {
  return commit.refs.some((r) => r.type === "stash");
}

/** Slot hash of a commit id: every character counts, then a finaliser spreads nearby values. */
function idHash(id: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 0x01000193);
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b);
  h ^= h >>> 13;
  return h;
}

/** Row lookup by commit id (first occurrence wins; -1 when not there yet). An open-addressing table
 *  over row numbers is several times faster than a Map of 100,000 id texts and allocates nothing;
 *  it doubles as rows come. */
class RowTable {
  private slots = new Int32Array(16).fill(-1);
  private count = 0;

  constructor(private readonly commits: readonly GraphCommit[]) {}

  add(row: number): void {
    if ((this.count + 1) * 2 > this.slots.length) this.grow();
    if (this.place(this.slots, row)) this.count++;
  }

  find(id: string): number {
    const mask = this.slots.length - 1;
    for (let s = idHash(id) & mask; ; s = (s + 1) & mask) {
      const r = this.slots[s];
      if (r < 0) return -1;
      if (this.commits[r].sha === id) return r;
    }
  }

  private place(slots: Int32Array, row: number): boolean {
    const mask = slots.length - 1;
    const id = this.commits[row].sha;
    let s = idHash(id) & mask;
    while (slots[s] >= 0) {
      if (this.commits[slots[s]].sha === id) return false;
      s = (s + 1) & mask;
    }
    slots[s] = row;
    return true;
  }

  private grow(): void {
    const old = this.slots;
    this.slots = new Int32Array(old.length * 2).fill(-1);
    for (const r of old) if (r >= 0) this.place(this.slots, r);
  }
}

function grown<T extends Int8Array | Uint8Array>(array: T, size: number, fill: number): T {
  if (size <= array.length) return array;
  let length = array.length;
  while (length < size) length *= 2;
  const next = new (array.constructor as new (n: number) => T)(length);
  next.fill(fill);
  next.set(array);
  return next;
}

/**
 * Lays a page out as its commits arrive, in page order, with the same result as laying the whole
 * page out at once: a row is laid out once each of its parents has arrived or the page is known to
 * be complete (a parent that never comes lies beyond the page and ends its line). A long page's
 * layout is then mostly done while the rest of it still streams in.
 */
export class GraphLayoutBuilder {
  private readonly commits: GraphCommit[] = [];
  private readonly rowOf = new RowTable(this.commits);
  // Colours are palette indices while laying out; -1 stands for "none", and lanes hold the row of
  // the commit they wait for, -1 when empty.
  private readonly lanes: number[] = [];
  private readonly laneColors: number[] = [];
  private preferred = new Int8Array(64).fill(-1);
  private settled = new Uint8Array(64);
  private stashExtra = new Uint8Array(64);
  private readonly lastUsedRow = new Array<number>(PALETTE_SIZE).fill(-Infinity);
  private readonly tipName: (string | undefined)[] = [];
  private readonly nameColors = new Map<string, number>();
  private readonly adjacent = new Uint8Array(PALETTE_SIZE);
  private readonly used = new Uint8Array(PALETTE_SIZE);
  private row = 0;
  private readonly rows: GraphRow[] = [];
  // Laying out the first commits of a page whose rest is still to come: a parent not among them is
  // awaited below the rows, not the end of its line, so that these rows are laid out as they will
  // be in the whole page. Such a parent stands for a row after the last one taken.
  private continues = false;
  private readonly awaited = new Map<string, number>();
  private readonly awaitedSha: string[] = [];
  private highestLane = -1;
  private previousActive: number[] = [];
  private previousColors: Record<number, string> = {};

  /** Takes the page's next commits and lays out every row whose parents are all known by now
   *  (`layNow` false leaves that to `finish`). */
  add(commits: readonly GraphCommit[], layNow = true): void {
    const from = this.commits.length;
    const size = from + commits.length;
    this.preferred = grown(this.preferred, size, -1);
    this.settled = grown(this.settled, size, 0);
    this.stashExtra = grown(this.stashExtra, size, 0);
    for (let i = 0; i < commits.length; i++) {
      const row = from + i;
      const commit = commits[i];
      this.commits.push(commit);
      this.rowOf.add(row);
      if (commit.refs.length === 0) continue;
      const name = branchNameOf(commit);
      if (name === null) continue;
      this.tipName[row] = name;
      this.preferred[row] = nameColorIndex(name);
    }
    if (layNow) this.advance(false);
  }

  /** Forgets every commit taken, for a page that starts over. */
  reset(): void {
    Object.assign(this, new GraphLayoutBuilder());
  }

  /** The layout of `page`, the whole page whose first commits are those taken so far; a page that
   *  does not begin with them is laid out from its start. */
  finishWith(page: readonly GraphCommit[]): GraphLayout {
    const taken = this.commits.length;
    if (taken > page.length || (taken > 0 && (page[0] !== this.commits[0] || page[taken - 1] !== this.commits[taken - 1]))) {
      return layoutGraph(page);
    }
    this.add(page.slice(taken), false);
    return this.finish();
  }

  /** The layout of the page, whose commits have all arrived; with `continued`, of the commits taken
   *  so far, the first of a page whose rest is still to come. */
  finish({ continued = false } = {}): GraphLayout {
    this.continues = continued;
    this.advance(true);
    const n = this.commits.length;
    if (n === 0) return { rows: [], totalLanes: 0, totalRows: 0 };
    return { rows: this.rows, totalLanes: this.highestLane + 1, totalRows: n };
  }

  private advance(complete: boolean): void {
    for (; this.row < this.commits.length; this.row++) {
      if (!complete && this.commits[this.row].parents.some((p) => this.rowOf.find(p) < 0)) return;
      this.layRow();
    }
  }

  /** The row of parent `sha`: -1 when it is not in the page, or, on a page that continues, the
   *  row it stands for below the rows taken. */
  private parentRow(sha: string): number {
    const found = this.rowOf.find(sha);
    if (found >= 0 || !this.continues) return found;
    let row = this.awaited.get(sha);
    if (row === undefined) {
      row = this.commits.length + this.awaitedSha.length;
      this.awaited.set(sha, row);
      this.awaitedSha.push(sha);
      this.preferred = grown(this.preferred, row + 1, -1);
      this.settled = grown(this.settled, row + 1, 0);
    }
    return row;
  }

  private shaOf(row: number): string {
    return row < this.commits.length ? this.commits[row].sha : this.awaitedSha[row - this.commits.length];
  }

  private freeLane(): number {
    const i = this.lanes.indexOf(-1);
    if (i >= 0) return i;
    this.lanes.push(-1);
    this.laneColors.push(-1);
    return this.lanes.length - 1;
  }

  private colorOfLane(i: number): number {
    if (this.laneColors[i] >= 0) return this.laneColors[i];
    return this.lanes[i] < 0 ? -1 : this.preferred[this.lanes[i]];
  }

  private settle(id: number, color: number): number {
    this.preferred[id] = color;
    this.settled[id] = 1;
    this.lastUsedRow[color] = this.row;
    return color;
  }

  private recent(color: number): number {
    return this.row - this.lastUsedRow[color] < RECENT_ROWS ? this.lastUsedRow[color] + 1 : 0;
  }

  private chooseColor(id: number, lane: number): number {
    const candidate = this.preferred[id] >= 0 ? this.preferred[id] : nameColorIndex(this.shaOf(id));
    if (this.settled[id]) return candidate;
    const tip = this.tipName[id];
    if (tip !== undefined) {
      const given = this.nameColors.get(tip);
      if (given !== undefined) return this.settle(id, given);
    }

    const { adjacent, used, lanes } = this;
    adjacent.fill(0);
    used.fill(0);
    for (let i = 0; i < lanes.length; i++) {
      if (i === lane || lanes[i] < 0) continue;
      const color = this.colorOfLane(i);
      if (color < 0) continue;
      used[color] = 1;
      if (i === lane - 1 || i === lane + 1) adjacent[color] = 1;
    }
    // Lexicographic (adjacent, used, recently used); ties keep the earlier colour.
    let best = candidate;
    for (let step = 1; step < PALETTE_SIZE; step++) {
      const color = (candidate + step) % PALETTE_SIZE;
      if (adjacent[color] !== adjacent[best]) {
        if (adjacent[color] < adjacent[best]) best = color;
      } else if (used[color] !== used[best]) {
        if (used[color] < used[best]) best = color;
      } else if (this.recent(color) < this.recent(best)) {
        best = color;
      }
    }
    this.settle(id, best);
    if (tip !== undefined) this.nameColors.set(tip, best);
    return best;
  }

  private layRow(): void {
    const { row, commits, lanes, laneColors } = this;
    const d = commits[row];
    const stash = d.refs.length > 0 && isStashCommit(d);
    const dashed = stash || this.stashExtra[row] === 1;
    if (stash) {
      for (let j = 1; j < d.parents.length; j++) {
        const p = this.rowOf.find(d.parents[j]);
        if (p >= 0) this.stashExtra[p] = 1;
      }
    }

    let lane = lanes.indexOf(row);
    if (lane < 0) {
      if (stash) {
        // A stash hangs beside the history, never in the first lane.
        lane = Math.max(1, lanes.length);
        while (lanes.length <= lane) {
          lanes.push(-1);
          laneColors.push(-1);
        }
      } else {
        lane = this.freeLane();
      }
      lanes[lane] = row;
    }

    const color = this.chooseColor(row, lane);
    this.lastUsedRow[color] = row;

    for (let i = lane; i < lanes.length; i++) {
      if (lanes[i] === row) {
        lanes[i] = -1;
        laneColors[i] = -1;
      }
    }

    const edges: GraphEdge[] = [];
    for (let j = 0; j < d.parents.length; j++) {
      const p = this.parentRow(d.parents[j]);
      let target: number;
      let edgeColor: number;
      if (j === 0 && !stash) {
        if (p < 0) continue; // beyond the loaded page: the line ends here
        if (lanes.indexOf(p) < 0) {
          lanes[lane] = p;
          laneColors[lane] = color;
        }
        if (this.preferred[p] < 0) {
          this.preferred[p] = color;
          this.settled[p] = 1;
        }
        target = lanes.indexOf(p);
        edgeColor = color;
      } else {
        if (p < 0) continue;
        target = lanes.indexOf(p);
        if (target < 0) {
          target = this.freeLane();
          lanes[target] = p;
          laneColors[target] = this.chooseColor(p, target);
        }
        edgeColor = stash ? color : this.chooseColor(p, target);
      }
      const edge: GraphEdge = {
        fromSha: d.sha,
        toSha: this.shaOf(p),
        fromLane: lane,
        fromRow: row,
        toLane: target,
        toRow: p,
        color: PALETTE[edgeColor],
        type: target === lane ? "straight" : "merge",
      };
      if (dashed) edge.dashed = true;
      edges.push(edge);
    }

    // Rows in a quiet stretch share one copy of identical lane lists.
    let same = true;
    let count = 0;
    for (let i = 0; i < lanes.length; i++) {
      if (lanes[i] < 0) continue;
      const c = this.colorOfLane(i);
      if (this.previousActive[count] !== i || this.previousColors[i] !== PALETTE[c >= 0 ? c : i % PALETTE_SIZE]) same = false;
      count++;
      if (i > this.highestLane) this.highestLane = i;
    }
    if (!same || count !== this.previousActive.length) {
      this.previousActive = [];
      this.previousColors = {};
      for (let i = 0; i < lanes.length; i++) {
        if (lanes[i] < 0) continue;
        const c = this.colorOfLane(i);
        this.previousActive.push(i);
        this.previousColors[i] = PALETTE[c >= 0 ? c : i % PALETTE_SIZE];
      }
    }
    if (lane > this.highestLane) this.highestLane = lane;

    this.rows.push({
      sha: d.sha,
      lane,
      row,
      isMerge: d.parents.length > 1,
      color: PALETTE[color],
      activeLanes: this.previousActive,
      activeLaneColors: this.previousColors,
      edges,
    });
  }
}

/** The layout of a page; with `continued`, of the first commits of a page whose rest is still coming:
 *  their rows as the whole page will lay them out, lines to parents not yet arrived running on below. */
export function layoutGraph(commits: readonly GraphCommit[], { continued = false } = {}): GraphLayout {
  const builder = new GraphLayoutBuilder();
  builder.add(commits, false);
  return builder.finish({ continued });
}

// Layouts made ahead for a commit list (while its page streamed in), taken by the graph when it
// shows that very list; a list shown without one is laid out then. A list's layout, once made, is
// kept with the list, so that work done on it ahead of its render is not done again.
const ahead = new WeakMap<readonly GraphCommit[], () => GraphLayout>();

/** Remembers how to finish the layout of `commits`, run only if the graph shows that list. */
export function rememberLayout(commits: readonly GraphCommit[], finish: () => GraphLayout): void {
  ahead.set(commits, finish);
}

/** The layout of `commits`: the one made ahead for this list, else computed now. */
export const layoutOf = perObject((commits: readonly GraphCommit[]): GraphLayout => {
  const finish = ahead.get(commits);
  ahead.delete(commits);
  return finish ? finish() : layoutGraph(commits);
});

/** `currentBranchChain` of the list, found once per list. */
export const branchChainOf = perObject((commits: readonly GraphCommit[]): Set<string> => currentBranchChain(commits));
