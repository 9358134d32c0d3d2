#!/usr/bin/env node
// The program's start, nothing opened:
//   program_start_idle  seconds from the program's start until its processes (backend, web and
//                       network processes and whatever they run) rest, against the seconds until
//                       the home view is drawn in the same start; median of three starts, each in a
//                       program of its own. At rest means: from there on no half second in which
//                       they use more than a tenth of a core. The home view's time is the page's own
//                       mark of its first frame, so the driver does not poll the page meanwhile (its
//                       polling would both lag behind the view and keep the processes busy).
//   program_memory_at_rest  the sum of the resident sizes (VmRSS) of every process of the program at
//                       rest (backend, web and network processes and whatever else runs below it),
//                       median of the same three starts, against the budget of 250 MiB; followed by
//                       a plain line with each process's share and the memory they hold with every
//                       resident page counted once (a library mapped by three processes counts once).
//
// Run through the end-to-end harness, which gives the program its X server, bus and private home:
//   E2E_SCRIPT=bench/start_idle.mjs ui/e2e/run.sh
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { descendants, startProgram } from "../ui/e2e/lib/program.mjs";
import { mib, uniqueResidentKib } from "./memory.mjs";
import { startXvfb } from "../ui/e2e/lib/xserver.mjs";
import { sleep } from "../ui/e2e/lib/util.mjs";

const RUNS = 3;
const WATCH_SECONDS = 12;
const BIN_MS = 100;
const WINDOW_BINS = 5;
const BUSY_TICKS = 5; // a tenth of a core over the window, in clock ticks
const TICK = 1 / Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

const line = (name, ours, base) => console.log(`bench ${name} ours=${ours.toFixed(4)} base=${base.toFixed(4)} ratio=${(ours / base).toFixed(3)}`);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const uptime = () => Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
const REST_BUDGET_MIB = 250;
// The same name as the home view's mark in ui/work/launchpad/Launchpad.tsx.
const HOME_SHOWN_MARK = "dovrelan:home-shown";

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "latin1");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { cpu: Number(fields[11]) + Number(fields[12]), start: Number(fields[19]) * TICK };
  } catch {
    return null;
  }
}

/**
 * The home view's mark as uptime seconds, waited for in the page without polling from here. The
 * main window may still be loading its page when the driver's session starts: a script cut off by
 * that navigation is run again.
 */
async function homeShown(p) {
  for (let attempt = 0; ; attempt++) {
    try {
      const epochMs = await p.execAsync(
        `const [name, done] = arguments;
         const found = () => {
           const mark = performance.getEntriesByName(name)[0];
           return mark ? performance.timeOrigin + mark.startTime : null;
         };
         if (found() !== null) return done(found());
         new PerformanceObserver((list, observer) => {
           if (found() === null) return;
           observer.disconnect();
           done(found());
         }).observe({ type: "mark" });`,
        HOME_SHOWN_MARK,
      );
      // The page's clock is the wall clock: take it to uptime seconds.
      return epochMs / 1000 - (Date.now() / 1000 - uptime());
    } catch (err) {
      if (attempt >= 20) throw err;
      await sleep(100);
    }
  }
}

/**
 * The memory at rest of every process below the driver but a child the program is still starting (it
 * bears the program's name and shares its pages until it runs what it was started for): kept for the
 * memory line, and answered with every page counted once.
 */
const restingMemory = [];
function memoryAtRest(p) {
  const processes = [];
  for (const pid of descendants(p.driver.pid)) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
      const ppid = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1];
      if (name === "dovrelan" && readFileSync(`/proc/${ppid}/comm`, "utf8").trim() === "dovrelan") continue;
      const kib = Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
      processes.push({ pid, name, kib });
    } catch {
      // The process ended while we looked.
    }
  }
  const unique = mib(uniqueResidentKib(processes.map((q) => q.pid)));
  restingMemory.push({
    resident: mib(processes.reduce((sum, q) => sum + q.kib, 0)),
    byProcess: processes.map((q) => `${q.name}=${mib(q.kib).toFixed(0)}`).join(" "),
    unique,
  });
  return unique;
}

