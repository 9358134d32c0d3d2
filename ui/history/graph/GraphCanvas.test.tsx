import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { LayoutBehind } from "../../shell/layout/layoutParts";
import { afterNextFrame } from "../../host/frames";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Commit, CommitRef } from "../../shell/commands";
import { buildEdgeIndex, laneStrokes, type GraphStyle } from "./geometry";
import { GraphCanvas, canvasColourRgba, mixRgba, nodeAt, rowMarks } from "./GraphCanvas";
import { currentBranchChain, layoutGraph, type GraphLayout } from "./layout";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Counts the canvases' paints: each asks for its canvas's context (none here, so it stops there).
function countPaints() {
  vi.stubGlobal("Path2D", class {});
  return vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
}

function stopCountingPaints(paints: ReturnType<typeof countPaints>) {
  paints.mockRestore();
  vi.unstubAllGlobals();
}

const c = (sha: string, parents: string[], refs: CommitRef[] = []): Commit => ({
  sha,
  short_sha: sha.slice(0, 7),
  message: sha,
  body: "",
  author: { name: "Grace Hopper", email: "grace@example.com" },
  committer: { name: "Grace Hopper", email: "grace@example.com" },
  parents,
  timestamp: 0,
  refs,
});

// main: m (merge of a and side s), a, base; s is off the first-parent chain; a stash hangs on a.
const commits = [
  c("stash0", ["a", "idx"], [{ name: "stash@{0}", type: "stash", remote: null }]),
  c("idx", ["a"]),
  c("m", ["a", "s"], [{ name: "main", type: "head", remote: null }]),
  c("s", ["base"]),
  c("a", ["base"]),
  c("base", []),
];

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

type Drawing = { style?: GraphStyle; focus?: Set<string> | null; wip?: boolean; firstRow?: number; lastRow?: number; badgeRows?: Set<string> };

// One edge index per layout and one test per set of badge rows, as the graph keeps them while it scrolls.
const edgeIndexes = new WeakMap<GraphLayout, ReturnType<typeof buildEdgeIndex>>();
const edgeIndexOf = (layout: GraphLayout) => edgeIndexes.get(layout) ?? edgeIndexes.set(layout, buildEdgeIndex(layout.rows)).get(layout)!;
const NO_BADGES = new Set<string>();
const badgeTests = new WeakMap<Set<string>, (commit: Commit) => boolean>();
const badgesIn = (set: Set<string>) => badgeTests.get(set) ?? badgeTests.set(set, (x: Commit) => set.has(x.sha)).get(set)!;

/** Draws `list` (laid out as `layout`) with the given rows of it in the window. */
function drawList(list: Commit[], layout: GraphLayout, o: Drawing = {}) {
  act(() =>
    root.render(
      <GraphCanvas
        rows={layout.rows}
        commits={list}
        edgeIndex={edgeIndexOf(layout)}
        width={140}
        firstRow={o.firstRow ?? 0}
        lastRow={o.lastRow ?? list.length - 1}
        wip={o.wip ?? false}
        graphStyle={o.style ?? "curved"}
        showsBadges={badgesIn(o.badgeRows ?? NO_BADGES)}
        focus={o.focus ?? null}
      />,
    ),
  );
}

/** Lets the frame after the first showing come: the drawing's first paint waits for it. */
const nextFrame = () => act(() => new Promise<void>((done) => afterNextFrame(done)));

function draw(style: GraphStyle, focus: Set<string> | null, wip = false) {
  const layout = layoutGraph(commits);
  drawList(commits, layout, { style, focus, wip, badgeRows: new Set(["m"]) });
  return layout;
}

/** The tints and nodes that the drawing paints for the window's rows. */
const marksOf = (list: Commit[], layout: GraphLayout, o: { focus?: Set<string> | null; first?: number; last?: number; badgeRows?: Set<string> } = {}) =>
  rowMarks(layout.rows, list, o.first ?? 0, o.last ?? list.length - 1, 140, o.focus ?? null, (x) => (o.badgeRows ?? new Set(["m"])).has(x.sha));
