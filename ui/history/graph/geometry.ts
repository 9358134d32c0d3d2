// Pixel geometry of the graph column and the routing of one edge.
import { foundOnce, forEachLiveLane, runToEnd, type GraphEdge, type GraphLayout, type GraphRow } from "./layout";

export const ROW_HEIGHT = 28;
export const LANE_WIDTH = 24;
export const LANE_PADDING = 12;
export const NODE_RADIUS = 10;
export const TOP_PADDING = 6;
export const EDGE_BUCKET_ROWS = 64;
export const EDGE_OVERSCAN = 8;

export type GraphStyle = "curved" | "angular" | "straight";

export function laneX(lane: number): number {
  return LANE_PADDING + LANE_WIDTH * lane + LANE_PADDING;
}

export function rowY(row: number): number {
  return ROW_HEIGHT * row + ROW_HEIGHT / 2;
}

export function edgePath(edge: GraphEdge, style: GraphStyle): string {
  const x1 = laneX(edge.fromLane);
  const y1 = rowY(edge.fromRow);
  const x2 = laneX(edge.toLane);
  const y2 = rowY(edge.toRow);
  if (edge.fromLane === edge.toLane || style === "straight") return `M ${x1} ${y1} L ${x2} ${y2}`;

  const sy = Math.sign(y2 - y1) || 1;
  const sx = Math.sign(x2 - x1) || 1;
  const dy = Math.abs(y2 - y1);
  const dx = Math.abs(x2 - x1);
  // The turn sits half a row below the child, so a far parent is reached by a straight drop.
  const ty = y1 + sy * Math.min(ROW_HEIGHT / 2, dy / 2);
  if (style === "angular") return `M ${x1} ${y1} L ${x1} ${ty} L ${x2} ${ty} L ${x2} ${y2}`;

  const k = Math.min(6, dx / 2, Math.max(2, dy / 3));
  return [
    `M ${x1} ${y1}`,
    `L ${x1} ${ty - sy * k}`,
    `Q ${x1} ${ty}, ${x1 + sx * k} ${ty}`,
    `L ${x2 - sx * k} ${ty}`,
    `Q ${x2} ${ty}, ${x2} ${ty + sy * k}`,
    `L ${x2} ${y2}`,
  ].join(" ");
}

export type EdgeIndex = { edges: GraphEdge[]; buckets: Int32Array[] };

const edgeIndexes = foundOnce((layout: GraphLayout) => edgeIndexSteps(layout.rows));

/** `buildEdgeIndex` of the layout's rows, built once per layout however often (and however early) it is asked for. */
export const edgeIndexOf = (layout: GraphLayout): EdgeIndex => edgeIndexes.of(layout);

/** `edgeIndexOf(layout)` made ahead in steps: a pause (a yield) every few thousand edges lets the
 *  page draw between them, where a long history's index took it a long step at once. */
export const edgeIndexInSteps = (layout: GraphLayout): Generator<void, void> => edgeIndexes.inSteps(layout);

export function buildEdgeIndex(rows: readonly GraphRow[]): EdgeIndex {
  return runToEnd(edgeIndexSteps(rows));
}

// Edges handled between two pauses of `edgeIndexSteps`.
const EDGES_A_STEP = 4096;

function* edgeIndexSteps(rows: readonly GraphRow[]): Generator<void, EdgeIndex> {
  const edges: GraphEdge[] = [];
  for (let r = rows.length - 1; r >= 0; r--) {
    for (const edge of rows[r].edges) edges.push(edge);
    if (r % EDGES_A_STEP === 0) yield;
  }
  // Each bucket's share of one array, counted first: a wide history puts a hundred and more long
  // lines through every bucket, and growing that many lists one entry at a time took the page a
  // long step of its own.
  const spans = new Int32Array(edges.length * 2);
  let bucketCount = 0;
  for (let k = 0; k < edges.length; k++) {
    const e = edges[k];
    spans[2 * k] = Math.floor(Math.max(0, Math.min(e.fromRow, e.toRow)) / EDGE_BUCKET_ROWS);
    spans[2 * k + 1] = Math.floor(Math.max(e.fromRow, e.toRow) / EDGE_BUCKET_ROWS);
    bucketCount = Math.max(bucketCount, spans[2 * k + 1] + 1);
    if (k % EDGES_A_STEP === 0) yield;
  }
  const starts = new Int32Array(bucketCount + 1);
  for (let k = 0; k < edges.length; k++) {
    for (let b = spans[2 * k]; b <= spans[2 * k + 1]; b++) starts[b + 1]++;
    if (k % EDGES_A_STEP === 0) yield;
  }
  for (let b = 0; b < bucketCount; b++) starts[b + 1] += starts[b];
  const entries = new Int32Array(starts[bucketCount]);
  const filled = starts.slice(0, bucketCount);
  for (let k = 0; k < edges.length; k++) {
    for (let b = spans[2 * k]; b <= spans[2 * k + 1]; b++) entries[filled[b]++] = k;
    if (k % EDGES_A_STEP === 0) yield;
  }
  const buckets: Int32Array[] = [];
  for (let b = 0; b < bucketCount; b++) buckets.push(entries.subarray(starts[b], starts[b + 1]));
  return { edges, buckets };
}

