// The dialogs on screen, in the order they opened. Escape belongs to the topmost one wherever the
// focus is, so that a dialog opened from the palette or a menu (which leaves the focus on the page
// behind it) closes like any other, and a question over a dialog closes alone.
import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";

type Entry = { box: RefObject<HTMLElement | null>; close: () => void };

const open: Entry[] = [];

/** The topmost dialog's close, or null when no dialog is open. Exported for tests. */
export function topmostDialogClose(): (() => void) | null {
  return open.at(-1)?.close ?? null;
}

function onKey(event: KeyboardEvent): void {
  if (event.key !== "Escape" || event.defaultPrevented) return;
  const top = open.at(-1);
  if (!top) return;
  // With the focus inside, the dialog's own key handler runs after its fields and menus had their
  // turn (a list that closes on Escape keeps the dialog open); here only the keys from elsewhere.
  if (top.box.current?.contains(event.target as Node)) return;
  event.preventDefault();
  event.stopPropagation();
  top.close();
}

/** Gives a dialog that just opened the focus, unless something inside it (a field with autofocus) has it. */
export function focusOnOpen(element: HTMLElement | null): void {
  if (!element || element.contains(document.activeElement)) return;
  if (!element.hasAttribute("tabindex")) element.tabIndex = -1;
  element.focus({ preventScroll: true });
}

/**
 * Registers a drawn dialog: Escape from outside it runs `close` while it is the topmost, and it takes
 * the focus when it opens. The answer is the key handler for the dialog's own element, for Escape
 * from inside it.
 */
export function useDialogFrame(box: RefObject<HTMLElement | null>, close: () => void): (event: ReactKeyboardEvent) => void {
  const entry = useRef<Entry>({ box, close });
  entry.current.close = close;
  useEffect(() => {
    const me: Entry = { box, close: () => entry.current.close() };
    if (open.length === 0) window.addEventListener("keydown", onKey, true);
    open.push(me);
    focusOnOpen(box.current);
    return () => {
      const at = open.indexOf(me);
      if (at >= 0) open.splice(at, 1);
      if (open.length === 0) window.removeEventListener("keydown", onKey, true);
    };
  }, [box]);
  return (event) => {
    if (event.key !== "Escape" || event.defaultPrevented) return;
    event.preventDefault();
    event.stopPropagation();
    entry.current.close();
  };
}
