// Runs the end-to-end tests: every tests/*.test.mjs, in name order, one test at a time.
// Arguments filter tests by a part of "file › test name". The last line is "N passed, N failed".
import "./lib/quiet.mjs";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { beginFile, context, files, stopPrograms } from "./lib/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const testTimeout = Number(process.env.E2E_TEST_TIMEOUT ?? 60_000);
// Leave time to report before run.sh's watchdog stops everything.
const budget = (Number(process.env.E2E_TIMEOUT ?? 170) - 15) * 1000;
const filters = process.argv.slice(2);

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

const testDir = join(here, "tests");
for (const entry of readdirSync(testDir).filter((f) => f.endsWith(".test.mjs")).sort()) {
  beginFile(entry.replace(/\.test\.mjs$/, ""));
  await import(pathToFileURL(join(testDir, entry)).href);
}

let passed = 0;
let failed = 0;
let running = null;
const started = Date.now();

// run.sh's watchdog stops the whole run with SIGTERM: still end with the counts.
process.on("SIGTERM", () => {
  if (running) console.log(`FAIL ${running} (stopped: the run took too long)`);
  console.log(`${passed} passed, ${failed + (running ? 1 : 0)} failed`);
  process.exit(1);
});

for (const file of files) {
  const selected = file.tests.filter(
    (t) => filters.length === 0 || filters.some((f) => `${file.name} › ${t.name}`.includes(f)),
  );
  if (selected.length === 0) continue;
  let setupError = null;
  for (const hook of Date.now() - started > budget ? [] : file.before) {
    try {
      await withTimeout(hook(context(file)), testTimeout, `${file.name} set-up`);
    } catch (err) {
      setupError = err;
      break;
    }
  }
  for (const t of selected) {
    const label = `${file.name} › ${t.name}`;
    const t0 = Date.now();
    const owner = { programs: [] };
    running = label;
    try {
      if (Date.now() - started > budget) throw new Error("not run: the run's time budget is spent");
      if (setupError) throw setupError;
      await withTimeout(t.fn(context(owner)), testTimeout, label);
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

console.log(`end-to-end run took ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
