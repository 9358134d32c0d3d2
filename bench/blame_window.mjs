#!/usr/bin/env node
// The blame panel in the real window:
//   blame_window_first_paint  blame of a 200,000-line file from the File Blame menu entry to its
//                             first lines drawn, against `git blame --porcelain` of the same file
//                             alone; the fastest of three of each, taken in turns. The time to the
//                             whole answer drawn (its line count shown) is printed beside it.
//
// Run through the end-to-end harness, which gives the program its X server, bus and private home:
//   E2E_SCRIPT=bench/blame_window.mjs ui/e2e/run.sh REPO
// (scripts/bench.sh does this with the repository dovrelan_bench makes for its blame measure; the
// file is blamed in a clone of it with one line changed, so that the staging list offers it).
import { execFileSync, spawnSync } from "node:child_process";
import { appendFileSync, mkdtempSync, openSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { startXvfb } from "../ui/e2e/lib/xserver.mjs";
import { waitFor } from "../ui/e2e/lib/util.mjs";
import { openFromHub } from "../ui/e2e/lib/repos.mjs";
import { benchLine as line, startBenchProgram } from "./lib.mjs";

const RUNS = 3;
const FILE = "big.txt";
const [source] = process.argv.slice(2);
if (!source) {
  console.error("usage: E2E_SCRIPT=bench/blame_window.mjs ui/e2e/run.sh REPO");
  process.exit(2);
}

const repo = join(mkdtempSync(join(tmpdir(), "dovrelan-bench-blame-window-")), "repo");
execFileSync("git", ["clone", "-q", source, repo]);
appendFileSync(join(repo, FILE), "  // one more line\n");

const devNull = openSync("/dev/null", "w");
function gitAloneSeconds() {
  const start = process.hrtime.bigint();
  const r = spawnSync("git", ["blame", "--porcelain", "--", FILE], { cwd: repo, stdio: ["ignore", devNull, "inherit"] });
  if (r.status !== 0) throw new Error(`git blame exited with ${r.status}`);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

/** Seconds from the menu entry's click to the first blame lines drawn, and to the line count shown. */
async function blameInWindow(p) {
  await waitFor(
    () =>
      p.exec(
        `const row = [...document.querySelectorAll(".staging-row")].find((r) => r.querySelector(".staging-path")?.textContent === arguments[0]);
         if (!row) return false;
         row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
         return true;`,
        FILE,
      ),
    { timeout: 60_000, what: `${FILE} among the unstaged files` },
  );
  await waitFor(() => p.exec(`return !!document.querySelector('.context-menu [role="menuitem"]');`), { what: "the file menu" });
  await p.exec(
    `const b = (window.__benchBlame = { start: performance.now(), first: null, whole: null });
     const tick = () => {
       const now = performance.now();
       if (b.first === null && document.querySelector(".blame-view .blame-line")) b.first = now;
       if (b.first !== null && document.querySelector(".blame-view .inspect-count")) b.whole = now;
       else requestAnimationFrame(tick);
     };
     requestAnimationFrame(tick);
     [...document.querySelectorAll('.context-menu [role="menuitem"]')].find((e) => e.textContent.trim() === "File Blame").click();`,
  );
  const timing = await waitFor(() => p.exec(`const b = window.__benchBlame; return b.whole !== null && b;`), {
    timeout: 600_000,
    interval: 200,
    what: "the blame's lines",
  });
  // Back to the staging view for the next run.
  await p.exec(`document.querySelector('.blame-view [data-testid="panel-close"]')?.click();`);
  await waitFor(() => p.exec(`return !document.querySelector(".blame-view");`), { what: "the blame panel closed" });
  return { first: (timing.first - timing.start) / 1000, whole: (timing.whole - timing.start) / 1000 };
}

const x = await startXvfb("bench-blame-window");
process.env.DISPLAY = x.display;
let p;
try {
  p = await startBenchProgram("bench-blame-window");
  await p.waitForBoot();
  await openFromHub(p, repo, ".staging-view", { timeout: 120_000 });
  const ours = [];
  const base = [];
  for (let run = 0; run < RUNS; run++) {
    base.push(gitAloneSeconds());
    ours.push(await blameInWindow(p));
  }
  console.log(
    `blame_window_first_paint: first=${ours.map((o) => o.first.toFixed(3)).join(",")} whole=${ours.map((o) => o.whole.toFixed(3)).join(",")} git=${base.map((s) => s.toFixed(3)).join(",")}`,
  );
  line("blame_window_first_paint", Math.min(...ours.map((o) => o.first)), Math.min(...base));
} finally {
  await p?.stop();
  x.stop();
  rmSync(dirname(repo), { recursive: true, force: true });
}
