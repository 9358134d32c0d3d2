#!/usr/bin/env node
// The real window on the realistic 100,000-commit history, with 50,000 commits loaded:
//   graph_open_50k      from the Browse button's folder choice to the graph's rows settled, against the same
//                        `git log` alone; the time to the first drawn rows is printed beside it. Both
//                        sides are the fastest of three runs (three opens, each in a program of its
//                        own): one run of either varies by a quarter on a shared machine
//   program_memory_idle peak resident memory of the program's processes (backend, web process,
//                        network process) with nothing open, in MiB (base: the budget): every
//                        resident page counted once, however many of the processes map it
//   program_memory      the same peak with the history open and 50,000 commits loaded
//   (each memory line is followed by the per-process resident sizes and their sum, which counts a
//   library page once for every process that maps it, and by the proportional set sizes)
//   graph_scroll_frame  the median frame while the graph scrolls, against an idle frame
//
// Run through the end-to-end harness, which gives the program its X server, bus and private home:
//   E2E_SCRIPT=bench/window.mjs ui/e2e/run.sh REPO 'GIT-LOG-ARGUMENTS-AS-JSON'
// (scripts/bench.sh does this with the shared realistic history).
import { spawnSync } from "node:child_process";
import { closeSync, openSync, readFileSync, readSync } from "node:fs";
import { startProgram } from "../ui/e2e/lib/program.mjs";
import { startXvfb } from "../ui/e2e/lib/xserver.mjs";
import { sleep, waitFor } from "../ui/e2e/lib/util.mjs";
import { showReposTab } from "../ui/e2e/lib/repos.mjs";

const LOADED = 50_000;
const ROW_HEIGHT = 28;
const IDLE_BUDGET_MIB = 350;
const LOADED_BUDGET_MIB = 600;

const [repo, argsJson] = process.argv.slice(2);
if (!repo || !argsJson) {
  console.error("usage: E2E_SCRIPT=bench/window.mjs ui/e2e/run.sh REPO GIT-LOG-ARGS-JSON");
  process.exit(2);
}
const gitArgs = JSON.parse(argsJson);

const mib = (kib) => kib / 1024;

function statusKib(pid, field) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8")
      .split("\n")
      .find((l) => l.startsWith(`${field}:`));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

