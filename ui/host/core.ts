// The page side of the command channel. The host's bridge script lives in a private script world
// and talks to this page only through DOM events that carry text:
//   page → bridge  "dovrelan:invoke"  detail = `${id}\n${JSON of {cmd, args}}`
//   bridge → page  "dovrelan:reply"   detail = `${id}:${ok ? 1 : 0}:${text}`
//   bridge → page  "dovrelan:event"   detail = JSON of {event, payload}
//   bridge → page  "dovrelan:part"    detail = JSON array: the call's id, then the values of a piece
//                                      of its answer sent ahead of its reply, for a call made with
//                                      `onPart` (no values: the pieces before are taken back)
//   page → bridge  "dovrelan:ready"   once the event dispatcher below is installed
import { afterNextFrame } from "./frames";

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };

const pending = new Map<number, Pending>();
const partSinks = new Map<number, (values: unknown[]) => void>();
// Per call whose pieces may be read in slices: the text between two of its values, where a slice may end.
const partCuts = new Map<number, string>();
let nextId = 1;
let installed = false;

export type EventEnvelope = { event: string; payload: unknown };
type EventSink = (envelope: EventEnvelope) => void;
const eventSinks = new Set<EventSink>();

/** The call waiting under `id`, no longer waiting once taken (its pieces end with it). */
function takeCall(id: number): Pending | undefined {
  const call = pending.get(id);
  pending.delete(id);
  partSinks.delete(id);
  partCuts.delete(id);
  started.delete(id);
  return call;
}

function onReply(e: Event): void {
  const detail = (e as CustomEvent).detail;
  if (typeof detail !== "string") return;
  const first = detail.indexOf(":");
  const second = detail.indexOf(":", first + 1);
  if (first < 0 || second < 0) return;
  const id = Number(detail.slice(0, first));
  const reply = { id, ok: detail.slice(first + 1, second) === "1", text: detail.slice(second + 1) };
  // The pieces come before their reply: while some are still unread it waits behind them.
  if (unread.some((entry) => entry.id === id)) {
    unread.push({ ...reply, reply: true });
    if (!reading && !frameDue) readSoon();
    return;
  }
  completeCall(reply);
}

function completeCall(reply: { id: number; ok: boolean; text: string }): void {
  const call = takeCall(reply.id);
  if (!call) return;
  if (reply.ok) {
    try {
      call.resolve(JSON.parse(reply.text));
    } catch (err) {
      call.reject(`malformed reply: ${String(err)}`);
    }
  } else {
    call.reject(reply.text);
  }
}

// Pieces after a call's first are kept as the text that crossed and read a slice at a time, the
// page having its turn between slices: a piece runs to megabytes, and reading them as they arrive,
// or all at once when the reply comes, would keep the page from drawing for as long as they take.
// A reply that comes while pieces of its call are unread waits behind them in the same queue. A
// piece of a call that names where its values may be cut is read a part at a time (`at`: where its
// unread rest begins); any other piece is parsed whole (cutting its id off first would copy it once
// more); the id in front only says whose it is.
// A call's first piece held back (`first`, for `frames` frames so far) is read as any first piece
// is, once its turn comes.
type Unread = { id: number; text: string; at: number; reply?: false; first?: true; frames?: number } | { id: number; ok: boolean; text: string; reply: true };
const unread: Unread[] = [];
let reading = false;
// Calls whose first piece has come, and whether the frame that draws the latest of those read (or
// another large change of the page) is still to come: no other piece is read before it.
const started = new Set<number>();
let frameDue = false;
let framesAwaited = 0;
// At most this long for that frame (none comes while the window is hidden).
const FRAME_WAIT_MS = 50;
// A slice reads on while it has taken less than this, so that with the frame drawn after it it
// stays well inside the window's budget; a piece that alone takes longer is a slice of its own.
// Shorter slices draw the page more often than it changes: each frame of a large layout costs tens
// of milliseconds on a busy machine, and a long page then took half as long again to arrive.
export const SLICE_MS = 24;
// A frame that has run this long when a slice would start (the first screen's paint of the whole
// window, say) is left to end first: the slice waits for the frame after it, unless frames have
// stopped coming or come this far apart anyway (a hidden window, an overloaded machine).
export const LATE_IN_FRAME_MS = 50;
// A call's first piece, which draws a whole screen, is read at the start of a frame: one that has
// run longer than a frame at 60 Hz has been drawing or working (the window's first paint of the
// repository, say), and the screen is then drawn in the frame after it instead of on top of it.
export const FIRST_PIECE_LATE_MS = 20;
// It waits so for two frames at most: on a machine where every frame runs that long it would wait for ever.
const FIRST_PIECE_FRAMES = 2;
const FRAMES_STOPPED_MS = 250;
// About this much of a piece is parsed and handed on at a time, where the call says how its values
// may be cut: two megabytes of commits take the page tens of milliseconds to parse and lay out, a
// hundred milliseconds and more on a busy machine.
export const PIECE_PART_BYTES = 128 * 1024;

