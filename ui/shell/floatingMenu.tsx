// Context menus and their sub-menus float over the whole window: drawn on the page's top layer (out
// of every panel that clips or stacks its content, the terminal dock's included) and placed inside
// the window, flipped to the other side of the pointer or shifted where the pointer is near an edge.
import { useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type Ref } from "react";
import { createPortal } from "react-dom";
import { bothRefs, useMenuKeyboard } from "./menuKeys";

/** The least room kept between a menu and the window's edge. */
export const MENU_MARGIN = 8;
// Above the dialogs (400), the palette (450) and the panels; a menu is always the newest thing on screen.
const MENU_LAYER = 480;

export type Box = { width: number; height: number };
export type Placement = { left: number; top: number; maxHeight?: number };

/** One axis: after the point when it fits, else before it, else shifted to end at the far edge. */
function along(at: number, size: number, room: number): number {
  if (at + size <= room - MENU_MARGIN) return at;
  if (at - size >= MENU_MARGIN) return at - size;
  return Math.max(MENU_MARGIN, room - MENU_MARGIN - size);
}

/** Where a menu of `menu`'s size opens for a pointer at (x, y) in a window of `view`'s size. */
export function placeAtPointer(x: number, y: number, menu: Box, view: Box): Placement {
  const tall = menu.height > view.height - 2 * MENU_MARGIN;
  return {
    left: along(x, menu.width, view.width),
    top: tall ? MENU_MARGIN : along(y, menu.height, view.height),
    ...(tall ? { maxHeight: view.height - 2 * MENU_MARGIN } : {}),
  };
}

/**
 * Where a sub-menu opens beside the entry `anchor`: on its right, else on its left, else against the
 * window's right edge; level with the entry, moved up as far as it must to end inside the window.
 */
export function placeBeside(anchor: { left: number; right: number; top: number }, menu: Box, view: Box): Placement {
  let left = anchor.right;
  if (left + menu.width > view.width - MENU_MARGIN) {
    left = anchor.left - menu.width >= MENU_MARGIN ? anchor.left - menu.width : Math.max(MENU_MARGIN, view.width - MENU_MARGIN - menu.width);
  }
  const tall = menu.height > view.height - 2 * MENU_MARGIN;
  const top = tall ? MENU_MARGIN : Math.max(MENU_MARGIN, Math.min(anchor.top, view.height - MENU_MARGIN - menu.height));
  return { left, top, ...(tall ? { maxHeight: view.height - 2 * MENU_MARGIN } : {}) };
}

const windowBox = (): Box => ({ width: window.innerWidth, height: window.innerHeight });

function style(at: Placement | null): CSSProperties {
  // Measured first at the window's corner, where it has the whole width for its labels, then moved.
  if (!at) return { position: "fixed", left: 0, top: 0, zIndex: MENU_LAYER, visibility: "hidden" };
  return {
    position: "fixed",
    left: at.left,
    top: at.top,
    zIndex: MENU_LAYER,
    maxWidth: `calc(100vw - ${2 * MENU_MARGIN}px)`,
    ...(at.maxHeight !== undefined ? { maxHeight: at.maxHeight, overflowY: "auto" } : {}),
  };
}

type MenuProps = {
  className: string;
  children: ReactNode;
  menuRef?: Ref<HTMLDivElement>;
  /** Closes the menu: Escape, Tab (and ArrowLeft in a sub-menu) call it. */
  onClose: () => void;
  onMouseLeave?: () => void;
  testId?: string;
};

/** A context menu at the pointer (x, y in window coordinates). */
export function FloatingMenu({ x, y, className, children, menuRef, onClose, onMouseLeave, testId }: MenuProps & { x: number; y: number }) {
  const own = useRef<HTMLDivElement | null>(null);
  const [at, setAt] = useState<Placement | null>(null);
  const onKeyDown = useMenuKeyboard(own, { onClose, ready: at !== null });
  const measured = useRef<Box | null>(null);
  useLayoutEffect(() => {
    setAt(null);
  }, [x, y]);
  useLayoutEffect(() => {
    const el = own.current;
    if (!el) return;
    // Entries that come later (an answer the menu waited for) make it larger: it is placed again.
    if (at && measured.current && (el.offsetWidth > measured.current.width || el.offsetHeight > measured.current.height)) {
      setAt(null);
      return;
    }
    if (at) return;
    measured.current = { width: el.offsetWidth, height: el.offsetHeight };
    setAt(placeAtPointer(x, y, measured.current, windowBox()));
  });
  return createPortal(
    <div
      ref={bothRefs(own, menuRef)}
      className={className}
      role="menu"
      tabIndex={-1}
      style={style(at)}
      onKeyDown={onKeyDown}
      onMouseLeave={onMouseLeave}
      data-testid={testId}
    >
      {children}
    </div>,
    document.body,
  );
}

/** A sub-menu beside the menu entry `anchor` (an element of the menu it belongs to). */
export function FloatingSubmenu(p: { anchor: HTMLElement | null; className: string; children: ReactNode; onClose: () => void }) {
  const { anchor, className, children } = p;
  const own = useRef<HTMLDivElement | null>(null);
  const [at, setAt] = useState<Placement | null>(null);
  const onKeyDown = useMenuKeyboard(own, { onClose: p.onClose, ready: at !== null, submenu: true });
  useLayoutEffect(() => {
    const el = own.current;
    if (at || !el || !anchor) return;
    const box = anchor.getBoundingClientRect();
    setAt(placeBeside({ left: box.left, right: box.right, top: box.top - 5 }, { width: el.offsetWidth, height: el.offsetHeight }, windowBox()));
  });
  return (
    <div ref={own} className={className} role="menu" tabIndex={-1} style={style(at)} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}
