// The calendar's arithmetic: where a block sits, which column it takes beside the blocks it overlaps,
// which minute a pointer points at, and how full a day or week is.

export const HOUR_PX = 48;
export const DAY_MINUTES = 1_440;
export const GRID_MINUTES = 15;
export const INITIAL_SCROLL_PX = 332;
export const MIN_BLOCK_PX = 20;
/** The latest start a moved block may take, so that its shortest span still ends inside the day. */
export const LAST_START = DAY_MINUTES - GRID_MINUTES;

export type Span = { start: number; minutes: number };
export type Placed<T> = { item: T; column: number; columns: number };

/** A block's drawn length: a worklog shorter than the grid still gets one grid step. */
export const spanEnd = (s: Span): number => s.start + Math.max(GRID_MINUTES, s.minutes);

/**
 * Overlapping blocks share the day's width: sorted by start (longer first on ties), each cluster of
 * transitively overlapping blocks gets as many columns as it needs at its busiest, and every block
 * takes the lowest column that no still-running earlier block of its cluster holds.
 */
export function layoutColumns<T extends Span>(items: T[]): Placed<T>[] {
  const sorted = [...items].sort((a, b) => a.start - b.start || spanEnd(b) - spanEnd(a));
  const placed: Placed<T>[] = [];
  let cluster: Placed<T>[] = [];
  let clusterEnd = -1;
  const close = () => {
    const columns = cluster.reduce((n, p) => Math.max(n, p.column + 1), 0);
    for (const p of cluster) p.columns = columns;
    cluster = [];
  };
  for (const item of sorted) {
    if (cluster.length && item.start >= clusterEnd) close();
    const busy = new Set(cluster.filter((p) => spanEnd(p.item) > item.start).map((p) => p.column));
    let column = 0;
    while (busy.has(column)) column++;
    const entry = { item, column, columns: 1 };
    cluster.push(entry);
    placed.push(entry);
    clusterEnd = Math.max(clusterEnd, spanEnd(item));
  }
  close();
  return placed;
}

export function blockBox(s: Span): { top: number; height: number } {
  const minutes = spanEnd(s) - s.start;
  return { top: (s.start / 60) * HOUR_PX, height: Math.max(MIN_BLOCK_PX, (minutes / 60) * HOUR_PX - 2) };
}

/** The grid minute under a pointer `offset` pixels below a column's top. */
export function pointerMinute(offset: number): number {
  const minute = Math.round((offset / HOUR_PX) * 4) * GRID_MINUTES;
  return Math.min(DAY_MINUTES, Math.max(0, minute));
}

export const clampStart = (minute: number): number => Math.min(LAST_START, Math.max(0, minute));

/** A drag over free space: long enough it is the worklog's span, else a new worklog at the pressed minute. */
export function selectionDraft(pressed: number, released: number): { start: number; seconds: number } {
  const length = Math.abs(released - pressed);
  if (length < GRID_MINUTES) return { start: pressed, seconds: 0 };
  return { start: Math.min(pressed, released), seconds: length * 60 };
}

/** A resize keeps the end at least one grid step after the start. */
export const resizedMinutes = (start: number, end: number): number => Math.max(GRID_MINUTES, end - start);

export type FillStyle = "none" | "under" | "met" | "over";

export function fillBar(seconds: number, target: number): { width: number; style: FillStyle } {
  const width = target > 0 ? Math.min(100, (seconds / target) * 100) : seconds > 0 ? 100 : 0;
  const style: FillStyle = seconds <= 0 ? "none" : target <= 0 || seconds > target ? "over" : seconds === target ? "met" : "under";
  return { width, style };
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "HH:MM" of minutes after midnight. */
export const clock = (minutes: number): string => `${pad(Math.floor(minutes / 60))}:${pad(minutes % 60)}`;

export const minutesOfDay = (d: Date): number => d.getHours() * 60 + d.getMinutes();
