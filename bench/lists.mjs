#!/usr/bin/env node
// Long lists in the real window, on generated repositories:
//   commit_files_10k_first_rows  from the click on a commit that touches 10,000 files to its first
//                                file rows on screen, against the backend's answer for the same files
//                                (git_show_commit_files from the page, the fastest of three)
//   commit_files_10k_frame       the longest frame from the list's first rows on screen until it has
//                                settled, and while it is scrolled to its last file (base: the 100 ms
//                                budget); the frames before the first rows are printed beside it
//   sidebar_10k_branches_settled from the graph's first rows to the branch sidebar's rows on screen,
//                                against git's listing of the same branches alone
//   sidebar_10k_branches_frame   the longest frame from the sidebar's first rows on screen until it
//                                has settled, and while its remote section scrolls (base: 100 ms); the
//                                frames while the graph opens, before those rows, are printed beside it
//   program_memory_10k_branches  peak memory of the program with that repository open, in MiB,
//                                against the same history with 1,000 branches
// and, as lines of their own, the branch list's calls while opening and the rows in the page.
//
// Run through the end-to-end harness, which gives the program its X server, bus and private home:
//   E2E_SCRIPT=bench/lists.mjs ui/e2e/run.sh   (scripts/bench.sh does this)
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, mkdtempSync, renameSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startXvfb } from "../ui/e2e/lib/xserver.mjs";
import { sleep, waitFor } from "../ui/e2e/lib/util.mjs";
import { openFromHub, showReposTab } from "../ui/e2e/lib/repos.mjs";
import { benchLine as line, fastImport, gitEnv, startBenchProgram } from "./lib.mjs";
import { sampleMemory } from "./memory.mjs";

const FILES = 10_000;
const HISTORY = 3_000;
const FRAME_BUDGET = 0.1;

const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: gitEnv, encoding: "utf8", maxBuffer: 1 << 28 });

// ---- repositories ----------------------------------------------------------------------------------

/** A repository made once into the system's temporary folder and kept there for later runs. */
async function cachedRepo(name, make) {
  const cached = join(tmpdir(), `dovrelan-bench-${name}`);
  if (existsSync(join(cached, ".git"))) return cached;
  const dir = mkdtempSync(join(tmpdir(), `dovrelan-bench-${name}-build-`));
  git(dir, "init", "-q", "-b", "main");
  await make(dir);
  renameSync(dir, cached);
  return cached;
}

const blob = (text) => `data ${Buffer.byteLength(text)}\n${text}\n`;
const commitHead = (ref, mark, n, message) =>
  `commit ${ref}\nmark :${mark}\nauthor Dev ${n % 7} <dev${n % 7}@example.com> ${1_600_000_000 + n * 600} +0000\n` +
  `committer Dev ${n % 7} <dev${n % 7}@example.com> ${1_600_000_000 + n * 600} +0000\n${blob(message)}`;

// Paths spread over folders two and three levels deep, as in a large source tree.
const filePath = (i) => `src/module-${String(i % 97).padStart(2, "0")}/part-${i % 13}/file-${String(i).padStart(5, "0")}.ts`;

/**
 * A few commits, then one that touches 10,000 files: 7,000 changed, 1,000 deleted, 2,000 added (a
 * mass rename of an API, say), on top.
 */
function* bigCommitStream() {
  const before = 8_000;
  let head = commitHead("refs/heads/main", 1, 0, "Start the tree\n");
  yield head;
  for (let i = 0; i < before; i++) yield `M 100644 inline ${filePath(i)}\n${blob(`export const v${i} = ${i};\n`)}`;
  yield "\n";
  for (let c = 2; c <= 20; c++) {
    yield commitHead("refs/heads/main", c, c, `Routine change ${c}\n`) + `from :${c - 1}\n`;
    yield `M 100644 inline ${filePath(c)}\n${blob(`export const v${c} = ${c * 2};\n`)}\n`;
  }
  yield commitHead("refs/heads/main", 21, 21, "Touch 10,000 files\n") + "from :20\n";
  for (let i = 0; i < 7_000; i++) yield `M 100644 inline ${filePath(i)}\n${blob(`export const v${i} = ${i};\nexport const w${i} = ${i + 1};\n`)}`;
  for (let i = 7_000; i < before; i++) yield `D ${filePath(i)}\n`;
  for (let i = before; i < before + 2_000; i++) yield `M 100644 inline ${filePath(i)}\n${blob(`export const n${i} = ${i};\n`)}`;
  yield "\n";
}

