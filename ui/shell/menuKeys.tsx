// The keyboard of every menu, built once: the focus moves over the menu's entries with the arrow
// keys, Home and End (disabled entries skipped) or to the next entry starting with a typed letter;
// ArrowRight opens an entry's sub-menu and ArrowLeft closes it; Escape closes the menu and gives the
// focus back to where it was (the menu's button), as do Tab and a chosen entry.
import { useLayoutEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type ReactNode, type Ref, type RefObject } from "react";

const ENTRY = '[role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"]';

/**
 * The entry a key moves the focus to, from the entry at `current` (-1: none yet), or null when the
 * key does not move it. Arrows wrap around; a letter goes to the next entry whose label starts with it.
 */
export function nextMenuEntry(key: string, current: number, entries: readonly { enabled: boolean; label: string }[]): number | null {
  const count = entries.length;
  const first = (start: number, step: 1 | -1, fits: (i: number) => boolean = () => true): number | null => {
    for (let k = 0; k < count; k++) {
      const i = (((start + step * k) % count) + count) % count;
      if (entries[i].enabled && fits(i)) return i;
    }
    return null;
  };
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return first(current < 0 ? 0 : current + 1, 1);
    case "ArrowUp":
      return first(current < 0 ? count - 1 : current - 1, -1);
    case "Home":
      return first(0, 1);
    case "End":
      return first(count - 1, -1);
  }
  if ([...key].length !== 1 || key.trim() === "") return null;
  const letter = key.toLocaleLowerCase();
  return first(current + 1, 1, (i) => entries[i].label.trim().toLocaleLowerCase().startsWith(letter));
}

// Whether the user last pressed a key or the pointer: a menu opened from the keyboard starts on its
// first entry; one opened with the pointer takes the focus without marking an entry.
let lastInput: "keyboard" | "pointer" = "pointer";
if (typeof window !== "undefined") {
  window.addEventListener("keydown", () => (lastInput = "keyboard"), true);
  window.addEventListener("pointerdown", () => (lastInput = "pointer"), true);
  window.addEventListener("mousedown", () => (lastInput = "pointer"), true);
}

/** The entries of `menu` itself, not those of a sub-menu inside it. */
function entriesOf(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>(ENTRY)].filter((e) => e.closest('[role="menu"]') === menu);
}

/** What takes the focus for an entry: the entry, or the check box a labelled entry holds. */
function focusable(entry: HTMLElement): HTMLElement {
  if (entry instanceof HTMLButtonElement || entry.hasAttribute("tabindex")) return entry;
  return entry.querySelector<HTMLElement>("input, button") ?? entry;
}

function enabled(entry: HTMLElement): boolean {
  const target = focusable(entry) as HTMLButtonElement;
  return !(entry as HTMLButtonElement).disabled && !target.disabled && entry.getAttribute("aria-disabled") !== "true";
}

function focusFirst(menu: HTMLElement): boolean {
  const entry = entriesOf(menu).find(enabled);
  if (!entry) return false;
  focusable(entry).focus();
  return true;
}

type MenuKeyOptions = {
  /** Closes this menu (Escape, Tab, and ArrowLeft in a sub-menu). */
  onClose: () => void;
  /** False while the menu is not yet where it shows (an element hidden for measuring cannot take the focus). */
  ready?: boolean;
  /** A sub-menu opened by pointing stays out of the way: the focus stays in the menu it belongs to. */
  submenu?: boolean;
};

/**
 * Gives `menu` the menu keyboard. Mounted with the menu: it takes the focus once `ready`, and on
 * closing gives it back to the element that had it when the menu opened, unless the focus went on
 * elsewhere meanwhile (a dialog that an entry opened, a field the user clicked).
 */
