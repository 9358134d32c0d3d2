#!/usr/bin/env node
// The program's start, nothing opened:
//   program_start_idle  seconds from the program's start until its processes (backend, web and
//                       network processes and whatever they run) stay asleep, against the seconds
//                       until the home view is drawn in the same start; median of three starts, each
//                       in a program of its own. Asleep means: from there on no half second in which
//                       their threads woke more than ten times or ran for more than 25 ms, read from
//                       each thread's scheduler record to the nanosecond (a timer that wakes the page
//                       sixty times a second for a few milliseconds each is awake, though it uses too
//                       little time to show in clock ticks). The home view's time is the page's own
//                       mark of its first frame, so the driver does not poll the page meanwhile (its
//                       polling would both lag behind the view and keep the processes busy). The
//                       watch lasts well past the interface's own update check 5 s after its start;
//                       the threads that still wake after the rest are named on a plain line.
//   program_memory_at_rest  the sum of the resident sizes (VmRSS) of every process of the program at
//                       rest (backend, web and network processes and whatever else runs below it),
//                       median of the same three starts, against the budget of 250 MiB; followed by
//                       a plain line with each process's share and the memory they hold with every
//                       resident page counted once (a library mapped by three processes counts once).
//
// Run through the end-to-end harness, which gives the program its X server, bus and private home:
//   E2E_SCRIPT=bench/start_idle.mjs ui/e2e/run.sh
import { execFileSync, spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { descendants, startProgram } from "../ui/e2e/lib/program.mjs";
import { mib, uniqueResidentKib } from "./memory.mjs";
import { startXvfb } from "../ui/e2e/lib/xserver.mjs";
import { sleep } from "../ui/e2e/lib/util.mjs";

const RUNS = 3;
// Past the interface's update check, 5 s after the shell is up, and what follows it.
const WATCH_SECONDS = 14;
const BIN_MS = 100;
const WINDOW_BINS = 5;
// A half second is awake above either: ten wake-ups (a timer of twenty a second or more), 25 ms run.
const AWAKE_WAKEUPS = 10;
const AWAKE_NS = 25e6;
// The interface checks for an update 5 s after its start, as it must: the half seconds from the
// check's call to this long after its answer are reported on their own and not counted.
const CHECK_SETTLE_S = 0.5;
const TICK = 1 / Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

const line = (name, ours, base) => console.log(`bench ${name} ours=${ours.toFixed(4)} base=${base.toFixed(4)} ratio=${(ours / base).toFixed(3)}`);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const uptime = () => Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);
const REST_BUDGET_MIB = 250;
// The same name as the home view's mark in ui/work/launchpad/Launchpad.tsx.
const HOME_SHOWN_MARK = "dovrelan:home-shown";

function startTime(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "latin1");
    return Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[19]) * TICK;
  } catch {
    return null;
  }
}

/**
 * Every thread of the processes below the driver, keyed "pid/tid": its name ("process:thread"), the
 * nanoseconds it has run and the times it was put on a processor (each wake-up is one), from the
 * scheduler's record of the thread.
 */
