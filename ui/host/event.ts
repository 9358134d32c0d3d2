import { addEventSink, invoke } from "./core";

export type HostEvent<T> = { event: string; payload: T };
export type UnlistenFn = () => void;

/** Listens to a host event; the returned function stops listening. */
export async function listen<T>(event: string, handler: (e: HostEvent<T>) => void): Promise<UnlistenFn> {
  const remove = addEventSink((envelope) => {
    if (envelope.event === event) handler({ event, payload: envelope.payload as T });
  });
  await invoke("plugin:event|listen", { event });
  return () => {
    remove();
    void invoke("plugin:event|unlisten", { event }).catch(() => undefined);
  };
}

export async function once<T>(event: string, handler: (e: HostEvent<T>) => void): Promise<UnlistenFn> {
  let unlisten: UnlistenFn = () => undefined;
  unlisten = await listen<T>(event, (e) => {
    unlisten();
    handler(e);
  });
  return unlisten;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
