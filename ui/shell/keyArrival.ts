// Whether every key the user pressed has reached the page. The window hands the page its keys one at
// a time, each once the page took the one before, and its clicks apart from them: on a busy machine a
// click can reach the page ahead of keys pressed before it. The window counts the presses it hands
// over, the page counts the keydowns it gets; the difference is what is still on its way.
import { keysPressed } from "../host/window";

let arrived = 0;
// Presses the window counted that never reach the page as keydowns (none is known; keys pressed
// while the page was still starting would be such): taken up when a wait for them runs out, so a
// count that drifted costs one wait, not every one.
let offset = 0;

const POLL_MS = 15;

/** Counts the page's keydowns; installed once, before the first key can come. */
export function installKeyArrival(): void {
  document.addEventListener(
    "keydown",
    (e) => {
      // Keys a script makes were never pressed.
      if (!e.isTrusted) return;
      arrived++;
    },
    true,
  );
}

/**
 * Resolves once every key pressed before the call has reached the page (at most `capMs` later).
 * Answers false when the window cannot tell, so the caller may wait its own way.
 */
export async function keysArrived(capMs = 5000): Promise<boolean> {
  let pressed: number;
  try {
    pressed = await keysPressed();
  } catch {
    return false;
  }
  // A key reaches the page only after the window counted it: more arrived than counted means keys
  // came another way (a test driver's), and the count starts over from here.
  if (arrived > pressed - offset) offset = pressed - arrived;
  const started = Date.now();
  while (arrived < pressed - offset) {
    if (Date.now() - started >= capMs) {
      offset = pressed - arrived;
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
  return true;
}

export function resetKeyArrivalForTests(): void {
  arrived = 0;
  offset = 0;
}
