// The dock's rules that need no DOM: what a drag of its handle leaves, its tabs, the shell's name.
import { clamp, LAYOUT_LIMITS as L } from "../shell/stores/limits";

export type DockTab = { id: string; label: string };
export type ShellInfo = { name: string; path: string };

/**
 * Where a drag of the handle ends: null keeps the dock closed, a number opens it (or keeps it open)
 * at that height. `measured` is the dock's height when the drag ended (0 when it could not be read);
 * `delta` is the pointer's travel, positive downward.
 */
export function dragEndHeight(o: { startedOpen: boolean; measured: number; stored: number; delta: number }): number | null {
  const height = o.startedOpen && o.measured === 0 ? o.stored - o.delta : o.measured;
  if (height < L.terminalCollapseThreshold) return null;
  return clamp(height, L.terminalMin, L.terminalMax);
}

/** The height the handle gives while dragging: the start height plus the upward travel. */
export const dragHeight = (start: number, delta: number): number => Math.max(0, start - delta);

export function addTab(tabs: DockTab[], id: string): DockTab[] {
  return [...tabs, { id, label: String(tabs.length + 1) }];
}

/** The tabs without `id` and the tab that is active afterwards; the last tab stays. */
export function closeTab(tabs: DockTab[], active: string, id: string): { tabs: DockTab[]; active: string } {
  const index = tabs.findIndex((tab) => tab.id === id);
  if (index < 0 || tabs.length < 2) return { tabs, active };
  const rest = tabs.filter((tab) => tab.id !== id);
  if (active !== id) return { tabs: rest, active };
  return { tabs: rest, active: rest[Math.max(0, index - 1)].id };
}

/** The picker's label: the offered shell's name, else the path's last segment; null when unknown. */
export function shellName(shells: ShellInfo[], current: string | null): string | null {
  if (!current) return null;
  const offered = shells.find((s) => s.path === current);
  if (offered) return offered.name;
  const last = current.split(/[/\\]/).pop();
  return last ? last : null;
}
