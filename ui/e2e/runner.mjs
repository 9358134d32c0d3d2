// Runs the end-to-end tests: every tests/*.test.mjs, in name order. Arguments filter tests by a
// part of "file › test name". The last line is "N passed, N failed".
//
// Files run side by side in E2E_JOBS workers (default: up to 3, one per two processors), each a
// child process with its own X server, so screenshots and focus never mix; the tests of one file
// run one at a time, in order.
import "./lib/quiet.mjs";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { beginFile, context, files, stopPrograms } from "./lib/harness.mjs";
import { startXvfb } from "./lib/xserver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const testTimeout = Number(process.env.E2E_TEST_TIMEOUT ?? 60_000);
// Leave time to report before run.sh's watchdog stops everything.
process.env.E2E_DEADLINE ??= String(Date.now() + (Number(process.env.E2E_TIMEOUT ?? 1800) - 15) * 1000);
const deadline = Number(process.env.E2E_DEADLINE);
const filters = process.argv.slice(2);
const onlyFile = process.env.E2E_WORKER_FILE;
const jobs = Number(process.env.E2E_JOBS ?? Math.max(1, Math.min(3, Math.floor(availableParallelism() / 2))));

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function logTail(programs, lines = 20) {
  for (const p of programs) {
    let text = "";
    try {
      text = readFileSync(p.logPath, "utf8");
    } catch {
      continue;
    }
    const tail = text.trimEnd().split("\n").slice(-lines);
    console.log(`    --- last lines of ${p.logPath}`);
    for (const line of tail) console.log(`    | ${line}`);
  }
}

function describeError(err) {
  const text = err?.stack && !(err.name === "AssertionError") ? err.stack : String(err?.message ?? err);
  return text.split("\n").map((l) => `    ${l}`).join("\n");
}

const selectedIn = (file) =>
  file.tests.filter((t) => filters.length === 0 || filters.some((f) => `${file.name} › ${t.name}`.includes(f)));

const testDir = join(here, "tests");
for (const entry of readdirSync(testDir).filter((f) => f.endsWith(".test.mjs")).sort()) {
  const name = entry.replace(/\.test\.mjs$/, "");
  if (onlyFile && name !== onlyFile) continue;
  beginFile(name);
  await import(pathToFileURL(join(testDir, entry)).href);
}
const chosen = files.filter((f) => selectedIn(f).length > 0);

let passed = 0;
let failed = 0;
let running = null;
const runningWorkers = new Set();
const started = Date.now();

// run.sh's watchdog stops the whole run with SIGTERM: still end with the counts.
process.on("SIGTERM", () => {
  const stopped = running ? [running] : [...runningWorkers];
  for (const what of stopped) console.log(`FAIL ${what} (stopped: the run took too long)`);
  console.log(`${passed} passed, ${failed + stopped.length} failed`);
  process.exit(1);
});

/** Runs the chosen tests of one file here, printing one line per test. */
async function runFile(file) {
  let setupError = null;
  for (const hook of Date.now() > deadline ? [] : file.before) {
    try {
      await withTimeout(hook(context(file)), testTimeout, `${file.name} set-up`);
    } catch (err) {
      setupError = err;
      break;
    }
  }
  for (const t of selectedIn(file)) {
    const label = `${file.name} › ${t.name}`;
    const t0 = Date.now();
    const owner = { programs: [] };
    running = label;
    try {
      if (Date.now() > deadline) throw new Error("not run: the run's time budget is spent");
      if (setupError) throw setupError;
      await withTimeout(t.fn(context(owner)), t.timeout ?? testTimeout, label);
      passed++;
      console.log(`ok   ${label} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
    } catch (err) {
      failed++;
      console.log(`FAIL ${label} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
      console.log(describeError(err));
      logTail([...owner.programs, ...file.programs]);
    } finally {
      running = null;
      await stopPrograms(owner);
    }
  }
  for (const hook of file.after) {
    try {
      await withTimeout(hook(context(file)), testTimeout, `${file.name} tear-down`);
    } catch (err) {
      console.log(`warning: ${file.name} tear-down failed: ${err.message}`);
    }
  }
  await stopPrograms(file);
}

// WebKit's web process sometimes dies inside its own allocator ("pas panic", "web process ended")
// on this software-rendered display; such a file is run once more so that a crash of the engine does
// not read as a failure of ours, and the retry says why in the output.
const ENGINE_CRASH = /pas panic|web process ended \(0\)|page crash/;

/** Runs one file in a child process on the given display; prints its output as one block. */
function runWorker(file, display, retried = false) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), ...filters], {
      env: { ...process.env, DISPLAY: display, E2E_WORKER_FILE: file.name },
      stdio: ["ignore", "pipe", "pipe"],
    });
    runningWorkers.add(file.name);
    let out = "";
    child.stdout.on("data", (c) => (out += c));
    child.stderr.on("data", (c) => (out += c));
    child.on("close", () => {
      runningWorkers.delete(file.name);
      const lines = out.trimEnd().split("\n");
      const counts = /^(\d+) passed, (\d+) failed$/.exec(lines.at(-1) ?? "");
      if (!retried && (!counts || Number(counts[2]) > 0) && ENGINE_CRASH.test(out)) {
        console.log(`RETRY ${file.name}: the web engine crashed during this file; its first run:`);
        console.log(lines.map((l) => `  | ${l}`).join("\n"));
        resolve(runWorker(file, display, true));
        return;
      }
      if (counts) {
        passed += Number(counts[1]);
        failed += Number(counts[2]);
        lines.pop();
      } else {
        failed++;
        lines.push(`FAIL ${file.name} (the worker ended without its counts)`);
      }
      console.log(lines.filter((l) => !l.startsWith("end-to-end run took")).join("\n"));
      resolve();
    });
  });
}

if (onlyFile || jobs <= 1 || chosen.length <= 1) {
  const x = process.env.DISPLAY && onlyFile ? null : await startXvfb();
  if (x) process.env.DISPLAY = x.display;
  for (const file of chosen) await runFile(file);
  x?.stop();
} else {
  const queue = [...chosen];
  const servers = await Promise.all(
    Array.from({ length: Math.min(jobs, queue.length) }, (_, i) => startXvfb(`xvfb-${i + 1}`)),
  );
  await Promise.all(
    servers.map(async (x) => {
      for (let file = queue.shift(); file; file = queue.shift()) await runWorker(file, x.display);
    }),
  );
  for (const x of servers) x.stop();
}

console.log(`end-to-end run took ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