export function useMenuKeyboard(menu: RefObject<HTMLElement | null>, { onClose, ready = true, submenu = false }: MenuKeyOptions) {
  const close = useRef(onClose);
  close.current = onClose;
  const taken = useRef(false);

  // Taken before the focus moves in (layout effects run in order), given back before the menu's
  // element leaves the page, so that a dialog an entry opened afterwards still takes the focus.
  useLayoutEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const own = menu.current;
    return () => {
      const now = document.activeElement;
      const lost = !now || now === document.body || (own?.contains(now) ?? false);
      if (lost && opener?.isConnected && opener !== document.body && !own?.contains(opener)) opener.focus({ preventScroll: true });
    };
    // The menu's element and where the focus was are those of the menu's opening.
  }, []);

  useLayoutEffect(() => {
    const el = menu.current;
    if (!ready || taken.current || !el) return;
    taken.current = true;
    if (lastInput === "keyboard" && focusFirst(el)) return;
    if (!submenu) el.focus({ preventScroll: true });
  });

  return (e: ReactKeyboardEvent<HTMLElement>) => {
    const el = menu.current;
    if (!el || (e.target as Element).closest?.('[role="menu"]') !== el) return;
    const entries = entriesOf(el);
    const at = entries.findIndex((entry) => entry.contains(e.target as Node));
    const done = () => {
      e.preventDefault();
      e.stopPropagation();
    };
    if (e.key === "Escape" || e.key === "Tab" || (submenu && e.key === "ArrowLeft")) {
      done();
      close.current();
      return;
    }
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const entry = entries[at];
    if (e.key === "ArrowRight" && entry?.getAttribute("aria-haspopup")) {
      done();
      const open = entry.getAttribute("aria-expanded") === "true" ? entry.parentElement?.querySelector<HTMLElement>('[role="menu"]') : null;
      if (open && open !== el) focusFirst(open);
      else entry.click();
      return;
    }
    // A check box entry is chosen with Enter too, as a button entry is.
    if (e.key === "Enter" && entry && e.target instanceof HTMLInputElement) {
      done();
      e.target.click();
      return;
    }
    const next = nextMenuEntry(
      e.key,
      at,
      entries.map((x) => ({ enabled: enabled(x), label: x.textContent ?? "" })),
    );
    if (next === null) {
      // Arrows stay in the menu even when nothing moves: the list behind it must not move instead.
      if (e.key.startsWith("Arrow") || e.key === "Home" || e.key === "End") done();
      return;
    }
    done();
    focusable(entries[next]).focus();
  };
}

/**
 * What a button that opens a menu carries: its pop-up state for assistive technology, and ArrowDown
 * to open the menu (Enter and Space open it as the button's own click).
 */
export function menuButton(open: boolean, show: (e: ReactKeyboardEvent<HTMLElement>) => void) {
  return {
    "aria-haspopup": "menu" as const,
    "aria-expanded": open,
    onKeyDown: (e: ReactKeyboardEvent<HTMLElement>) => {
      if (open || e.key !== "ArrowDown" || e.ctrlKey || e.altKey || e.metaKey) return;
      e.preventDefault();
      show(e);
    },
  };
}

/** A ref callback that fills the component's own ref and the one it was given. */
export function bothRefs<T>(own: RefObject<T | null>, given?: Ref<T>) {
  return (node: T | null) => {
    own.current = node;
    if (typeof given === "function") given(node);
    else if (given) (given as RefObject<T | null>).current = node;
  };
}

/** A menu drawn in place (under its button) with the menu keyboard. */
export function Menu(p: { className: string; onClose: () => void; children: ReactNode; testId?: string; onMouseLeave?: () => void }) {
  const own = useRef<HTMLDivElement | null>(null);
  const onKeyDown = useMenuKeyboard(own, { onClose: p.onClose });
  return (
    <div ref={own} className={p.className} role="menu" tabIndex={-1} data-testid={p.testId} onKeyDown={onKeyDown} onMouseLeave={p.onMouseLeave}>
      {p.children}
    </div>
  );
}

/**
 * Where a menu opened from `e.currentTarget` starts: at the pointer, or under the element when it
 * was opened from the keyboard (ArrowDown, or Enter or Space clicking the button), with no pointer position.
 */
export function menuPointOf(e: { detail: number; currentTarget: Element; clientX?: number; clientY?: number }): { x: number; y: number } {
  if (e.detail > 0 && e.clientX !== undefined && e.clientY !== undefined) return { x: e.clientX, y: e.clientY };
  const box = e.currentTarget.getBoundingClientRect();
  return { x: box.left, y: box.bottom };
}
