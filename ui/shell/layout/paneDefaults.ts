// The first sizes of the side panels and of the graph's leading columns, fitted to the window: on a
// small window the standard sizes leave the commit graph's message column off to the right.
import { useEffect } from "react";
import { LAYOUT_LIMITS as L } from "../stores/limits";
import { useUiStore } from "../stores/ui";

export type PaneSizes = { sidebarWidth: number; rightPanelWidth: number; refs: number; graph: number };

/** The standard sizes, and the smallest the fitting goes to. */
const WIDE: PaneSizes = { sidebarWidth: 280, rightPanelWidth: 320, refs: 180, graph: 140 };
const NARROW: PaneSizes = { sidebarWidth: 200, rightPanelWidth: 260, refs: 120, graph: 100 };
/** How much of the message column the first sizes keep in view. */
const MESSAGE_IN_VIEW = 240;
/** The window widths whose sizes are looked for when telling whether sizes are the fitted ones. */
const FITTED_WIDTHS: readonly [number, number] = [600, 1400];

/** Takes up to `short` pixels off the pair, each in proportion to what it may give. */
function shrink(short: number, [a, b]: [number, number], [minA, minB]: [number, number]): [number, number] {
  const room = a - minA + (b - minB);
  if (short <= 0 || room <= 0) return [a, b];
  const share = Math.min(1, short / room);
  return [Math.round(a - (a - minA) * share), Math.round(b - (b - minB) * share)];
}

/**
 * The first sizes for a window `width` pixels wide: the standard ones while they leave the message
 * column in view; otherwise the refs and graph columns narrower first, then the side panels, each
 * no narrower than its narrow size.
 */
export function defaultPaneSizes(width: number): PaneSizes {
  const centre = (side: number, right: number) => width - side - right - L.horizontalSeams;
  const need = (refs: number, graph: number) => refs + graph + MESSAGE_IN_VIEW;
  const [refs, graph] = shrink(need(WIDE.refs, WIDE.graph) - centre(WIDE.sidebarWidth, WIDE.rightPanelWidth), [WIDE.refs, WIDE.graph], [NARROW.refs, NARROW.graph]);
  const [sidebarWidth, rightPanelWidth] = shrink(
    need(refs, graph) - centre(WIDE.sidebarWidth, WIDE.rightPanelWidth),
    [WIDE.sidebarWidth, WIDE.rightPanelWidth],
    [NARROW.sidebarWidth, NARROW.rightPanelWidth],
  );
  return { sidebarWidth, rightPanelWidth, refs, graph };
}

const sizesOf = (s: ReturnType<typeof useUiStore.getState>): PaneSizes => ({
  sidebarWidth: s.sidebarWidth,
  rightPanelWidth: s.rightPanelWidth,
  refs: s.columnWidths.refs,
  graph: s.graphColumnWidth,
});

const same = (a: PaneSizes, b: PaneSizes) =>
  a.sidebarWidth === b.sidebarWidth && a.rightPanelWidth === b.rightPanelWidth && a.refs === b.refs && a.graph === b.graph;

/** Whether `sizes` are the first sizes of some window width: nobody has chosen them. */
export function areDefaultSizes(sizes: PaneSizes): boolean {
  if (same(sizes, WIDE)) return true;
  for (let w = FITTED_WIDTHS[0]; w <= FITTED_WIDTHS[1]; w++) if (same(sizes, defaultPaneSizes(w))) return true;
  return false;
}

/**
 * Keeps sizes nobody chose fitted to the window as it is resized, and as a tab brings its own;
 * a size the user set stays as set.
 */
export function useDefaultSizesFollowWindow(): void {
  useEffect(() => {
    const fit = () => {
      const ui = useUiStore.getState();
      const current = sizesOf(ui);
      if (!areDefaultSizes(current)) return;
      const next = defaultPaneSizes(window.innerWidth);
      if (same(current, next)) return;
      useUiStore.setState({
        sidebarWidth: next.sidebarWidth,
        rightPanelWidth: next.rightPanelWidth,
        columnWidths: { ...ui.columnWidths, refs: next.refs },
        graphColumnWidth: next.graph,
      });
    };
    fit();
    window.addEventListener("resize", fit);
    const stop = useUiStore.subscribe((s, before) => {
      if (s.sidebarWidth !== before.sidebarWidth || s.rightPanelWidth !== before.rightPanelWidth || s.columnWidths !== before.columnWidths || s.graphColumnWidth !== before.graphColumnWidth) fit();
    });
    return () => {
      window.removeEventListener("resize", fit);
      stop();
    };
  }, []);
}
