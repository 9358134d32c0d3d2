import { describe, expect, it } from "vitest";
import {
  buildEdgeIndex,
  edgeIndexInSteps,
  edgeIndexOf,
  edgePath,
  edgesInRows,
  graphCanvasWidth,
  hiddenLanes,
  laneScrollTarget,
  laneStrokes,
  laneX,
  passThroughRuns,
  passThroughSegments,
  renderedSlice,
  strokeBatches,
  type GraphStyle,
  type LaneStroke,
} from "./geometry";
import { branchChainInSteps, branchChainOf, currentBranchChain, layoutGraph, type GraphEdge } from "./layout";

const edge = (fromLane: number, fromRow: number, toLane: number, toRow: number): GraphEdge => ({
  fromSha: "a",
  toSha: "b",
  fromLane,
  fromRow,
  toLane,
  toRow,
  color: "var(--branch-1)",
  type: fromLane === toLane ? "straight" : "merge",
});

describe("edgePath", () => {
  it.each<[string, GraphEdge, GraphStyle, string]>([
    ["same lane", edge(0, 0, 0, 1), "curved", "M 24 14 L 24 42"],
    ["straight style", edge(0, 0, 1, 3), "straight", "M 24 14 L 48 98"],
    ["angular", edge(0, 0, 1, 3), "angular", "M 24 14 L 24 28 L 48 28 L 48 98"],
    ["curved to the right", edge(0, 0, 1, 3), "curved", "M 24 14 L 24 22 Q 24 28, 30 28 L 42 28 Q 48 28, 48 34 L 48 98"],
    ["curved to the left", edge(2, 0, 0, 1), "curved", "M 72 14 L 72 22 Q 72 28, 66 28 L 30 28 Q 24 28, 24 34 L 24 42"],
    // A flat edge: the turn stays on the row and the corner shrinks to 2.
    ["curved on one row", edge(0, 5, 1, 5), "curved", "M 24 154 L 24 152 Q 24 154, 26 154 L 46 154 Q 48 154, 48 156 L 48 154"],
    ["angular upwards", edge(1, 2, 0, 0), "angular", "M 48 70 L 48 56 L 24 56 L 24 14"],
  ])("%s", (_name, e, style, path) => expect(edgePath(e, style)).toBe(path));
});

describe("edge index", () => {
  // Lane 0 holds a long first-parent line; every 10th commit merges a short side line.
  const commits = [];
  for (let i = 0; i < 300; i++) {
    const parents = i + 1 < 300 ? [`c${i + 1}`] : [];
    if (i % 10 === 0 && i + 5 < 300) parents.push(`c${i + 5}`);
    commits.push({ sha: `c${i}`, parents, refs: [] });
  }
  const layout = layoutGraph(commits);
  const index = buildEdgeIndex(layout.rows);

  it("lists edges from the oldest row to the newest", () => {
    expect(index.edges[0].fromRow).toBe(298);
    expect(index.edges.at(-1)!.fromRow).toBe(0);
    expect(index.buckets).toHaveLength(5);
  });

  it.each([
    [0, 0],
    [60, 70],
    [63, 64],
    [120, 299],
    [-20, 3],
    [290, 1000],
  ])("finds exactly the edges touching rows %i..%i", (first, last) => {
    const found = edgesInRows(index, first, last);
    const expected = index.edges.filter(
      (e) => Math.min(e.fromRow, e.toRow) <= last && Math.max(e.fromRow, e.toRow) >= first,
    );
    expect(found).toEqual(expected);
  });

  it("finds nothing for an inverted range", () => {
    expect(edgesInRows(index, 10, 9)).toEqual([]);
  });

  it("finds an edge spanning whole buckets from its middle", () => {
    const long = layoutGraph([
      { sha: "m", parents: ["a", "far"], refs: [] },
      ...Array.from({ length: 200 }, (_, i) => ({ sha: i === 0 ? "a" : `l${i}`, parents: [`l${i + 1}`], refs: [] })),
      { sha: "far", parents: [], refs: [] },
    ]);
    const found = edgesInRows(buildEdgeIndex(long.rows), 130, 131);
    expect(found.map((e) => [e.fromSha, e.toSha])).toContainEqual(["m", "far"]);
  });

  it("is made ahead in steps, for a long history, into the very index (and chain) asked for later", () => {
    // Two lines merged at the top, 20,000 commits each, and HEAD on the first.
    const n = 20_000;
    const commits = [
      { sha: "m", parents: ["a0", "b0"], refs: [{ name: "main", type: "head", remote: null }] },
      ...Array.from({ length: n }, (_, i) => [
        { sha: `a${i}`, parents: i + 1 < n ? [`a${i + 1}`] : [], refs: [] },
        { sha: `b${i}`, parents: i + 1 < n ? [`b${i + 1}`] : [], refs: [] },
      ]).flat(),
    ];
    const layout = layoutGraph(commits);
    const steps = (run: Iterator<unknown>) => {
      let count = 0;
      while (!run.next().done) count++;
      return count;
    };
    expect(steps(edgeIndexInSteps(layout))).toBeGreaterThan(4);
    expect(edgeIndexOf(layout)).toEqual(buildEdgeIndex(layout.rows));
    // Made once: asked again, nothing is left to do.
    expect(steps(edgeIndexInSteps(layout))).toBe(0);
    expect(steps(branchChainInSteps(commits))).toBeGreaterThan(2);
    expect(branchChainOf(commits)).toEqual(currentBranchChain(commits));
    expect(branchChainOf(commits).size).toBe(n + 1);
  });
});

