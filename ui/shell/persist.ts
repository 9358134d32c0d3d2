// What the interface remembers between runs lives in two key-value store files of the host; most of
// it is mirrored into local storage so that the boot page can read the theme before any script runs
// and so that the interface still works in a plain browser, where the host service is absent.
import { Store } from "../host/store";

export const PERSIST_FILE = "dovrelan-persist.json";
export const CONFIG_FILE = "dovrelan-config.json";
export const CONFIG_MIRROR_PREFIX = "dovrelan-config:";

/** True when the page runs inside the desktop host (the host serves its pages from its own scheme). */
export function isInsideHost(): boolean {
  const forced = (globalThis as { __dovrelanInsideHost?: boolean }).__dovrelanInsideHost;
  if (typeof forced === "boolean") return forced;
  return typeof location !== "undefined" && location.protocol === "app:";
}

export const safeLocalStorage = {
  getItem(key: string): string | null {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  setItem(key: string, value: string): void {
    try {
      localStorage.setItem(key, value);
    } catch {
      // Storage full or disabled: the host file still holds the value.
    }
  },
  removeItem(key: string): void {
    try {
      localStorage.removeItem(key);
    } catch {
      // Nothing to clean up when storage is unavailable.
    }
  },
};

const handles = new Map<string, Promise<Store>>();

/** Every write begun and not yet answered by its file, of any key and file. */
const pendingWrites = new Set<Promise<unknown>>();
/** Saves that wait on a timer of their own before they write (the workspace's). */
const scheduledSaves = new Set<() => Promise<void>>();

function tracked<T>(write: Promise<T>): Promise<T> {
  pendingWrites.add(write);
  const done = () => pendingWrites.delete(write);
  write.then(done, done);
  return write;
}

/** A save that waits on a timer: `flush` writes it at once (and does nothing when none waits). */
export function registerScheduledSave(flush: () => Promise<void>): () => void {
  scheduledSaves.add(flush);
  return () => scheduledSaves.delete(flush);
}

/**
 * Resolves once every write begun so far, and every save waiting on its timer, has reached its file
 * (or failed). The host waits for it before the program ends, so that a choice made just before the
 * quit is still there at the next start.
 */
export async function writesSettled(): Promise<void> {
  await Promise.allSettled([...scheduledSaves].map((flush) => flush()));
  while (pendingWrites.size) await Promise.allSettled([...pendingWrites]);
}

if (isInsideHost()) (globalThis as { __dovrelanWritesSettled?: () => Promise<void> }).__dovrelanWritesSettled = writesSettled;

/** Writes of each key still on their way to the file. */
const inFlight = new Map<string, number>();
/** A save failed: what the file answers may not be on disk, so every write saves until one succeeds. */
let unsaved = false;

async function writing(key: string, write: () => Promise<void>): Promise<void> {
  inFlight.set(key, (inFlight.get(key) ?? 0) + 1);
  try {
    await write();
  } finally {
    const left = (inFlight.get(key) ?? 1) - 1;
    if (left > 0) inFlight.set(key, left);
    else inFlight.delete(key);
  }
}

async function saved(file: Store): Promise<void> {
  try {
    await file.save();
    unsaved = false;
  } catch (err) {
    unsaved = true;
    throw err;
  }
}

function storeFile(path: string): Promise<Store> {
  let handle = handles.get(path);
  if (!handle) {
    handle = Store.load(path);
    // A failed load must not poison later attempts.
    handle.catch(() => handles.delete(path));
    handles.set(path, handle);
  }
  return handle;
}

/** Test hook: forget the store handles. */
export function resetPersistForTests(): void {
  handles.clear();
  inFlight.clear();
  pendingWrites.clear();
  scheduledSaves.clear();
  unsaved = false;
}

export const persistStorage = {
  async getItem(key: string): Promise<string | null> {
    if (!isInsideHost()) return safeLocalStorage.getItem(key);
    const file = await storeFile(PERSIST_FILE);
    const stored = (await file.get<string>(key)) ?? null;
    if (stored === null) {
      // A value from before the file existed moves into the file; the local copy stays.
      const local = safeLocalStorage.getItem(key);
      if (local !== null) {
        await file.set(key, local);
        await file.save();
        return local;
      }
    }
    return stored;
  },
  async setItem(key: string, value: string): Promise<void> {
    safeLocalStorage.setItem(key, value);
    if (!isInsideHost()) return;
    // An earlier write of this key may still land after the file is read here.
    const behind = inFlight.has(key);
    await tracked(writing(key, async () => {
      const file = await storeFile(PERSIST_FILE);
      // The stores write their whole state back right after reading it at every start: a value the
      // file already holds is not written and saved to disk again. Asked of the file itself, not
      // remembered: what this page last read or wrote there may no longer be what it holds.
      // Every write asks, so that the writes reach the file in the order of the calls.
      const held = await file.get<string>(key);
      if (!behind && !unsaved && held === value) return;
      await file.set(key, value);
      await saved(file);
    }));
  },
  async removeItem(key: string): Promise<void> {
    safeLocalStorage.removeItem(key);
    if (!isInsideHost()) return;
    await tracked(writing(key, async () => {
      const file = await storeFile(PERSIST_FILE);
      await file.delete(key);
      await saved(file);
    }));
  },
};

export const persistGet = (key: string): Promise<string | null> => persistStorage.getItem(key);
export const persistSet = (key: string, value: string): Promise<void> => persistStorage.setItem(key, value);

/** Keys that hold secrets or large account data: never left in the web view's storage inside the host. */
export function isFileOnlyConfigKey(key: string): boolean {
  return key.startsWith("secrets.") || key.startsWith("oauth.") || key === "issueTrackers";
}

function readMirror(key: string): unknown {
  const text = safeLocalStorage.getItem(CONFIG_MIRROR_PREFIX + key);
  if (text === null) return null;
  try {
    return JSON.parse(text) ?? null;
  } catch {
    return null;
  }
}

export async function configGet<T = unknown>(key: string): Promise<T | null> {
  if (!isInsideHost()) return readMirror(key) as T | null;
  const file = await storeFile(CONFIG_FILE);
  let value: unknown = (await file.get(key)) ?? null;
  if (value === null) {
    const local = readMirror(key);
    if (local !== null) {
      await file.set(key, local);
      await file.save();
      value = local;
      if (isFileOnlyConfigKey(key)) safeLocalStorage.removeItem(CONFIG_MIRROR_PREFIX + key);
    }
  }
  return value as T | null;
}

export async function configSet(key: string, value: unknown): Promise<void> {
  const inside = isInsideHost();
  if (inside && isFileOnlyConfigKey(key)) {
    safeLocalStorage.removeItem(CONFIG_MIRROR_PREFIX + key);
  } else {
    safeLocalStorage.setItem(CONFIG_MIRROR_PREFIX + key, JSON.stringify(value));
  }
  if (!inside) return;
  await tracked(
    (async () => {
      const file = await storeFile(CONFIG_FILE);
      await file.set(key, value);
      await file.save();
    })(),
  );
}
