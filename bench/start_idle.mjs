#!/usr/bin/env node
// The program's start, nothing opened:
//   program_start_idle  seconds from the program's start until its processes (backend, web and
//                       network processes and whatever they run) rest, against the seconds until
//                       the home view shows in the same start; median of three starts, each in a
//                       program of its own. At rest means: from there on no half second in which
//                       they use more than a tenth of a core.
//
// Run through the end-to-end harness, which gives the program its X server, bus and private home:
//   E2E_SCRIPT=bench/start_idle.mjs ui/e2e/run.sh
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { descendants, startProgram } from "../ui/e2e/lib/program.mjs";
import { startXvfb } from "../ui/e2e/lib/xserver.mjs";
import { sleep, waitFor } from "../ui/e2e/lib/util.mjs";

const RUNS = 3;
const WATCH_SECONDS = 12;
const BIN_MS = 100;
const WINDOW_BINS = 5;
const BUSY_TICKS = 5; // a tenth of a core over the window, in clock ticks
const TICK = 1 / Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

const line = (name, ours, base) => console.log(`bench ${name} ours=${ours.toFixed(4)} base=${base.toFixed(4)} ratio=${(ours / base).toFixed(3)}`);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const uptime = () => Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]);

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "latin1");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
    return { cpu: Number(fields[11]) + Number(fields[12]), start: Number(fields[19]) * TICK };
  } catch {
    return null;
  }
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
    let atHome = null;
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
    await p.waitForBoot();
    await waitFor(() => p.exec(`return !!document.querySelector('[data-testid="launchpad-tab-repos"], [data-testid="hub-browse"]');`), {
      interval: 25,
      what: "the home view",
    });
    const home = uptime() - started;
    atHome = new Map(used);
    // Watched for a while after the home view, however late it came.
    await sleep(Math.max(WATCH_SECONDS - home, 8) * 1000);
    clearInterval(timer);
    let rest = 0;
    for (let i = 1; i < bins.length; i++) {
      let ticks = 0;
      for (let k = Math.max(1, i - WINDOW_BINS + 1); k <= i; k++) ticks += bins[k].ticks;
      if (ticks > BUSY_TICKS) rest = bins[i].at;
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
    console.log(
      `program_start_idle: home=${home.toFixed(3)} rest=${rest.toFixed(3)} ticks to home ${JSON.stringify(before)} after ${JSON.stringify(after)}`,
    );
    return { home, rest };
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
} finally {
  x.stop();
}
