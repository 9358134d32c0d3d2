import { afterEach, describe, expect, it, vi } from "vitest";
import {
  addEventSink,
  FIRST_PIECE_LATE_MS,
  holdPiecesForNextFrame,
  invoke,
  LATE_IN_FRAME_MS,
  PIECE_PART_BYTES,
  readTerminalOutput,
  resetBridgeForTests,
  SLICE_MS,
  type InvokeOptions,
} from "./core";

// Plays the host's bridge: answers each invoke with the given framing.
function answerWith(make: (cmd: string, args: unknown) => { ok: boolean; text: string }): () => void {
  const handler = (e: Event) => {
    const detail = (e as CustomEvent).detail as string;
    const nl = detail.indexOf("\n");
    const id = detail.slice(0, nl);
    const { cmd, args } = JSON.parse(detail.slice(nl + 1));
    const { ok, text } = make(cmd, args);
    queueMicrotask(() =>
      document.dispatchEvent(new CustomEvent("dovrelan:reply", { detail: `${id}:${ok ? 1 : 0}:${text}` })),
    );
  };
  document.addEventListener("dovrelan:invoke", handler);
  return () => document.removeEventListener("dovrelan:invoke", handler);
}

/** Starts a call whose pieces go into `read` (`each` runs after each); answers a way to send it the piece holding `n`. */
function startReading(read: unknown[], each?: () => void): (n: number) => void {
  let id = "";
  const take = (e: Event) => (id = ((e as CustomEvent).detail as string).split("\n")[0]);
  document.addEventListener("dovrelan:invoke", take);
  void invoke("log", {}, {
    onPart: (values) => {
      read.push(...values);
      each?.();
    },
  });
  document.removeEventListener("dovrelan:invoke", take);
  return (n) => void document.dispatchEvent(new CustomEvent("dovrelan:part", { detail: `["${id}",${n}]` }));
}

/**
 * Runs `test` with fake timers and frames, where each piece handed on costs the page 5 ms of its
 * clock: `call` starts a call whose pieces are counted that way and answers its id.
 */
async function withPageClock(
  test: (call: (options: InvokeOptions) => { id: string; answer: Promise<unknown> }) => Promise<void>,
): Promise<void> {
  vi.useFakeTimers({ now: 0, toFake: ["setTimeout", "requestAnimationFrame"] });
  let clock = 0;
  const now = vi.spyOn(performance, "now").mockImplementation(() => clock);
  try {
    await test((options) => {
      let id = "";
      const take = (e: Event) => (id = ((e as CustomEvent).detail as string).split("\n")[0]);
      document.addEventListener("dovrelan:invoke", take);
      const onPart = options.onPart!;
      const answer = invoke("log", {}, {
        ...options,
        onPart: (values) => {
          onPart(values);
          clock += 5;
        },
      });
      document.removeEventListener("dovrelan:invoke", take);
      return { id, answer };
    });
  } finally {
    now.mockRestore();
    vi.useRealTimers();
  }
}

/** The page clock of the table tests below: `ms` moves by `tick` at each look at the page's clock. */
type PageClock = { ms: number; tick: number };

/**
 * Runs the cases of a table with fake timers and frames and a page clock the case moves; `nextCase`
 * forgets the calls and timers of the case before (the clock runs on).
 */
function withFrameClock(test: (clock: PageClock, nextCase: () => void) => void): void {
  vi.useFakeTimers({ now: 0, toFake: ["setTimeout", "requestAnimationFrame"] });
  const clock: PageClock = { ms: 0, tick: 0 };
  const now = vi.spyOn(performance, "now").mockImplementation(() => (clock.ms += clock.tick));
  const nextCase = () => {
    clock.tick = 0;
    resetBridgeForTests();
    vi.clearAllTimers();
    vi.setSystemTime(0);
  };
  try {
    test(clock, nextCase);
  } finally {
    now.mockRestore();
    vi.useRealTimers();
  }
}

/** Runs the page's tasks until none is left; answers how many of `count` each one added. */
async function perTask(count: () => number): Promise<number[]> {
  const added: number[] = [];
  while (vi.getTimerCount() > 0) {
    const before = count();
    vi.advanceTimersToNextTimer();
    await Promise.resolve();
    added.push(count() - before);
  }
  return added;
}

