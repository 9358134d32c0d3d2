// The page's frames, as the code that waits for one sees them.

/**
 * Runs `run` in the task after the page's next frame, once that frame is drawn (at once where the
 * page draws no frames), or after `atMostMs` without one: no frame comes while the window is
 * hidden. The answer cancels it.
 */
export function afterNextFrame(run: () => void, atMostMs?: number): () => void {
  if (typeof requestAnimationFrame !== "function") {
    const timer = setTimeout(run, 0);
    return () => clearTimeout(timer);
  }
  let done = false;
  let drawn: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    done = true;
    cancelAnimationFrame(frame);
    clearTimeout(drawn);
    clearTimeout(limit);
  };
  const go = () => {
    if (done) return;
    cancel();
    run();
  };
  // A frame's callbacks run before it is drawn: the task after them comes once it is.
  const frame = requestAnimationFrame(() => (drawn = setTimeout(go, 0)));
  const limit = atMostMs === undefined ? undefined : setTimeout(go, atMostMs);
  return cancel;
}
