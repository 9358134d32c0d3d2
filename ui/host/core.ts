// The page side of the command channel. The host's bridge script lives in a private script world
// and talks to this page only through DOM events that carry text:
//   page → bridge  "dovrelan:invoke"  detail = `${id}\n${JSON of {cmd, args}}`
//   bridge → page  "dovrelan:reply"   detail = `${id}:${ok ? 1 : 0}:${text}`
//   bridge → page  "dovrelan:event"   detail = JSON of {event, payload}
//   page → bridge  "dovrelan:ready"   once the event dispatcher below is installed

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };

const pending = new Map<number, Pending>();
let nextId = 1;
let installed = false;

export type EventEnvelope = { event: string; payload: unknown };
type EventSink = (envelope: EventEnvelope) => void;
const eventSinks = new Set<EventSink>();

function onReply(e: Event): void {
  const detail = (e as CustomEvent).detail;
  if (typeof detail !== "string") return;
  const first = detail.indexOf(":");
  const second = detail.indexOf(":", first + 1);
  if (first < 0 || second < 0) return;
  const id = Number(detail.slice(0, first));
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  const text = detail.slice(second + 1);
  if (detail.slice(first + 1, second) === "1") {
    try {
      call.resolve(JSON.parse(text));
    } catch (err) {
      call.reject(`malformed reply: ${String(err)}`);
    }
  } else {
    call.reject(text);
  }
}

function onEvent(e: Event): void {
  const detail = (e as CustomEvent).detail;
  if (typeof detail !== "string") return;
  let envelope: EventEnvelope;
  try {
    envelope = JSON.parse(detail) as EventEnvelope;
  } catch {
    return;
  }
  for (const sink of eventSinks) sink(envelope);
}

/** Installs the reply and event dispatchers and tells the host that events can be delivered. */
export function installBridge(): void {
  if (installed) return;
  installed = true;
  document.addEventListener("dovrelan:reply", onReply);
  document.addEventListener("dovrelan:event", onEvent);
  document.dispatchEvent(new CustomEvent("dovrelan:ready"));
}

export function addEventSink(sink: EventSink): () => void {
  installBridge();
  eventSinks.add(sink);
  return () => eventSinks.delete(sink);
}

/** Calls a named command (or a host operation "plugin:service|op"); rejects with the host's text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  installBridge();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    document.dispatchEvent(
      new CustomEvent("dovrelan:invoke", { detail: `${id}\n${JSON.stringify({ cmd, args })}` }),
    );
  });
}

/** Test hook: forget pending calls and dispatchers. */
export function resetBridgeForTests(): void {
  document.removeEventListener("dovrelan:reply", onReply);
  document.removeEventListener("dovrelan:event", onEvent);
  pending.clear();
  eventSinks.clear();
  installed = false;
}
