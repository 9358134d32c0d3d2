#!/usr/bin/env node
// The real window opening a work tree of 2,000 changed files:
//   staging_open_2000_files_frame  the longest frame of the page (seconds between two animation
//                        frames) from the Browse button's folder choice until the staging list shows
//                        its rows and nothing is left loading, against the goal of 100 ms; the median
//                        of three opens, each in a program of its own (every open's figure is printed
//                        beside it).
//
// Run through the end-to-end harness, which gives the program its X server, bus and private home:
//   E2E_SCRIPT=bench/staging.mjs ui/e2e/run.sh
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startXvfb } from "../ui/e2e/lib/xserver.mjs";
import { sleep, waitFor } from "../ui/e2e/lib/util.mjs";
import { showReposTab } from "../ui/e2e/lib/repos.mjs";
import { benchLine as line, gitEnv, startBenchProgram } from "./lib.mjs";

const FILES = 2_000;
const OPENS = 3;
const FRAME_GOAL = 0.1;
// After the rows are there, frames are watched a while longer: the rest of the open (the graph, the
// diffs of the work tree) may still come.
const SETTLE_MS = 1_500;

/** A repository of FILES committed files, each of them changed since. */
function changedWorkTree() {
  const repo = mkdtempSync(join(tmpdir(), "dovrelan-bench-staging-"));
  const git = (...args) => execFileSync("git", args, { cwd: repo, env: gitEnv });
  git("init", "-q", "-b", "main");
  const names = Array.from({ length: FILES }, (_, i) => `src/module${Math.floor(i / 100)}/file${i}.txt`);
  for (const [i, name] of names.entries()) {
    mkdirSync(dirname(join(repo, name)), { recursive: true });
    writeFileSync(join(repo, name), `line ${i}\n`);
  }
  git("add", "-A");
  git("commit", "-q", "-m", "Files");
  for (const [i, name] of names.entries()) writeFileSync(join(repo, name), `line ${i}\nchanged\n`);
  return repo;
}

/** Opens the repository from the Browse button; the longest frame until the open has settled, in seconds. */
async function openOnce(repo) {
  const p = await startBenchProgram("bench-staging");
  try {
    await p.waitForBoot();
    await sleep(2_000);
    await showReposTab(p);
    p.answerDialogs(repo);
    await p.exec(
      `const b = (window.__bench = { last: null, longest: 0, rows: null, done: false });
       const tick = (now) => {
         if (b.last !== null) b.longest = Math.max(b.longest, now - b.last);
         b.last = now;
         if (b.rows === null && document.querySelector(".staging-unstaged .staging-row") && !document.querySelector(".app-layout .progress-bar")) b.rows = now;
         if (b.rows !== null && now - b.rows > ${SETTLE_MS}) b.done = true;
         else requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);
       document.querySelector('[data-testid="hub-browse"]').click();`,
    );
    const b = await waitFor(() => p.exec(`const b = window.__bench; return b.done && b;`), {
      timeout: 120_000,
      interval: 250,
      what: "the staging list to settle",
    });
    return b.longest / 1000;
  } finally {
    await p.stop();
  }
}

const repo = changedWorkTree();
const x = await startXvfb("bench-staging");
process.env.DISPLAY = x.display;
try {
  const frames = [];
  for (let i = 0; i < OPENS; i++) frames.push(await openOnce(repo));
  console.log(`staging_open_2000_files_frame: longest=${frames.map((f) => f.toFixed(3)).join(",")}`);
  line("staging_open_2000_files_frame", [...frames].sort((a, b) => a - b)[Math.floor(frames.length / 2)], FRAME_GOAL);
} finally {
  x.stop();
}
process.exit(0);
