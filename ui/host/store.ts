import { invoke } from "./core";

/** One key-value store file of the host's per-user data folder. Writes are saved shortly after. */
export class Store {
  private constructor(readonly path: string) {}

  static async load(path: string): Promise<Store> {
    await invoke("plugin:store|load", { path });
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