/** A process's proportional set size: its shared pages divided among the processes that map them. */
function pssKib(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8")
      .split("\n")
      .find((l) => l.startsWith("Pss:"));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

const PAGE = 4096;
const pagemapRows = Buffer.alloc(8 * 8192);

/**
 * The resident memory of a group of processes with every physical page counted once: each process's
 * anonymous pages (its own, copies of file pages included), and the resident pages of every file and
 * shared-memory mapping, keyed by file and page, so a library page mapped by three processes counts
 * once. The page table (/proc/PID/pagemap) tells which pages are present and which are the file's own
 * pages; it needs no privilege for that.
 */
function uniqueResidentKib(pids) {
  const pagesByFile = new Map();
  let anonKib = 0;
  let filePages = 0;
  for (const pid of pids) {
    let maps;
    let rollup;
    let fd;
    try {
      rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      maps = readFileSync(`/proc/${pid}/maps`, "utf8");
      fd = openSync(`/proc/${pid}/pagemap`, "r");
    } catch {
      continue; // the process has ended
    }
    anonKib += Number(/^Anonymous:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    try {
      for (const row of maps.split("\n")) {
        const m = /^([0-9a-f]+)-([0-9a-f]+) \S+ ([0-9a-f]+) (\S+) (\d+)/.exec(row);
        if (!m || m[5] === "0") continue;
        const key = `${m[4]}:${m[5]}`;
        let seen = pagesByFile.get(key);
        if (!seen) pagesByFile.set(key, (seen = new Set()));
        const first = parseInt(m[1], 16) / PAGE;
        const pages = parseInt(m[2], 16) / PAGE - first;
        const fileOffset = parseInt(m[3], 16) / PAGE;
        for (let i = 0; i < pages; i += 8192) {
          const got = readSync(fd, pagemapRows, 0, Math.min(8192, pages - i) * 8, (first + i) * 8) / 8;
          for (let j = 0; j < got; j++) {
            // Bit 63: present; bit 61: the file's own page or shared memory (a private copy is
            // anonymous and already counted).
            if ((pagemapRows.readUInt32LE(j * 8 + 4) & 0xa0000000) >>> 0 !== 0xa0000000) continue;
            const page = fileOffset + i + j;
            if (!seen.has(page)) {
              seen.add(page);
              filePages++;
            }
          }
        }
      }
    } finally {
      closeSync(fd);
    }
  }
  return anonKib + filePages * (PAGE / 1024);
}

/**
 * Samples the program's processes every 20 ms: the sum of their resident sizes each time, the
 * memory they hold with every page counted once whenever that sum nears its peak (and at least every
 * 200 ms), and their proportional set sizes every 200 ms; `stop()` gives the peaks.
 */
function sampleMemory(p) {
  let peak = 0;
  let rssPeak = 0;
  let byProcess = {};
  let pssPeak = 0;
  let pssByProcess = {};
  let tick = 0;
  let lastUnique = 0;
  const timer = setInterval(() => {
    let sum = 0;
    const parts = {};
    const processes = p.processes();
    for (const { pid, name } of processes) {
      const kib = statusKib(pid, "VmRSS");
      sum += kib;
      parts[name] = (parts[name] ?? 0) + kib;
    }
    if (sum > rssPeak) {
      rssPeak = sum;
      byProcess = parts;
    }
    const now = performance.now();
    if (sum >= rssPeak * 0.97 || now - lastUnique >= 200) {
      lastUnique = now;
      peak = Math.max(peak, uniqueResidentKib(processes.map(({ pid }) => pid)));
    }
    if (tick++ % 10 !== 0) return;
    let pss = 0;
    const pssParts = {};
    for (const { pid, name } of processes) {
      const kib = pssKib(pid);
      pss += kib;
      pssParts[name] = (pssParts[name] ?? 0) + kib;
    }
    if (pss > pssPeak) {
      pssPeak = pss;
      pssByProcess = pssParts;
    }
  }, 20);
  return {
    stop() {
      clearInterval(timer);
      // The kernel's own peaks catch what fell between two samples of the resident sizes.
      const hwm = p.processes().reduce((s, { pid }) => s + statusKib(pid, "VmHWM"), 0);
      return { peak, rssPeak: Math.max(rssPeak, hwm), byProcess, pssPeak, pssByProcess };
    },
  };
}

/**
 * Where a process's memory lies, from its smaps: anonymous memory, libraries, shared memory, other
 * files; each kind resident (rss) and proportional (pss, shared pages split among their mappers).
 */
function residentByKind(pid) {
  const kinds = { anon: [0, 0], libs: [0, 0], shared: [0, 0], files: [0, 0] };
  let kind = "anon";
  let text = "";
  try {
    text = readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return kinds;
  }
  for (const row of text.split("\n")) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(row);
    if (mapping) {
      const path = mapping[1];
      if (!path || path.startsWith("[")) kind = "anon";
      else if (/\.so(\.|$)/.test(path)) kind = "libs";
      else if (path.startsWith("/dev/") || path.startsWith("/memfd:") || path.startsWith("/SYSV")) kind = "shared";
      else kind = "files";
    } else if (row.startsWith("Rss:")) kinds[kind][0] += Number(row.split(/\s+/)[1]);
    else if (row.startsWith("Pss:")) kinds[kind][1] += Number(row.split(/\s+/)[1]);
  }
  return kinds;
}

function printResidentKinds(when, p) {
  for (const { pid, name } of p.processes()) {
    const kinds = Object.entries(residentByKind(pid)).map(
      ([k, [rss, pss]]) => `${k}=${mib(rss).toFixed(0)}/${mib(pss).toFixed(0)}`,
    );
    console.log(`${when} ${name} (rss/pss MiB): ${kinds.join(" ")}`);
  }
}

/** The other views of the same memory, for finding where it goes. */
function printMemory(name, sampled, p) {
  console.log(`${name}: resident sum ${mib(sampled.rssPeak).toFixed(0)} MiB (${describe(sampled.byProcess)})`);
  console.log(`${name}: proportional sum ${mib(sampled.pssPeak).toFixed(0)} MiB (${describe(sampled.pssByProcess)})`);
  printResidentKinds(name, p);
}

function describe(parts) {
  return Object.entries(parts)
    .map(([name, kib]) => `${name}=${mib(kib).toFixed(0)}`)
    .join(" ");
}

function gitAloneSeconds(runs = 3) {
  const devNull = openSync("/dev/null", "w");
  let best = Infinity;
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    const r = spawnSync("git", gitArgs, { cwd: repo, stdio: ["ignore", devNull, "inherit"] });
    if (r.status !== 0) throw new Error(`git log exited with ${r.status}`);
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return best;
}

const line = (name, ours, base) => console.log(`bench ${name} ours=${ours.toFixed(4)} base=${base.toFixed(4)} ratio=${(ours / base).toFixed(3)}`);

/** A program of its own, booted, whose graph loads `LOADED` commits (set as the settings page sets it). */
async function startBooted() {
  // Left out of the environment (the host logs whenever the variable exists), so the measures run without debug logging.
  const p = await startProgram({ name: "bench-window", env: { DOVRELAN_DEBUG: undefined } });
  // The program at rest: from its start through its boot, and a while after.
  const idle = sampleMemory(p);
  await p.waitForBoot();
  await sleep(3_000);
  const atRest = idle.stop();
  await p.invoke("plugin:store|load", { path: "dovrelan-persist.json" });
  const [text] = await p.invoke("plugin:store|get", { path: "dovrelan-persist.json", key: "dovrelan-settings" });
  const state = typeof text === "string" ? JSON.parse(text).state : {};
  const settings = { state: { ...state, maxCommitsToLoad: LOADED }, version: 1 };
  await p.invoke("plugin:store|set", { path: "dovrelan-persist.json", key: "dovrelan-settings", value: JSON.stringify(settings) });
  await p.invoke("plugin:store|save", { path: "dovrelan-persist.json" });
  await p.open("/index.html");
  await p.waitForBoot();
  await sleep(2_000);
  return { p, atRest };
}

/**
 * Opens the history from the repositories page's Browse button (the folder dialog answers with it),
 * timed in the page from the click: seconds to the first drawn rows and to the rows settled.
 */
async function openHistory(p) {
  await showReposTab(p);
  p.answerDialogs(repo);
  await p.exec(
    `const b = (window.__bench = { start: performance.now(), first: null, settled: null });
     const tick = () => {
       const now = performance.now();
       if (b.first === null && document.querySelector(".commit-graph-row:not(.wip-row)")) b.first = now;
       const canvas = document.querySelector(".commit-graph-canvas");
       if (b.first !== null && canvas && parseFloat(canvas.style.height) >= arguments[0] * ${ROW_HEIGHT}) b.settled = now;
       else requestAnimationFrame(tick);
     };
     requestAnimationFrame(tick);
     document.querySelector('[data-testid="hub-browse"]').click();`,
    LOADED,
  );
  const timing = await waitFor(() => p.exec(`const b = window.__bench; return b.settled !== null && b;`), {
    timeout: 300_000,
    interval: 200,
    what: "the graph's rows to settle",
  });
  return { settled: (timing.settled - timing.start) / 1000, first: (timing.first - timing.start) / 1000 };
}

const OPENS = 3;
const x = await startXvfb("bench-window");
process.env.DISPLAY = x.display;
let p;
try {
  const booted = await startBooted();
  p = booted.p;
  const atRest = booted.atRest;
  line("program_memory_idle", mib(atRest.peak), IDLE_BUDGET_MIB);
  printMemory("program_memory_idle", atRest, p);

  const loaded = sampleMemory(p);
  const opens = [await openHistory(p)];
  await sleep(2_000);
  const open = loaded.stop();
  line("program_memory", mib(open.peak), LOADED_BUDGET_MIB);
  printMemory("program_memory", open, p);

  // Scrolling: ten rows a frame for 240 frames, against frames with nothing to do. A slow run lasts
  // longer than the driver lets one script run, so the page records the frames into a window variable
  // and short calls poll it.
  const frames = async (scroll) => {
    await p.exec(
      `const scroll = arguments[0];
       const body = document.querySelector(".commit-graph-body");
       body.scrollTop = 0;
       const run = (window.__benchFrames = { times: [], done: false });
       const step = (t) => {
         run.times.push(t);
         if (scroll) body.scrollTop += ${ROW_HEIGHT * 10};
         if (run.times.length < 240) requestAnimationFrame(step);
         else run.done = true;
       };
       requestAnimationFrame(() => requestAnimationFrame(step));`,
      scroll,
    );
    const times = await waitFor(() => p.exec(`const run = window.__benchFrames; return run.done && run.times;`), {
      timeout: 600_000,
      interval: 500,
      what: "the scroll run's frames",
    });
    return times.slice(1).map((v, i) => v - times[i]).sort((a, b) => a - b);
  };
  const quiet = await frames(false);
  const scrolled = await frames(true);
  const pick = (list, q) => list[Math.min(list.length - 1, Math.floor(list.length * q))] / 1000;
  console.log(`graph_scroll_frame: p95=${pick(scrolled, 0.95).toFixed(4)} max=${pick(scrolled, 1).toFixed(4)}`);
  line("graph_scroll_frame", pick(scrolled, 0.5), pick(quiet, 0.5));

  // The other opens, each in a program of its own, started as the first was.
  while (opens.length < OPENS) {
    await p.stop();
    p = (await startBooted()).p;
    opens.push(await openHistory(p));
  }
  const base = gitAloneSeconds(OPENS);
  const fastest = opens.reduce((a, b) => (b.settled < a.settled ? b : a));
  console.log(
    `graph_open_50k: settled=${opens.map((o) => o.settled.toFixed(3)).join(",")} first_rows=${opens.map((o) => o.first.toFixed(3)).join(",")}`,
  );
  console.log(`graph_open_50k: first_rows=${fastest.first.toFixed(3)}`);
  line("graph_open_50k", fastest.settled, base);
} finally {
  await p?.stop();
  x.stop();
}
process.exit(0);
