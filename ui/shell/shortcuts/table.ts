// The one fixed shortcut table and how a key press is matched against it.
export type ShortcutAction =
  | "commit"
  | "stageAll"
  | "fetch"
  | "pull"
  | "push"
  | "refreshAll"
  | "commandPalette"
  | "toggleSidebar"
  | "openSettings"
  | "openRepo"
  | "toggleTerminal"
  | "undo"
  | "redo";

export type ShortcutEntry = { action: ShortcutAction; keys: string[]; global: boolean };
export type ShortcutGroup = { id: "repo" | "navigation" | "history"; shortcuts: ShortcutEntry[] };

export const SHORTCUT_GROUPS: ShortcutGroup[] = [
  {
    id: "repo",
    shortcuts: [
      { action: "commit", keys: ["Mod", "Enter"], global: false },
      { action: "stageAll", keys: ["Mod", "Shift", "A"], global: true },
      { action: "fetch", keys: ["Mod", "Shift", "F"], global: true },
      { action: "pull", keys: ["Mod", "Shift", "L"], global: true },
      { action: "push", keys: ["Mod", "Shift", "U"], global: true },
      { action: "refreshAll", keys: ["F5"], global: true },
    ],
  },
  {
    id: "navigation",
    shortcuts: [
      { action: "commandPalette", keys: ["Mod", "Shift", "P"], global: true },
      { action: "toggleSidebar", keys: ["Mod", "B"], global: true },
      { action: "openSettings", keys: ["Mod", ","], global: true },
      { action: "openRepo", keys: ["Mod", "O"], global: true },
      { action: "toggleTerminal", keys: ["Ctrl", "`"], global: true },
    ],
  },
  {
    id: "history",
    shortcuts: [
      { action: "undo", keys: ["Mod", "Z"], global: true },
      { action: "redo", keys: ["Mod", "Shift", "Z"], global: true },
    ],
  },
];

export const GLOBAL_SHORTCUTS: ShortcutEntry[] = SHORTCUT_GROUPS.flatMap((g) => g.shortcuts).filter((s) => s.global);

/** Actions that change the open repository; they wait while the settings page or home view is shown. */
export const REPOSITORY_ACTIONS = new Set<ShortcutAction>(["refreshAll", "fetch", "pull", "push", "stageAll", "undo", "redo"]);

const MODIFIERS = new Set(["Mod", "Ctrl", "Shift", "Alt"]);

export type KeyLike = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

export function matchesShortcut(event: KeyLike, entry: Pick<ShortcutEntry, "keys">): boolean {
  const main = entry.keys.find((k) => !MODIFIERS.has(k));
  if (main === undefined) return false;
  if (entry.keys.includes("Ctrl")) {
    if (!event.ctrlKey || event.metaKey) return false;
  } else if (entry.keys.includes("Mod")) {
    if (!event.ctrlKey && !event.metaKey) return false;
  } else if (event.ctrlKey || event.metaKey) {
    return false;
  }
  if (event.shiftKey !== entry.keys.includes("Shift")) return false;
  if (event.altKey !== entry.keys.includes("Alt")) return false;
  return event.key.toLowerCase() === main.toLowerCase();
}

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || el.isContentEditable || el.getAttribute?.("contenteditable") === "true";
}

/** The display names of an entry's keys, "Mod" written the way both platforms read it. */
export const displayKeys = (keys: string[]): string[] => keys.map((k) => (k === "Mod" ? "Ctrl/Cmd" : k));

/**
 * The shortcuts that reach the window while the terminal has the keys: the palette and the dock's own
 * toggle, as from any text field. Every other key is the shell's: it cannot tell Ctrl+Shift with a
 * letter from Ctrl with it, and a Shift slipped onto Ctrl+Z must not redo a reset behind the user.
 */
const FROM_TERMINAL = new Set<ShortcutAction>(["commandPalette", "toggleTerminal"]);

export function reachesWindowFromTerminal(entry: Pick<ShortcutEntry, "action">): boolean {
  return FROM_TERMINAL.has(entry.action);
}

/** A key press the terminal leaves to the window. */
export function isWindowKeyInTerminal(event: KeyLike): boolean {
  return GLOBAL_SHORTCUTS.some((entry) => reachesWindowFromTerminal(entry) && matchesShortcut(event, entry));
}

/** Whether a key press was typed into the terminal. */
export function isTerminalTarget(target: EventTarget | null): boolean {
  return !!(target as Element | null)?.closest?.(".xterm");
}