const bigCommitRepo = () =>
  cachedRepo(`commit-${FILES}-files-v1`, async (dir) => {
    await fastImport(dir, bigCommitStream());
    git(dir, "checkout", "-q", "-f", "main");
  });

/** Branch names in the folders teams use: feature/…, fix/…, release/…, people's own. */
function branchName(i) {
  const kinds = ["feature", "fix", "chore", "release", "exp"];
  const kind = kinds[i % kinds.length];
  if (kind === "release") return `release/${Math.floor(i / 50)}.${i % 50}`;
  return `${kind}/team-${i % 23}/topic-${String(i).padStart(5, "0")}`;
}

/**
 * HISTORY commits on main (one file each), and `count` branches spread along that history: a tenth
 * of them local with the remote twin as upstream (one in ten of those a commit behind it), the rest
 * remote-tracking only, as in a clone of a busy project.
 */
const branchRepo = (count) =>
  cachedRepo(`branches-${count}-v1`, async (dir) => {
    function* stream() {
      for (let c = 1; c <= HISTORY; c++) {
        yield commitHead("refs/heads/main", c, c, `Change ${c}\n\nWhat changed in ${c}.\n`) + (c > 1 ? `from :${c - 1}\n` : "");
        yield `M 100644 inline ${filePath(c % 400)}\n${blob(`export const v = ${c};\n`)}\n`;
      }
      for (let i = 0; i < count; i++) {
        const mark = 2 + ((i * 7919) % (HISTORY - 1));
        yield `reset refs/remotes/origin/${branchName(i)}\nfrom :${mark}\n\n`;
        if (i % 10 === 0) yield `reset refs/heads/${branchName(i)}\nfrom :${i % 100 === 0 ? mark - 1 : mark}\n\n`;
      }
    }
    await fastImport(dir, stream());
    git(dir, "checkout", "-q", "-f", "main");
    git(dir, "pack-refs", "--all");
    let config = '[remote "origin"]\n\turl = /nonexistent/origin.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n';
    for (let i = 0; i < count; i += 10) config += `[branch "${branchName(i)}"]\n\tremote = origin\n\tmerge = refs/heads/${branchName(i)}\n`;
    appendFileSync(join(dir, ".git", "config"), config);
  });

/** `git branch -a` with the program's own format, alone: the fastest of three, in seconds. */
function gitBranchListing(repo) {
  const format = "%(HEAD)%00%(refname:short)%00%(refname)%00%(upstream:short)%00%(upstream:track,nobracket)%00%(objectname:short)%00%(subject)%00%(creatordate:unix)%00";
  let fastest = Infinity;
  for (let i = 0; i < 3; i++) {
    const start = performance.now();
    git(repo, "branch", "-a", "--no-column", "--no-color", "--format", format);
    fastest = Math.min(fastest, (performance.now() - start) / 1000);
  }
  return fastest;
}

// ---- measuring in the page -------------------------------------------------------------------------

/** Starts recording the page's frames (window.__frames) until `stopFrames`. */
const startFrames = (p) =>
  p.exec(`const run = (window.__frames = { times: [], on: true });
          const step = (t) => { run.times.push(t); if (run.on) requestAnimationFrame(step); };
          requestAnimationFrame(step);`);

/**
 * The frames recorded since `startFrames`, as their lengths in seconds, longest first: `after`, those
 * that began once the list's first rows showed (page time), and `before`, those until then.
 */
async function stopFrames(p, firstRows) {
  const times = await p.exec(`window.__frames.on = false; return window.__frames.times;`);
  const frames = times.slice(1).map((t, i) => ({ start: times[i], length: (t - times[i]) / 1000 }));
  const longestFirst = (list) => list.map((f) => f.length).sort((a, b) => b - a);
  return {
    after: longestFirst(frames.filter((f) => f.start >= firstRows)),
    before: longestFirst(frames.filter((f) => f.start < firstRows)),
  };
}