const node = (layout: GraphLayout, sha: string, focus: Set<string> | null = null) => marksOf(commits, layout, { focus }).nodes.find((n) => n.sha === sha)!;
const drawing = () => container.querySelector<HTMLCanvasElement>(".commit-graph-drawing")!;

/** The edges that the lane canvas paints for the rows `first` to `last`, in painting order. */
const edgeStrokes = (layout: GraphLayout, o: { style?: GraphStyle; focus?: Set<string> | null; first?: number; last?: number } = {}) =>
  laneStrokes(layout.rows, buildEdgeIndex(layout.rows), o.first ?? 0, o.last ?? layout.rows.length - 1, o.style ?? "curved", o.focus ?? null).filter(
    (s) => s.kind === "edge",
  );

describe("GraphCanvas", () => {
  it("dims what is off the current branch and draws its edges beneath", () => {
    const focus = currentBranchChain(commits);
    expect([...focus]).toEqual(["m", "a", "base"]);
    const layout = draw("curved", focus);
    expect([node(layout, "s", focus).dim, node(layout, "m", focus).dim]).toEqual([true, false]);
    expect(node(layout, "s").dim).toBe(false);

    const edges = edgeStrokes(layout, { focus });
    const onBranch = edges.map((e) => e.opacity === 1);
    // Every off-branch edge comes before the first on-branch one.
    expect(onBranch.indexOf(true)).toBeGreaterThan(0);
    expect(onBranch.slice(onBranch.indexOf(true)).every(Boolean)).toBe(true);
    expect(edges.filter((e) => e.opacity === 1).map((e) => e.width)).toEqual([2.5, 2.5]);
    expect(edges.filter((e) => e.opacity !== 1).map((e) => e.opacity)).toEqual(edges.slice(0, onBranch.indexOf(true)).map(() => 0.35));
    const { tints } = marksOf(commits, layout, { focus });
    expect(tints.map((t) => t.dim)).toEqual([true, true, false, true, false, false]);
    // The tint runs from the node's lane to the drawing's right edge; one row shows badges.
    expect(tints.map((t) => [t.x, t.width])[2]).toEqual([48, 92]);
    expect(tints.filter((t) => t.badge).map((t) => t.row)).toEqual([2]);
  });

  it("draws a stash as a dashed square with dashed edges", () => {
    const layout = draw("curved", null);
    expect([node(layout, "stash0").stash, node(layout, "a").stash]).toEqual([true, false]);
    const stashEdges = edgeStrokes(layout).filter((e) => e.dash?.join(" ") === "4 3");
    expect(stashEdges).toHaveLength(3); // stash -> a, stash -> idx, idx -> a
    expect(node(layout, "a").initials).toBe("GH");
    expect(node(layout, "a").author).toMatch(/^var\(--branch-\d+\)$/);
  });

  it("paints the window and its overscan as tiles of fixed rows, and only the tiles that rows enter", async () => {
    const line = Array.from({ length: 80 }, (_, i) => c(`c${i}`, i < 79 ? [`c${i + 1}`] : []));
    const layout = layoutGraph(line);
    const paints = countPaints();
    const tiles = () => [...container.querySelectorAll<HTMLCanvasElement>(".commit-graph-drawing:not([hidden])")];
    try {
      // Eight rows of edges above and below the window 20 to 39: rows 12 to 47, in the tiles 0 to 31 and 32 to 63.
      drawList(line, layout, { firstRow: 20, lastRow: 39 });
      expect(tiles().map((t) => [t.style.top, t.style.height])).toEqual([
        ["0px", `${6 + 28 * 32}px`],
        [`${6 + 28 * 32}px`, `${28 * 32}px`],
      ]);
      // The first paint comes in the frame after the rows'.
      expect(paints).not.toHaveBeenCalled();
      await nextFrame();
      expect(paints).toHaveBeenCalledTimes(2);
      const second = tiles()[1];

      // A step of a few rows paints nothing; a tile whose rows all left goes and one that rows enter comes.
      drawList(line, layout, { firstRow: 23, lastRow: 42 });
      expect(paints).toHaveBeenCalledTimes(2);
      drawList(line, layout, { firstRow: 40, lastRow: 59 });
      expect(tiles().map((t) => t.style.top)).toEqual([`${6 + 28 * 32}px`, `${6 + 28 * 64}px`]);
      expect(tiles()[0]).toBe(second);
      expect(paints).toHaveBeenCalledTimes(3);
    } finally {
      stopCountingPaints(paints);
    }

    // A tile's tints and nodes: each row once.
    const marks = marksOf(line, layout, { first: 32, last: 63 });
    expect(marks.nodes.map((n) => n.sha)).toEqual(line.slice(32, 64).map((x) => x.sha));
    expect(marks.tints.map((t) => t.row)).toEqual(Array.from({ length: 32 }, (_, i) => 32 + i));
    expect(marks.nodes[0]).toMatchObject({ x: 24, y: 28 * 32 + 14 });
    // Its lines: every edge that touches its rows, the one from row 31 across the seam in both tiles.
    const edges = edgeStrokes(layout, { first: 32, last: 63 }).map((e) => e.d);
    expect(edges).toHaveLength(33);
    expect([edges[0], edges.at(-1)]).toEqual(["M 24 1778 L 24 1806", "M 24 882 L 24 910"]);
    expect(edgeStrokes(layout, { first: 0, last: 31 }).map((e) => e.d)).toContain("M 24 882 L 24 910");
  });

  it("keeps a place's canvas while the window touches one tile fewer, for the next tile that comes there", async () => {
    const line = Array.from({ length: 100 }, (_, i) => c(`c${i}`, i < 99 ? [`c${i + 1}`] : []));
    const layout = layoutGraph(line);
    const paints = countPaints();
    const canvases = () => [...container.querySelectorAll<HTMLCanvasElement>(".commit-graph-drawing")];
    const shown = () => canvases().filter((t) => !t.hidden).map((t) => t.style.top);
    const same = (list: HTMLCanvasElement[]) => list.length === places.length && list.every((t, i) => t === places[i]);
    let places: HTMLCanvasElement[] = [];
    try {
      // The window 37 to 56 draws rows 29 to 64: three tiles, one in each place.
      drawList(line, layout, { firstRow: 37, lastRow: 56 });
      places = canvases();
      expect(shown()).toEqual(["0px", `${6 + 28 * 32}px`, `${6 + 28 * 64}px`]);
      await nextFrame();
      expect(paints).toHaveBeenCalledTimes(3);
      // Rows 32 to 67: tile 0 has left and its place waits, hidden.
      drawList(line, layout, { firstRow: 40, lastRow: 59 });
      expect(shown()).toEqual([`${6 + 28 * 32}px`, `${6 + 28 * 64}px`]);
      expect(same(canvases())).toBe(true);
      // Rows 66 to 99: tile 3 takes that place and its canvas, tile 1 leaves its own; only tile 3 is painted.
      drawList(line, layout, { firstRow: 74, lastRow: 93 });
      expect(same(canvases())).toBe(true);
      expect(places[0].hidden).toBe(false);
      expect(places[0].style.top).toBe(`${6 + 28 * 96}px`);
      expect(places[1].hidden).toBe(true);
      expect(paints).toHaveBeenCalledTimes(4);
    } finally {
      stopCountingPaints(paints);
    }
  });

  it("paints nothing while the layout is built behind the home view, and each tile once it shows", async () => {
    const line = Array.from({ length: 40 }, (_, i) => c(`c${i}`, i < 39 ? [`c${i + 1}`] : []));
    const layout = layoutGraph(line);
    const paints = countPaints();
    const drawn = (behind: boolean) =>
      act(() =>
        root.render(
          <LayoutBehind.Provider value={behind}>
            <GraphCanvas rows={layout.rows} commits={line} edgeIndex={edgeIndexOf(layout)} width={140} firstRow={0} lastRow={39} wip={false} graphStyle="curved" showsBadges={badgesIn(NO_BADGES)} focus={null} />
          </LayoutBehind.Provider>,
        ),
      );
    try {
      drawn(true);
      expect(container.querySelectorAll(".commit-graph-drawing:not([hidden])")).toHaveLength(2);
      await nextFrame();
      expect(paints).not.toHaveBeenCalled();
      drawn(false);
      expect(paints).not.toHaveBeenCalled();
      await nextFrame();
      expect(paints).toHaveBeenCalledTimes(2);
    } finally {
      stopCountingPaints(paints);
    }
  });

  it("paints again when the initials' face arrives, not for the other faces read once the page is idle", async () => {
    const line = Array.from({ length: 20 }, (_, i) => c(`c${i}`, i < 19 ? [`c${i + 1}`] : []));
    const layout = layoutGraph(line);
    const fonts = new EventTarget();
    Object.defineProperty(document, "fonts", { value: fonts, configurable: true });
    const paints = countPaints();
    const loaded = (...faces: { family: string; weight: string }[]) =>
      act(() => {
        fonts.dispatchEvent(Object.assign(new Event("loadingdone"), { fontfaces: faces }));
      });
    try {
      drawList(line, layout);
      await nextFrame();
      const first = paints.mock.calls.length;
      expect(first).toBeGreaterThan(0);
      loaded({ family: "JetBrains Mono", weight: "400" }, { family: '"Inter"', weight: "400" });
      await nextFrame();
      expect(paints).toHaveBeenCalledTimes(first);
      loaded({ family: '"Inter"', weight: "500" }, { family: '"Inter"', weight: "700" });
      await nextFrame();
      expect(paints.mock.calls.length).toBeGreaterThan(first);
    } finally {
      stopCountingPaints(paints);
      delete (document as { fonts?: unknown }).fonts;
    }
  });

  it("routes every edge as one segment in the straight style and shifts rows under the work-in-progress row", () => {
    const layout = draw("straight", null, true);
    for (const e of edgeStrokes(layout, { style: "straight" })) expect(e.d).toMatch(/^M [\d.]+ [\d.]+ L [\d.]+ [\d.]+$/);
    // The drawing starts at the table's top and holds the work-in-progress row above the commits.
    expect([drawing().style.top, drawing().style.height]).toEqual(["0px", `${6 + 28 + 28 * commits.length}px`]);
  });

  it("finds the node under the pointer, a stash's by its square", () => {
    const layout = layoutGraph(commits);
    // m (row 2) and the stash (row 0) are in lane 1, a (row 4) in lane 0.
    const cases: [string, number, number, number | null][] = [
      ["m's centre", 48, 28 * 2 + 14, 2],
      ["on m's circle", 48 + 6, 28 * 2 + 14 + 8, 2],
      ["just off m's circle", 48 + 8, 28 * 2 + 14 + 8, null],
      ["another lane of a's row", 48, 28 * 4 + 14, null],
      ["a's centre", 24, 28 * 4 + 14, 4],
      ["the stash square's corner", 48 + 11, 14 - 11, 0],
      ["above every row", 48, -2, null],
    ];
    for (const [what, x, y, row] of cases) expect(nodeAt(layout.rows, commits, x, y, 0, commits.length - 1), what).toBe(row);
    // Only the window's rows have nodes.
    expect(nodeAt(layout.rows, commits, 48, 28 * 2 + 14, 3, 5)).toBeNull();
  });

  it("mixes colours as color-mix does in sRGB", () => {
    expect(canvasColourRgba("#e94560")).toEqual([233, 69, 96, 1]);
    expect(canvasColourRgba("rgba(1, 2, 3, 0.5)")).toEqual([1, 2, 3, 0.5]);
    expect(mixRgba([255, 0, 0, 1], 0.3, [0, 0, 255, 1])).toEqual([77, 0, 179, 1]);
    // A transparent side lends its share of opacity but no colour.
    expect(mixRgba([255, 0, 0, 1], 0.5, [0, 0, 0, 0])).toEqual([255, 0, 0, 0.5]);
  });
});
