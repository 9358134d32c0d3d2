import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Commit, CommitRef } from "../../shell/commands";
import { buildEdgeIndex, laneStrokes, type GraphStyle } from "./geometry";
import { GraphCanvas } from "./GraphCanvas";
import { currentBranchChain, layoutGraph, type GraphLayout } from "./layout";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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

/** Draws `list` (laid out as `layout`) with the given rows of it in the window. */
function drawList(list: Commit[], layout: GraphLayout, o: Drawing = {}) {
  act(() =>
    root.render(
      <GraphCanvas
        rows={layout.rows}
        commits={list}
        edgeIndex={buildEdgeIndex(layout.rows)}
        width={140}
        firstRow={o.firstRow ?? 0}
        lastRow={o.lastRow ?? list.length - 1}
        wip={o.wip ?? false}
        graphStyle={o.style ?? "curved"}
        badgeRows={o.badgeRows ?? new Set()}
        focus={o.focus ?? null}
      />,
    ),
  );
}

function draw(style: GraphStyle, focus: Set<string> | null, wip = false) {
  const layout = layoutGraph(commits);
  drawList(commits, layout, { style, focus, wip, badgeRows: new Set(["m"]) });
  return layout;
}

const node = (sha: string) => container.querySelector(`.graph-node[data-sha="${sha}"]`)!;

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
    expect(node("s").querySelector(":scope > g")!.getAttribute("opacity")).toBe("0.45");
    expect(node("s").querySelector(":scope > circle")!.getAttribute("fill")).toBe("var(--bg-primary)");
    expect(node("m").querySelector(":scope > g")!.getAttribute("opacity")).toBeNull();

    const edges = edgeStrokes(layout, { focus });
    const onBranch = edges.map((e) => e.opacity === 1);
    // Every off-branch edge comes before the first on-branch one.
    expect(onBranch.indexOf(true)).toBeGreaterThan(0);
    expect(onBranch.slice(onBranch.indexOf(true)).every(Boolean)).toBe(true);
    expect(edges.filter((e) => e.opacity === 1).map((e) => e.width)).toEqual([2.5, 2.5]);
    expect(edges.filter((e) => e.opacity !== 1).map((e) => e.opacity)).toEqual(edges.slice(0, onBranch.indexOf(true)).map(() => 0.35));
    const tints = [...container.querySelectorAll(".graph-row-tint")].map((t) => t.getAttribute("opacity"));
    expect(tints).toEqual(["0.35", "0.35", null, "0.35", null, null]);
    expect(container.querySelectorAll(".graph-badge-connector")).toHaveLength(1);
  });

  it("draws a stash as a dashed square with dashed edges", () => {
    const layout = draw("curved", null);
    const square = node("stash0").querySelector("rect")!;
    expect([square.getAttribute("width"), square.getAttribute("stroke-dasharray")]).toEqual(["24", "3 1.5"]);
    expect(node("stash0").querySelector("circle")).toBeNull();
    const stashEdges = edgeStrokes(layout).filter((e) => e.dash?.join(" ") === "4 3");
    expect(stashEdges).toHaveLength(3); // stash -> a, stash -> idx, idx -> a
    expect(node("a").querySelector("text")!.textContent).toBe("GH");
  });

  it("splits the rows into tiles of fixed rows and paints the lines of the window and its overscan on one canvas", () => {
    const line = Array.from({ length: 80 }, (_, i) => c(`c${i}`, i < 79 ? [`c${i + 1}`] : []));
    const layout = layoutGraph(line);
    const draw = (firstRow: number, lastRow: number) => {
      drawList(line, layout, { firstRow, lastRow });
      return [...container.querySelectorAll<SVGSVGElement>(".commit-graph-svg")];
    };
    const tiles = draw(20, 39);
    expect(tiles.map((t) => [t.style.top, t.getAttribute("height")])).toEqual([
      ["0px", `${6 + 28 * 32}`],
      [`${6 + 28 * 32}px`, `${28 * 32}`],
    ]);
    // Nodes and tints of the window only, each once, the tints beneath the lines and the nodes above.
    expect(container.querySelectorAll(".graph-node")).toHaveLength(20);
    expect(container.querySelectorAll(".commit-graph-tints .graph-row-tint")).toHaveLength(20);
    const layers = [...container.children].map((e) => e.getAttribute("class"));
    expect(layers.indexOf("commit-graph-lines")).toBeGreaterThan(layers.lastIndexOf("commit-graph-tints"));
    expect(layers.indexOf("commit-graph-lines")).toBeLessThan(layers.indexOf("commit-graph-svg"));
    // Eight rows of edges above and below the window: the canvas covers rows 12 to 47 and paints
    // each edge that touches them once, the one from row 31 to row 32 across the tiles' seam too.
    const canvas = container.querySelector<HTMLCanvasElement>(".commit-graph-lines")!;
    expect([canvas.style.top, canvas.style.height]).toEqual([`${6 + 28 * 12}px`, `${28 * 36}px`]);
    const edges = edgeStrokes(layout, { first: 12, last: 47 }).map((e) => e.d);
    expect(edges).toHaveLength(37);
    expect(edges.filter((d) => d === "M 24 882 L 24 910")).toHaveLength(1);
    expect([edges[0], edges.at(-1)]).toEqual(["M 24 1330 L 24 1358", "M 24 322 L 24 350"]);

    // A tile whose rows all left the window and its overscan goes; one that rows enter comes.
    expect(draw(40, 59).map((t) => t.style.top)).toEqual([`${6 + 28 * 32}px`, `${6 + 28 * 64}px`]);
  });

  it("routes every edge as one segment in the straight style and shifts rows under the work-in-progress row", () => {
    const layout = draw("straight", null, true);
    for (const e of edgeStrokes(layout, { style: "straight" })) expect(e.d).toMatch(/^M [\d.]+ [\d.]+ L [\d.]+ [\d.]+$/);
    expect(container.querySelector(".graph-wip-connector")!.getAttribute("y1")).toBe("26");
    expect(container.querySelector(".commit-graph-svg > g > g")!.getAttribute("transform")).toBe("translate(0 28)");
  });
});
