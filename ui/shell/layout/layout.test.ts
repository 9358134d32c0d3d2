import { afterEach, describe, expect, it } from "vitest";
import { t } from "../../i18n";
import { useUiStore } from "../stores/ui";
import { changeSummary, chooseCenter, conflictKey, parseZoom, pausedOperation } from "./panels";
import { seamSize, storeSeamSize } from "./seams";

afterEach(() => useUiStore.setState({ sidebarWidth: 280, rightPanelWidth: 320, sidebarCollapsed: false, commitPanelHeight: 250 }));

describe("seams", () => {
  const state = { sidebarCollapsed: false, sidebarWidth: 280, rightPanelWidth: 320, commitPanelHeight: 250 };
  it.each([
    ["sidebar grows with the pointer", "sidebar", 100, 380],
    ["sidebar stops at its minimum", "sidebar", -500, 160],
    // 1200 wide: 1200 - 320 (right) - 2 seams - 0 (centre minimum)
    ["sidebar stops where the right panel keeps its width", "sidebar", 5000, 878],
    ["right panel shrinks as the seam moves right", "right", 50, 270],
    ["right panel stops at its minimum", "right", 400, 240],
    ["right panel stops where the sidebar keeps its width", "right", -5000, 918],
    ["commit panel grows when dragged up", "commitPanel", -100, 350],
    ["commit panel stops at its maximum", "commitPanel", -1000, 520],
  ] as const)("%s", (_, kind, delta, size) => {
    expect(seamSize(kind, state, delta, 1200)).toBe(size);
  });

  it("stores the clamped width of a drag past the maximum", () => {
    const size = seamSize("sidebar", useUiStore.getState(), 100_000, window.innerWidth);
    storeSeamSize("sidebar", size);
    expect(useUiStore.getState().sidebarWidth).toBe(size);
    expect(size).toBe(window.innerWidth - 320 - 2);
  });
});

describe("centre panel", () => {
  const base = { mainPanel: "graph", openPr: null, selectedFilePath: null, conflicts: false, mergeEditorDismissed: false };
  it.each([
    ["graph by default", {}, { kind: "graph" }],
    ["pull request without one open shows the graph", { mainPanel: "pull-request" }, { kind: "graph" }],
    ["pull request with one open", { mainPanel: "pull-request", openPr: { id: 1 } }, { kind: "panel", id: "pull-request" }],
    ["conflicts replace a tool panel", { mainPanel: "reflog", conflicts: true }, { kind: "merge-editor" }],
    ["a dismissed editor lets the tool panel show", { mainPanel: "reflog", conflicts: true, mergeEditorDismissed: true }, { kind: "panel", id: "reflog" }],
    ["a selected file shows the diff", { selectedFilePath: "a.txt" }, { kind: "diff" }],
    ["the editor holds the centre until a file is picked over it", { selectedFilePath: "a.txt", conflicts: true }, { kind: "merge-editor" }],
    ["a file picked over the editor shows its diff", { selectedFilePath: "a.txt", conflicts: true, mergeEditorDismissed: true }, { kind: "diff" }],
    ["the editor set aside with nothing picked leaves the graph", { conflicts: true, mergeEditorDismissed: true }, { kind: "graph" }],
    ["file history", { mainPanel: "file-history", selectedFilePath: "a.txt" }, { kind: "file-history" }],
  ])("%s", (_, change, view) => {
    expect(chooseCenter({ ...base, ...change })).toEqual(view);
  });

  it("ties the dismissed editor to the conflict and shows the operation banner only without conflicts", () => {
    expect(conflictKey("merge", ["a", "b"])).toBe("merge:a\0b");
    expect(conflictKey("merge", [])).toBe("");
    expect(pausedOperation("rebase", ["a"])).toBeNull();
    expect(pausedOperation("rebase", [])).toBe("rebase");
    expect(pausedOperation("cherry_pick", [])).toBe("cherryPick");
    expect(pausedOperation("stash", [])).toBeNull();
  });
});

it("summarises the working tree and reads the stored zoom", () => {
  expect(changeSummary(2, 1, t)).toBe("2 staged · 1 unstaged");
  expect(changeSummary(0, 3, t)).toBe("3 unstaged");
  expect(changeSummary(0, 0, t)).toBe("Clean working tree");
  expect([parseZoom("175"), parseZoom(null), parseZoom("abc"), parseZoom("125")]).toEqual([100, 100, 100, 125]);
});
