// Turns the native menu bar's items into the interface's actions.
import { useEffect } from "react";
import { listen, type UnlistenFn } from "../../host/event";
import { openRepo } from "../../workspace/actions";
import { runRemote } from "../shortcuts/run";
import { useRepoStore } from "../stores/repo";
import { useUiStore } from "../stores/ui";

const withRepo = (run: () => unknown) => () => {
  // Fetch, pull and push need an open repository; without one the item does nothing.
  if (useRepoStore.getState().repoId) void run();
};

export const MENU_ACTIONS: Record<string, () => void> = {
  "menu://open-repo": () => void openRepo(),
  "menu://preferences": () => useUiStore.getState().openSettings(),
  "menu://toggle-sidebar": () => {
    const ui = useUiStore.getState();
    ui.setSidebarCollapsed(!ui.sidebarCollapsed);
  },
  "menu://toggle-settings": () => useUiStore.getState().toggleSettings(),
  "menu://fetch": withRepo(() => runRemote("fetch")),
  "menu://pull": withRepo(() => runRemote("pull")),
  "menu://push": withRepo(() => runRemote("push")),
};

/**
 * Subscribes to the menu events for as long as the frame is shown. The actions read the stores when
 * the event arrives, so one subscription serves every later state.
 */
export function useMenuBridge(): void {
  useEffect(() => {
    let live = true;
    const unlisteners: UnlistenFn[] = [];
    void (async () => {
      for (const [event, action] of Object.entries(MENU_ACTIONS)) {
        let unlisten: UnlistenFn;
        try {
          // A refused subscription can leave its page-side handler behind, hence the liveness test.
          unlisten = await listen(event, () => live && action());
        } catch {
          // Without the host's event service the menu simply has no effect on the page.
          continue;
        }
        if (!live) {
          unlisten();
          return;
        }
        unlisteners.push(unlisten);
      }
    })();
    return () => {
      live = false;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
  }, []);
}
