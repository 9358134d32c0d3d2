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

/** Runs a piece of work made of pauses (yields) to its end at once, and answers what it returns. */
export function runToEnd<T>(steps: Generator<void, T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

export function currentBranchChain(commits: readonly GraphCommit[]): Set<string> {
  return runToEnd(currentBranchChainSteps(commits));
}

// Commits looked at between two pauses of `currentBranchChainSteps`.
const LOOKS_A_STEP = 8192;

/** `currentBranchChain` with a pause (a yield) every few thousand commits looked at. */
function* currentBranchChainSteps(commits: readonly GraphCommit[]): Generator<void, Set<string>> {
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
  let sincePause = 0;
  const find = (sha: string, below: number): number => {
    if (!rowOf) {
      for (let i = below; i < n; i++) {
        if (commits[i].sha !== sha) continue;
        looked += i - below + 1;
        sincePause += i - below + 1;
        return i;
      }
      looked += n - below;
      sincePause += n;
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
    if (sincePause >= LOOKS_A_STEP) {
      sincePause = 0;
      yield;
    }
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

function grown<T extends Int8Array | Uint8Array | Int32Array>(array: T, size: number, fill = 0): T {
  if (size <= array.length) return array;
  let length = array.length;
  while (length < size) length *= 2;
  const next = new (array.constructor as new (n: number) => T)(length);
  if (fill !== 0) next.fill(fill);
  next.set(array);
  return next;
}

/** Rows between two whole copies of the live lanes in a `LaneHistory`. */
const SNAPSHOT_ROWS = 64;

/**
 * The live lanes after each row and their colours, kept as what each row changes with a whole copy
 * every 64 rows: a row of a busy history changes two or three lanes of well over a hundred, and a
 * list of them all per change cost tens of megabytes on a page of 50,000 commits.
 */
class LaneHistory {
  // Each lane's state: its palette index + 1, 0 while empty. A change or a copy is lane × 16 + state.
  private live = new Int8Array(16);
  private changes = new Int32Array(256);
  private changeCount = 0;
  // rowStart[t] is where row t's changes begin; rowStart[rows] where the next row's will.
  private rowStart = new Int32Array(256);
  private rows = 0;
  private snapStart = new Int32Array(16);
  private snapData = new Int32Array(256);
  private snapCount = 0;
  // The lanes the row being recorded has touched, and their states before it.
  private touched: number[] = [];
  private before = new Int8Array(16);
  private touchedIn = new Int32Array(16);
  /** 1 + the highest lane ever live. */
  width = 0;

  /** Starts recording the next row. */
  beginRow(): void {
    const t = this.rows;
    if (t % SNAPSHOT_ROWS === 0) {
      const b = t / SNAPSHOT_ROWS;
      this.snapStart = grown(this.snapStart, b + 2);
      this.snapStart[b] = this.snapCount;
      this.snapData = grown(this.snapData, this.snapCount + this.width);
      for (let lane = 0; lane < this.width; lane++) {
        if (this.live[lane] !== 0) this.snapData[this.snapCount++] = lane * 16 + this.live[lane];
      }
      this.snapStart[b + 1] = this.snapCount;
    }
  }

  /** Lane `lane` now waits with palette colour `color`, or is empty (-1). */
  set(lane: number, color: number): void {
    if (lane >= this.live.length) {
      this.live = grown(this.live, lane + 1);
      this.before = grown(this.before, lane + 1);
      this.touchedIn = grown(this.touchedIn, lane + 1);
    }
    if (this.touchedIn[lane] !== this.rows + 1) {
      this.touchedIn[lane] = this.rows + 1;
      this.before[lane] = this.live[lane];
      this.touched.push(lane);
    }
    this.live[lane] = color + 1;
    if (color >= 0 && lane >= this.width) this.width = lane + 1;
  }

  /** Ends the row: the lanes it left as they were before it are not recorded. */
  endRow(): void {
    this.changes = grown(this.changes, this.changeCount + this.touched.length);
    for (const lane of this.touched) {
      if (this.live[lane] !== this.before[lane]) this.changes[this.changeCount++] = lane * 16 + this.live[lane];
    }
    this.touched.length = 0;
    this.rows++;
    this.rowStart = grown(this.rowStart, this.rows + 1);
    this.rowStart[this.rows] = this.changeCount;
  }

  /** Fills `state` (at least `width` long) with the lanes live after row `t`. */
  private stateAfter(t: number, state: Int8Array): void {
    state.fill(0);
    const b = Math.floor(t / SNAPSHOT_ROWS);
    for (let i = this.snapStart[b]; i < this.snapStart[b + 1]; i++) state[this.snapData[i] >> 4] = this.snapData[i] & 15;
    for (let r = b * SNAPSHOT_ROWS; r <= t; r++) this.replay(r, state);
  }

  private replay(row: number, state: Int8Array): void {
    for (let i = this.rowStart[row]; i < this.rowStart[row + 1]; i++) state[this.changes[i] >> 4] = this.changes[i] & 15;
  }

  /** Calls `visit` for each of the rows `first` to `last` (within the rows recorded) with the lanes
   *  live after it: `state[lane]` is the lane's palette index + 1, 0 for an empty lane. */
  forEachRow(first: number, last: number, visit: (row: number, state: Int8Array) => void): void {
    const from = Math.max(0, first);
    const to = Math.min(last, this.rows - 1);
    if (to < from) return;
    const state = new Int8Array(Math.max(1, this.width));
    this.stateAfter(from, state);
    visit(from, state);
    for (let t = from + 1; t <= to; t++) {
      this.replay(t, state);
      visit(t, state);
    }
  }
}

/** A laid out row; its live lanes are read from the layout's lane history when asked for. */
class LaidRow implements GraphRow {
  readonly #lanes: LaneHistory;

  constructor(
    readonly sha: string,
    readonly lane: number,
    readonly row: number,
    readonly isMerge: boolean,
    readonly color: string,
    readonly edges: GraphEdge[],
    lanes: LaneHistory,
  ) {
    this.#lanes = lanes;
  }

  get activeLanes(): number[] {
    const out: number[] = [];
    this.#lanes.forEachRow(this.row, this.row, (_, state) => {
      for (let lane = 0; lane < state.length; lane++) if (state[lane] !== 0) out.push(lane);
    });
    return out;
  }

  get activeLaneColors(): Record<number, string> {
    const out: Record<number, string> = {};
    this.#lanes.forEachRow(this.row, this.row, (_, state) => {
      for (let lane = 0; lane < state.length; lane++) if (state[lane] !== 0) out[lane] = PALETTE[state[lane] - 1];
    });
    return out;
  }

  static historyOf(row: GraphRow): LaneHistory | null {
    return row instanceof LaidRow ? row.#lanes : null;
  }
}

