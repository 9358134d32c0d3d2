import { act } from "react";
import { describe, expect, it } from "vitest";
import { useCloseWhenCovered } from "./popups";
import { useRepoStore } from "./stores/repo";
import { useUiStore } from "./stores/ui";
import { mountRoot } from "./testing/mount";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("a menu over a view", () => {
  function Probe({ onClosed }: { onClosed: () => void }) {
    useCloseWhenCovered(true, onClosed);
    return null;
  }
  it.each([
    ["stays open on the home view while the repository behind it refreshes", { showDashboard: true }, () => useRepoStore.setState({ loading: true }), 0],
    ["stays open on the settings page while the repository behind it refreshes", { settingsOpen: true }, () => useRepoStore.setState({ branch: "other" }), 0],
    ["closes when the home view goes", { showDashboard: true }, () => useUiStore.setState({ showDashboard: false }), 1],
    ["closes when the home view comes", { showDashboard: false }, () => useUiStore.setState({ showDashboard: true }), 1],
    ["closes when a dialog opens", { showDashboard: true }, () => useUiStore.setState({ activeModal: "clone" }), 1],
  ] as const)("%s", async (_case, start, change, closed) => {
    useUiStore.setState({ showDashboard: false, settingsOpen: false, commandPaletteOpen: false, activeModal: null, ...start });
    useRepoStore.setState({ repoId: "r1", loading: false, branch: "main" });
    const mounted = mountRoot();
    let count = 0;
    await mounted.render(<Probe onClosed={() => count++} />);
    act(change);
    expect(count).toBe(closed);
    mounted.unmount();
  });
});
