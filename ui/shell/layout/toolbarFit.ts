// How the toolbar fits the window: its buttons with their labels, as icons only, or with the less
// used groups folded into a menu, whatever keeps the names at its left clear of its buttons.

/** Widths of the toolbar's pieces, in pixels, as frame.css lays them out. */
export const TOOLBAR_SIZES = {
  labelled: 56,
  icon: 34,
  gap: 2,
  /** A separator with its margins. */
  separator: 9,
  /** The pull button's options chevron. */
  chevron: 16,
  /** The toolbar's padding on both sides and the gaps between its three groups. */
  frame: 16 + 2 * 12,
  /** Between the sidebar button and the names. */
  leftGap: 8,
  /** The repository and branch names at their narrowest: shortened, never under a button. */
  namesMin: 170,
  /** Room the names keep before the buttons show their labels. */
  namesRoomy: 320,
} as const;

/** A group of buttons between separators; `chevrons` counts the option chevrons beside them. */
export type ToolbarGroup = { buttons: number; chevrons?: number };

export type ToolbarFit = {
  /** Buttons drawn as icons only (the label stays their accessible name). */
  icons: boolean;
  /** How many of the last centre groups are folded into the overflow menu. */
  folded: number;
};

const groupWidth = (g: ToolbarGroup, button: number) =>
  g.buttons * button + (g.chevrons ?? 0) * TOOLBAR_SIZES.chevron + Math.max(0, g.buttons - 1) * TOOLBAR_SIZES.gap;

/** Width of groups laid side by side with a separator between each two. */
const rowWidth = (groups: readonly ToolbarGroup[], button: number) => {
  const shown = groups.filter((g) => g.buttons > 0);
  if (shown.length === 0) return 0;
  const between = TOOLBAR_SIZES.separator + 2 * TOOLBAR_SIZES.gap;
  return shown.reduce((sum, g) => sum + groupWidth(g, button), 0) + (shown.length - 1) * between;
}

/** The room the names get with the given choice. */
function namesRoom(width: number, centre: readonly ToolbarGroup[], right: number, fit: ToolbarFit): number {
  const button = fit.icons ? TOOLBAR_SIZES.icon : TOOLBAR_SIZES.labelled;
  const kept = centre.slice(0, centre.length - fit.folded);
  const groups = fit.folded > 0 ? [...kept, { buttons: 1 }] : kept;
  const used = TOOLBAR_SIZES.frame + button + TOOLBAR_SIZES.leftGap + rowWidth(groups, button) + groupWidth({ buttons: right }, button);
  return width - used;
}

/**
 * The fullest toolbar that fits `width`: labelled buttons while the names keep ample room, then
 * icons only, then the last of the `foldable` centre groups folded one by one into a menu. A width
 * not yet measured (0) keeps the full toolbar.
 */
export function fitToolbar(width: number, centre: readonly ToolbarGroup[], right: number, foldable: number): ToolbarFit {
  if (width <= 0) return { icons: false, folded: 0 };
  if (namesRoom(width, centre, right, { icons: false, folded: 0 }) >= TOOLBAR_SIZES.namesRoomy) return { icons: false, folded: 0 };
  let folded = 0;
  const most = Math.min(foldable, centre.length);
  while (folded < most && namesRoom(width, centre, right, { icons: true, folded }) < TOOLBAR_SIZES.namesMin) folded++;
  return { icons: true, folded };
}
