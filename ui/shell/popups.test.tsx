import { act, useRef, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ContextMenu } from "../branches/sidebar/pieces";
import { useDismiss } from "./layout/toolbarParts";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "./stores/repo";
import { defaultUiFields, useUiStore } from "./stores/ui";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

/** A title-bar popup: open until dismissed. */
function DismissedPopup() {
  const [open, setOpen] = useState(true);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, box, () => setOpen(false));
  return open ? <div ref={box} className="menu" /> : null;
}

/** The sidebar's context menu, closed by its own callback. */
function SidebarMenu() {
  const [open, setOpen] = useState(true);
  return open ? (
    <div className="menu">
      <ContextMenu x={0} y={0} entries={[{ label: "Checkout", onClick: () => {} }]} onClose={() => setOpen(false)} />
    </div>
  ) : null;
}

const menus = [
  ["a title-bar popup", DismissedPopup],
  ["the sidebar's context menu", SidebarMenu],
] as const;

beforeEach(() => {
  useUiStore.setState(defaultUiFields());
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo" });
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

describe("menus under another view", () => {
  const changes: [string, () => void, boolean][] = [
    ["the palette opens", () => useUiStore.getState().toggleCommandPalette(), false],
    ["a dialog opens", () => useUiStore.getState().setActiveModal("create-branch"), false],
    ["the settings open", () => useUiStore.getState().openSettings(), false],
    ["the home view comes up", () => useUiStore.getState().setShowDashboard(true), false],
    ["another repository comes to the front", () => useRepoStore.setState({ repoId: "r2" }), false],
    ["a commit is selected beside it", () => useUiStore.getState().selectCommit("a".repeat(40)), true],
  ];

  it("close when the palette, a dialog, the settings, the home view or another repository comes up, and only then", async () => {
    for (const [menu, Menu] of menus) {
      for (const [what, change, stays] of changes) {
        useUiStore.setState(defaultUiFields());
        useRepoStore.setState({ repoId: "r1" });
        await act(async () => root.render(<Menu key={`${menu} ${what}`} />));
        expect(container.querySelector(".menu"), `${menu} before ${what}`).not.toBeNull();
        await act(async () => change());
        expect(!!container.querySelector(".menu"), `${menu} after ${what}`).toBe(stays);
      }
    }
  });

  it("stay open inside the dialog that was already up when they opened", async () => {
    for (const [menu, Menu] of menus) {
      useUiStore.setState({ ...defaultUiFields(), activeModal: "merge" });
      await act(async () => root.render(<Menu key={`${menu} in a dialog`} />));
      await act(async () => useUiStore.setState({ modalContext: { sha: "b".repeat(40) } }));
      expect(container.querySelector(".menu"), menu).not.toBeNull();
      await act(async () => useUiStore.getState().setActiveModal("reset"));
      expect(container.querySelector(".menu"), menu).toBeNull();
    }
  });
});
