import { describe, expect, it } from "vitest";
import { LAYOUT_LIMITS as L } from "../stores/limits";
import { areDefaultSizes, defaultPaneSizes } from "./paneDefaults";
import { fitToolbar, TOOLBAR_SIZES, type ToolbarGroup } from "./toolbarFit";

// The toolbar of an open repository with every dialog and slot registered: undo, redo, refresh;
// pull with its options and push; branch, stash, pop; PR, issue, patch; terminal. Focus, Actions
// and Search at the right.
const CENTRE: ToolbarGroup[] = [{ buttons: 3 }, { buttons: 2, chevrons: 1 }, { buttons: 3 }, { buttons: 3 }, { buttons: 1 }];
const RIGHT = 3;
const FOLDABLE = 3;

/** The toolbar's width that its buttons take with a fit, from the sizes the stylesheet gives them. */
function buttonsWidth(fit: { icons: boolean; folded: number }): number {
  const button = fit.icons ? TOOLBAR_SIZES.icon : TOOLBAR_SIZES.labelled;
  const groups = CENTRE.slice(0, CENTRE.length - fit.folded).concat(fit.folded ? [{ buttons: 1 }] : []);
  const width = (g: ToolbarGroup) => g.buttons * button + (g.chevrons ?? 0) * TOOLBAR_SIZES.chevron + (g.buttons - 1) * TOOLBAR_SIZES.gap;
  const centre = groups.reduce((sum, g) => sum + width(g), 0) + (groups.length - 1) * (TOOLBAR_SIZES.separator + 2 * TOOLBAR_SIZES.gap);
  return TOOLBAR_SIZES.frame + button + TOOLBAR_SIZES.leftGap + centre + width({ buttons: RIGHT });
}

describe("toolbar fit", () => {
  it.each([
    [0, { icons: false, folded: 0 }],
    [1400, { icons: false, folded: 0 }],
    [1200, { icons: true, folded: 0 }],
    [1100, { icons: true, folded: 0 }],
    [900, { icons: true, folded: 0 }],
    [860, { icons: true, folded: 0 }],
    [800, { icons: true, folded: 2 }],
    [300, { icons: true, folded: 3 }],
  ])("at %i px", (width, fit) => {
    expect(fitToolbar(width, CENTRE, RIGHT, FOLDABLE)).toEqual(fit);
  });

  it("leaves the names their room at every width from the window's smallest up, labels only with ample room", () => {
    for (let width = 800; width <= 2000; width += 10) {
      const fit = fitToolbar(width, CENTRE, RIGHT, FOLDABLE);
      const names = width - buttonsWidth(fit);
      expect(names, `${width} px`).toBeGreaterThanOrEqual(fit.icons ? TOOLBAR_SIZES.namesMin : TOOLBAR_SIZES.namesRoomy);
    }
  });

  it("folds only the groups it may fold", () => {
    expect(fitToolbar(300, CENTRE, RIGHT, 1)).toEqual({ icons: true, folded: 1 });
    expect(fitToolbar(300, CENTRE, RIGHT, 0)).toEqual({ icons: true, folded: 0 });
  });
});

describe("first pane sizes", () => {
  const messageInView = (width: number) => {
    const s = defaultPaneSizes(width);
    return width - s.sidebarWidth - s.rightPanelWidth - L.horizontalSeams - s.refs - s.graph;
  };

  it("are the standard sizes on a wide window", () => {
    expect(defaultPaneSizes(1400)).toEqual({ sidebarWidth: 280, rightPanelWidth: 320, refs: 180, graph: 140 });
    expect(defaultPaneSizes(2560)).toEqual(defaultPaneSizes(1400));
  });

  it.each([800, 900, 1000, 1100, 1200])("keep the message column in view at %i px, within the panels' limits", (width) => {
    const s = defaultPaneSizes(width);
    expect(messageInView(width)).toBeGreaterThanOrEqual(width >= 900 ? 200 : 100);
    expect(s.sidebarWidth).toBeGreaterThanOrEqual(L.sidebarMin);
    expect(s.rightPanelWidth).toBeGreaterThanOrEqual(L.rightPanelMin);
    expect(s.graph).toBeGreaterThanOrEqual(L.graphColumnMin);
  });

  it("shrink as the window narrows, never grow", () => {
    for (let width = 1400; width > 600; width--) {
      const [wider, narrower] = [defaultPaneSizes(width), defaultPaneSizes(width - 1)];
      for (const key of ["sidebarWidth", "rightPanelWidth", "refs", "graph"] as const) expect(narrower[key]).toBeLessThanOrEqual(wider[key]);
    }
  });

  it("tell sizes nobody chose from sizes a user set", () => {
    expect(areDefaultSizes(defaultPaneSizes(1400))).toBe(true);
    expect(areDefaultSizes(defaultPaneSizes(937))).toBe(true);
    expect(areDefaultSizes({ ...defaultPaneSizes(1400), sidebarWidth: 300 })).toBe(false);
    expect(areDefaultSizes({ ...defaultPaneSizes(900), refs: 180 })).toBe(false);
  });
});