export function edgesInRows(index: EdgeIndex, first: number, last: number): GraphEdge[] {
  if (last < first) return [];
  const from = Math.floor(Math.max(0, first) / EDGE_BUCKET_ROWS);
  const to = Math.min(Math.floor(last / EDGE_BUCKET_ROWS), index.buckets.length - 1);
  // An edge through several of these buckets is taken in the first of them alone: the graph asks
  // for its rows at every paint of a tile while it scrolls, and a set to drop the repeats made
  // garbage each time.
  const found: number[] = [];
  for (let b = from; b <= to; b++) {
    for (const k of index.buckets[b]) {
      const e = index.edges[k];
      const top = Math.min(e.fromRow, e.toRow);
      if (top > last || Math.max(e.fromRow, e.toRow) < first) continue;
      if (Math.max(from, Math.floor(Math.max(0, top) / EDGE_BUCKET_ROWS)) === b) found.push(k);
    }
  }
  found.sort((a, b) => a - b);
  const out = new Array<GraphEdge>(found.length);
  for (let i = 0; i < found.length; i++) out[i] = index.edges[found[i]];
  return out;
}

export type LaneSegment = { key: string; x: number; y1: number; y2: number; color: string };

/** The pass-through segments of the rows `first` to `last`; with `view`, only those of the lanes whose x lies in it. */
export function passThroughSegments(rows: readonly GraphRow[], first: number, last: number, view: LaneView | null = null): LaneSegment[] {
  const out: LaneSegment[] = [];
  forEachLiveLane(rows, first, last, (t, lane, color) => {
    if (view !== null && (laneX(lane) < view.left || laneX(lane) > view.right)) return;
    const r = rows[t];
    if (lane === r.lane || r.edges.some((e) => e.toLane === lane)) return;
    out.push({ key: `active:${t}:${lane}`, x: laneX(lane), y1: rowY(t), y2: rowY(t + 1), color });
  });
  return out;
}

/**
 * The pass-through segments of the rows joined into one vertical line wherever a lane passes several
 * rows in a row with one colour: the same picture with far fewer elements, which keeps scrolling
 * through a history of many lanes smooth.
 */
export function passThroughRuns(rows: readonly GraphRow[], first: number, last: number, view: LaneView | null = null): LaneSegment[] {
  // The segments of `passThroughSegments`, joined as they are found: the graph asks for these at
  // every paint of a tile while it scrolls, and an object and a name for every row of every lane
  // in view, most of them joined into a run at once, were garbage each time.
  const out: LaneSegment[] = [];
  const open = new Map<number, LaneSegment>();
  forEachLiveLane(rows, first, last, (t, lane, color) => {
    const x = laneX(lane);
    if (view !== null && (x < view.left || x > view.right)) return;
    const r = rows[t];
    if (lane === r.lane) return;
    for (const e of r.edges) if (e.toLane === lane) return;
    const y1 = rowY(t);
    const run = open.get(x);
    if (run && run.y2 === y1 && run.color === color) {
      run.y2 = rowY(t + 1);
      return;
    }
    const s = { key: `active:${t}:${lane}`, x, y1, y2: rowY(t + 1), color };
    open.set(x, s);
    out.push(s);
  });
  return out;
}

/** One line of the lane drawing: a lane passing through rows or an edge, as a path with its stroke. */
export type LaneStroke = {
  kind: "lane" | "edge";
  d: string;
  color: string;
  width: number;
  dash: readonly number[] | null;
  opacity: number;
};

/** The horizontal part of the drawing in view, in the drawing's own pixels. */
export type LaneView = { left: number; right: number };

const EDGE_DASH = [4, 3] as const;

/**
 * The lines of the rows `first` to `last` in drawing order: the lanes passing through, then the
 * edges off the focused branch, then those on it (so the current branch's lines lie on top). With a
 * `view`, lines wholly left or right of it are left out: a wide history draws only the few lanes
 * that the graph column shows, however many there are.
 */
