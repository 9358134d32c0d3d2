// Plays the desktop host for tests: answers the page's command calls the way the host's bridge does,
// keeps key-value store files in memory and records every call.
import { resetBridgeForTests } from "../../host/core";
import { resetPersistForTests } from "../persist";
import { resetFlightsForTests } from "../../workspace/singleFlight";

/** Returned by a handler to leave the call unanswered, like a command that hangs. */
export const NO_REPLY = Symbol("no reply");

/** What a handler knows of its call: `part` sends a piece of the answer ahead of the reply (its
 * values as JSON text joined by commas, "" to take back those sent), as the host does for a call
 * that takes pieces (and drops it for one that does not). */
export type CallInfo = { part: (text: string) => void };
export type Handler = (args: Record<string, unknown>, call: CallInfo) => unknown;
export type FakeHost = {
  files: Map<string, Map<string, unknown>>;
  calls: { cmd: string; args: Record<string, unknown> }[];
  handle: (cmd: string, handler: Handler) => void;
  file: (path: string) => Map<string, unknown>;
  stop: () => void;
};

/** A handler that throws (or whose promise rejects) rejects the call with the thrown value's text. */
export function installFakeHost(options: { inside?: boolean } = {}): FakeHost {
  const files = new Map<string, Map<string, unknown>>();
  const calls: FakeHost["calls"] = [];
  const handlers = new Map<string, Handler>();
  const file = (path: string) => {
    let f = files.get(path);
    if (!f) files.set(path, (f = new Map()));
    return f;
  };
  const store: Record<string, Handler> = {
    load: () => null,
    get: (a) => {
      const f = file(a.path as string);
      return f.has(a.key as string) ? [f.get(a.key as string), true] : [null, false];
    },
    set: (a) => void file(a.path as string).set(a.key as string, a.value),
    delete: (a) => file(a.path as string).delete(a.key as string),
    has: (a) => file(a.path as string).has(a.key as string),
    clear: (a) => void file(a.path as string).clear(),
    save: () => null,
  };
  const onInvoke = (e: Event) => {
    const detail = (e as CustomEvent).detail as string;
    const nl = detail.indexOf("\n");
    const id = detail.slice(0, nl);
    const { cmd, args, parts } = JSON.parse(detail.slice(nl + 1)) as { cmd: string; args: Record<string, unknown>; parts?: boolean };
    calls.push({ cmd, args });
    // A reply that comes after its test file's page is gone (a handler still running at the end)
    // has nowhere to go.
    const send = (type: string, detail: string) =>
      queueMicrotask(() => {
        if (typeof document !== "undefined") document.dispatchEvent(new CustomEvent(type, { detail }));
      });
    const reply = (ok: boolean, text: string) => send("dovrelan:reply", `${id}:${ok ? 1 : 0}:${text}`);
    const failure = (err: unknown) => (typeof err === "string" ? err : String(err));
    try {
      const storeOp = cmd.startsWith("plugin:store|") ? store[cmd.slice("plugin:store|".length)] : undefined;
      const handler = handlers.get(cmd) ?? storeOp;
      if (!handler) throw `Command ${cmd} not found`;
      // The piece crosses as the host sends it: one JSON array, the call's id and then its values.
      const part = (text: string) => {
        if (parts) send("dovrelan:part", `[${JSON.stringify(id)}${text ? `,${text}` : ""}]`);
      };
      const result = handler(args, { part });
      if (result === NO_REPLY) return;
      // A handler may answer later, the way a command that runs as a task does.
      if (result instanceof Promise) {
        result.then(
          (value) => reply(true, JSON.stringify(value ?? null)),
          (err) => reply(false, failure(err)),
        );
        return;
      }
      reply(true, JSON.stringify(result ?? null));
    } catch (err) {
      reply(false, failure(err));
    }
  };
  document.addEventListener("dovrelan:invoke", onInvoke);
  (globalThis as { __dovrelanInsideHost?: boolean }).__dovrelanInsideHost = options.inside ?? true;
  resetPersistForTests();
  // Listings shared within a refresh belong to the backend they came from.
  resetFlightsForTests();
  return {
    files,
    calls,
    file,
    handle: (cmd, handler) => handlers.set(cmd, handler),
    stop: () => {
      document.removeEventListener("dovrelan:invoke", onInvoke);
      delete (globalThis as { __dovrelanInsideHost?: boolean }).__dovrelanInsideHost;
      resetBridgeForTests();
      resetPersistForTests();
    },
  };
}
