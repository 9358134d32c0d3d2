#!/usr/bin/env node
// The real window on a 100,000-commit history:
//   graph_open_first_rows  opening it with the default page (the graph's own page size), from the
//                        Browse button's folder choice to the graph's first rows drawn, against the
//                        same `git log` alone
//   graph_open_settled   the same opens, to every row of the page in the graph with nothing left
//                        loading (the view's progress bar gone)
//   graph_open_50k       the same with 50,000 commits loaded, to the rows settled (the time to the
//                        first rows is printed beside it)
//   graph_open_default_frame, graph_open_50k_frame  the longest frame of the page (seconds between
//                        two animation frames) during those opens, from the click to the rows
//                        settled, against the goal of 100 ms; the median of the three opens
//   Each open runs in a program of its own; both sides are the fastest of three runs: one run of
//   either varies by a quarter on a shared machine.
//   program_memory_idle peak resident memory of the program's processes (backend, web process,
//                        network process) with nothing open, in MiB (base: the budget): every
//                        resident page counted once, however many of the processes map it
//   program_memory      the same peak with the history open and 50,000 commits loaded
//   program_memory_reopen  the same peak while that history's tab is closed and the history opened
//                        again (base: the same budget)
//   (each memory line is followed by the per-process resident sizes and their sum, which counts a
//   library page once for every process that maps it, and by the proportional set sizes)
//   graph_scroll_frame  the median frame while the graph scrolls ten rows a frame, against the median
//                        idle frame
//   graph_scroll_frame_p95  the 95th percentile of the same frames, against the goal of 33 ms (an
//                        idle frame's 95th percentile varies too much from run to run to compare with)
//   graph_scroll_frame_vs_plain_list  the same median against a plain list of text rows scrolled the
//                        same way in a scroller of the graph's size and place: what the web engine
//                        itself takes to move and repaint that much of the window
//
// WINDOW_MEASURES=open runs only the default page's opens (graph_open_first_rows, graph_open_settled);
// WINDOW_MEASURES=scroll stops after the scroll frames (one open instead of seven);
// WINDOW_MEASURES=open50k runs only the opens with 50,000 commits (graph_open_50k and its frame).
//
// Run through the end-to-end harness, which gives the program its X server, bus and private home:
//   E2E_SCRIPT=bench/window.mjs ui/e2e/run.sh REPO 'GIT-LOG-ARGS-OF-50000-AS-JSON' 'GIT-LOG-ARGS-OF-THE-DEFAULT-PAGE-AS-JSON'
// (scripts/bench.sh does this with the wide history: a hundred and more long-lived branches side by side,
// and fixes made on old bases, whose parents lie beyond the page).
import { spawnSync } from "node:child_process";
import { mkdirSync, openSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startXvfb } from "../ui/e2e/lib/xserver.mjs";
import { sharedUserDirs, sleep, waitFor } from "../ui/e2e/lib/util.mjs";
import { showReposTab } from "../ui/e2e/lib/repos.mjs";
import { benchLine as line, startBenchProgram } from "./lib.mjs";
import { mib, printMemory, sampleMemory } from "./memory.mjs";

const LOADED = 50_000;
const ROW_HEIGHT = 28;
const IDLE_BUDGET_MIB = 350;
const LOADED_BUDGET_MIB = 500;
const SCROLL_P95_GOAL = 0.033;
// No frame of an open may take longer: the window answers within it.
const FRAME_GOAL = 0.1;
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const [repo, argsJson, defaultArgsJson] = process.argv.slice(2);
if (!repo || !argsJson || !defaultArgsJson) {
  console.error("usage: E2E_SCRIPT=bench/window.mjs ui/e2e/run.sh REPO GIT-LOG-ARGS-JSON DEFAULT-PAGE-GIT-LOG-ARGS-JSON");
  process.exit(2);
}
const gitArgs = JSON.parse(argsJson);
const defaultArgs = JSON.parse(defaultArgsJson);
// The default page's size, set as the settings page would, so that both sides walk the same page.
const DEFAULT_PAGE = Number(defaultArgs.find((a) => a.startsWith("--max-count="))?.slice("--max-count=".length));

