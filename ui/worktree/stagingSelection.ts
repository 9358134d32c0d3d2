// How one staging section's selection answers the pointer and the keys. Paths, never row numbers,
// name the anchor and the focused row: a refresh that adds or drops rows above them leaves both on
// their files, and the next key moves on from there.
import type { StagingRow } from "./stagingLists";

/** A section's chosen paths, in the order they were added, and the path a Shift range starts from. */
export type SectionSelection = { paths: string[]; anchor: string | null };

/**
 * The files of a section in the order they are drawn, top to bottom: a range is what the user sees
 * between its ends, so in the tree view it follows the tree, and files inside a closed folder are
 * not part of it.
 */
export function drawnOrder(rows: readonly StagingRow[]): string[] {
  return rows.flatMap((r) => (r.kind === "file" ? [r.file.path] : []));
}

/**
 * `path` picked in a section whose files are drawn in `order` (see `drawnOrder`):
 * - "only": that path alone, which becomes the anchor (a plain click, a plain arrow);
 * - "toggle": added or removed, the anchor moving to it (Ctrl or Cmd with a click);
 * - "extend": every path between the anchor and it (Shift with a click or an arrow). An anchor that
 *   left the list gives way to `from`, the file the keyboard moved away from, else to `path`.
 * Paths that left the list are dropped from what is kept.
 */
export function pickPath(
  sel: SectionSelection,
  order: readonly string[],
  path: string,
  how: "only" | "toggle" | "extend",
  from: string | null = null,
): SectionSelection {
  if (how === "only") return { paths: [path], anchor: path };
  if (how === "toggle") {
    const kept = sel.paths.filter((p) => p !== path && order.includes(p));
    return { paths: sel.paths.includes(path) ? kept : [...kept, path], anchor: path };
  }
  const anchor = [sel.anchor, from].find((p): p is string => p !== null && order.includes(p)) ?? path;
  const [a, b] = [order.indexOf(anchor), order.indexOf(path)].sort((x, y) => x - y);
  return { paths: b < 0 ? [path] : order.slice(Math.max(a, 0), b + 1), anchor };
}

/**
 * The row a move of `step` rows lands on among rows named `keys` (top to bottom), from the row named
 * `focus`; when that row has left the list, from `lastIndex`, where it was. -1 for an empty list.
 */
export function focusTarget(keys: readonly string[], focus: string | null, lastIndex: number, step: number): number {
  if (keys.length === 0) return -1;
  const at = focus === null ? -1 : keys.indexOf(focus);
  const from = at >= 0 ? at : Math.min(Math.max(lastIndex, 0), keys.length - 1);
  return Math.min(keys.length - 1, Math.max(0, from + step));
}
