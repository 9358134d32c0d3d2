// The interface's typefaces, bundled with it, and read ahead of the views that need them.
import "@fontsource/inter/300.css";
import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "@fontsource/jetbrains-mono/600.css";

/** Every face imported above, as the page's font list names it. */
export const FACES = [
  '300 1em "Inter"',
  '400 1em "Inter"',
  '500 1em "Inter"',
  '600 1em "Inter"',
  '700 1em "Inter"',
  '400 1em "JetBrains Mono"',
  '500 1em "JetBrains Mono"',
  '600 1em "JetBrains Mono"',
];

/**
 * Reads each face ahead: its Latin part first, then the parts for other scripts. A part is
 * otherwise read the first time text needs it, and the page then lays out and paints again the
 * whole window: the repository view draws faces the home view never used, and a history with a
 * Greek, Cyrillic or Vietnamese name in its first screen read that part while the rest of the
 * history was still being drawn, which repainted the window in the middle of its opening.
 */
export function readFacesAhead(): void {
  const fonts = typeof document === "undefined" ? undefined : document.fonts;
  if (typeof fonts?.load !== "function") return;
  const latin = FACES.map((face) => fonts.load(face).catch(() => undefined));
  void Promise.all(latin).then(() =>
    fonts.forEach((face) => {
      if (face.status === "unloaded") void face.load().catch(() => undefined);
    }),
  );
}
