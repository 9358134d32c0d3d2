#!/usr/bin/env node
// Blame of a 7,000-line file with a long history, from the request to the first drawn rows: the
// program's git_blame (through dovrelan-cli, process start and repository opening included) plus the
// blame panel's first paint (in jsdom, from the answer's JSON text), against `git blame --porcelain`
// of the same file alone.
//
//   node bench/blame_panel.mjs
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, renameSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { best, bundleView, fastImport, gitEnv, installDom, uiRoot } from "./lib.mjs";

const FILE_LINES = 7_000;
const COMMITS = 400;
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const cli = resolve(process.env.BUILD ?? resolve(uiRoot, "../build"), "dovrelan-cli");


// ---- repository ----------------------------------------------------------------------------------

/**
 * A source file that grows and is edited the way a busy one is: each commit rewrites a few short
 * runs of lines and inserts a few, by authors taking turns, until it has FILE_LINES lines.
 */
function* fastImportStream() {
  let seed = 7;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const authors = ["Ada Lovelace", "Grace Hopper", "Linus Pauling", "Barbara Liskov", "Ken Thompson", "Margaret Hamilton"];
  let lines = Array.from({ length: FILE_LINES / 2 }, (_, i) => `  const item${i} = compute(${i}, options); // first version`);
  for (let c = 0; c < COMMITS; c++) {
    for (let run = 0; run < 6; run++) {
      const at = rand(lines.length);
      for (let k = 0; k < 1 + rand(8) && at + k < lines.length; k++) lines[at + k] = `  value${at + k} = update(value${at + k}, ${c}); // changed in ${c}`;
    }
    const growth = Math.ceil((FILE_LINES - lines.length) / (COMMITS - c));
    for (let k = 0; k < growth; k++) lines.splice(rand(lines.length + 1), 0, `  added${c}_${k}(); // new in ${c}`);
    const content = lines.join("\n") + "\n";
    const who = authors[c % authors.length];
    const email = `${who.split(" ")[0].toLowerCase()}@example.com`;
    const when = 1_600_000_000 + c * 3600;
    const message = `Change ${c}\n`;
    yield `commit refs/heads/main\nauthor ${who} <${email}> ${when} +0000\ncommitter ${who} <${email}> ${when} +0000\n` +
      `data ${Buffer.byteLength(message)}\n${message}M 100644 inline src/engine.ts\ndata ${Buffer.byteLength(content)}\n${content}\n`;
  }
}

async function benchRepository() {
  const cached = join(tmpdir(), `dovrelan-bench-blame-${FILE_LINES}-${COMMITS}`);
  if (existsSync(join(cached, ".git"))) return cached;
  const dir = mkdtempSync(join(tmpdir(), "dovrelan-bench-blame-build-"));
  execFileSync("git", ["-C", dir, "init", "-q", "-b", "main"], { env: gitEnv });
  await fastImport(dir, fastImportStream());
  execFileSync("git", ["-C", dir, "checkout", "-q", "-f", "main"], { env: gitEnv });
  execFileSync("git", ["-C", dir, "gc", "-q"], { env: gitEnv });
  renameSync(dir, cached);
  return cached;
}

// ---- the panel, compiled from the interface's source ---------------------------------------------

async function loadPanel() {
  const entry = `
    import { createElement } from "react";
    import { createRoot } from "react-dom/client";
    import { BlamePanel } from ${JSON.stringify(join(uiRoot, "history/inspect/BlamePanel.tsx"))};
    import { installFakeHost } from ${JSON.stringify(join(uiRoot, "shell/testing/fakeHost.ts"))};
    import { useRepoStore } from ${JSON.stringify(join(uiRoot, "shell/stores/repo.ts"))};
    import { useUiStore } from ${JSON.stringify(join(uiRoot, "shell/stores/ui.ts"))};
    export function prepare(answerText) {
      // The host hands the page the answer's text, as the real channel does.
      const host = installFakeHost({ inside: true });
      host.handle("git_blame", () => JSON.parse(answerText));
      useRepoStore.setState({ repoId: "bench", repoPath: "/bench" });
    }
    export function open(container, path) {
      useUiStore.setState({ selectedFilePath: path, mainPanel: "blame" });
      const root = createRoot(container);
      root.render(createElement(BlamePanel));
      return root;
    }
  `;
  return bundleView("blame", entry);
}

/** Seconds from mounting the panel until its first rows are in the document. */
async function firstPaint(panel, container) {
  const start = performance.now();
  const root = panel.open(container, "src/engine.ts");
  while (!container.querySelector(".blame-line")) {
    if (performance.now() - start > 60_000) throw new Error(`the panel drew no rows: ${container.textContent}`);
    await new Promise((r) => setImmediate(r));
  }
  const seconds = (performance.now() - start) / 1000;
  const drawn = container.querySelectorAll(".blame-line").length;
  root.unmount();
  return { seconds, drawn };
}

// ---- measures ------------------------------------------------------------------------------------

const repo = await benchRepository();
const request = JSON.stringify({ req: { repo_id: "@repo", path: "src/engine.ts" } });
let answerText = "";
const backend = best(RUNS, () => {
  const out = execFileSync(cli, ["--open", repo, "git_blame", request], { env: gitEnv, maxBuffer: 1 << 30, encoding: "utf8" });
  answerText = out.trim();
});
if (answerText.startsWith("error:")) throw new Error(answerText);
const lineCount = JSON.parse(answerText).lines.length;
if (lineCount !== FILE_LINES) throw new Error(`git_blame answered ${lineCount} lines`);
const base = best(RUNS, () => execFileSync("git", ["-C", repo, "blame", "--porcelain", "--", "src/engine.ts"], { env: gitEnv, maxBuffer: 1 << 30 }));

installDom();
const panel = await loadPanel();
panel.prepare(answerText);
const container = document.createElement("div");
document.body.appendChild(container);
let paint = Infinity;
let drawn = 0;
for (let run = 0; run < RUNS; run++) {
  const r = await firstPaint(panel, container);
  paint = Math.min(paint, r.seconds);
  drawn = r.drawn;
}

const ours = backend + paint;
console.log(`blame_panel: lines=${lineCount} commits=${COMMITS} rows_drawn=${drawn} backend=${backend.toFixed(4)} paint=${paint.toFixed(4)}`);
console.log(`bench blame_first_paint ours=${ours.toFixed(4)} base=${base.toFixed(4)} ratio=${(ours / base).toFixed(2)}`);
