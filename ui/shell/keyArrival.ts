// Whether every key the user pressed has reached the page. The window hands the page its keys one at
// a time, each once the page took the one before, and its clicks apart from them: on a busy machine a
// click can reach the page ahead of keys pressed before it. The window counts the presses it hands
// over, the page counts the keydowns it gets; the difference is what is still on its way.
import { keysPressed } from "../host/window";

let arrived = 0;
// Presses the window counted that never reached the page as keydowns (none is known): taken up
// whenever a field that waits for its keys gets the focus, before the user types into it, and when a
// wait runs out, so a count that drifted costs at most one wait.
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
 * Resolves once every key pressed before the call has reached the page (at most `capMs` later: a
 * machine under heavy load was seen handing over six keys a second).
 * Answers false when the window cannot tell, so the caller may wait its own way.
 */
export async function keysArrived(capMs = 20_000): Promise<boolean> {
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

/** Takes the window's count as it is now, with nothing on its way: call it as a field gets the focus. */
export async function settleKeyCount(): Promise<void> {
  const before = arrived;
  try {
    const pressed = await keysPressed();
    // A key that came meanwhile may have been pressed after the count was taken: keep the old one.
    if (arrived === before) offset = pressed - arrived;
  } catch {
    // Without the window's count the waits fall back to the keys' pace.
  }
}

export function resetKeyArrivalForTests(): void {
  arrived = 0;
  offset = 0;
}