/** The page's own round trip of a command, the fastest of `runs`, in seconds. */
async function backendSeconds(p, cmd, args, runs = 3) {
  let fastest = Infinity;
  for (let i = 0; i < runs; i++) {
    const ms = await p.execAsync(
      `const [cmd, args, done] = arguments;
       const start = performance.now();
       window.__e2eCall(cmd, args).then((text) => done(text.startsWith("1:") ? performance.now() - start : -1));`,
      cmd,
      args,
    );
    if (ms < 0) throw new Error(`${cmd} failed`);
    fastest = Math.min(fastest, ms / 1000);
  }
  return fastest;
}

/** Counts the page's calls of `cmd` from now on (window.__calls[cmd]). */
const countCalls = (p, cmd) =>
  p.exec(
    `const counts = (window.__calls = window.__calls || {});
     counts[arguments[0]] = 0;
     if (!window.__callCounter) {
       window.__callCounter = true;
       document.addEventListener("dovrelan:invoke", (e) => {
         const { cmd } = JSON.parse(String(e.detail).slice(String(e.detail).indexOf("\\n") + 1));
         if (cmd in counts) counts[cmd] += 1;
       });
     }`,
    cmd,
  );
const calls = (p, cmd) => p.exec(`return window.__calls[arguments[0]];`, cmd);

async function bootedProgram(name) {
  const p = await startBenchProgram(name);
  await p.waitForBoot();
  await p.installHelpers();
  await sleep(1_000);
  return p;
}

// ---- the 10,000-file commit -------------------------------------------------------------------------

async function commitFiles(repo) {
  const p = await bootedProgram("bench-lists-files");
  try {
    const message = "Touch 10,000 files";
    await openFromHub(p, repo, ".commit-graph-row:not(.wip-row)", { timeout: 120_000 });
    const { repo_id } = await p.invoke("repo_open", { req: { path: repo } });
    const sha = git(repo, "rev-parse", "HEAD").trim();
    const base = await backendSeconds(p, "git_show_commit_files", { req: { repo_id, sha } });

    await startFrames(p);
    await p.exec(
      `const b = (window.__bench = { start: performance.now(), first: null });
       const tick = () => {
         if (document.querySelector(".commit-file-row")) b.first = performance.now();
         else requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);
       const row = [...document.querySelectorAll(".commit-graph-row")].find((r) => r.querySelector(".graph-cell-message")?.textContent === arguments[0]);
       row.click();`,
      message,
    );
    const timing = await waitFor(() => p.exec(`const b = window.__bench; return b.first !== null && b;`), {
      timeout: 120_000,
      interval: 100,
      what: "the commit's first file rows",
    });
    await sleep(1_000);
    // Down the list a screenful a frame, then to its end.
    await p.exec(
      `const list = document.querySelector('[data-testid="commit-details-files"]');
       const run = (window.__scroll = { done: false, frames: 0 });
       const step = () => {
         list.scrollTop += list.clientHeight;
         if (++run.frames < 120 && list.scrollTop + list.clientHeight < list.scrollHeight) requestAnimationFrame(step);
         else { list.scrollTop = list.scrollHeight; run.done = true; }
       };
       requestAnimationFrame(step);`,
    );
    await waitFor(() => p.exec(`return window.__scroll.done;`), { timeout: 120_000, what: "the scroll through the files" });
    const last = [...git(repo, "diff-tree", "-r", "--name-only", "--no-commit-id", "HEAD").trim().split("\n")].pop();
    await waitFor(() => p.exec(`return [...document.querySelectorAll(".commit-file-row")].some((r) => r.title === arguments[0]);`, last), {
      timeout: 60_000,
      what: "the last file row",
    });
    await sleep(500);
    const { after: frames, before } = await stopFrames(p, timing.first);
    const rows = await p.exec(`return document.querySelectorAll(".commit-file-row").length;`);
    console.log(`commit_files_10k: file row elements=${rows} backend=${base.toFixed(3)} first_rows=${((timing.first - timing.start) / 1000).toFixed(3)}`);
    console.log(
      `commit_files_10k_frame: p95=${frames[Math.floor(frames.length * 0.05)].toFixed(4)} frames=${frames.length} ` +
        `(from the first rows; before them: longest=${(before[0] ?? 0).toFixed(4)} frames=${before.length})`,
    );
    line("commit_files_10k_first_rows", (timing.first - timing.start) / 1000, base);
    line("commit_files_10k_frame", frames[0], FRAME_BUDGET);
  } finally {
    await p.stop();
  }
}

// ---- thousands of branches ----------------------------------------------------------------------------