describe("passThroughSegments", () => {
  it("draws the lanes that only pass a row", () => {
    const layout = layoutGraph([
      { sha: "m", parents: ["a", "b"], refs: [] },
      { sha: "a", parents: ["o"], refs: [] },
      { sha: "b", parents: ["o"], refs: [] },
      { sha: "o", parents: [], refs: [] },
    ]);
    // Row 1 (a, lane 0) is passed by lane 1, which waits for b.
    expect(passThroughSegments(layout.rows, 0, 3)).toEqual([
      { key: "active:1:1", x: laneX(1), y1: 42, y2: 70, color: layout.rows[2].color },
    ]);
    expect(passThroughSegments(layout.rows, 2, 1)).toEqual([]);
  });
});

describe("passThroughRuns", () => {
  // A main line merging twelve side branches that all open at the top: the later lanes pass many
  // rows before their commits come.
  const commits = [
    { sha: "m", parents: ["c0", ...Array.from({ length: 12 }, (_, i) => `s${i}`)], refs: [] },
    ...Array.from({ length: 30 }, (_, i) => ({ sha: `c${i}`, parents: i < 29 ? [`c${i + 1}`] : [], refs: [] })),
    ...Array.from({ length: 12 }, (_, i) => ({ sha: `s${i}`, parents: ["c29"], refs: [] })),
  ];
  const { rows } = layoutGraph(commits);

  it.each([
    [0, rows.length - 1],
    [5, 20],
    [31, 40],
  ])("covers exactly the pixels of the segments of rows %i..%i, with fewer lines", (first, last) => {
    const segments = passThroughSegments(rows, first, last);
    const runs = passThroughRuns(rows, first, last);
    const cover = (lines: { x: number; y1: number; y2: number; color: string }[]) =>
      lines.flatMap((l) => Array.from({ length: (l.y2 - l.y1) / 28 }, (_, k) => `${l.x}:${l.y1 + 28 * k}:${l.color}`)).sort();
    expect(cover(runs)).toEqual(cover(segments));
    expect(runs.length).toBeLessThan(segments.length / 5);
    expect(new Set(runs.map((r) => r.key)).size).toBe(runs.length);
  });

  it.each([
    [0, rows.length - 1, null],
    [5, 20, { left: laneX(3), right: laneX(8) }],
  ])("are the segments of rows %i..%i joined in their order, each named by its first", (first, last, view) => {
    const joined: ReturnType<typeof passThroughSegments> = [];
    const open = new Map<number, (typeof joined)[number]>();
    for (const s of passThroughSegments(rows, first, last, view)) {
      const run = open.get(s.x);
      if (run && run.y2 === s.y1 && run.color === s.color) run.y2 = s.y2;
      else {
        open.set(s.x, { ...s });
        joined.push(open.get(s.x)!);
      }
    }
    expect(passThroughRuns(rows, first, last, view)).toEqual(joined);
  });
});