describe("command channel, page side", () => {
  afterEach(() => resetBridgeForTests());

  it("resolves with the parsed result and keeps concurrent calls apart", async () => {
    const stop = answerWith((cmd, args) => ({ ok: true, text: JSON.stringify({ cmd, args }) }));
    const [a, b] = await Promise.all([invoke("first", { n: 1 }), invoke("second", { n: 2 })]);
    expect(a).toEqual({ cmd: "first", args: { n: 1 } });
    expect(b).toEqual({ cmd: "second", args: { n: 2 } });
    stop();
  });

  it("hands each call its own pieces, in order, before its reply, and drops pieces of calls that took none", async () => {
    const part = (detail: string) => document.dispatchEvent(new CustomEvent("dovrelan:part", { detail }));
    const stop = answerWith((cmd) => ({ ok: true, text: JSON.stringify(cmd) }));
    const handler = (e: Event) => {
      const detail = (e as CustomEvent).detail as string;
      const id = detail.slice(0, detail.indexOf("\n"));
      part(`["${id}",{"of":${id}},"two: with colons"]`);
      part(`["${id}"]`);
      part(`["999","stray"]`);
      if (detail.includes('"broken"')) part(`["${id}",{"broken"`);
    };
    document.addEventListener("dovrelan:invoke", handler);
    const [a, b, plain] = [[], [], []] as unknown[][][];
    const results = await Promise.all([
      invoke("first", {}, { onPart: (v) => a.push(v) }),
      invoke("second", {}, { onPart: (v) => b.push(v) }),
      invoke("plain"),
      // A piece that does not read fails its call instead of leaving a hole in the answer.
      invoke("broken", {}, { onPart: () => undefined }).catch((e: unknown) => String(e).split(":")[0]),
    ]);
    document.removeEventListener("dovrelan:invoke", handler);
    expect(results).toEqual(["first", "second", "plain", "malformed reply"]);
    expect(a).toEqual([[{ of: expect.any(Number) }, "two: with colons"], []]);
    expect(b).toHaveLength(2);
    expect(a[0]).not.toEqual(b[0]);
    expect(plain).toEqual([]);
    stop();
  });

  it("reads an answer's later pieces only after the frame that draws its first, and not a frame later", () =>
    // Frames at 16, 32, … milliseconds; a timer set while timers run fires a millisecond later.
    withFrameClock((_clock, nextCase) => {
      // [when the second piece comes, when it is still unread (or null), when it has been read]
      for (const [comes, unreadAt, readBy] of [
        [5, 15, 19],
        [20, null, 23],
      ] as const) {
        const read: unknown[] = [];
        const part = startReading(read);
        const until = (ms: number) => vi.advanceTimersByTime(ms - vi.getMockedSystemTime()!.valueOf());
        part(1);
        expect(read).toEqual([1]);
        until(comes);
        part(2);
        if (unreadAt !== null) {
          until(unreadAt);
          expect(read).toEqual([1]);
        }
        until(readBy);
        expect(read, `second piece at ${comes} ms`).toEqual([1, 2]);
        nextCase();
      }
    }));

  it("leaves a frame that has already run long to end before it reads the next slice, unless frames have stopped coming", () =>
    withFrameClock((clock, nextCase) => {
      // [how long the frame that draws the first piece runs, whether the next slice waits for the frame after]
      for (const [drawing, waits] of [
        [LATE_IN_FRAME_MS + 10, true],
        [10, false],
        [1_000, false],
      ] as const) {
        const read: unknown[] = [];
        const part = startReading(read);
        part(1);
        part(2);
        // The frame that draws the first piece begins, and takes `drawing` milliseconds to draw.
        vi.advanceTimersToNextFrame();
        clock.ms += drawing;
        while (vi.getTimerCount() > 0 && read.length < 2 && vi.getMockedSystemTime()!.valueOf() < 30) vi.advanceTimersToNextTimer();
        expect(read, `a frame of ${drawing} ms`).toEqual(waits ? [1] : [1, 2]);
        // The next frame is drawn at once, and the slice follows it.
        vi.advanceTimersToNextFrame();
        vi.advanceTimersByTime(2);
        expect(read).toEqual([1, 2]);
        nextCase();
      }
    }));

  it("reads a call's first piece at once early in a frame, and at the start of the next once the frame has run long, for two frames at most", () =>
    withFrameClock((clock, nextCase) => {
      // Each look at the page's clock finds it `tick` ms later: every frame then runs that long.
      // [how long the frame has run when the first piece comes, how long each look takes, frames drawn before it is read]
      for (const [ranFor, perLook, frames] of [
        [5, 0, 0],
        [FIRST_PIECE_LATE_MS + 10, 0, 1],
        // Frames that have stopped coming are not waited for.
        [1_000, 0, 0],
        // A machine where every frame runs long.
        [FIRST_PIECE_LATE_MS + 10, FIRST_PIECE_LATE_MS + 5, 2],
      ] as const) {
        const read: unknown[] = [];
        const part = startReading(read);
        // The page watches its frames from the call on.
        vi.advanceTimersToNextFrame();
        clock.ms += ranFor;
        clock.tick = perLook;
        part(1);
        let drawn = 0;
        while (read.length === 0 && drawn < 5) {
          vi.advanceTimersByTime(1);
          if (read.length > 0) break;
          vi.advanceTimersToNextFrame();
          drawn++;
          vi.advanceTimersByTime(1);
        }
        expect(read, `a frame run ${ranFor} ms`).toEqual([1]);
        expect(drawn, `a frame run ${ranFor} ms, ${perLook} ms a look`).toBe(frames);
        nextCase();
      }
    }));

  it("reads a second slice in a frame only when it would end within the frame's budget, taking as long as the first", () => {
    // [ms each piece takes the page, whether a piece that comes after the frame's first slice is read in the same frame]
    for (const [cost, sameFrame] of [
      [SLICE_MS + 6, false],
      [5, true],
    ] as const) {
      vi.useFakeTimers({ now: 0, toFake: ["setTimeout", "requestAnimationFrame"] });
      // The page's clock: the timers' time, plus what reading the pieces took.
      let spent = 0;
      const now = vi.spyOn(performance, "now").mockImplementation(() => vi.getMockedSystemTime()!.valueOf() + spent);
      try {
        const read: unknown[] = [];
        const part = startReading(read, () => (spent += cost));
        part(1);
        part(2);
        // The frame that draws the first piece; the slice after it reads the second.
        vi.advanceTimersToNextFrame();
        vi.advanceTimersByTime(2);
        expect(read).toEqual([1, 2]);
        part(3);
        vi.advanceTimersByTime(2);
        expect(read, `pieces of ${cost} ms`).toEqual(sameFrame ? [1, 2, 3] : [1, 2]);
        vi.advanceTimersToNextFrame();
        vi.advanceTimersByTime(2);
        expect(read).toEqual([1, 2, 3]);
      } finally {
        now.mockRestore();
        resetBridgeForTests();
        vi.useRealTimers();
      }
    }
  });

  it("reads no piece before the frame that draws a change the page holds them for", () => {
    vi.useFakeTimers({ now: 0, toFake: ["setTimeout", "requestAnimationFrame"] });
    try {
      const read: unknown[] = [];
      const part = startReading(read);
      const other: unknown[] = [];
      const otherPart = startReading(other);
      otherPart(1);
      vi.advanceTimersToNextFrame();
      vi.advanceTimersByTime(2);
      holdPiecesForNextFrame();
      // A first piece and a later one of another call come before the frame.
      part(1);
      otherPart(2);
      vi.advanceTimersByTime(5);
      expect([read, other]).toEqual([[], [1]]);
      vi.advanceTimersToNextFrame();
      vi.advanceTimersByTime(2);
      // The first piece, then (after the frame that draws it) the other call's.
      expect([read, other]).toEqual([[1], [1]]);
      vi.advanceTimersToNextFrame();
      vi.advanceTimersByTime(2);
      expect([read, other]).toEqual([[1], [1, 2]]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("hands on the pieces still unread when the reply comes a slice per task, and completes the call after them", () =>
    withPageClock(async (call) => {
      const log: unknown[] = [];
      const { id, answer } = call({ onPart: (values) => log.push(...values) });
      void answer.then((value) => log.push(value));
      const part = (n: number) => document.dispatchEvent(new CustomEvent("dovrelan:part", { detail: `["${id}",${n}]` }));
      part(1);
      vi.advanceTimersByTime(20);
      // Forty pieces and the reply come in one go, as a burst of the host's events.
      for (let n = 2; n <= 41; n++) part(n);
      document.dispatchEvent(new CustomEvent("dovrelan:reply", { detail: `${id}:1:"done"` }));
      expect(log).toEqual([1]);

      const added = await perTask(() => log.length);
      await answer;
      await Promise.resolve();
      expect(log).toEqual([...Array.from({ length: 41 }, (_, i) => i + 1), "done"]);
      expect(Math.max(...added)).toBeLessThanOrEqual(Math.ceil(SLICE_MS / 5));
    }));

  it("reads long pieces of records in parts cut between records, the first part at once and a few parts a task", () =>
    withPageClock(async (call) => {
      const parts: unknown[][] = [];
      const { id, answer } = call({ onPart: (values) => parts.push(values), partValueStart: '{"sha":"' });
      // Records of about a hundred bytes, every seventh of whose messages holds the text cut at.
      const record = (n: number) => ({ sha: String(n).padStart(8, "0"), message: n % 7 ? `change ${n}`.padEnd(60, ".") : `a quote ,{"sha":"${n}" inside`, n });
      const piece = (from: number, count: number) => Array.from({ length: count }, (_, i) => record(from + i));
      const first = piece(0, 4_000);
      const second = piece(4_000, 6_000);
      const send = (records: unknown[]) =>
        document.dispatchEvent(new CustomEvent("dovrelan:part", { detail: `["${id}",${records.map((r) => JSON.stringify(r)).join(",")}]` }));
      send(first);
      expect(parts).toHaveLength(1);
      expect(parts[0].length).toBeLessThan(first.length);
      send(second);
      document.dispatchEvent(new CustomEvent("dovrelan:reply", { detail: `${id}:1:"done"` }));

      const added = await perTask(() => parts.length);
      expect(await answer).toBe("done");
      expect(parts.flat()).toEqual([...first, ...second]);
      expect(parts.length).toBeGreaterThanOrEqual(8);
      for (const values of parts) expect(JSON.stringify(values).length).toBeLessThan(PIECE_PART_BYTES + 200);
      expect(Math.max(...added)).toBeLessThanOrEqual(Math.ceil(SLICE_MS / 5));
    }));

  it("rejects with the host's text, colons included", async () => {
    const stop = answerWith(() => ({ ok: false, text: "invalid args `percent` for command `x`: bad: value" }));
    await expect(invoke("x")).rejects.toBe("invalid args `percent` for command `x`: bad: value");
    stop();
  });

  it("announces readiness once and delivers events with awkward payloads intact", () => {
    let readies = 0;
    const count = () => readies++;
    document.addEventListener("dovrelan:ready", count);
    const seen: unknown[] = [];
    addEventSink((e) => seen.push(e));
    addEventSink(() => undefined);
    const payload = { text: "quote \" newline \n sep \u2028 é 漢" };
    document.dispatchEvent(
      new CustomEvent("dovrelan:event", { detail: JSON.stringify({ event: "repo_changed", payload }) }),
    );
    document.dispatchEvent(new CustomEvent("dovrelan:event", { detail: "{broken" }));
    expect(seen).toEqual([{ event: "repo_changed", payload }]);
    expect(readies).toBe(1);
    document.removeEventListener("dovrelan:ready", count);
  });

  // The terminal's output is read without JSON.parse when it has the host's exact form; every text
  // must still reach the listeners as JSON.parse would read it.
  it.each([
    ["the host's form", '{"event":"pty-data","payload":{"session_id":"pty-1","data_base64":"aGk="}}', true],
    ["no output", '{"event":"pty-data","payload":{"session_id":"pty-1","data_base64":""}}', true],
    ["an escape in the data", '{"event":"pty-data","payload":{"session_id":"pty-1","data_base64":"aG\\u0041k="}}', false],
    ["a quote in the id", '{"event":"pty-data","payload":{"session_id":"a\\"b","data_base64":"aGk="}}', false],
    ["an escaped backslash in the id", '{"event":"pty-data","payload":{"session_id":"a\\\\b","data_base64":"aGk="}}', false],
    ["the keys the other way round", '{"event":"pty-data","payload":{"data_base64":"aGk=","session_id":"pty-1"}}', false],
    ["a key more", '{"event":"pty-data","payload":{"session_id":"pty-1","data_base64":"aGk=","more":"x"}}', false],
    ["another event", '{"event":"pty-exit","payload":{"session_id":"pty-1","exit_code":null}}', false],
  ])("delivers terminal output as JSON.parse reads it: %s", (_, detail, cut) => {
    const seen: unknown[] = [];
    addEventSink((e) => seen.push(e));
    document.dispatchEvent(new CustomEvent("dovrelan:event", { detail }));
    expect(seen).toEqual([JSON.parse(detail)]);
    expect(readTerminalOutput(detail) !== null).toBe(cut);
  });
});