function gitAloneSeconds(args, runs = 3) {
  const devNull = openSync("/dev/null", "w");
  let best = Infinity;
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    const r = spawnSync("git", args, { cwd: repo, stdio: ["ignore", devNull, "inherit"] });
    if (r.status !== 0) throw new Error(`git log exited with ${r.status}`);
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
  }
  return best;
}

/**
 * A program of its own, booted, whose graph loads `loaded` commits: the setting is in its settings
 * file before it starts, so that the open measured is the first of a fresh program and its page
 * (a setting changed in a running program needs the page loaded again, which warms the page up).
 */
async function startBooted(loaded = LOADED) {
  const env = sharedUserDirs("bench-window");
  const dir = join(env.XDG_DATA_HOME, "com.dovrelan.v2");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const settings = { state: { maxCommitsToLoad: loaded }, version: 1 };
  writeFileSync(
    join(dir, "dovrelan-persist.json"),
    JSON.stringify({ "dovrelan-onboarding-complete": "true", "dovrelan-settings": JSON.stringify(settings) }),
    { mode: 0o600 },
  );
  const p = await startBenchProgram("bench-window", env);
  // The program at rest: from its start through its boot, and a while after.
  const idle = sampleMemory(p);
  await p.waitForBoot();
  await sleep(3_000);
  const atRest = idle.stop();
  const [text] = await p.invoke("plugin:store|get", { path: "dovrelan-persist.json", key: "dovrelan-settings" });
  const page = typeof text === "string" ? JSON.parse(text).state?.maxCommitsToLoad : undefined;
  if (page !== loaded) throw new Error(`the graph's page is ${page}, not ${loaded}`);
  return { p, atRest };
}

/**
 * Opens the history from the repositories page's Browse button (the folder dialog answers with it),
 * timed in the page from the click: seconds to the first drawn rows and to the rows settled.
 */
async function openHistory(p, loaded = LOADED) {
  await showReposTab(p);
  p.answerDialogs(repo);
  await p.exec(
    `const b = (window.__bench = { start: performance.now(), first: null, settled: null, last: null, longest: 0 });
     const tick = (frame) => {
       const now = performance.now();
       if (b.last !== null) b.longest = Math.max(b.longest, frame - b.last);
       b.last = frame;
       if (b.first === null && document.querySelector(".app-layout:not(.app-layout-behind) .commit-graph-row:not(.wip-row)")) b.first = now;
       const canvas = document.querySelector(".commit-graph-canvas");
       const full = b.first !== null && canvas && parseFloat(canvas.style.height) >= arguments[0] * ${ROW_HEIGHT};
       if (full && !document.querySelector(".app-layout .progress-bar")) b.settled = now;
       else requestAnimationFrame(tick);
     };
     requestAnimationFrame(tick);
     document.querySelector('[data-testid="hub-browse"]').click();`,
    loaded,
  );
  const timing = await waitFor(() => p.exec(`const b = window.__bench; return b.settled !== null && b;`), {
    timeout: 300_000,
    interval: 200,
    what: "the graph's rows to settle",
  });
  return { settled: (timing.settled - timing.start) / 1000, first: (timing.first - timing.start) / 1000, frame: timing.longest / 1000 };
}

const OPENS = 3;
const only = process.env.WINDOW_MEASURES;
const x = await startXvfb("bench-window");
process.env.DISPLAY = x.display;
let p;
try {
  if (only !== "open") await measureLoaded();
  if (only !== "scroll" && only !== "open50k") await measureDefaultPage();
} finally {
  await p?.stop();
  x.stop();
}
process.exit(0);

/** Memory, scrolling and the opens with 50,000 commits loaded. */
async function measureLoaded() {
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

  if (only !== "open50k") await measureScroll();
  if (only === "scroll") return;
  await measureReopen();

  // The other opens, each in a program of its own, started as the first was.
  while (opens.length < OPENS) {
    await p.stop();
    p = (await startBooted()).p;
    opens.push(await openHistory(p));
  }
  const base = gitAloneSeconds(gitArgs, OPENS);
  const fastest = opens.reduce((a, b) => (b.settled < a.settled ? b : a));
  console.log(
    `graph_open_50k: settled=${opens.map((o) => o.settled.toFixed(3)).join(",")} first_rows=${opens.map((o) => o.first.toFixed(3)).join(",")}`,
  );
  console.log(`graph_open_50k: first_rows=${fastest.first.toFixed(3)}`);
  line("graph_open_50k", fastest.settled, base);
  console.log(`graph_open_50k_frame: longest=${opens.map((o) => o.frame.toFixed(3)).join(",")}`);
  line("graph_open_50k_frame", median(opens.map((o) => o.frame)), FRAME_GOAL);
}

