// The response cache "jira-cache.json": the last answer of every overview list, so that a view shows
// something at once and replaces it when the fresh answer arrives. Outside the desktop host only the
// in-memory map exists.
import { Store } from "../host/store";
import { isInsideHost } from "../shell/persist";

export const CACHE_FILE = "jira-cache.json";
export const CACHE_SAVE_DELAY_MS = 1_500;

const memory = new Map<string, unknown>();
let file: Promise<Store> | null = null;
let saveTimer: ReturnType<typeof setTimeout> | undefined;

function cacheFile(): Promise<Store> | null {
  if (!isInsideHost()) return null;
  if (!file) {
    file = Store.load(CACHE_FILE);
    file.catch(() => (file = null));
  }
  return file;
}

function scheduleSave(): void {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    // The cache is only a shortcut: a failed save costs a slower first paint next time.
    void cacheFile()?.then((f) => f.save()).catch(() => undefined);
  }, CACHE_SAVE_DELAY_MS);
}

export async function cacheRead<T = unknown>(key: string): Promise<T | null> {
  if (memory.has(key)) return memory.get(key) as T;
  try {
    const f = cacheFile();
    const value = f ? await (await f).get<T>(key) : undefined;
    if (value === undefined || value === null) return null;
    memory.set(key, value);
    return value;
  } catch {
    return null;
  }
}

export function cacheWrite(key: string, value: unknown): void {
  memory.set(key, value);
  const f = cacheFile();
  if (!f) return;
  void f.then((s) => s.set(key, value)).catch(() => undefined);
  scheduleSave();
}

export async function cacheClear(): Promise<void> {
  memory.clear();
  try {
    const f = cacheFile();
    if (!f) return;
    const s = await f;
    await s.clear();
    await s.save();
  } catch {
    // Cleared in memory; the file is cleared again the next time.
  }
}

/**
 * Shows the cached value (when it comes before the fresh one), then loads, shows and caches the fresh
 * value. A failing load passes its error on and leaves the cache as it was.
 */
export async function cachedThenFresh<T>(
  key: string,
  load: () => Promise<T>,
  apply: (value: T, fresh: boolean) => void,
  options: { skipCached?: boolean } = {},
): Promise<T> {
  let freshArrived = false;
  if (!options.skipCached) {
    void cacheRead<T>(key).then((cached) => {
      if (cached !== null && !freshArrived) apply(cached, false);
    });
  }
  const fresh = await load();
  freshArrived = true;
  apply(fresh, true);
  cacheWrite(key, fresh);
  return fresh;
}

/** Test hook: forget the memory map and the file handle. */
export function resetJiraCacheForTests(): void {
  memory.clear();
  file = null;
  clearTimeout(saveTimer);
}
