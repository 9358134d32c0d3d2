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
 * Reads the Latin part of each face: what the repository view's first rows draw with. A part is
 * otherwise read the first time text needs it, and the page then lays out and paints again the
 * whole window.
 */
export function readLatinFaces(): Promise<void> {
  const fonts = typeof document === "undefined" ? undefined : document.fonts;
  if (typeof fonts?.load !== "function") return Promise.resolve();
  return Promise.all(FACES.map((face) => fonts.load(face).catch(() => undefined))).then(() => undefined);
}

/**
 * Reads every part not read yet (the other scripts), once the page is idle: read together with the
 * Latin ones they were forty-odd faces between the click that opened a repository and its first
 * rows. A history with Greek or Cyrillic text in its first screen reads that part as it draws it,
 * and the rest is there before a later screen needs it.
 */
export function readOtherFacesWhenIdle(): () => void {
  const fonts = typeof document === "undefined" ? undefined : document.fonts;
  if (typeof fonts?.forEach !== "function") return () => undefined;
  return whenIdle(() =>
    fonts.forEach((face) => {
      if (face.status === "unloaded") void face.load().catch(() => undefined);
    }),
  );
}

/** Runs `run` when the page has nothing else to do (within two seconds at most); the answer cancels it. */
function whenIdle(run: () => void): () => void {
  const idle = globalThis as {
    requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number;
    cancelIdleCallback?: (id: number) => void;
  };
  if (typeof idle.requestIdleCallback === "function") {
    const id = idle.requestIdleCallback(run, { timeout: 2_000 });
    return () => idle.cancelIdleCallback?.(id);
  }
  const timer = setTimeout(run, 500);
  return () => clearTimeout(timer);
}
