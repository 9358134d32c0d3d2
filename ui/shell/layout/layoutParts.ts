// The repository layout built behind the home view a part at a time, a frame for each.
import { createContext, useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { holdPiecesForNextFrame } from "../../host/core";
import { afterNextFrame } from "../../host/frames";

/**
 * The parts in the order they are built ("bars": the toolbar and the status bar), then its showing. The first time each is drawn costs tens
 * of milliseconds (its code run for the first time, its styles laid out), and showing the whole
 * window repaints it: all in one frame, they held the window for a quarter of a second and more.
 */
export const LAYOUT_PARTS = ["center", "sidebar", "staging", "commitPanel", "bars", "shown"] as const;
export type LayoutPart = (typeof LAYOUT_PARTS)[number];
export const ALL_PARTS = LAYOUT_PARTS.length;

/** True for the home view while a repository is to show in its place, or opens behind it: it is on its way out. */
export const HomeGivingWay = createContext(false);

/**
 * True within the repository layout while it is built behind the home view. Unseen, a drawing
 * there waits to be painted until the layout shows: the frame that lays out an opening
 * repository's first rows behind the home view is already the longest of the open.
 */
export const LayoutBehind = createContext(false);

/**
 * The attributes of an element built ahead of the layout it comes with: while `behind`, styled by
 * its `-behind` class out of sight and out of the frame's flow, and out of reach.
 */
export const builtBehind = (className: string, behind: boolean) => ({
  className: behind ? `${className} ${className}-behind` : className,
  "aria-hidden": behind || undefined,
  inert: behind || undefined,
});

export const hasPart = (parts: number, part: LayoutPart): boolean => LAYOUT_PARTS.indexOf(part) < parts;

/**
 * How many of the layout's parts are built. A repository that opens (`opening`: no history shown
 * yet) gets its layout a part a frame, behind the home view, and shows it once whole and the home
 * view is asked to give way, in a frame of its own: rows that came meanwhile are drawn behind it,
 * and the frame that shows the whole window has nothing else to do.
 * A repository shown with its history (a tab shown again) gets it whole at once. Nothing is built
 * while the home view shows and no repository opens.
 */
export function useLayoutParts(home: boolean, opening: boolean): number {
  const wanted = !home || opening;
  const [build, setBuild] = useState({ parts: wanted && !opening ? ALL_PARTS : 0, building: false });
  let now = build;
  if (!wanted) now = { parts: 0, building: false };
  else if (build.parts === 0 && !build.building) now = opening ? { parts: 0, building: true } : { parts: ALL_PARTS, building: false };
  if (now.parts !== build.parts || now.building !== build.building) setBuild(now);

  const { parts, building } = now;
  // The last part, the showing, waits for the home view to give way.
  const next = home && parts === ALL_PARTS - 1 ? null : parts + 1;
  useEffect(() => {
    if (!building || next === null) return;
    // Drawn in the task that follows the frame, ahead of whatever else waits for the page: a long
    // answer read a slice a task held the showing back for frames.
    return afterNextFrame(() => {
      // The showing's frame paints the whole window: the history's first rows, should they come
      // meanwhile, are drawn in the frame after it.
      if (next === ALL_PARTS) holdPiecesForNextFrame();
      flushSync(() => setBuild((b) => ({ parts: Math.min(ALL_PARTS, b.parts + 1), building: b.parts + 1 < ALL_PARTS })));
    });
  }, [building, next]);
  return parts;
}
