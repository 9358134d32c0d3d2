// Menus and hover tips float over a view; they close when something else takes the front, so that
// none is left on screen over a view it does not belong to.
import { useEffect, useRef } from "react";
import { useRepoStore } from "./stores/repo";
import { useUiStore } from "./stores/ui";

type Front = { palette: boolean; settings: boolean; home: boolean; activeModal: string | null; repoId: string | null };

const frontNow = (): Front => {
  const ui = useUiStore.getState();
  return {
    palette: ui.commandPaletteOpen,
    settings: ui.settingsOpen,
    home: ui.showDashboard,
    activeModal: ui.activeModal,
    repoId: useRepoStore.getState().repoId,
  };
};

/**
 * Whether the view in front changed since `start`: the palette, the settings page or the home view
 * came or went, a dialog opened, or another repository came up. Only a change counts: a menu opened
 * on the home view or the settings page stays open while the repository behind it refreshes.
 */
function coveredSince(start: Front): boolean {
  const now = frontNow();
  return (
    now.palette !== start.palette ||
    now.settings !== start.settings ||
    now.home !== start.home ||
    (now.activeModal !== null && now.activeModal !== start.activeModal) ||
    now.repoId !== start.repoId
  );
}

/** Calls `close` while `open` once the menu is covered by another view. */
export function useCloseWhenCovered(open: boolean, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    const start = frontNow();
    const check = () => {
      if (coveredSince(start)) latest.current();
    };
    const offUi = useUiStore.subscribe(check);
    const offRepo = useRepoStore.subscribe(check);
    return () => {
      offUi();
      offRepo();
    };
  }, [open]);
}

/**
 * Calls `hide` while a hover tip is `shown` and anything changes what lies under the pointer: a
 * press or a context menu, a key, a scroll, the window losing the pointer or focus, another panel or
 * selection, or a covering view. A tip otherwise waits for a mouse-leave that a changed view never sends.
 */
export function useHideTipOnChange(shown: boolean, hide: () => void): void {
  const latest = useRef(hide);
  latest.current = hide;
  useCloseWhenCovered(shown, hide);
  useEffect(() => {
    if (!shown) return;
    const start = useUiStore.getState();
    const off = useUiStore.subscribe((s) => {
      if (s.mainPanel !== start.mainPanel || s.selectedCommitSha !== start.selectedCommitSha || s.selectedFilePath !== start.selectedFilePath) {
        latest.current();
      }
    });
    const now = () => latest.current();
    const events = ["mousedown", "contextmenu", "keydown", "wheel", "scroll", "blur"] as const;
    for (const name of events) window.addEventListener(name, now, true);
    document.documentElement.addEventListener("mouseleave", now);
    return () => {
      off();
      for (const name of events) window.removeEventListener(name, now, true);
      document.documentElement.removeEventListener("mouseleave", now);
    };
  }, [shown]);
}
