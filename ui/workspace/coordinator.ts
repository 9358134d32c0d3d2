// The gate between watcher events and the interface's own git operations: while an operation runs,
// or shortly after, a watcher-driven refresh waits, and only the latest waiting one runs.

type Refresh = () => void;

let quietUntil = 0;
let holdCount = 0;
let runningCount = 0;
// The part of the window that our own changes may still be echoing in. A refresh started by the
// watcher changes nothing, so the window it leaves must not swallow the next change from outside.
let ownQuietUntil = 0;
let ownRunning = 0;
let pending: Refresh | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;

export function extendQuietWindow(ms = 2000, ownChanges = true): void {
  quietUntil = Math.max(quietUntil, Date.now() + ms);
  if (ownChanges) ownQuietUntil = Math.max(ownQuietUntil, Date.now() + ms);
}

/** Whether a change seen now may be the echo of something the interface did itself. */
export function mayBeOwnChange(): boolean {
  return holdCount > 0 || ownRunning > 0 || Date.now() < ownQuietUntil;
}

export function isQuiet(): boolean {
  return holdCount > 0 || Date.now() < quietUntil;
}

function schedule(): void {
  if (!pending || timer !== null || holdCount > 0 || runningCount > 0) return;
  timer = setTimeout(fire, Math.max(0, quietUntil - Date.now()));
}

function fire(): void {
  timer = null;
  // A new operation or hold may have widened the window meanwhile.
  if (isQuiet()) {
    schedule();
    return;
  }
  const refresh = pending;
  pending = null;
  refresh?.();
}

/** Keeps the refresh for later while something runs (or when forced); otherwise it is dropped. */
export function deferRefresh(refresh: Refresh, force = false): void {
  if (holdCount === 0 && runningCount === 0 && !force) return;
  pending = refresh;
  schedule();
}

export function cancelPendingRefresh(): void {
  pending = null;
  if (timer !== null) clearTimeout(timer);
  timer = null;
}

export async function runOperation<T>(
  fn: () => Promise<T>,
  options: { beforeMs?: number; afterMs?: number; ownChanges?: boolean } = {},
): Promise<T> {
  const own = options.ownChanges ?? true;
  extendQuietWindow(options.beforeMs ?? 3000, own);
  runningCount++;
  if (own) ownRunning++;
  try {
    return await fn();
  } finally {
    runningCount--;
    if (own) ownRunning--;
    extendQuietWindow(options.afterMs ?? 2000, own);
    schedule();
  }
}

/** Forbids watcher refreshes until the returned release is called (once). */
export function beginRefreshHold(): () => void {
  holdCount++;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holdCount--;
    extendQuietWindow(2000);
    schedule();
  };
}

/** Test hook: back to the state of a fresh page. */
export function resetCoordinatorForTests(): void {
  cancelPendingRefresh();
  quietUntil = 0;
  holdCount = 0;
  runningCount = 0;
  ownQuietUntil = 0;
  ownRunning = 0;
}