describe("laneStrokes", () => {
  // Twelve side branches merged at the top and forked from the bottom: long lanes side by side, and
  // edges that cross many lanes between their ends.
  const commits = [
    { sha: "m", parents: ["c0", ...Array.from({ length: 12 }, (_, i) => `s${i}`)], refs: [] },
    ...Array.from({ length: 30 }, (_, i) => ({ sha: `c${i}`, parents: i < 29 ? [`c${i + 1}`] : [], refs: [] })),
    ...Array.from({ length: 12 }, (_, i) => ({ sha: `s${i}`, parents: ["c29"], refs: [] })),
  ];
  const { rows } = layoutGraph(commits);
  const index = buildEdgeIndex(rows);
  // Every x a path passes through lies between the least and the greatest x of its points.
  const xSpan = (d: string) => {
    const xs = d.match(/-?[\d.]+/g)!.map(Number).filter((_, i) => i % 2 === 0);
    return [Math.min(...xs), Math.max(...xs)];
  };

  it.each([
    ["lane 0", laneX(0) - 4, laneX(0) + 4],
    ["lane 6 alone, crossed by the merges and forks of the later branches", laneX(6) - 4, laneX(6) + 4],
    ["between lanes 3 and 4", laneX(3) + 6, laneX(4) - 6],
    ["right of every lane", laneX(13) + 4, laneX(20)],
    ["all of it", 0, laneX(20)],
  ])("in a view of %s, paints the lines that reach into it, in the full drawing's order", (_name, left, right) => {
    for (const [first, last] of [[0, rows.length - 1], [3, 20], [33, 42]]) {
      const all = laneStrokes(rows, index, first, last, "curved", null);
      const expected = all.filter((s) => {
        const [low, high] = xSpan(s.d);
        return low <= right + 2 && high >= left - 2;
      });
      expect(laneStrokes(rows, index, first, last, "curved", null, { left, right })).toEqual(expected);
    }
  });

  it("paints lanes passing through before edges, and edges of the focused branch last", () => {
    const focus = new Set(["m", ...Array.from({ length: 30 }, (_, i) => `c${i}`)]);
    const kinds = laneStrokes(rows, index, 0, rows.length - 1, "curved", focus).map((s) => `${s.kind}:${s.opacity}`);
    const order = [...new Set(kinds)];
    expect(order).toEqual(["lane:0.2", "edge:0.35", "edge:1"]);
    expect(kinds.filter((k) => k === "edge:1")).toHaveLength(30);
  });

  it("joins the strokes into fewer paths that paint the same lines in the same order", () => {
    const focus = new Set(["m", ...Array.from({ length: 30 }, (_, i) => `c${i}`)]);
    const strokes = laneStrokes(rows, index, 0, rows.length - 1, "curved", focus);
    const batches = strokeBatches(strokes);
    // One path for each colour of the lanes passing through.
    const laneColours = new Set(strokes.filter((s) => s.kind === "lane").map((s) => s.color));
    expect(batches.filter((b) => b.kind === "lane")).toHaveLength(laneColours.size);
    expect(batches.length).toBeLessThan(strokes.length);
    const style = (s: LaneStroke) => `${s.kind} ${s.color} ${s.width} ${s.opacity} ${s.dash?.join() ?? ""}`;
    // Each batch paints just its own strokes' paths: every stroke is in the batch of its style that
    // follows the batches of the strokes before it, so lines drawn later still lie on top.
    const edgeBatches = batches.filter((b) => b.kind === "edge");
    let at = 0;
    for (const s of strokes) {
      if (s.kind === "lane") {
        expect(batches.some((b) => style(b) === style(s) && b.d.includes(s.d)), s.d).toBe(true);
        continue;
      }
      while (at < edgeBatches.length && !(style(edgeBatches[at]) === style(s) && edgeBatches[at].d.includes(s.d))) at++;
      expect(at, s.d).toBeLessThan(edgeBatches.length);
    }
    const paths = (list: LaneStroke[]) => list.map((s) => s.d.match(/M [^M]+/g)!.map((p) => p.trim())).flat().sort();
    expect(paths(batches)).toEqual(paths(strokes));
    // The strokes given are left as they were.
    expect(strokes.every((s) => s.d.startsWith("M ") && s.d.indexOf("M ", 1) === -1)).toBe(true);
  });
});

describe("sizes and offsets", () => {
  it.each([
    [0, 56],
    [1, 56],
    [2, 72],
    [10, 264],
  ])("graphCanvasWidth(%i) = %i", (lanes, width) => expect(graphCanvasWidth(lanes)).toBe(width));

  it.each<[number, number, number, boolean, { top: number; height: number }]>([
    [0, 10, 100, false, { top: 0, height: 6 + 28 * 11 }],
    [0, 10, 100, true, { top: 0, height: 34 + 28 * 11 }],
    [20, 40, 100, false, { top: 6 + 28 * 20, height: 28 * 21 }],
    [20, 400, 100, true, { top: 34 + 28 * 20, height: 28 * 80 }],
    [5, 4, 100, false, { top: 0, height: 0 }],
    [0, 4, 0, true, { top: 0, height: 0 }],
  ])("renderedSlice(%i, %i, %i, %s)", (first, last, n, wip, slice) =>
    expect(renderedSlice(first, last, n, wip)).toEqual(slice),
  );

  it.each([
    ["fits without scrolling", 50, 200, 150, 0, 3, 0],
    ["lanes already in view stay", 40, 100, 400, 3, 3, 40],
    ["just past the right edge", 40, 100, 400, 3, 4, 44],
    ["left of the view", 200, 100, 400, 1, 2, 24],
    ["right of the view", 0, 100, 400, 8, 9, 164],
    ["wider than the view shows the lowest", 100, 100, 400, 2, 10, 48],
    ["offset beyond the room is clamped", 999, 100, 400, 14, 15, 300],
  ])("laneScrollTarget: %s", (_n, current, viewport, canvas, low, high, target) =>
    expect(laneScrollTarget(current, viewport, canvas, low, high)).toBe(target),
  );

  // Lane centres lie at 24, 48, 72, ...; a 140-pixel column shows the lanes whose centre it holds.
  it.each([
    ["all lanes fit", 0, 140, 4, { left: 0, right: 0 }],
    ["nothing drawn", 0, 140, -1, { left: 0, right: 0 }],
    ["lanes past the right edge", 0, 140, 95, { left: 0, right: 91 }],
    ["moved one lane over", 25, 140, 95, { left: 1, right: 90 }],
    ["moved to the end", 2184, 140, 95, { left: 90, right: 0 }],
    ["moved past every lane in view", 500, 140, 3, { left: 4, right: 0 }],
  ])("hiddenLanes: %s", (_n, offset, width, widest, hidden) => expect(hiddenLanes(offset, width, widest)).toEqual(hidden));
});
