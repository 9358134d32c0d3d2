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
  const bySha = new Map<string, GraphCommit>();
  for (const c of commits) bySha.set(c.sha, c);
  let cur: GraphCommit | undefined = commits[start];
  while (cur && !chain.has(cur.sha)) {
    chain.add(cur.sha);
    const first: string | undefined = cur.parents[0];
    cur = first === undefined ? undefined : bySha.get(first);
  }
  return chain;
}

function isStashCommit(commit: GraphCommit): boolean {
  return commit.refs.some((r) => r.type === "stash");
}

const EMPTY_LAYOUT: GraphLayout = { rows: [], totalLanes: 0, totalRows: 0 };

export function layoutGraph(commits: readonly GraphCommit[]): GraphLayout {
  if (commits.length === 0) return { ...EMPTY_LAYOUT, rows: [] };

  const loaded = new Set<string>();
  for (const c of commits) loaded.add(c.sha);

  // Colours are palette indices while laying out; -1 stands for "none".
  const lanes: (string | null)[] = [];
  const laneColors: number[] = [];
  const preferred = new Map<string, number>();
  const settled = new Set<string>();
  const lastUsedRow = new Array<number>(PALETTE_SIZE).fill(-Infinity);
  const tipName = new Map<string, string>();
  const nameColors = new Map<string, number>();
  const stashExtras = new Set<string>();
  let row = 0;

  for (const c of commits) {
    const name = branchNameOf(c);
    if (name === null) continue;
    tipName.set(c.sha, name);
    preferred.set(c.sha, nameColorIndex(name));
  }

  const laneWaitingFor = (sha: string): number => lanes.indexOf(sha);

  const freeLane = (): number => {
    const i = lanes.indexOf(null);
    if (i >= 0) return i;
    lanes.push(null);
    laneColors.push(-1);
    return lanes.length - 1;
  };

  const colorOfLane = (i: number): number => {
    if (laneColors[i] >= 0) return laneColors[i];
    const waiting = lanes[i];
    return waiting === null ? -1 : (preferred.get(waiting) ?? -1);
  };

  const settle = (id: string, color: number): number => {
    preferred.set(id, color);
    settled.add(id);
    lastUsedRow[color] = row;
    return color;
  };

  const chooseColor = (id: string, lane: number): number => {
    const candidate = preferred.get(id) ?? nameColorIndex(id);
    if (settled.has(id)) return candidate;
    const tip = tipName.get(id);
    if (tip !== undefined) {
      const given = nameColors.get(tip);
      if (given !== undefined) return settle(id, given);
    }

    const adjacent = new Array<boolean>(PALETTE_SIZE).fill(false);
    const used = new Array<boolean>(PALETTE_SIZE).fill(false);
    for (let i = 0; i < lanes.length; i++) {
      if (i === lane || lanes[i] === null) continue;
      const color = colorOfLane(i);
      if (color < 0) continue;
      used[color] = true;
      if (Math.abs(i - lane) === 1) adjacent[color] = true;
    }
    const recent = (color: number): number =>
      row - lastUsedRow[color] < RECENT_ROWS ? lastUsedRow[color] + 1 : 0;
    const less = (a: number, b: number): boolean => {
      const aa = adjacent[a] ? 1 : 0, ab = adjacent[b] ? 1 : 0;
      if (aa !== ab) return aa < ab;
      const ua = used[a] ? 1 : 0, ub = used[b] ? 1 : 0;
      if (ua !== ub) return ua < ub;
      return recent(a) < recent(b);
    };

    let best = candidate;
    for (let step = 1; step < PALETTE_SIZE; step++) {
      const color = (candidate + step) % PALETTE_SIZE;
      if (less(color, best)) best = color;
    }
    settle(id, best);
    if (tip !== undefined) nameColors.set(tip, best);
    return best;
  };

  const rows: GraphRow[] = new Array(commits.length);
  let highestLane = -1;

  for (; row < commits.length; row++) {
    const d = commits[row];
    const stash = isStashCommit(d);
    const dashed = stash || stashExtras.has(d.sha);
    if (stash) for (let j = 1; j < d.parents.length; j++) stashExtras.add(d.parents[j]);

    let lane = laneWaitingFor(d.sha);
    if (lane < 0) {
      if (stash) {
        // A stash hangs beside the history, never in the first lane.
        lane = Math.max(1, lanes.length);
        while (lanes.length <= lane) {
          lanes.push(null);
          laneColors.push(-1);
        }
      } else {
        lane = freeLane();
      }
      lanes[lane] = d.sha;
    }

    const color = chooseColor(d.sha, lane);
    lastUsedRow[color] = row;

    for (let i = 0; i < lanes.length; i++) {
      if (lanes[i] === d.sha) {
        lanes[i] = null;
        laneColors[i] = -1;
      }
    }

    const edges: GraphEdge[] = [];
    for (let j = 0; j < d.parents.length; j++) {
      const p = d.parents[j];
      const isLoaded = loaded.has(p);
      let edgeColor: number;
      let target: number;
      if (j === 0 && !stash) {
        if (isLoaded && laneWaitingFor(p) < 0) {
          lanes[lane] = p;
          laneColors[lane] = color;
        }
        if (!preferred.has(p)) {
          preferred.set(p, color);
          settled.add(p);
        }
        if (!isLoaded) continue;
        target = laneWaitingFor(p);
        edgeColor = color;
      } else {
        if (isLoaded && laneWaitingFor(p) < 0) {
          const k = freeLane();
          lanes[k] = p;
          laneColors[k] = chooseColor(p, k);
        }
        if (!isLoaded) continue;
        target = laneWaitingFor(p);
        edgeColor = stash ? color : chooseColor(p, target);
      }
      const edge: GraphEdge = {
        fromSha: d.sha,
        toSha: p,
        fromLane: lane,
        fromRow: row,
        toLane: target,
        toRow: -1, // filled in once the parent's row is known
        color: PALETTE[edgeColor],
        type: target === lane ? "straight" : "merge",
      };
      if (dashed) edge.dashed = true;
      edges.push(edge);
    }

    const activeLanes: number[] = [];
    const activeLaneColors: Record<number, string> = {};
    for (let i = 0; i < lanes.length; i++) {
      if (lanes[i] === null) continue;
      activeLanes.push(i);
      const c = colorOfLane(i);
      activeLaneColors[i] = PALETTE[c >= 0 ? c : i % PALETTE_SIZE];
      if (i > highestLane) highestLane = i;
    }
    if (lane > highestLane) highestLane = lane;

    rows[row] = {
      sha: d.sha,
      lane,
      row,
      isMerge: d.parents.length > 1,
      color: PALETTE[color],
      activeLanes,
      activeLaneColors,
      edges,
    };
  }

  const rowOf = new Map<string, number>();
  for (let i = 0; i < commits.length; i++) if (!rowOf.has(commits[i].sha)) rowOf.set(commits[i].sha, i);
  for (const r of rows) for (const e of r.edges) e.toRow = rowOf.get(e.toSha)!;

  return { rows, totalLanes: highestLane + 1, totalRows: commits.length };
}
