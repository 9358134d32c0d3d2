import { t } from "../i18n";
import { persistGet, persistSet, safeLocalStorage } from "./persist";

export const UI_THEMES = ["dark", "light", "dracula", "nord", "solarized", "monokai"] as const;
export type UiTheme = (typeof UI_THEMES)[number];
export const THEME_KEY = "dovrelan-ui-theme";

/** Display names; `dark` and `light` are translated by the caller through these keys. */
export const THEME_NAMES: Record<UiTheme, { key?: string; name: string }> = {
  dark: { key: "utils.theme.dark", name: "Dark" },
  light: { key: "utils.theme.light", name: "Light" },
  dracula: { name: "Dracula" },
  nord: { name: "Nord" },
  solarized: { name: "Solarized" },
  monokai: { name: "Monokai" },
};

/** The name shown for a theme in menus, in the current language. */
export function themeLabel(theme: UiTheme): string {
  const entry = THEME_NAMES[theme];
  return entry.key ? t(entry.key, entry.name) : entry.name;
}

export function isUiTheme(value: unknown): value is UiTheme {
  return typeof value === "string" && (UI_THEMES as readonly string[]).includes(value);
}

/** The theme to paint before anything async has run: local storage, else `dark`. */
export function currentTheme(): UiTheme {
  const stored = safeLocalStorage.getItem(THEME_KEY);
  return isUiTheme(stored) ? stored : "dark";
}

export async function loadTheme(): Promise<UiTheme> {
  try {
    const stored = await persistGet(THEME_KEY);
    if (isUiTheme(stored)) {
      safeLocalStorage.setItem(THEME_KEY, stored);
      return stored;
    }
  } catch {
    // An unreadable file falls back to the local copy.
  }
  return currentTheme();
}

export async function saveTheme(theme: UiTheme): Promise<void> {
  safeLocalStorage.setItem(THEME_KEY, theme);
  try {
    await persistSet(THEME_KEY, theme);
  } catch {
    // The local copy still carries the choice to the next start.
  }
}

export function applyTheme(theme: UiTheme): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", theme);
  root.style.colorScheme = theme === "light" ? "light" : "dark";
  let meta = document.querySelector<HTMLMetaElement>('meta[name="theme-color"]');
  if (!meta) {
    meta = document.createElement("meta");
    meta.name = "theme-color";
    document.head.appendChild(meta);
  }
  meta.content = theme === "light" ? "#ffffff" : "#0A0F1C";
}

export function oppositeTheme(theme: UiTheme): UiTheme {
  return theme === "dark" ? "light" : "dark";
}

export function toggleLabelKey(theme: UiTheme): string {
  return theme === "dark" ? "utils.theme.switchToLight" : "utils.theme.switchToDark";
}

/** The code theme that suits an interface theme, when the current one does not. */
export function pairCodeTheme(uiTheme: string, codeTheme: string): string | null {
  if (uiTheme === "light" && codeTheme === "github-dark") return "github-light";
  if (uiTheme !== "light" && codeTheme === "github-light") return "github-dark";
  return null;
}

export type CodeThemeColors = {
  keyword: string;
  string: string;
  comment: string;
  number: string;
  operator: string;
  type: string;
  function: string;
  plain: string;
};
export type CodeTheme = { id: string; name: string; colors: CodeThemeColors };

const code = (id: string, name: string, c: string[]): CodeTheme => ({
  id,
  name,
  colors: {
    keyword: c[0],
    string: c[1],
    comment: c[2],
    number: c[3],
    operator: c[4],
    type: c[5],
    function: c[6],
    plain: c[7],
  },
});

export const CODE_THEMES: CodeTheme[] = [
  code("monokai-dimmed", "Monokai Dimmed", ["#c792ea", "#c3e88d", "#676e95", "#f78c6c", "#89ddff", "#ffcb6b", "#82aaff", "#b2ccd6"]),
  code("monokai", "Monokai", ["#f92672", "#e6db74", "#75715e", "#ae81ff", "#f8f8f2", "#66d9ef", "#a6e22e", "#f8f8f2"]),
  code("one-dark", "One Dark", ["#c678dd", "#98c379", "#5c6370", "#d19a66", "#abb2bf", "#e5c07b", "#61afef", "#abb2bf"]),
  code("dracula", "Dracula", ["#ff79c6", "#f1fa8c", "#6272a4", "#bd93f9", "#f8f8f2", "#8be9fd", "#50fa7b", "#f8f8f2"]),
  code("github-dark", "GitHub Dark", ["#ff7b72", "#a5d6ff", "#8b949e", "#79c0ff", "#c9d1d9", "#ffa657", "#d2a8ff", "#c9d1d9"]),
  code("solarized-dark", "Solarized Dark", ["#859900", "#2aa198", "#586e75", "#d33682", "#93a1a1", "#b58900", "#268bd2", "#839496"]),
  code("nord", "Nord", ["#81a1c1", "#a3be8c", "#616e88", "#b48ead", "#81a1c1", "#ebcb8b", "#88c0d0", "#d8dee9"]),
  code("tokyo-night", "Tokyo Night", ["#bb9af7", "#9ece6a", "#565f89", "#ff9e64", "#89ddff", "#2ac3de", "#7aa2f7", "#a9b1d6"]),
  code("catppuccin", "Catppuccin Mocha", ["#cba6f7", "#a6e3a1", "#6c7086", "#fab387", "#89dceb", "#f9e2af", "#89b4fa", "#cdd6f4"]),
  code("vitesse", "Vitesse Dark", ["#4d9375", "#c98a7d", "#758575", "#4c9a91", "#cb7676", "#5da994", "#80a665", "#dbd7ca"]),
  code("github-light", "GitHub Light", ["#cf222e", "#0a3069", "#6e7781", "#0550ae", "#24292f", "#953800", "#8250df", "#1f2328"]),
];

function codeTheme(id: string): CodeTheme {
  return CODE_THEMES.find((c) => c.id === id) ?? CODE_THEMES[0];
}

/** Perceived brightness of a hex colour, or null when the text is not one. */
export function brightness(color: string): number | null {
  let hex = color.startsWith("#") ? color.slice(1) : color;
  if (!/^([0-9a-f]{3}|[0-9a-f]{6})$/i.test(hex)) return null;
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join("");
  const r = parseInt(hex.slice(0, 2), 16);
  const g = parseInt(hex.slice(2, 4), 16);
  const b = parseInt(hex.slice(4, 6), 16);
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

/** The colours actually shown for a requested code theme under the page's interface theme. */
export function resolveCodeTheme(id: string, uiTheme: string): CodeTheme {
  let record = codeTheme(pairCodeTheme(uiTheme, id) ?? id);
  if (uiTheme !== "light") {
    // A theme made for light backgrounds would be unreadable on a dark page.
    const b = brightness(record.colors.plain);
    if (b !== null && b < 140) record = codeTheme("github-dark");
  }
  return record;
}

export function applyCodeTheme(id: string): void {
  const root = document.documentElement;
  const record = resolveCodeTheme(id, root.getAttribute("data-theme") ?? "dark");
  for (const [name, value] of Object.entries(record.colors)) root.style.setProperty(`--syntax-${name}`, value);
}
