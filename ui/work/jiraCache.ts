// The response cache "jira-cache.json": the last answer of every overview list, so that a view shows
// something at once and replaces it when the fresh answer arrives. Outside the desktop host only the
// in-memory map exists.
import { Store } from "../host/store";
import { isInsideHost } from "../shell/persist";

export const CACHE_FILE = "jira-cache.json";
export const CACHE_SAVE_DELAY_MS = 1_500;

const memory = new Map<string, unknown>();
// The file's value of a key, read once in this run and shared by the key's reads and writes; a
// failed read is forgotten, so the next one asks again.
const fileReads = new Map<string, Promise<unknown>>();
// What the file holds for a key (as `fileText` writes it), as read or last set in this run.
const held = new Map<string, string>();
// Moves on when the cache is cleared: a read that began before tells nothing of the file after.
let generation = 0;
// Writes go to the file one after another, each after the read of its key.
let writes: Promise<void> = Promise.resolve();
let file: Promise<Store> | null = null;

function cacheFile(): Promise<Store> | null {
  if (!isInsideHost()) return null;
  if (!file) {
    // The host writes the file once writes have paused this long, so the page sends no save of its
    // own (a round trip that would wake the page and the host for nothing). A cache lost in a crash
    // of the machine costs a slower first paint: its writes need not wait for the disk.
    file = Store.load(CACHE_FILE, { saveDelayMs: CACHE_SAVE_DELAY_MS, durable: false });
    file.catch(() => (file = null));
  }
  return file;
}

/**
 * A value's JSON text as the file would hold it: fields that are undefined dropped and object keys
 * sorted, since the host gives objects back with their keys sorted.
 */
function fileText(value: unknown): string {
  return (
    JSON.stringify(value, (_key, v: unknown) =>
      v && typeof v === "object" && !Array.isArray(v)
        ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)))
        : v,
    ) ?? "null"
  );
}

function readFile(key: string): Promise<unknown> {
  let read = fileReads.get(key);
  if (!read) {
    const f = cacheFile();
    if (!f) return Promise.resolve(null);
    const gen = generation;
    read = f
      .then((s) => s.get(key))
      .then((value) => {
        if (gen === generation) held.set(key, fileText(value ?? null));
        return value ?? null;
      });
    read.catch(() => fileReads.delete(key));
    fileReads.set(key, read);
  }
  return read;
}

export async function cacheRead<T = unknown>(key: string): Promise<T | null> {
  if (memory.has(key)) return memory.get(key) as T;
  const gen = generation;
  let value: unknown;
  try {
    value = await readFile(key);
  } catch {
    value = null;
  }
  // A write made while the file was read is newer than what the file held.
  if (memory.has(key)) return memory.get(key) as T;
  if (value === null || gen !== generation) return null;
  memory.set(key, value);
  return value as T;
}

/**
 * Keeps the value in the map and sets it in the file, unless the file holds it already: a view
 * that writes back the answer it was shown at start then leaves the file and its save alone.
 */
export function cacheWrite(key: string, value: unknown): void {
  memory.set(key, value);
  const f = cacheFile();
  if (!f) return;
  const text = fileText(value);
  writes = writes.then(async () => {
    // A failed read leaves nothing held, and the value is set.
    await readFile(key).catch(() => undefined);
    if (held.get(key) === text) return;
    held.set(key, text);
    try {
      await (await f).set(key, value);
    } catch {
      // The cache is only a shortcut: a failed write costs a slower first paint next time.
      held.delete(key);
    }
  });
}

export async function cacheClear(): Promise<void> {
  memory.clear();
  generation++;
  const f = cacheFile();
  if (!f) return;
  const cleared = writes.then(async () => {
    const s = await f;
    // Reads answered before the clear reaches the host tell nothing of the file after it.
    generation++;
    fileReads.clear();
    held.clear();
    await s.clear();
    await s.save();
  });
  writes = cleared.catch(() => undefined);
  try {
    await cleared;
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

/** Test hook: forget the memory map, what the file holds and the file handle. */
export function resetJiraCacheForTests(): void {
  memory.clear();
  fileReads.clear();
  held.clear();
  writes = Promise.resolve();
  file = null;
}