/**
 * Calls `visit` for every lane live after each of the rows `first` to `last`, row by row and lane by
 * lane in ascending order, with its colour: one walk over the rows' recorded changes.
 */
export function forEachLiveLane(
  rows: readonly GraphRow[],
  first: number,
  last: number,
  visit: (row: number, lane: number, color: string) => void,
): void {
  const from = Math.max(0, first);
  const to = Math.min(last, rows.length - 1);
  if (to < from) return;
  const history = LaidRow.historyOf(rows[from]);
  if (history === null) {
    for (let t = from; t <= to; t++) for (const lane of rows[t].activeLanes) visit(t, lane, rows[t].activeLaneColors[lane]);
    return;
  }
  history.forEachRow(from, to, (t, state) => {
    for (let lane = 0; lane < state.length; lane++) if (state[lane] !== 0) visit(t, lane, PALETTE[state[lane] - 1]);
  });
}

/** A parent whose commit has not arrived yet: what the rows above it settled for it, and the edges
 *  that end at it, whose row is known once it comes (or the page ends). */
type Pending = { sha: string; preferred: number; settled: boolean; inherited: boolean; extra: boolean; edges: GraphEdge[] };

/**
 * Lays a page out as its commits arrive, in page order: each commit's row is laid out when it comes.
 * A parent not yet arrived has a lane waiting for it all the same, and is settled when it comes; one
 * that never comes lies beyond the page, and its line runs on to the page's end. Laying a page out in
 * pieces gives the very layout of laying it out at once.
 */
export class GraphLayoutBuilder {
  private readonly commits: GraphCommit[] = [];
  private readonly rowOf = new RowTable(this.commits);
  // Colours are palette indices while laying out, -1 standing for "none". A lane holds what it waits
  // for: a row, -2 - k for pending parent k, or -1 when empty.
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
  private readonly pending: (Pending | undefined)[] = [];
  private readonly pendingOf = new Map<string, number>();
  private readonly history = new LaneHistory();
  private readonly rows: GraphRow[] = [];
  private highestLane = -1;
  private layout: GraphLayout | null = null;

  /** Takes the page's next commits and lays out their rows. */
  add(commits: readonly GraphCommit[]): void {
    const size = this.commits.length + commits.length;
    this.preferred = grown(this.preferred, size, -1);
    this.settled = grown(this.settled, size);
    this.stashExtra = grown(this.stashExtra, size);
    for (const commit of commits) {
      const row = this.commits.length;
      this.commits.push(commit);
      this.rowOf.add(row);
      this.arrive(row, commit);
      this.layRow(row);
    }
  }