function threads(driverPid) {
  const out = new Map();
  for (const pid of descendants(driverPid)) {
    let process = "?";
    let tids = [];
    try {
      process = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // the process ended while we looked
    }
    for (const tid of tids) {
      try {
        const [ran, , slices] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").trim().split(" ").map(Number);
        const thread = readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
        out.set(`${pid}/${tid}`, { name: `${process}:${thread}`, ran, slices });
      } catch {
        // The thread ended while we looked.
      }
    }
  }
  return out;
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
         // The interface's update check, its call and its answer (epoch ms), kept for the bench.
         if (!window.__benchChecks) {
           const checks = (window.__benchChecks = []);
           const ids = new Map();
           document.addEventListener("dovrelan:invoke", (e) => {
             const detail = String(e.detail);
             const id = detail.slice(0, detail.indexOf("\\n"));
             if (detail.includes('"cmd":"plugin:updater|check"')) ids.set(id, checks.push({ start: Date.now(), end: null }) - 1);
           });
           document.addEventListener("dovrelan:reply", (e) => {
             const detail = String(e.detail);
             const at = ids.get(detail.slice(0, detail.indexOf(":")));
             if (at !== undefined) checks[at].end = Date.now();
           });
         }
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
    const started = startTime(backend.pid);
    // Each bin: the wake-ups and run time of every thread since the bin before, and per thread name
    // the wake-ups. Threads that ended keep what they had when last seen.
    const seen = new Map();
    const bins = [];
    const sample = () => {
      const now = threads(p.driver.pid);
      const bin = { at: uptime() - started, wakeups: 0, ns: 0, byThread: new Map() };
      for (const [key, t] of now) {
        const before = seen.get(key) ?? { ran: 0, slices: 0 };
        const wakeups = t.slices - before.slices;
        bin.wakeups += wakeups;
        bin.ns += t.ran - before.ran;
        if (wakeups > 0) bin.byThread.set(t.name, (bin.byThread.get(t.name) ?? 0) + wakeups);
        seen.set(key, t);
      }
      bins.push(bin);
    };
    sample();
    const timer = setInterval(sample, BIN_MS);
    const home = (await homeShown(p)) - started;
    // Watched for a while after the home view, however late it came.
    await sleep(Math.max(WATCH_SECONDS - home, 8) * 1000);
    clearInterval(timer);
    const memory = memoryAtRest(p);
    // The home view is on screen in a shown main window, the splash window gone.
    await p.waitForBoot();
    const toUptime = Date.now() / 1000 - uptime();
    const checks = ((await p.exec("return window.__benchChecks ?? [];")) ?? []).map((c) => ({
      start: c.start / 1000 - toUptime - started,
      end: (c.end ?? Date.now()) / 1000 - toUptime - started + CHECK_SETTLE_S,
    }));
    // Bins that end before the check's call or start after its end are not the check's.
    const inCheck = (j) => checks.some((c) => bins[j].at > c.start && bins[j].at - BIN_MS / 1000 < c.end);
    // Bin i holds the time from bin i-1's end to its own. The last half second (bins k..i) awake:
    // from the end of its first bin on, no half second is.
    let rest = 0;
    let checkWakeups = 0;
    for (let i = 1; i < bins.length; i++) {
      if (inCheck(i)) checkWakeups += bins[i].wakeups;
      const k = Math.max(1, i - WINDOW_BINS + 1);
      let wakeups = 0;
      let ns = 0;
      for (let j = k; j <= i; j++) if (!inCheck(j)) (wakeups += bins[j].wakeups), (ns += bins[j].ns);
      if (wakeups > AWAKE_WAKEUPS || ns > AWAKE_NS) rest = bins[k].at;
    }
    const sum = (list) => {
      const out = {};
      for (const b of list) for (const [name, n] of b.byThread) out[name] = (out[name] ?? 0) + n;
      return Object.entries(out).sort((a, b) => b[1] - a[1]).map(([name, n]) => `${name}=${n}`).join(" ");
    };
    const watched = bins.at(-1).at - Math.max(rest, home);
    // Each half second after the home view that was awake (its end in seconds: wake-ups/ms run).
    const awake = [];
    for (let i = 1; i < bins.length; i += WINDOW_BINS) {
      const part = bins.slice(i, i + WINDOW_BINS);
      const wakeups = part.reduce((n, b) => n + b.wakeups, 0);
      const ns = part.reduce((n, b) => n + b.ns, 0);
      if (part.at(-1).at > home && (wakeups > AWAKE_WAKEUPS || ns > AWAKE_NS))
        awake.push(`${part.at(-1).at.toFixed(1)}:${wakeups}/${(ns / 1e6).toFixed(1)}ms(${sum(part).split(" ").slice(0, 3).join(",")})`);
    }
    console.log(
      `program_start_idle: home=${home.toFixed(3)} rest=${rest.toFixed(3)} memory_mib=${memory.toFixed(0)} ` +
        `awake half seconds after home ${awake.join(" ") || "none"}; ` +
        `update checks ${checks.map((c) => `${c.start.toFixed(1)}-${c.end.toFixed(1)}`).join(" ") || "none"} (${checkWakeups} wake-ups); ` +
        `wake-ups in the ${watched.toFixed(1)} s after the rest: ${sum(bins.filter((b) => b.at > Math.max(rest, home))) || "none"}`,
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
