// Where the toast column stands: in the lower right corner unless that covers one of the view's main
// actions (the buttons marked `data-main-action`), then beside them, else above them.

export type Box = { left: number; top: number; right: number; bottom: number };
export type Offsets = { right: number; bottom: number };

export const TOAST_OFFSETS: Offsets = { right: 16, bottom: 40 };
const GAP = 12;

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

/** The offsets from the viewport's right and bottom edges of a column of `size` that covers no action. */
export function toastOffsets(viewport: { width: number; height: number }, size: { width: number; height: number }, actions: Box[]): Offsets {
  let at = { ...TOAST_OFFSETS };
  // Each step clears at least one more action, so this many steps always end.
  for (let step = 0; step <= actions.length * 2; step++) {
    const box: Box = {
      left: viewport.width - at.right - size.width,
      right: viewport.width - at.right,
      top: viewport.height - at.bottom - size.height,
      bottom: viewport.height - at.bottom,
    };
    const hit = actions.filter((a) => overlaps(box, a));
    if (hit.length === 0) return at;
    const besideRight = viewport.width - Math.min(...hit.map((a) => a.left)) + GAP;
    if (viewport.width - besideRight - size.width >= 0) at = { ...at, right: besideRight };
    else at = { right: TOAST_OFFSETS.right, bottom: viewport.height - Math.min(...hit.map((a) => a.top)) + GAP };
  }
  return at;
}
