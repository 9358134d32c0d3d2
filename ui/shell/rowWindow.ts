// Lists of fixed-height rows that are drawn only where the user can see them: the rows in view of
// their scroll container, and a margin above and below, are elements; the rest is empty height.
import { useLayoutEffect, useState, type RefObject } from "react";

/** The height a scroll container counts as before it has been measured. */
export const DEFAULT_VIEWPORT = 600;

export type RowWindow = { first: number; last: number; offset: number; visible: number };

/**
 * The rows to draw for n rows of height h in a container of height v scrolled to s, with `overscan`
 * rows beyond each edge; null when nothing is to be drawn. A negative s is a list that begins below
 * the container's top.
 */
export function rowWindow(n: number, h: number, v: number, s: number, overscan: number): RowWindow | null {
  if (n <= 0 || h <= 0) return null;
  const top = Math.floor(s / h);
  const visible = Math.ceil(v / h);
  const first = Math.max(0, top - overscan);
  const last = Math.min(n - 1, top + visible + overscan);
  if (last < first) return null;
  return { first, last, offset: first * h, visible };
}

export function sameWindow(a: RowWindow | null, b: RowWindow | null): boolean {
  if (a === null || b === null) return a === b;
  return a.first === b.first && a.last === b.last && a.offset === b.offset && a.visible === b.visible;
}

/** The indices to draw: the window's, and `pinned` (a focused row must stay an element) when outside it. */
export function drawnRows(win: RowWindow | null, count: number, pinned: number | null = null): number[] {
  const out: number[] = [];
  const last = win ? Math.min(win.last, count - 1) : -1;
  if (pinned !== null && pinned >= 0 && pinned < count && (!win || pinned < win.first)) out.push(pinned);
  if (win) for (let i = win.first; i <= last; i++) out.push(i);
  if (pinned !== null && pinned < count && win && pinned > last) out.push(pinned);
  return out;
}

/**
 * The window of a list of `count` rows of `rowHeight` pixels inside `scroller` (the list itself, or
 * a scroll container that holds it among other things: `list` then marks where the rows begin). It
 * follows the container's scrolling and size, and the list's place in it. Until the container is
 * known the window is the first screenful.
 */
export function useRowWindow(p: {
  count: number;
  rowHeight: number;
  overscan: number;
  scroller: RefObject<HTMLElement | null> | HTMLElement | null;
  list?: RefObject<HTMLElement | null>;
}): RowWindow | null {
  const { count, rowHeight, overscan, scroller, list } = p;
  const [win, setWin] = useState<RowWindow | null>(() => rowWindow(count, rowHeight, DEFAULT_VIEWPORT, 0, overscan));

  // After every render: what sits above the list (a banner, another section) may have moved it.
  useLayoutEffect(() => {
    const box = scroller && "current" in scroller ? scroller.current : scroller;
    if (!box) return;
    const recompute = () => {
      const rows = list?.current;
      const top = rows && rows !== box ? rows.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop : 0;
      const next = rowWindow(count, rowHeight, box.clientHeight || DEFAULT_VIEWPORT, box.scrollTop - top, overscan);
      setWin((prev) => (sameWindow(prev, next) ? prev : next));
    };
    recompute();
    box.addEventListener("scroll", recompute, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(recompute);
    observer?.observe(box);
    return () => {
      box.removeEventListener("scroll", recompute);
      observer?.disconnect();
    };
  });
  return win;
}