// When the page's latest frame began, seen while pieces wait to be read.
let frameBegan = -Infinity;
let watchingFrames = false;
// The frame in which the latest slice was read, and how long that slice took.
let sliceFrame = -Infinity;
let sliceMs = 0;

function watchFrames(): void {
  if (watchingFrames || typeof requestAnimationFrame !== "function") return;
  watchingFrames = true;
  const seen = () => {
    frameBegan = performance.now();
    if (reading || frameDue || unread.length > 0 || awaitingFirstPiece()) requestAnimationFrame(seen);
    else watchingFrames = false;
  };
  requestAnimationFrame(seen);
}

/** Whether a call that takes pieces still waits for its first: the page watches its frames meanwhile. */
function awaitingFirstPiece(): boolean {
  for (const id of partSinks.keys()) if (!started.has(id)) return true;
  return false;
}

/** Whether the page's latest frame has run longer than `limit` ms (frames that have stopped coming
 *  have not: the window is hidden, or the machine so loaded that waiting gains nothing). */
function frameRunLong(limit: number, now = performance.now()): boolean {
  const sinceFrame = now - frameBegan;
  return sinceFrame > limit && sinceFrame < FRAMES_STOPPED_MS;
}

/** Whether a slice begun now, in a frame that has had one, would run past `LATE_IN_FRAME_MS`
 *  taking as long as that one: on a busy machine the frame's own drawing is tens of milliseconds,
 *  and two slices on top of it made frames of a tenth of a second. */
function secondSliceRunsLate(now: number): boolean {
  return sliceFrame === frameBegan && now - frameBegan < FRAMES_STOPPED_MS && now - frameBegan + sliceMs > LATE_IN_FRAME_MS;
}

/** No piece is read before the page's next frame is drawn. */
function awaitFrame(): void {
  const which = ++framesAwaited;
  frameDue = true;
  afterNextFrame(() => {
    if (which !== framesAwaited) return;
    frameDue = false;
    if (!reading && unread.length > 0) readSoon();
  }, FRAME_WAIT_MS);
}

/**
 * Says that the page has just made a large change that its next frame draws (the first showing of
 * a repository's whole layout): pieces of answers wait for that frame instead of adding to it.
 */
export function holdPiecesForNextFrame(): void {
  watchFrames();
  awaitFrame();
}