/** One start: seconds to the home view and to rest, both from the backend process's start. */
async function startOnce() {
  const p = await startProgram({ name: "bench-start-idle", env: { DOVRELAN_DEBUG: undefined } });
  try {
    const backend = p.processes().find((q) => q.name === "dovrelan");
    if (!backend) throw new Error("no program process");
    const started = stat(backend.pid).start;
    // Processor time of every process below the driver, sampled each bin; ended processes keep
    // what they had used when last seen.
    const used = new Map();
    const names = new Map();
    const bins = [];
    let last = 0;
    const sample = () => {
      for (const pid of descendants(p.driver.pid)) {
        const s = stat(pid);
        if (!s) continue;
        used.set(pid, s.cpu);
        if (!names.has(pid)) {
          try {
            names.set(pid, readFileSync(`/proc/${pid}/comm`, "utf8").trim());
          } catch {
            names.set(pid, "?");
          }
        }
      }
      let total = 0;
      for (const v of used.values()) total += v;
      bins.push({ at: uptime() - started, ticks: total - last });
      last = total;
    };
    sample();
    const timer = setInterval(sample, BIN_MS);
    const home = (await homeShown(p)) - started;
    const atHome = new Map(used);
    // Watched for a while after the home view, however late it came.
    await sleep(Math.max(WATCH_SECONDS - home, 8) * 1000);
    clearInterval(timer);
    const memory = memoryAtRest(p);
    // The home view is on screen in a shown main window, the splash window gone.
    await p.waitForBoot();
    // Bin i holds the time from bin i-1's end to its own. The last half second (bins k..i) busier
    // than a tenth of a core: from the end of its first bin on, no half second is.
    let rest = 0;
    for (let i = 1; i < bins.length; i++) {
      const k = Math.max(1, i - WINDOW_BINS + 1);
      let ticks = 0;
      for (let j = k; j <= i; j++) ticks += bins[j].ticks;
      if (ticks > BUSY_TICKS) rest = bins[k].at;
    }
    // Where the processor time after the home view went, by process name.
    const after = {};
    for (const [pid, v] of used) {
      const name = names.get(pid) ?? "?";
      after[name] = (after[name] ?? 0) + v - (atHome.get(pid) ?? 0);
    }
    const before = {};
    for (const [pid, v] of atHome) {
      const name = names.get(pid) ?? "?";
      before[name] = (before[name] ?? 0) + v;
    }
    // The processor time after the home view, bin by bin (end of bin in seconds: clock ticks).
    const later = bins.filter((b) => b.at > home && b.ticks > 0).map((b) => `${b.at.toFixed(1)}:${b.ticks}`);
    console.log(
      `program_start_idle: home=${home.toFixed(3)} rest=${rest.toFixed(3)} memory_mib=${memory.toFixed(0)} ` +
        `ticks to home ${JSON.stringify(before)} after ${JSON.stringify(after)} bins after home ${later.join(" ")}`,
    );
    // Resting before the home view is drawn still leaves the user waiting for it.
    return { home, rest: Math.max(rest, home), memory };
  } finally {
    await p.stop();
  }
}

const x = await startXvfb("bench-start-idle");
process.env.DISPLAY = x.display;
try {
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await startOnce());
  line("program_start_idle", median(runs.map((r) => r.rest)), median(runs.map((r) => r.home)));
  // The goal compares with another Git client's start where one is installed; none is installed for it.
  const gitg = spawnSync("sh", ["-c", "command -v gitg"], { encoding: "utf8" }).stdout.trim();
  console.log(
    gitg
      ? `program_start_idle: gitg is installed (${gitg}) but not measured here; the base above is this start's home view drawn`
      : "program_start_idle: the base is this start's home view drawn (gitg is not installed on this machine)",
  );
  const middle = [...restingMemory].sort((a, b) => a.resident - b.resident)[Math.floor(restingMemory.length / 2)];
  line("program_memory_at_rest", middle.resident, REST_BUDGET_MIB);
  console.log(
    `program_memory_at_rest: resident sum ${middle.resident.toFixed(0)} MiB (${middle.byProcess}); ` +
      `every page counted once ${middle.unique.toFixed(0)} MiB (the median start)`,
  );
} finally {
  x.stop();
}