/** The history's tab closed and the history opened again: what the closed tab held is given back. */
async function measureReopen() {
  const sampled = sampleMemory(p);
  await p.exec(`document.querySelector('[data-testid="repo-tab"] .tab-close').click();`);
  await waitFor(() => p.exec(`return !document.querySelector('[data-testid="repo-tab"]');`), { what: "the tab closed" });
  await sleep(3_000);
  await openHistory(p);
  await sleep(2_000);
  const reopened = sampled.stop();
  line("program_memory_reopen", mib(reopened.peak), LOADED_BUDGET_MIB);
  printMemory("program_memory_reopen", reopened, p);
}

/** The scroll frames of the graph with 50,000 commits loaded, and of a plain list in its place. */
async function measureScroll() {
  // Scrolling: ten rows a frame for 240 frames, against frames with nothing to do. A slow run lasts
  // longer than the driver lets one script run, so the page records the frames into a window variable
  // and short calls poll it.
  const frames = async (scroll, selector = ".commit-graph-body") => {
    await p.exec(
      `const scroll = arguments[0];
       const body = document.querySelector(arguments[1]);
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
      selector,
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
  console.log(`graph_scroll_frame: idle_p95=${pick(quiet, 0.95).toFixed(4)} max=${pick(scrolled, 1).toFixed(4)}`);
  line("graph_scroll_frame", pick(scrolled, 0.5), pick(quiet, 0.5));
  line("graph_scroll_frame_p95", pick(scrolled, 0.95), SCROLL_P95_GOAL);
  // The same scroll over plain rows of text, laid over the graph where it stands.
  await p.exec(
    `const rect = document.querySelector(".commit-graph-body").getBoundingClientRect();
     const list = document.createElement("div");
     list.className = "bench-plain-list";
     list.style.cssText = \`position:fixed;left:\${rect.left}px;top:\${rect.top}px;width:\${rect.width}px;height:\${rect.height}px;overflow:auto;z-index:1000;background:#1e1e1e;color:#ddd;font:13px sans-serif\`;
     const row = (i) => \`<div style="height:${ROW_HEIGHT}px;display:flex;gap:12px;align-items:center;white-space:nowrap"><span style="width:320px;overflow:hidden">row \${i}: a commit message of ordinary length</span><span style="width:140px">An Author</span><span>2026-12-01 12:00:00</span><span>abcdef0</span></div>\`;
     list.innerHTML = Array.from({ length: 3000 }, (_, i) => row(i)).join("");
     document.body.appendChild(list);`,
  );
  await sleep(1_000);
  const plain = await frames(true, ".bench-plain-list");
  await p.exec(`document.querySelector(".bench-plain-list").remove();`);
  line("graph_scroll_frame_vs_plain_list", pick(scrolled, 0.5), pick(plain, 0.5));
}

/** The default page, as a user opens the history. */
async function measureDefaultPage() {
  const pageOpens = [];
  while (pageOpens.length < OPENS) {
    await p?.stop();
    p = (await startBooted(DEFAULT_PAGE)).p;
    pageOpens.push(await openHistory(p, DEFAULT_PAGE));
  }
  const pageBase = gitAloneSeconds(defaultArgs, OPENS);
  console.log(
    `graph_open (${DEFAULT_PAGE} commits): settled=${pageOpens.map((o) => o.settled.toFixed(3)).join(",")} first_rows=${pageOpens.map((o) => o.first.toFixed(3)).join(",")}`,
  );
  line("graph_open_first_rows", Math.min(...pageOpens.map((o) => o.first)), pageBase);
  line("graph_open_settled", Math.min(...pageOpens.map((o) => o.settled)), pageBase);
  console.log(`graph_open_default_frame: longest=${pageOpens.map((o) => o.frame.toFixed(3)).join(",")}`);
  line("graph_open_default_frame", median(pageOpens.map((o) => o.frame)), FRAME_GOAL);
}
