import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { beginRefreshHold, deferRefresh, extendQuietWindow, isQuiet, mayBeOwnChange, resetCoordinatorForTests, runOperation } from "./coordinator";

// A promise the test settles by hand, standing for a git operation in flight.
function operation() {
  let finish!: () => void;
  let failWith!: (e: unknown) => void;
  const done = new Promise<void>((resolve, reject) => {
    finish = resolve;
    failWith = reject;
  });
  return { done, finish, failWith };
}

describe("refresh coordinator", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    resetCoordinatorForTests();
  });
  afterEach(() => {
    resetCoordinatorForTests();
    vi.useRealTimers();
  });

  it("runs one refresh, the later one, no earlier than 2,000 ms after a long operation ends", async () => {
    const op = operation();
    const running = runOperation(() => op.done);
    const first = vi.fn();
    const second = vi.fn();
    deferRefresh(first);
    await vi.advanceTimersByTimeAsync(4000);
    deferRefresh(second);
    await vi.advanceTimersByTimeAsync(1000);
    op.finish();
    await running;
    const endedAt = Date.now();
    await vi.advanceTimersByTimeAsync(1999);
    expect(second).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(second).toHaveBeenCalledTimes(1);
    expect(Date.now() - endedAt).toBe(2000);
    expect(first).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("keeps a short operation quiet until 3,000 ms after its start", async () => {
    const startedAt = Date.now();
    const op = operation();
    const running = runOperation(() => op.done);
    const refresh = vi.fn();
    deferRefresh(refresh);
    await vi.advanceTimersByTimeAsync(100);
    op.finish();
    await running;
    await vi.advanceTimersByTimeAsync(2899);
    expect(refresh).not.toHaveBeenCalled();
    expect(isQuiet()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(Date.now() - startedAt).toBe(3000);
  });

  it("a failing operation still ends: the error reaches the caller and the window follows it", async () => {
    const op = operation();
    const running = runOperation(() => op.done);
    const refresh = vi.fn();
    deferRefresh(refresh);
    await vi.advanceTimersByTimeAsync(5000);
    op.failWith(new Error("boom"));
    await expect(running).rejects.toThrow("boom");
    await vi.advanceTimersByTimeAsync(2000);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(isQuiet()).toBe(false);
  });

  it("outside operations: a plain event is dropped, a forced one waits for the window", async () => {
    const dropped = vi.fn();
    deferRefresh(dropped);
    await vi.advanceTimersByTimeAsync(5000);
    expect(dropped).not.toHaveBeenCalled();

    extendQuietWindow(2000);
    const forced = vi.fn();
    deferRefresh(forced, true);
    await vi.advanceTimersByTimeAsync(1999);
    expect(forced).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(forced).toHaveBeenCalledTimes(1);
  });

  it("a hold defers like an operation and leaves a 2,000 ms window when released once", async () => {
    const release = beginRefreshHold();
    const refresh = vi.fn();
    deferRefresh(refresh);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(refresh).not.toHaveBeenCalled();
    expect(isQuiet()).toBe(true);
    release();
    release();
    await vi.advanceTimersByTimeAsync(1999);
    expect(refresh).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(isQuiet()).toBe(false);
  });

  it("a new operation started while the timer waits pushes the refresh past its own end", async () => {
    const a = operation();
    const ra = runOperation(() => a.done);
    const refresh = vi.fn();
    deferRefresh(refresh);
    a.finish();
    await ra;
    await vi.advanceTimersByTimeAsync(2500);
    const b = operation();
    const rb = runOperation(() => b.done);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(refresh).not.toHaveBeenCalled();
    b.finish();
    await rb;
    await vi.advanceTimersByTimeAsync(2000);
    expect(refresh).toHaveBeenCalledTimes(1);
  });
});

describe("whose change it may be", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    resetCoordinatorForTests();
  });
  afterEach(() => {
    resetCoordinatorForTests();
    vi.useRealTimers();
  });

  it("the window after our own operation may hold its echo; the window after a watcher refresh does not", async () => {
    await runOperation(async () => undefined);
    expect(isQuiet()).toBe(true);
    expect(mayBeOwnChange()).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(mayBeOwnChange()).toBe(false);

    await runOperation(async () => undefined, { ownChanges: false });
    expect(isQuiet()).toBe(true);
    expect(mayBeOwnChange()).toBe(false);
    const release = beginRefreshHold();
    expect(mayBeOwnChange()).toBe(true);
    release();
  });
});
