// Layout limits, in pixels unless noted.
export const LAYOUT_LIMITS = {
  sidebarMin: 160,
  sidebarMax: 5000,
  rightPanelMin: 240,
  rightPanelMax: 5000,
  mainPanelMin: 0,
  horizontalSeams: 2,
  sidebarSectionMin: 80,
  sidebarSectionMax: 2000,
  graphColumnMin: 80,
  graphColumnMax: 320,
  commitPanelMin: 150,
  commitPanelMax: 520,
  detailPanelMin: 120,
  detailPanelMax: 600,
  terminalMin: 100,
  terminalMax: 500,
  terminalCollapseThreshold: 72,
  stagingUnstagedRatioMin: 0.15,
  stagingUnstagedRatioMax: 0.85,
} as const;

export const FONT_SIZE_STEPS = [
  ["2xs", -3],
  ["xs", -2],
  ["sm", -1],
  ["base", 0],
  ["md", 1],
  ["lg", 3],
  ["xl", 7],
  ["2xl", 11],
] as const;

export const clamp = (value: number, min: number, max: number): number => Math.min(max, Math.max(min, value));

/** A whole number within the bounds; anything that is not a finite number gives the fallback. */
export function clampWhole(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return clamp(Math.floor(value), min, max);
}

export function clampFontSize(value: unknown): number {
  return clampWhole(value, 11, 18, 14);
}

/** Writes the font-size scale for a base size into the page's style variables. */
export function applyFontSize(base: number): void {
  const style = document.documentElement.style;
  for (const [step, offset] of FONT_SIZE_STEPS) {
    const px = step === "2xs" ? Math.max(10, base + offset) : base + offset;
    style.setProperty(`--font-size-${step}`, `${px}px`);
  }
}

export function applyTabSize(size: number): void {
  document.documentElement.style.setProperty("--code-tab-size", String(size));
}

export function windowWidth(): number {
  return typeof window !== "undefined" && window.innerWidth ? window.innerWidth : 1920;
}