  /** The rows laid out so far, one for each commit taken (an edge to a parent still to come has no
   *  row yet: -1). */
  laid(): readonly GraphRow[] {
    return this.rows;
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
    this.add(page.slice(taken));
    return this.finish();
  }

  /** The layout of the commits taken, the whole page: lines to parents that never came end below its last row. */
  finish(): GraphLayout {
    if (this.layout) return this.layout;
    const n = this.commits.length;
    if (n === 0) return (this.layout = { rows: [], totalLanes: 0, totalRows: 0 });
    for (const p of this.pending) if (p) for (const edge of p.edges) edge.toRow = n;
    const totalLanes = Math.max(this.highestLane, this.history.width - 1) + 1;
    return (this.layout = { rows: this.rows, totalLanes, totalRows: n });
  }

  /** A commit's arrival: what was settled for it while it was awaited becomes its own. */
  private arrive(row: number, commit: GraphCommit): void {
    const k = this.pendingOf.get(commit.sha);
    let inherited = false;
    if (k !== undefined) {
      const p = this.pending[k]!;
      this.pendingOf.delete(commit.sha);
      this.pending[k] = undefined;
      this.preferred[row] = p.preferred;
      this.settled[row] = p.settled ? 1 : 0;
      this.stashExtra[row] = p.extra ? 1 : 0;
      inherited = p.inherited;
      for (let i = 0; i < this.lanes.length; i++) if (this.lanes[i] === -2 - k) this.lanes[i] = row;
      for (const edge of p.edges) edge.toRow = row;
    }
    if (commit.refs.length === 0) return;
    const name = branchNameOf(commit);
    if (name === null) return;
    this.tipName[row] = name;
    if (!this.settled[row] || inherited) {
      // A branch tip is coloured by its name unless a line already drawn has its colour.
      this.preferred[row] = nameColorIndex(name);
      this.settled[row] = 0;
    } else if (!this.nameColors.has(name)) {
      this.nameColors.set(name, this.preferred[row]);
    }
  }

  /** What a parent's line ends at: its row when it has come, else its pending entry. */
  private parentId(sha: string): number {
    const row = this.rowOf.find(sha);
    if (row >= 0) return row;
    let k = this.pendingOf.get(sha);
    if (k === undefined) {
      k = this.pending.length;
      this.pending.push({ sha, preferred: -1, settled: false, inherited: false, extra: false, edges: [] });
      this.pendingOf.set(sha, k);
    }
    return -2 - k;
  }

  private pendingAt(id: number): Pending {
    return this.pending[-2 - id]!;
  }

  private preferredOf(id: number): number {
    return id >= 0 ? this.preferred[id] : this.pendingAt(id).preferred;
  }

  private shaOf(id: number): string {
    return id >= 0 ? this.commits[id].sha : this.pendingAt(id).sha;
  }

  private freeLane(): number {
    const i = this.lanes.indexOf(-1);
    if (i >= 0) return i;
    this.lanes.push(-1);
    this.laneColors.push(-1);
    return this.lanes.length - 1;
  }

  /** Lane `i` waits for `id` (or nothing, -1) with colour `color`. */
  private setLane(i: number, id: number, color: number): void {
    this.lanes[i] = id;
    this.laneColors[i] = color;
    this.history.set(i, id === -1 ? -1 : color >= 0 ? color : i % PALETTE_SIZE);
  }

  private colorOfLane(i: number): number {
    if (this.laneColors[i] >= 0) return this.laneColors[i];
    return this.lanes[i] === -1 ? -1 : this.preferredOf(this.lanes[i]);
  }

  private settle(id: number, color: number, row: number): number {
    if (id >= 0) {
      this.preferred[id] = color;
      this.settled[id] = 1;
    } else {
      const p = this.pendingAt(id);
      p.preferred = color;
      p.settled = true;
      p.inherited = false;
    }
    this.lastUsedRow[color] = row;
    return color;
  }

  private recent(color: number, row: number): number {
    return row - this.lastUsedRow[color] < RECENT_ROWS ? this.lastUsedRow[color] + 1 : 0;
  }

