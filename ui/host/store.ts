import { invoke } from "./core";

/** How the host keeps a store's file. */
export type StoreOptions = {
  /** Writes reach the file once they have paused this long (the host's default is 100 ms). */
  saveDelayMs?: number;
  /** False for a cache: the file is written without waiting for the disk, and a crash of the
   *  machine may leave it empty. */
  durable?: boolean;
};

/**
 * One key-value store file of the host's per-user data folder. The host writes the file on its own
 * once writes have paused for the store's save delay; `save` writes it now.
 */
export class Store {
  private constructor(readonly path: string) {}

  static async load(path: string, options: StoreOptions = {}): Promise<Store> {
    await invoke("plugin:store|load", { path, ...options });
    return new Store(path);
  }

  private call<T>(op: string, extra: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:store|${op}`, { path: this.path, ...extra });
  }

  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await this.call<[T, boolean]>("get", { key });
    return exists ? value : undefined;
  }
  set(key: string, value: unknown): Promise<void> { return this.call("set", { key, value }); }
  has(key: string): Promise<boolean> { return this.call("has", { key }); }
  delete(key: string): Promise<boolean> { return this.call("delete", { key }); }
  clear(): Promise<void> { return this.call("clear"); }
  reset(): Promise<void> { return this.call("reset"); }
  keys(): Promise<string[]> { return this.call("keys"); }
  values<T = unknown>(): Promise<T[]> { return this.call("values"); }
  entries<T = unknown>(): Promise<[string, T][]> { return this.call("entries"); }
  length(): Promise<number> { return this.call("length"); }
  save(): Promise<void> { return this.call("save"); }
  reload(): Promise<void> { return this.call("reload"); }
}
