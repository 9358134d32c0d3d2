#!/usr/bin/env node
// Opens a 50,000-line diff in the interface's diff viewer (in jsdom) and measures the time to the
// first drawn rows and the cost of one scroll step, against git producing the same diff
// (`git diff` of the change).
//
//   node bench/diff_viewer.mjs
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { best, bundleView, gitEnv, installDom, uiRoot } from "./lib.mjs";

const FILE_LINES = 25_000; // every line changed: 25,000 deleted and 25,000 added lines
const RUNS = 5;
const SCROLL_STEPS = 200;


// ---- the change ----------------------------------------------------------------------------------

function makeChange() {
  const repo = mkdtempSync(join(tmpdir(), "dovrelan-bench-diff-"));
  const git = (...args) => execFileSync("git", ["-C", repo, ...args], { env: gitEnv, maxBuffer: 1 << 30, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  const line = (i, v) => `export const value${i} = compute(${i}, "${v}") + offset * ${i % 97}; // entry ${i}`;
  writeFileSync(join(repo, "big.ts"), Array.from({ length: FILE_LINES }, (_, i) => line(i, "old")).join("\n") + "\n");
  git("add", "big.ts");
  git("commit", "-q", "-m", "base");
  writeFileSync(join(repo, "big.ts"), Array.from({ length: FILE_LINES }, (_, i) => line(i, "new")).join("\n") + "\n");
  return { repo, git };
}

/** The hunks of a one-file unified diff, as the backend's records carry them. */
function parseHunks(text) {
  const hunks = [];
  let hunk = null;
  for (const raw of text.split("\n")) {
    const head = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@(.*)$/.exec(raw);
    if (head) {
      hunk = { header: raw, old_start: +head[1], old_lines: +(head[2] ?? 1), new_start: +head[3], new_lines: +(head[4] ?? 1), lines: [] };
      hunks.push(hunk);
    } else if (hunk && raw !== "" && "+- ".includes(raw[0])) {
      hunk.lines.push({ type: raw[0] === "+" ? "add" : raw[0] === "-" ? "del" : "context", content: raw.slice(1) });
    }
  }
  return hunks;
}

// ---- the viewer, compiled from the interface's source --------------------------------------------

async function loadViewer() {
  const entry = `
    import { createElement } from "react";
    import { flushSync } from "react-dom";
    import { createRoot } from "react-dom/client";
    import { DiffView } from ${JSON.stringify(join(uiRoot, "history/diff/DiffViewer.tsx"))};
    import { useRepoStore } from ${JSON.stringify(join(uiRoot, "shell/stores/repo.ts"))};
    import { useUiStore } from ${JSON.stringify(join(uiRoot, "shell/stores/ui.ts"))};
    export function open(container, file) {
      useRepoStore.setState({ repoId: "bench", repoPath: "/bench", workingDiffs: [file], stagedDiffs: [] });
      useUiStore.getState().selectFile(file.path, false);
      const root = createRoot(container);
      flushSync(() => root.render(createElement(DiffView)));
      return root;
    }
    export function scroll(el, top) {
      // jsdom keeps no scroll position of its own.
      Object.defineProperty(el, "scrollTop", { value: top, configurable: true, writable: true });
      el.dispatchEvent(new el.ownerDocument.defaultView.Event("scroll"));
    }
    export function close(root) {
      flushSync(() => root.unmount());
    }
  `;
  return bundleView("viewer", entry);
}

// ---- measures ------------------------------------------------------------------------------------

const { repo, git } = makeChange();
const diffText = git("diff", "--", "big.ts");
const base = best(RUNS, () => git("diff", "--", "big.ts"));
rmSync(repo, { recursive: true, force: true });
const hunks = parseHunks(diffText);
const lineCount = hunks.reduce((n, h) => n + h.lines.length, 0);
const file = { path: "big.ts", status: "M", hunks, is_binary: false, additions: FILE_LINES, deletions: FILE_LINES };

installDom();
const viewer = await loadViewer();
const container = document.createElement("div");
document.body.appendChild(container);

// Each run opens the file anew: the row models are built again from a fresh copy of the hunks.
let root = null;
const firstPaint = best(RUNS, () => {
  if (root) viewer.close(root);
  root = viewer.open(container, { ...file, hunks: hunks.map((h) => ({ ...h })) });
  if (!container.querySelector('[data-testid="diff-line"]')) throw new Error("the viewer drew no rows");
});

const scroller = container.querySelector('[data-testid="diff-scroller"]');
const rowsDrawn = container.querySelectorAll('[data-testid="diff-line"]').length;
const total = (lineCount + hunks.length) * 20;
// A scroll's update is scheduled by React (on setImmediate in Node); each step waits for it to be drawn.
const nextTurn = () => new Promise((r) => setImmediate(r));
let scrollAll = Infinity;
for (let run = 0; run < RUNS; run++) {
  const start = performance.now();
  for (let i = 1; i <= SCROLL_STEPS; i++) {
    viewer.scroll(scroller, Math.floor((total * i) / SCROLL_STEPS) % total);
    await nextTurn();
  }
  scrollAll = Math.min(scrollAll, (performance.now() - start) / 1000);
}
const scrollStep = scrollAll / SCROLL_STEPS;
viewer.scroll(scroller, total / 2);
await nextTurn();
const middle = container.querySelector('[data-testid="diff-line"]')?.dataset.line;
if (middle === "0:0") throw new Error("scrolling did not move the row window");
viewer.close(root);

console.log(`diff_viewer: lines=${lineCount} hunks=${hunks.length} rows_drawn=${rowsDrawn} scroll_steps=${SCROLL_STEPS}`);
console.log(`bench diff_viewer_first_paint ours=${firstPaint.toFixed(4)} base=${base.toFixed(4)} ratio=${(firstPaint / base).toFixed(2)}`);
console.log(`bench diff_viewer_scroll_step ours=${scrollStep.toFixed(6)} base=${base.toFixed(4)} ratio=${(scrollStep / base).toFixed(4)}`);