export function laneStrokes(
  rows: readonly GraphRow[],
  index: EdgeIndex,
  first: number,
  last: number,
  style: GraphStyle,
  focus: ReadonlySet<string> | null,
  view: LaneView | null = null,
): LaneStroke[] {
  // Half the widest stroke: a line just outside the view still shows its edge.
  const margin = 2;
  const reach = view === null ? null : { left: view.left - margin, right: view.right + margin };
  const meets = (x1: number, x2: number) => reach === null || (Math.min(x1, x2) <= reach.right && Math.max(x1, x2) >= reach.left);
  const out: LaneStroke[] = [];
  for (const run of passThroughRuns(rows, first, last, reach)) {
    const d = `M ${run.x} ${run.y1} L ${run.x} ${run.y2}`;
    out.push({ kind: "lane", d, color: run.color, width: 2, dash: null, opacity: focus ? 0.2 : 0.55 });
  }
  const onBranch: LaneStroke[] = [];
  for (const edge of edgesInRows(index, first, last)) {
    if (!meets(laneX(edge.fromLane), laneX(edge.toLane))) continue;
    const on = focus === null || (focus.has(edge.fromSha) && focus.has(edge.toSha));
    (on ? onBranch : out).push({
      kind: "edge",
      d: edgePath(edge, style),
      color: edge.color,
      width: on && focus !== null ? 2.5 : 2,
      dash: edge.dashed ? EDGE_DASH : null,
      opacity: on ? 1 : 0.35,
    });
  }
  return out.concat(onBranch);
}

/**
 * The strokes joined into as few paths as paint the same picture: the lanes passing through by
 * colour (they never cross one another), and each run of edges drawn alike in a row, so that the
 * edges keep their order. Every stroke a canvas paints has a cost of its own, whatever its length.
 */
export function strokeBatches(strokes: readonly LaneStroke[]): LaneStroke[] {
  const out: LaneStroke[] = [];
  const lanes = new Map<string, LaneStroke>();
  const alike = (a: LaneStroke, b: LaneStroke) =>
    a.kind === b.kind && a.color === b.color && a.width === b.width && a.opacity === b.opacity && a.dash?.join() === b.dash?.join();
  for (const s of strokes) {
    if (s.kind === "lane") {
      const batch = lanes.get(s.color);
      if (batch && alike(batch, s)) {
        batch.d += ` ${s.d}`;
        continue;
      }
      const fresh = { ...s };
      lanes.set(s.color, fresh);
      out.push(fresh);
      continue;
    }
    const last = out.at(-1);
    if (last && alike(last, s)) last.d += ` ${s.d}`;
    else out.push({ ...s });
  }
  return out;
}

/**
 * How many of the lanes 0 to `widest` lie left and right of the graph column's visible part, when
 * the lane area is moved `offset` pixels to the left and the column is `width` pixels wide.
 */
export function hiddenLanes(offset: number, width: number, widest: number): { left: number; right: number } {
  if (widest < 0) return { left: 0, right: 0 };
  const left = Math.min(widest + 1, Math.max(0, Math.ceil((offset - laneX(0)) / LANE_WIDTH)));
  const firstHiddenRight = Math.max(0, Math.floor((offset + width - laneX(0)) / LANE_WIDTH) + 1);
  return { left, right: Math.max(0, widest - firstHiddenRight + 1) };
}

export function graphCanvasWidth(lanes: number): number {
  return Math.max(56, Math.max(1, lanes) * LANE_WIDTH + LANE_WIDTH);
}

export function renderedSlice(first: number, last: number, n: number, wip: boolean): { top: number; height: number } {
  if (last < first || n === 0) return { top: 0, height: 0 };
  const head = TOP_PADDING + (wip ? ROW_HEIGHT : 0);
  const top = first === 0 ? 0 : head + ROW_HEIGHT * first;
  const height = head + ROW_HEIGHT * (Math.min(last, n - 1) + 1) - top;
  return { top, height };
}

export function laneScrollTarget(current: number, viewport: number, canvas: number, low: number, high: number): number {
  const room = canvas - viewport;
  if (room <= 0) return 0;
  const clamp = (v: number) => Math.min(Math.max(v, 0), room);
  const left = Math.max(0, laneX(low) - LANE_WIDTH);
  const right = laneX(high) + LANE_WIDTH;
  const c = clamp(current);
  if (right - left > viewport || left < c) return clamp(left);
  if (right > c + viewport) return clamp(right - viewport);
  return c;
}
