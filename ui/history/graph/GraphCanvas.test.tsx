import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Commit, CommitRef } from "../../shell/commands";
import { buildEdgeIndex, type GraphStyle } from "./geometry";
import { GraphCanvas } from "./GraphCanvas";
import { currentBranchChain, layoutGraph } from "./layout";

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

function draw(style: GraphStyle, focus: Set<string> | null, wip = false) {
  const layout = layoutGraph(commits);
  act(() =>
    root.render(
      <GraphCanvas
        rows={layout.rows}
        commits={commits}
        edgeIndex={buildEdgeIndex(layout.rows)}
        width={140}
        height={200}
        sliceTop={0}
        firstRow={0}
        lastRow={commits.length - 1}
        wip={wip}
        graphStyle={style}
        badgeRows={new Set(["m"])}
        focus={focus}
      />,
    ),
  );
  return layout;
}

const node = (sha: string) => container.querySelector(`.graph-node[data-sha="${sha}"]`)!;

describe("GraphCanvas", () => {
  it("dims what is off the current branch and draws its edges beneath", () => {
    const focus = currentBranchChain(commits);
    expect([...focus]).toEqual(["m", "a", "base"]);
    draw("curved", focus);
    expect(node("s").querySelector(":scope > g")!.getAttribute("opacity")).toBe("0.45");
    expect(node("s").querySelector(":scope > circle")!.getAttribute("fill")).toBe("var(--bg-primary)");
    expect(node("m").querySelector(":scope > g")!.getAttribute("opacity")).toBeNull();

    const edges = [...container.querySelectorAll(".graph-edge")];
    const onBranch = edges.map((e) => e.getAttribute("opacity") === null);
    // Every off-branch edge comes before the first on-branch one.
    expect(onBranch.indexOf(true)).toBeGreaterThan(0);
    expect(onBranch.slice(onBranch.indexOf(true)).every(Boolean)).toBe(true);
    expect(edges.filter((e) => e.getAttribute("opacity") === null).map((e) => e.getAttribute("stroke-width"))).toEqual(["2.5", "2.5"]);
    const tints = [...container.querySelectorAll(".graph-row-tint")].map((t) => t.getAttribute("opacity"));
    expect(tints).toEqual(["0.35", "0.35", null, "0.35", null, null]);
    expect(container.querySelectorAll(".graph-badge-connector")).toHaveLength(1);
  });

  it("draws a stash as a dashed square with dashed edges", () => {
    draw("curved", null);
    const square = node("stash0").querySelector("rect")!;
    expect([square.getAttribute("width"), square.getAttribute("stroke-dasharray")]).toEqual(["24", "3 1.5"]);
    expect(node("stash0").querySelector("circle")).toBeNull();
    const stashEdges = [...container.querySelectorAll(".graph-edge")].filter((e) => e.getAttribute("stroke-dasharray") === "4 3");
    expect(stashEdges).toHaveLength(3); // stash -> a, stash -> idx, idx -> a
    expect(node("a").querySelector("text")!.textContent).toBe("GH");
  });

  it("routes every edge as one segment in the straight style and shifts rows under the work-in-progress row", () => {
    draw("straight", null, true);
    for (const e of container.querySelectorAll(".graph-edge")) expect(e.getAttribute("d")).toMatch(/^M [\d.]+ [\d.]+ L [\d.]+ [\d.]+$/);
    expect(container.querySelector(".graph-wip-connector")!.getAttribute("y1")).toBe("26");
    expect(container.querySelector(".commit-graph-svg > g > g")!.getAttribute("transform")).toBe("translate(0 28)");
  });
});
