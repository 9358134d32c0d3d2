// Small shared helpers of the end-to-end tests.
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Where screenshots and logs are kept for CI (git-ignored). */
export function artifactsDir() {
  const dir = resolve(process.env.E2E_ARTIFACTS ?? join(repoRoot, "artifacts"));
  mkdirSync(dir, { recursive: true });
  return dir;
}

let tmp;
/** The run's temporary folder (run.sh passes one in; it removes it at the end). */
export function runTmp() {
  tmp ??= process.env.E2E_TMP ?? mkdtempSync(join(tmpdir(), "dovrelan-e2e-"));
  return tmp;
}

// The driver's answer once the program's page is gone (its web process ended): the first call says
// why, every later one only "invalid session id", and none can succeed again.
const SESSION_LOST = /invalid session id|session deleted/;

/**
 * Polls `check` until it returns a truthy value; a thrown error is kept as the reason. A lost
 * WebDriver session ends the wait at once with the driver's reason.
 */
export async function waitFor(check, { timeout = 20_000, interval = 100, what = "a condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (err) {
      if (SESSION_LOST.test(err?.message ?? "")) throw err;
      last = err;
    }
    if (Date.now() > end) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${last ? `: ${last.message}` : ""}`);
    }
    await sleep(interval);
  }
}

/** User folders that two runs of the program share, so that the second finds what the first stored. */
export function sharedUserDirs(name) {
  const base = mkdtempSync(join(runTmp(), `${name}-user-`));
  const env = {};
  for (const [key, dir] of [["HOME", "home"], ["XDG_CONFIG_HOME", "config"], ["XDG_DATA_HOME", "data"], ["XDG_CACHE_HOME", "cache"], ["XDG_STATE_HOME", "state"]]) {
    mkdirSync(join(base, dir), { mode: 0o700 });
    env[key] = join(base, dir);
  }
  return env;
}
