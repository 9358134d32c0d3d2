// Lane and colour assignment for the commit graph: one pass over the loaded commits, newest first.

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

/** Row lookup by commit id (first occurrence wins; -1 when not loaded). An open-addressing table
 *  over row numbers is several times faster than a Map of 100,000 id texts and allocates nothing. */
function rowTable(commits: readonly GraphCommit[]): (id: string) => number {
  let size = 16;
  while (size < commits.length * 2) size *= 2;
  const mask = size - 1;
  const slots = new Int32Array(size).fill(-1);
  for (let i = 0; i < commits.length; i++) {
    const id = commits[i].sha;
    let s = idHash(id) & mask;
    while (slots[s] >= 0 && commits[slots[s]].sha !== id) s = (s + 1) & mask;
    if (slots[s] < 0) slots[s] = i;
  }
  return (id) => {
    let s = idHash(id) & mask;
    for (;;) {
      const r = slots[s];
      if (r < 0) return -1;
      if (commits[r].sha === id) return r;
      s = (s + 1) & mask;
    }
  };
}

export function layoutGraph(commits: readonly GraphCommit[]): GraphLayout {
  const n = commits.length;
  if (n === 0) return { rows: [], totalLanes: 0, totalRows: 0 };

  // Commits are handled by row number from here on: one table from id to row, then plain arrays.
  const rowOf = rowTable(commits);

  // Colours are palette indices while laying out; -1 stands for "none", and lanes hold the row of
  // the commit they wait for, -1 when empty.
  const lanes: number[] = [];
  const laneColors: number[] = [];
  const preferred = new Int8Array(n).fill(-1);
  const settled = new Uint8Array(n);
  const stashExtra = new Uint8Array(n);
  const lastUsedRow = new Array<number>(PALETTE_SIZE).fill(-Infinity);
  const tipName: (string | undefined)[] = new Array(n);
  const nameColors = new Map<string, number>();
  const adjacent = new Uint8Array(PALETTE_SIZE);
  const used = new Uint8Array(PALETTE_SIZE);
  let row = 0;

  for (let i = 0; i < n; i++) {
    if (commits[i].refs.length === 0) continue;
    const name = branchNameOf(commits[i]);
    if (name === null) continue;
    tipName[i] = name;
    preferred[i] = nameColorIndex(name);
  }

  const freeLane = (): number => {
    const i = lanes.indexOf(-1);
    if (i >= 0) return i;
    lanes.push(-1);
    laneColors.push(-1);
    return lanes.length - 1;
  };

  const colorOfLane = (i: number): number => {
    if (laneColors[i] >= 0) return laneColors[i];
    return lanes[i] < 0 ? -1 : preferred[lanes[i]];
  };

  const settle = (id: number, color: number): number => {
    preferred[id] = color;
    settled[id] = 1;
    lastUsedRow[color] = row;
    return color;
  };

  const recent = (color: number): number => (row - lastUsedRow[color] < RECENT_ROWS ? lastUsedRow[color] + 1 : 0);

  const chooseColor = (id: number, lane: number): number => {
    const candidate = preferred[id] >= 0 ? preferred[id] : nameColorIndex(commits[id].sha);
    if (settled[id]) return candidate;
    const tip = tipName[id];
    if (tip !== undefined) {
      const given = nameColors.get(tip);
      if (given !== undefined) return settle(id, given);
    }

    adjacent.fill(0);
    used.fill(0);
    for (let i = 0; i < lanes.length; i++) {
      if (i === lane || lanes[i] < 0) continue;
      const color = colorOfLane(i);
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
      } else if (recent(color) < recent(best)) {
        best = color;
      }
    }
    settle(id, best);
    if (tip !== undefined) nameColors.set(tip, best);
    return best;
  };

  const rows: GraphRow[] = [];
  let highestLane = -1;
  let previousActive: number[] = [];
  let previousColors: Record<number, string> = {};

  for (; row < n; row++) {
    const d = commits[row];
    const stash = d.refs.length > 0 && isStashCommit(d);
    const dashed = stash || stashExtra[row] === 1;
    if (stash) {
      for (let j = 1; j < d.parents.length; j++) {
        const p = rowOf(d.parents[j]);
        if (p >= 0) stashExtra[p] = 1;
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
        lane = freeLane();
      }
      lanes[lane] = row;
    }

    const color = chooseColor(row, lane);
    lastUsedRow[color] = row;

    for (let i = lane; i < lanes.length; i++) {
      if (lanes[i] === row) {
        lanes[i] = -1;
        laneColors[i] = -1;
      }
    }

    const edges: GraphEdge[] = [];
    for (let j = 0; j < d.parents.length; j++) {
      const p = rowOf(d.parents[j]);
      let target: number;
      let edgeColor: number;
      if (j === 0 && !stash) {
        if (p < 0) continue; // beyond the loaded page: the line ends here
        if (lanes.indexOf(p) < 0) {
          lanes[lane] = p;
          laneColors[lane] = color;
        }
        if (preferred[p] < 0) {
          preferred[p] = color;
          settled[p] = 1;
        }
        target = lanes.indexOf(p);
        edgeColor = color;
      } else {
        if (p < 0) continue;
        target = lanes.indexOf(p);
        if (target < 0) {
          target = freeLane();
          lanes[target] = p;
          laneColors[target] = chooseColor(p, target);
        }
        edgeColor = stash ? color : chooseColor(p, target);
      }
      const edge: GraphEdge = {
        fromSha: d.sha,
        toSha: commits[p].sha,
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
      const c = colorOfLane(i);
      if (previousActive[count] !== i || previousColors[i] !== PALETTE[c >= 0 ? c : i % PALETTE_SIZE]) same = false;
      count++;
      if (i > highestLane) highestLane = i;
    }
    if (!same || count !== previousActive.length) {
      previousActive = [];
      previousColors = {};
      for (let i = 0; i < lanes.length; i++) {
        if (lanes[i] < 0) continue;
        const c = colorOfLane(i);
        previousActive.push(i);
        previousColors[i] = PALETTE[c >= 0 ? c : i % PALETTE_SIZE];
      }
    }
    if (lane > highestLane) highestLane = lane;

    rows.push({
      sha: d.sha,
      lane,
      row,
      isMerge: d.parents.length > 1,
      color: PALETTE[color],
      activeLanes: previousActive,
      activeLaneColors: previousColors,
      edges,
    });
  }

  return { rows, totalLanes: highestLane + 1, totalRows: n };
}
