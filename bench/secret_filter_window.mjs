#!/usr/bin/env node
// The AI secret filter in the real window: a staged change of 5,000 added lines, the commit panel's
// AI button pressed, and the window's frames recorded from the press until the message is written
// (by a loopback AI fake that answers at once):
//   ai_button_5k_lines_frame  the longest frame meanwhile (base: the 100 ms budget)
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
      return i % 3 === 0
        ? `export const setting${n} = { url: "https://api.example.com/v${n % 3}", token: process.env.TOKEN_${n} };`
        : `  if (!response${n}.ok) throw new Error("request ${n} failed: " + response${n}.status);`;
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
  await waitFor(() => p.exec(`return document.querySelectorAll('section[aria-label="Staged"] .staging-path').length === arguments[0];`, FILES), {
    timeout: 60_000,
    what: "the staged files",
  });
  await sleep(1_000);
  const times = await p.execAsync(
    `const done = arguments[0];
     const times = [];
     const summary = document.querySelector(".commit-summary");
     const step = (t) => {
       times.push(t);
       if (summary.value) done(times);
       else requestAnimationFrame(step);
     };
     requestAnimationFrame((t) => {
       times.push(t);
       document.querySelector('[data-testid="commit-ai"]').click();
       requestAnimationFrame(step);
     });`,
  );
  const frames = times.slice(1).map((t, i) => (t - times[i]) / 1000).sort((a, b) => b - a);
  console.log(`ai_button_5k_lines_frame: frames=${frames.length} until the message (${((times.at(-1) - times[0]) / 1000).toFixed(3)} s)`);
  benchLine("ai_button_5k_lines_frame", frames[0], FRAME_BUDGET);
} finally {
  await p.stop();
  await ai.close();
  rmSync(repo, { recursive: true, force: true });
  x.stop();
}
process.exit(0);
