#!/usr/bin/env node
// The AI secret filter in the real window: a staged change of 5,000 added lines, the commit panel's
// AI button pressed, and the window's frames recorded from the press until the message is written
// (by a loopback AI fake that answers at once):
//   ai_button_5k_lines_frame  the longest frame while the secret filter runs (base: the 100 ms
//                             budget); the longest of the whole press is printed beside it
//
// Run through the end-to-end harness, which gives the program its X server, bus and private home:
//   E2E_SCRIPT=bench/secret_filter_window.mjs ui/e2e/run.sh   (scripts/bench.sh does this)
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startAiFake, useAiFake } from "../ui/e2e/lib/aiFake.mjs";
import { openFromHub } from "../ui/e2e/lib/repos.mjs";
import { sleep, waitFor } from "../ui/e2e/lib/util.mjs";
import { startXvfb } from "../ui/e2e/lib/xserver.mjs";
import { benchLine, gitEnv, startBenchProgram } from "./lib.mjs";

const FILES = 50;
const LINES_PER_FILE = 100;
const FRAME_BUDGET = 0.1;

function stagedRepo() {
  const repo = mkdtempSync(join(tmpdir(), "dovrelan-bench-ai-button-"));
  const git = (...args) => execFileSync("git", ["-C", repo, ...args], { env: gitEnv, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "README"), "start\n");
  git("add", "README");
  git("commit", "-q", "-m", "start");
  mkdirSync(join(repo, "src"));
  for (let f = 0; f < FILES; f++) {
    const lines = Array.from({ length: LINES_PER_FILE }, (_, i) => {
      const n = f * LINES_PER_FILE + i;
      // About 50 characters a line, so that the whole change fits one request.
      return i % 3 === 0 ? `export const token${n} = process.env.TOKEN_${n};` : `  if (!res${n}.ok) throw new Error("failed ${n}");`;
    });
    writeFileSync(join(repo, "src", `file${f}.ts`), `${lines.join("\n")}\n`);
  }
  git("add", "src");
  return repo;
}

const x = await startXvfb("bench-ai-button");
process.env.DISPLAY = x.display;
const ai = await startAiFake();
const repo = stagedRepo();
const p = await startBenchProgram("bench-ai-button");
try {
  await p.waitForBoot();
  await p.installHelpers();
  await useAiFake(p, ai.url);
  await openFromHub(p, repo, ".staging-view", { timeout: 60_000 });
  await waitFor(() => p.exec(`return document.querySelector('section[aria-label="Staged"] .staging-count')?.textContent === String(arguments[0]);`, FILES), {
    timeout: 60_000,
    what: "the staged files",
  });
  await sleep(1_000);
  await p.exec(
    `const run = (window.__frames = { times: [], on: true });
     const step = (t) => { run.times.push(t); if (run.on) requestAnimationFrame(step); };
     requestAnimationFrame((t) => {
       step(t);
       document.querySelector('[data-testid="commit-ai"]').click();
     });`,
  );
  const written = () => p.exec(`return document.querySelector(".commit-summary").value !== "";`);
  await waitFor(written, { timeout: 120_000, what: "the written message" }).catch(async (err) => {
    const shown = await p.exec(`return [...document.querySelectorAll("[data-sonner-toast], .toast")].map((t) => t.textContent);`);
    throw new Error(`${err.message}; notices: ${JSON.stringify(shown)}`);
  });
  const times = await p.exec(`window.__frames.on = false; return window.__frames.times;`);
  // The filter's own span, marked by the page (the same names as SECRET_FILTER_MARKS in ui/ai/filter.ts).
  const [from, to] = await p.exec(
    `return ["dovrelan:secret-filter-start", "dovrelan:secret-filter-end"].map((name) => performance.getEntriesByName(name).at(-1)?.startTime);`,
  );
  if (from === undefined || to === undefined) throw new Error("the page did not mark the filter's run");
  const frames = times.slice(1).map((t, i) => ({ start: times[i], end: t, length: (t - times[i]) / 1000 }));
  const longest = (list) => list.reduce((max, f) => Math.max(max, f.length), 0);
  const during = frames.filter((f) => f.end > from && f.start < to);
  console.log(
    `ai_button_5k_lines_frame: filter ${((to - from) / 1000).toFixed(3)} s over ${during.length} frames; ` +
      `longest frame from the press to the message ${longest(frames).toFixed(4)} s (${frames.length} frames, ${((times.at(-1) - times[0]) / 1000).toFixed(3)} s)`,
  );
  benchLine("ai_button_5k_lines_frame", longest(during), FRAME_BUDGET);
} finally {
  await p.stop();
  await ai.close();
  rmSync(repo, { recursive: true, force: true });
  x.stop();
}
process.exit(0);
