import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { encodeInput } from "./bytes";
import { TerminalRunner, WritePace, takeBatch } from "./runner";

const emit = (event: string, payload: unknown) =>
  document.dispatchEvent(new CustomEvent("dovrelan:event", { detail: JSON.stringify({ event, payload }) }));
const data = (session: string, text: string) => emit("pty-data", { session_id: session, data_base64: encodeInput(text) });

/** The emulator's text, line by line, without trailing blanks. */
function screen(runner: TerminalRunner): string {
  const term = (runner as unknown as { term: Terminal }).term;
  const lines: string[] = [];
  for (let i = 0; i < term.buffer.active.length; i++) lines.push(term.buffer.active.getLine(i)?.translateToString(true) ?? "");
  return lines.join("\n").trim();
}

describe("the terminal's first output", () => {
  let host: FakeHost;
  let runner: TerminalRunner | null = null;
  beforeEach(() => {
    host = installFakeHost();
    // What the emulator asks of the browser and the test document lacks.
    const media = { matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} };
    vi.stubGlobal("matchMedia", () => media);
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe() {}
        disconnect() {}
      },
    );
  });
  afterEach(() => {
    runner?.end();
    runner = null;
    host.stop();
    vi.unstubAllGlobals();
  });

  // The host's events and the spawn's reply travel apart: a shell's prompt may come first.
  it.each([
    ["the prompt sent before the spawn's reply", () => data("s1", "$ "), () => undefined, "$"],
    ["the prompt sent after the spawn's reply", () => undefined, () => data("s1", "$ "), "$"],
    ["a shell that ends before the spawn's reply", () => emit("pty-exit", { session_id: "s1", exit_code: 3 }), () => undefined, "Process exited with code 3"],
    ["another tab's output before the reply", () => data("s0", "other"), () => undefined, ""],
    [
      "a burst that ends the shell, drawn in order with the notice last",
      () => undefined,
      () => {
        for (let i = 0; i < 40; i++) data("s1", `line ${i}\r\n`);
        emit("pty-exit", { session_id: "s1", exit_code: 0 });
      },
      Array.from({ length: 40 }, (_, i) => `line ${i}`).join("\n") + "\n\nProcess exited with code 0",
    ],
  ])("%s", async (_, beforeReply, afterReply, shown) => {
    host.handle("pty_spawn", () => {
      beforeReply();
      return { session_id: "s1", shell: "/bin/sh", available_shells: [] };
    });
    host.handle("pty_kill", () => null);
    host.handle("plugin:event|listen", () => null);
    host.handle("plugin:event|unlisten", () => null);
    const container = document.createElement("div");
    document.body.append(container);
    runner = new TerminalRunner(container, "r1", () => undefined);
    runner.start(13);
    await vi.waitFor(() => expect(host.calls.some((c) => c.cmd === "pty_spawn")).toBe(true));
    // The reply is in: the session is the runner's from here on.
    await vi.waitFor(() => expect((runner as unknown as { session: string | null; current: string | null }).current).toBe("/bin/sh"));
    afterReply();
    const done = runner;
    await vi.waitFor(() => expect(screen(done)).toBe(shown));
  });

  // The backend reads on while the emulator parses: waiting for the parse's end to say so left the
  // page with nothing to take next behind every write on a busy machine.
  it("acknowledges output as the emulator takes it, before parsing it", async () => {
    host.handle("pty_spawn", () => ({ session_id: "s1", shell: "/bin/sh", available_shells: [] }));
    for (const cmd of ["pty_kill", "pty_ack", "plugin:event|listen", "plugin:event|unlisten"]) host.handle(cmd, () => null);
    const container = document.createElement("div");
    document.body.append(container);
    runner = new TerminalRunner(container, "r1", () => undefined);
    runner.start(13);
    await vi.waitFor(() => expect((runner as unknown as { current: string | null }).current).toBe("/bin/sh"));
    const acknowledged = () =>
      host.calls.filter((c) => c.cmd === "pty_ack").reduce((sum, c) => sum + ((c.args.req as { bytes: number }).bytes ?? 0), 0);
    const line = "x".repeat(1022) + "\r\n";
    const lines = 200;
    data("s1", line.repeat(lines - 1) + "last line\r\n");
    const size = line.length * (lines - 1) + "last line\r\n".length;
    // Taken at once, as the event came; its parse is still to come.
    expect(acknowledged()).toBe(size);
    expect(screen(runner)).not.toContain("last line");
    const done = runner;
    await vi.waitFor(() => expect(screen(done)).toContain("last line"));
    expect(acknowledged()).toBe(size);
  });
});

// Only the shell's output is acknowledged: a notice taken into the same write is not counted.
it.each([
  ["output then a notice", [[300, true], [40, false], [300, true]], 400, 2, 300],
  ["a notice then output", [[40, false], [300, true]], 400, 2, 300],
  ["a first part above the limit", [[500, true], [10, true]], 400, 1, 500],
  ["notices only", [[40, false]], 400, 1, 0],
] as const)("a batch counts the output it takes: %s", (_, queue, limit, taken, output) => {
  const queued = queue.map(([size, isOutput]) => ({ size, output: isOutput }));
  const batch = takeBatch(queued, limit);
  expect([batch.parts.length, batch.output, queued.length]).toEqual([taken, output, queue.length - taken]);
});

// An emulator that parses `perMs` bytes a millisecond, as the page sees it from a write to its callback.
const settle = (pace: WritePace, perMs: number) => {
  for (let i = 0; i < 20; i++) {
    const size = pace.limit();
    pace.record(size, size / perMs);
  }
  return pace.limit();
};

it.each([
  ["a slow emulator gets writes of about 40 ms of its pace", 4 * 1024, 160 * 1024],
  ["a fast one gets larger writes, up to 2 MiB", 30 * 1024, 1200 * 1024],
  ["a very fast one no more than 2 MiB", 200 * 1024, 2 * 1024 * 1024],
  ["a crawling one no less than 64 KiB", 100, 64 * 1024],
])("the emulator's writes are sized by its pace: %s", (_, perMs, limit) => {
  expect(settle(new WritePace(), perMs)).toBeCloseTo(limit, -3);
});

it("a write too small to measure leaves the pace as it was", () => {
  const pace = new WritePace();
  const before = pace.limit();
  pace.record(1024, 500);
  expect(pace.limit()).toBe(before);
});