  private chooseColor(id: number, lane: number, row: number): number {
    const preferred = this.preferredOf(id);
    const candidate = preferred >= 0 ? preferred : nameColorIndex(this.shaOf(id));
    if (id >= 0 ? this.settled[id] : this.pendingAt(id).settled) {
      // An awaited parent's colour is its own once a line is drawn in it.
      if (id < 0) this.pendingAt(id).inherited = false;
      return candidate;
    }
    const tip = id >= 0 ? this.tipName[id] : undefined;
    if (tip !== undefined) {
      const given = this.nameColors.get(tip);
      if (given !== undefined) return this.settle(id, given, row);
    }

    const { adjacent, used, lanes } = this;
    adjacent.fill(0);
    used.fill(0);
    for (let i = 0; i < lanes.length; i++) {
      if (i === lane || lanes[i] === -1) continue;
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
      } else if (this.recent(color, row) < this.recent(best, row)) {
        best = color;
      }
    }
    this.settle(id, best, row);
    if (tip !== undefined) this.nameColors.set(tip, best);
    return best;
  }

  private layRow(row: number): void {
    const { commits, lanes } = this;
    const d = commits[row];
    const stash = d.refs.length > 0 && isStashCommit(d);
    const dashed = stash || this.stashExtra[row] === 1;
    this.history.beginRow();
    if (stash) {
      for (let j = 1; j < d.parents.length; j++) {
        const p = this.parentId(d.parents[j]);
        if (p >= 0) this.stashExtra[p] = 1;
        else this.pendingAt(p).extra = true;
      }
    }

    let lane = lanes.indexOf(row);
    if (lane < 0) {
      if (stash) {
        // A stash hangs beside the history, never in the first lane.
        lane = Math.max(1, lanes.length);
        while (lanes.length <= lane) {
          lanes.push(-1);
          this.laneColors.push(-1);
        }
      } else {
        lane = this.freeLane();
      }
    }

    const color = this.chooseColor(row, lane, row);
    this.lastUsedRow[color] = row;

    for (let i = lane; i < lanes.length; i++) if (lanes[i] === row) this.setLane(i, -1, -1);

    const edges: GraphEdge[] = [];
    for (let j = 0; j < d.parents.length; j++) {
      const p = this.parentId(d.parents[j]);
      let target: number;
      let edgeColor: number;
      if (p >= 0) {
        // Listed above its child (a clock that ran behind): joined where it stands, no lane waits.
        target = this.rows[p].lane;
        edgeColor = j === 0 || stash ? color : this.preferred[p];
      } else if (j === 0 && !stash) {
        if (lanes.indexOf(p) < 0) this.setLane(lane, p, color);
        const awaited = this.pendingAt(p);
        if (awaited.preferred < 0) {
          awaited.preferred = color;
          awaited.settled = true;
          awaited.inherited = true;
        }
        target = lanes.indexOf(p);
        edgeColor = color;
      } else {
        target = lanes.indexOf(p);
        if (target < 0) {
          target = this.freeLane();
          this.setLane(target, p, this.chooseColor(p, target, row));
        }
        edgeColor = stash ? color : this.chooseColor(p, target, row);
      }
      const edge: GraphEdge = {
        fromSha: d.sha,
        toSha: d.parents[j],
        fromLane: lane,
        fromRow: row,
        toLane: target,
        toRow: p >= 0 ? p : -1,
        color: PALETTE[edgeColor],
        type: target === lane ? "straight" : "merge",
      };
      if (dashed) edge.dashed = true;
      if (p < 0) this.pendingAt(p).edges.push(edge);
      edges.push(edge);
    }

    this.history.endRow();
    if (lane > this.highestLane) this.highestLane = lane;
    this.rows.push(new LaidRow(d.sha, lane, row, d.parents.length > 1, PALETTE[color], edges, this.history));
  }
}

/** The layout of a page, laid out at once; a line to a parent not in it runs on to the page's end. */
export function layoutGraph(commits: readonly GraphCommit[]): GraphLayout {
  const builder = new GraphLayoutBuilder();
  builder.add(commits);
  return builder.finish();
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

/**
 * A value found once per key by a piece of work made of pauses: `of` finds it at once when it is
 * not yet known, `inSteps` finds it ahead, pausing where the work does so that the page draws between.
 */
export function foundOnce<K extends object, V>(steps: (key: K) => Generator<void, V>) {
  const found = new WeakMap<K, V>();
  return {
    of(key: K): V {
      let value = found.get(key);
      if (!value) found.set(key, (value = runToEnd(steps(key))));
      return value;
    },
    *inSteps(key: K): Generator<void, void> {
      if (found.has(key)) return;
      const value = yield* steps(key);
      if (!found.has(key)) found.set(key, value);
    },
  };
}

const branchChains = foundOnce(currentBranchChainSteps);

/** `currentBranchChain` of the list, found once per list. */
export const branchChainOf = (commits: readonly GraphCommit[]): Set<string> => branchChains.of(commits);

/** `branchChainOf(commits)` found ahead in steps, so that the page draws between them. */
export const branchChainInSteps = (commits: readonly GraphCommit[]): Generator<void, void> => branchChains.inSteps(commits);