function onPart(e: Event): void {
  const detail = (e as CustomEvent).detail;
  if (typeof detail !== "string") return;
  const id = Number(/^\["(\d+)"/.exec(detail)?.[1]);
  if (!partSinks.has(id)) return;
  watchFrames();
  if (!started.has(id) && !unread.some((piece) => piece.id === id)) {
    started.add(id);
    if (frameDue || frameRunLong(FIRST_PIECE_LATE_MS)) {
      // Ahead of the pieces of other calls, as when it is read at once.
      const at = unread.findIndex((piece) => !("first" in piece && piece.first));
      unread.splice(at < 0 ? unread.length : at, 0, { id, text: detail, at: 0, first: true, frames: 0 });
      if (!reading && !frameDue) readSoon();
      return;
    }
    readFirstPiece(id, detail);
    return;
  }
  unread.push({ id, text: detail, at: 0 });
  if (!reading && !frameDue) readSoon();
}

/**
 * Reads a call's first piece (its first part), so that the first screen waits for nothing more, and
 * waits for the frame that draws it: pieces that come once it is drawn are read at once.
 */
function readFirstPiece(id: number, detail: string): void {
  const rest = readPiece(id, detail, 0);
  if (rest !== null) {
    // Before the call's pieces that came while this one waited for its frame.
    const later = unread.findIndex((piece) => piece.id === id);
    unread.splice(later < 0 ? unread.length : later, 0, { id, text: detail, at: rest });
  }
  awaitFrame();
}

function readSoon(): void {
  reading = true;
  setTimeout(readNextPiece, 0);
}

function readNextPiece(): void {
  const start = performance.now();
  const head = unread[0];
  const firstHeld = head && !head.reply && head.first && (head.frames ?? 0) < FIRST_PIECE_FRAMES ? head : null;
  if (frameRunLong(firstHeld ? FIRST_PIECE_LATE_MS : LATE_IN_FRAME_MS, start) || (!firstHeld && secondSliceRunsLate(start))) {
    if (firstHeld) firstHeld.frames = (firstHeld.frames ?? 0) + 1;
    afterNextFrame(readNextPiece, FRAME_WAIT_MS);
    return;
  }
  reading = false;
  do {
    const next = unread[0];
    if (!next) break;
    if (next.reply) {
      unread.shift();
      completeCall(next);
      continue;
    }
    if (next.first) {
      // A slice of its own, begun with the frame.
      if (next !== head) break;
      unread.shift();
      readFirstPiece(next.id, next.text);
      break;
    }
    started.add(next.id);
    const rest = readPiece(next.id, next.text, next.at);
    if (rest !== null) next.at = rest;
    // (A piece that failed its call is gone already, with the rest of that call.)
    else if (unread[0] === next) unread.shift();
  } while (!frameDue && performance.now() - start < SLICE_MS);
  sliceFrame = frameBegan;
  sliceMs = performance.now() - start;
  if (unread.length > 0 && !frameDue) readSoon();
}

/** Forgets what is still unread of a call that has failed. */
function dropUnread(id: number): void {
  for (let i = unread.length - 1; i >= 0; i--) if (unread[i].id === id) unread.splice(i, 1);
}

/**
 * The values of the part of a piece's text that begins at `at` (0: the piece's start, its id
 * included, which is left out), up to the first `cut` found `bytes` or more past `at`, or the rest.
 * `next` is where the part after it begins, null after the last. The cut must be a text that only
 * ever stands between two values, as `,{"sha":"` does between records whose first key is "sha": a
 * quote inside a JSON text is always escaped, so nothing inside a value reads as it. Each value is
 * parsed from its own stretch of the piece, which the engine reads in place: a part made into an
 * array text of its own was a copy of every piece, tens of megabytes for a long history, all of it
 * held until the next collection.
 */
export function pieceValues(text: string, at: number, cut: string | undefined, bytes = PIECE_PART_BYTES): { values: unknown[]; next: number | null } {
  const first = cut === undefined ? -1 : text.indexOf(cut, at);
  if (first < 0) {
    // Read whole: a piece without records to cut at, or the rest of one that holds a single record.
    const values = JSON.parse(at === 0 ? text : "[" + text.slice(at)) as unknown;
    if (!Array.isArray(values)) throw new Error("a piece is not a list");
    if (at === 0) values.shift();
    return { values, next: null };
  }
  const values: unknown[] = [];
  // A part after the first begins at a value's comma; the first part begins after the id's.
  let start = at === 0 ? first + 1 : at + 1;
  if (at !== 0 && first !== at) throw new Error("a piece's part does not begin at a record");
  const end = text.lastIndexOf("]");
  for (;;) {
    const stop = text.indexOf(cut!, start);
    values.push(JSON.parse(text.slice(start, stop < 0 ? end : stop)));
    if (stop < 0) return { values, next: null };
    if (stop - at >= bytes) return { values, next: stop };
    start = stop + 1;
  }
}

/** Reads the part of a piece that begins at `at` and hands its values on; answers where the rest
 *  begins, or null once the piece is read (or its call has failed: what is left of it is dropped). */
function readPiece(id: number, text: string, at: number): number | null {
  const sink = partSinks.get(id);
  if (!sink) return null;
  let part: { values: unknown[]; next: number | null };
  try {
    part = pieceValues(text, at, partCuts.get(id));
  } catch (err) {
    // A piece that does not read fails its call: the answer would otherwise have a hole in it.
    takeCall(id)?.reject(`malformed reply: ${String(err)}`);
    dropUnread(id);
    return null;
  }
  // A piece of no values (its id alone) takes back those before it.
  if (at === 0 || part.values.length > 0) sink(part.values);
  return part.next;
}

// A terminal's output, as the host writes it: megabytes a second of Base64 during a burst.
const TERMINAL_OUTPUT_HEAD = '{"event":"pty-data","payload":{"session_id":"';
const TERMINAL_OUTPUT_DATA = '","data_base64":"';
const TERMINAL_OUTPUT_TAIL = '"}}';

/**
 * The envelope of a terminal output event read by cutting its two texts out where they stand,
 * rather than by JSON.parse, which copies the whole text once more; null for any other text, or
 * one that holds a quote or an escape inside those texts, which then goes through JSON.parse.
 */
export function readTerminalOutput(detail: string): EventEnvelope | null {
  if (!detail.startsWith(TERMINAL_OUTPUT_HEAD) || !detail.endsWith(TERMINAL_OUTPUT_TAIL)) return null;
  const idEnd = detail.indexOf('"', TERMINAL_OUTPUT_HEAD.length);
  const dataStart = idEnd + TERMINAL_OUTPUT_DATA.length;
  const dataEnd = detail.length - TERMINAL_OUTPUT_TAIL.length;
  if (idEnd < 0 || !detail.startsWith(TERMINAL_OUTPUT_DATA, idEnd) || detail.indexOf('"', dataStart) !== dataEnd) return null;
  // Searched forwards, as the engine does quickly; its backward search goes a character at a time.
  if (detail.indexOf("\\", TERMINAL_OUTPUT_HEAD.length) >= 0) return null;
  return {
    event: "pty-data",
    payload: { session_id: detail.slice(TERMINAL_OUTPUT_HEAD.length, idEnd), data_base64: detail.slice(dataStart, dataEnd) },
  };
}

function onEvent(e: Event): void {
  const detail = (e as CustomEvent).detail;
  if (typeof detail !== "string") return;
  let envelope: EventEnvelope | null = readTerminalOutput(detail);
  if (!envelope) {
    try {
      envelope = JSON.parse(detail) as EventEnvelope;
    } catch {
      return;
    }
  }
  for (const sink of eventSinks) sink(envelope);
}

/** Installs the reply and event dispatchers and tells the host that events can be delivered. */
export function installBridge(): void {
  if (installed) return;
  installed = true;
  document.addEventListener("dovrelan:reply", onReply);
  document.addEventListener("dovrelan:event", onEvent);
  document.addEventListener("dovrelan:part", onPart);
  document.dispatchEvent(new CustomEvent("dovrelan:ready"));
}

export function addEventSink(sink: EventSink): () => void {
  installBridge();
  eventSinks.add(sink);
  return () => eventSinks.delete(sink);
}

export type InvokeOptions = {
  /** Takes the pieces of the answer that the command sends ahead of its reply, in order, each as
   *  its list of values; an empty list takes back the pieces before it. */
  onPart?: (values: unknown[]) => void;
  /** The text with which each value of a piece begins, where every value is a record with the same
   *  first key (`{"sha":"`): a long piece is then parsed and handed on in parts cut before a value,
   *  each part in a slice of its own when it takes long. */
  partValueStart?: string;
};

/** Calls a named command (or a host operation "plugin:service|op"); rejects with the host's text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, options: InvokeOptions = {}): Promise<T> {
  installBridge();
  const id = nextId++;
  const envelope = options.onPart ? { cmd, args, parts: true } : { cmd, args };
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    if (options.onPart) partSinks.set(id, options.onPart);
    // Its first piece is read at once only early in a frame: when it comes, the page knows when the
    // latest began.
    if (options.onPart) watchFrames();
    if (options.onPart && options.partValueStart) partCuts.set(id, "," + options.partValueStart);
    document.dispatchEvent(new CustomEvent("dovrelan:invoke", { detail: `${id}\n${JSON.stringify(envelope)}` }));
  });
}

/** Test hook: forget pending calls and dispatchers. */
export function resetBridgeForTests(): void {
  document.removeEventListener("dovrelan:reply", onReply);
  document.removeEventListener("dovrelan:event", onEvent);
  document.removeEventListener("dovrelan:part", onPart);
  pending.clear();
  partSinks.clear();
  partCuts.clear();
  unread.length = 0;
  started.clear();
  frameDue = false;
  framesAwaited++;
  reading = false;
  frameBegan = -Infinity;
  watchingFrames = false;
  sliceFrame = -Infinity;
  sliceMs = 0;
  eventSinks.clear();
  installed = false;
}