/**
 * Opens a repository with many branches in a program of its own, from the repositories page: the
 * seconds from the click to the graph's first rows and to the sidebar's rows, the frames before and
 * after the sidebar's rows, the branch list's calls, and the program's peak memory.
 */
async function openBranches(repo, count) {
  const p = await bootedProgram(`bench-lists-branches-${count}`);
  try {
    await showReposTab(p);
    await countCalls(p, "git_branch_list");
    const memory = sampleMemory(p);
    await startFrames(p);
    p.answerDialogs(repo);
    await p.exec(
      `const b = (window.__bench = { start: performance.now(), graph: null, sidebar: null });
       const tick = () => {
         const now = performance.now();
         if (b.graph === null && document.querySelector(".app-layout:not(.app-layout-behind) .commit-graph-row:not(.wip-row)")) b.graph = now;
         const remote = document.querySelector('[data-testid="remote-branches"] .branch-row');
         if (b.sidebar === null && remote && document.querySelector('[data-testid="local-branches"] .branch-row')) b.sidebar = now;
         if (b.graph === null || b.sidebar === null) requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);
       document.querySelector('[data-testid="hub-browse"]').click();`,
    );
    const timing = await waitFor(() => p.exec(`const b = window.__bench; return b.graph !== null && b.sidebar !== null && b;`), {
      timeout: 300_000,
      interval: 200,
      what: "the graph and the sidebar",
    });
    // Settled: the sidebar's count of remote branches no longer changes, and the page is quiet.
    await sleep(3_000);
    const { repo_id } = await p.invoke("repo_open", { req: { path: repo } });
    const opening = await calls(p, "git_branch_list");
    if (count >= 10_000) {
      // The remote section, scrolled a screenful a frame.
      await p.exec(
        `const body = document.querySelector('[data-testid="remote-branches"]').closest(".sidebar-section-body");
         const run = (window.__scroll = { done: false, frames: 0 });
         const step = () => {
           body.scrollTop += body.clientHeight;
           if (++run.frames < 120 && body.scrollTop + body.clientHeight < body.scrollHeight) requestAnimationFrame(step);
           else run.done = true;
         };
         requestAnimationFrame(step);`,
      );
      await waitFor(() => p.exec(`return window.__scroll.done;`), { timeout: 120_000, what: "the scroll through the branches" });
      await sleep(500);
    }
    const { after: frames, before } = await stopFrames(p, timing.sidebar);
    const peak = memory.stop().peak / 1024;
    const rows = await p.exec(`return document.querySelectorAll(".branch-row, .branch-folder").length;`);
    const listing = await backendSeconds(p, "git_branch_list", { req: { repo_id, include_remotes: true } });
    return { graph: (timing.graph - timing.start) / 1000, sidebar: (timing.sidebar - timing.start) / 1000, frames, before, peak, rows, opening, listing };
  } finally {
    await p.stop();
  }
}

async function branches(small, large) {
  const few = await openBranches(small, 1_000);
  const many = await openBranches(large, 10_000);
  for (const [name, r] of [
    ["1k", few],
    ["10k", many],
  ]) {
    console.log(
      `sidebar_${name}_branches: graph_rows=${r.graph.toFixed(3)} sidebar_rows=${r.sidebar.toFixed(3)} listing=${r.listing.toFixed(3)} ` +
        `row_elements=${r.rows} longest_frame=${r.frames[0].toFixed(4)} longest_frame_before_rows=${(r.before[0] ?? 0).toFixed(4)} ` +
        `memory_mib=${r.peak.toFixed(0)}`,
    );
  }
  console.log(`sidebar_branch_list_calls: opening_10k=${many.opening} opening_1k=${few.opening} (one refresh each)`);
  line("sidebar_10k_branches_settled", Math.max(0, many.sidebar - many.graph), gitBranchListing(large));
  line("sidebar_10k_branches_frame", many.frames[0], FRAME_BUDGET);
  line("program_memory_10k_branches", many.peak, few.peak);
}

const x = await startXvfb("bench-lists");
process.env.DISPLAY = x.display;
try {
  const [filesRepo, small, large] = [await bigCommitRepo(), await branchRepo(1_000), await branchRepo(10_000)];
  await commitFiles(filesRepo);
  await branches(small, large);
} finally {
  x.stop();
}
process.exit(0);
