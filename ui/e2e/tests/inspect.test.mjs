// Commit details, file history, bisect and reflog in the real program on one small repository:
// a root commit and a merge, a file with a history, and a fault that bisect can find.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { sleep, waitFor } from "../lib/util.mjs";

let p;
let repo;
let gitEnv;

const git = (...args) => execFileSync("git", args, { cwd: repo, env: gitEnv, encoding: "utf8" }).trim();

function commitFile(name, content, message) {
  writeFileSync(join(repo, name), content);
  git("add", name);
  git("commit", "-q", "-m", message);
}

/** Root commit, a merged side branch, then five commits of code.txt where the fourth brings a bug. */
function makeRepo() {
  const sandbox = gitSandbox("inspect-repo-", "Inspector");
  gitEnv = sandbox.env;
  repo = join(sandbox.base, "inspect-repo");
  mkdirSync(repo);
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "a1\n");
  writeFileSync(join(repo, "b.txt"), "b1\n");
  git("add", "a.txt", "b.txt");
  git("commit", "-q", "-m", "Root commit");
  commitFile("a.txt", "a2\n", "Change a");
  git("checkout", "-q", "-b", "feature");
  commitFile("f.txt", "f\n", "Feature work");
  git("checkout", "-q", "main");
  commitFile("b.txt", "b2\n", "Main work");
  git("merge", "-q", "--no-ff", "-m", "Merge feature", "feature");
  git("tag", "good");
  for (let i = 1; i <= 5; i++) commitFile("code.txt", i >= 4 ? `step ${i}\nbug\n` : `step ${i}\n`, `Step ${i}`);
}

const exists = (selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);
const text = (selector) => p.exec(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, selector);
const texts = (selector) => p.exec(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText);`, selector);
const clickButton = (selector, label) =>
  p.exec(
    `const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
     if (!b) return false; b.click(); return true;`,
    selector,
    label,
  );

async function selectGraphCommit(message) {
  await waitFor(
    () =>
      p.exec(
        `const row = [...document.querySelectorAll(".commit-graph-row")].find((r) => r.querySelector(".graph-cell-message")?.textContent === arguments[0]);
         if (!row) return false; row.click(); return true;`,
        message,
      ),
    { what: `the graph row "${message}"` },
  );
  await waitFor(async () => (await text(".commit-details-subject")) === message, { what: `the details of "${message}"` });
}

async function closeDetails() {
  await p.exec(`document.querySelector(".commit-details-close").click();`);
  await waitFor(async () => !(await exists('[data-testid="commit-details"]')), { what: "the details to close" });
}

async function runPaletteCommand(id) {
  await p.exec(
    `const t = document.activeElement || document.body;
     t.dispatchEvent(new KeyboardEvent("keydown", { key: "P", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));`,
  );
  await waitFor(() => exists(`[data-command="${id}"]`), { what: `the palette command ${id}` });
  await p.exec(`document.querySelector(arguments[0]).click();`, `[data-command="${id}"]`);
}

/** Runs a search of `type` for `query` in the open search panel. */
async function search(query, type) {
  await clickButton(".search-types button", type);
  await p.exec(
    `const input = document.querySelector(".search-input");
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[0]);
     input.dispatchEvent(new Event("input", { bubbles: true }));`,
    query,
  );
  await p.exec(`document.querySelector(".search-button").click();`);
}

before(async (t) => {
  makeRepo();
  p = await t.program({ name: "inspect" });
  await p.waitForBoot();
  await openFromHub(p, repo, ".commit-graph-row", { timeout: 60_000, what: "the graph's rows" });
});

test("a merge commit shows both parents as buttons, and a parent button selects that parent", async () => {
  await selectGraphCommit("Merge feature");
  const parents = git("rev-list", "--parents", "-n", "1", "HEAD~5").split(" ").slice(1);
  await waitFor(async () => (await texts(".commit-details-parents .commit-details-parent")).length === 2, { what: "two parent buttons" });
  assert.match(await text(".commit-details-parents"), /^parents:/);
  assert.deepEqual(await texts(".commit-details-parent"), parents.map((s) => s.slice(0, 7)));
  await waitFor(async () => (await p.exec(`return [...document.querySelectorAll(".commit-file-row")].map((b) => b.title).join();`)) === "f.txt", {
    what: "the first-parent diff's file",
  });
  await p.exec(`document.querySelector(".commit-file-row").click();`);
  await waitFor(() => exists('[data-testid="diff-viewer"]'), { what: "the commit file's diff" });
  assert.equal(await exists(".commit-file-row.selected"), true);
  await p.exec(`document.querySelector(".commit-file-row").click();`);
  await waitFor(async () => !(await exists('[data-testid="diff-viewer"]')), { what: "the diff to close on a second pick" });
  await p.exec(`document.querySelectorAll(".commit-details-parent")[1].click();`);
  await waitFor(async () => (await text(".commit-details-subject")) === "Feature work", { what: "the second parent's details" });
  await p.screenshot("inspect-merge-details");
  await closeDetails();
});

test("a root commit lists the files it added", async () => {
  await selectGraphCommit("Root commit");
  await waitFor(async () => (await texts(".commit-file-row")).length === 2, { what: "the root commit's files" });
  const rows = await p.exec(`return [...document.querySelectorAll(".commit-file-row")].map((b) => b.title);`);
  assert.deepEqual(rows, ["a.txt", "b.txt"]);
  assert.equal(await exists(".commit-details-files .inspect-error"), false);
  await closeDetails();
});

test("the staging view's File History opens the file's history, and an entry selects its commit", async () => {
  writeFileSync(join(repo, "a.txt"), "a3\n");
  await waitFor(
    () =>
      p.exec(
        `const row = [...document.querySelectorAll(".staging-row")].find((r) => r.querySelector(".staging-path")?.textContent === "a.txt");
         if (!row) return false;
         row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
         return true;`,
      ),
    { timeout: 30_000, what: "a.txt among the unstaged files" },
  );
  assert.ok(await waitFor(() => clickButton('.context-menu [role="menuitem"]', "File History"), { what: "the File History entry" }));
  await waitFor(async () => (await text('[data-testid="file-history-panel"] .inspect-title')) === "History: a.txt", {
    what: "the file history header",
  });
  await waitFor(async () => (await texts(".file-history-message")).length === 2, { what: "the file's two commits" });
  assert.deepEqual(await texts(".file-history-message"), ["Change a", "Root commit"]);
  assert.equal(await text('[data-testid="file-history-panel"] .inspect-count'), "2 commits");
  await p.screenshot("inspect-file-history");

  await p.exec(`document.querySelectorAll(".file-history-entry")[1].click();`);
  await waitFor(async () => (await text(".commit-details-subject")) === "Root commit", { what: "the picked commit's details" });
  assert.equal(await exists('[data-testid="file-history-panel"]'), false);
  await closeDetails();
  git("checkout", "--", "a.txt");
});

test("bisect finds the commit that brought the bug and Reset ends the search", async () => {
  await runPaletteCommand("panel.bisect");
  await waitFor(() => exists('[data-testid="bisect-panel"]'), { what: "the bisect panel" });
  await p.exec(
    `const input = document.querySelectorAll(".bisect-form input")[1];
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "good");
     input.dispatchEvent(new Event("input", { bubbles: true }));`,
  );
  await clickButton(".bisect-form button", "Start Bisect");
  await waitFor(() => exists(".bisect-running, .bisect-found"), { what: "the search to start" });

  // Answer each step by what the checked-out commit holds, until git names the first bad commit.
  for (let step = 0; step < 6 && !(await exists(".bisect-found")); step++) {
    const head = git("rev-parse", "HEAD");
    await waitFor(async () => (await text(".bisect-running .inspect-sha")) === head.slice(0, 7), { what: "the commit under test" });
    const buggy = readFileSync(join(repo, "code.txt"), "utf8").includes("bug");
    const before = await text(".bisect-output");
    await clickButton(".bisect-actions button", buggy ? "Bad" : "Good");
    await waitFor(async () => (await text(".bisect-output")) !== before, { what: "the next report" });
  }
  assert.equal(await text(".bisect-found"), "Found the bad commit!");
  const step4 = git("rev-list", "-n", "1", "main~1");
  assert.match(await text(".bisect-output"), new RegExp(`^${step4} is the first bad commit`));
  await p.screenshot("inspect-bisect-found");

  await clickButton(".bisect-reset", "Reset");
  await waitFor(async () => (await texts(".toast-message")).includes("Bisect reset"), { what: "the reset notice" });
  await waitFor(() => exists(".bisect-form"), { what: "the idle form" });
  assert.equal(git("symbolic-ref", "--short", "HEAD"), "main");
});

test("search lists matching commits, shows a refused search's error, and a result leads to the commit", async () => {
  await runPaletteCommand("search.commits");
  await waitFor(() => exists('[data-testid="search-panel"]'), { what: "the search panel" });
  await search("  step ", "Message");
  await waitFor(async () => (await texts(".search-result-message")).length === 5, { what: "five results" });
  assert.deepEqual(await texts(".search-result-message"), ["Step 5", "Step 4", "Step 3", "Step 2", "Step 1"]);

  // The backend refuses a file query that could be read as an option; the list says why.
  await search("-x", "File");
  const error = await waitFor(() => text(".search-results .inspect-error"), { what: "the search error" });
  assert.equal(error, 'Path must not start with "-"');
  await p.screenshot("inspect-search-error");

  await search("Change", "Message");
  await waitFor(() => clickButton(".search-result .search-result-message", "Change a"), { what: "the result" });
  await waitFor(async () => (await text(".commit-details-subject")) === "Change a", { what: "the result's details" });
  assert.equal(await exists('[data-testid="search-panel"]'), false);
  await closeDetails();
});

test("a result older than the loaded history shows its subject, author and date; one among the rows brings its row into view", async () => {
  // One commit more than the graph loads (5,000 by default), the oldest named for the search.
  const sandbox = gitSandbox("inspect-long-", "Historian");
  const long = join(sandbox.base, "long-history");
  mkdirSync(long);
  const run = (args, input) => execFileSync("git", args, { cwd: long, env: sandbox.env, encoding: "utf8", input }).trim();
  run(["init", "-q", "-b", "main"]);
  const total = 5001;
  let stream = "";
  for (let i = 1; i <= total; i++) {
    const message = i === 1 ? "Ancient beginning" : i === 2500 ? "Midway marker" : `Commit ${i}`;
    stream += `commit refs/heads/main\nmark :${i}\nauthor Old Timer <old@example.com> ${1_600_000_000 + i * 60} +0000\n`;
    stream += `committer Old Timer <old@example.com> ${1_600_000_000 + i * 60} +0000\ndata ${Buffer.byteLength(message)}\n${message}\n`;
    stream += i === 1 ? "M 644 inline f.txt\ndata 2\nf\n\n" : `from :${i - 1}\n\n`;
  }
  run(["fast-import", "--quiet"], stream);
  run(["reset", "-q", "--hard"]);
  await p.exec(`document.querySelector('[data-testid="tab-home"]')?.click();`);
  await openFromHub(p, long, ".commit-graph-row", { timeout: 60_000, what: "the long history's rows" });

  const pick = async (query, message) => {
    await runPaletteCommand("search.commits");
    await waitFor(() => exists('[data-testid="search-panel"]'), { what: "the search panel" });
    await search(query, "Message");
    await waitFor(() => clickButton(".search-result .search-result-message", message), { what: `the result "${message}"` });
    await waitFor(async () => (await text(".commit-details-subject")) === message, { what: `the details of "${message}"` });
  };

  await pick("Ancient", "Ancient beginning");
  assert.equal(await text(".commit-details-author-name"), "Old Timer");
  assert.match(await text(".commit-details-date"), /2020/);
  await closeDetails();

  await pick("Midway", "Midway marker");
  await waitFor(
    () =>
      p.exec(
        `const body = document.querySelector(".commit-graph-body");
         const view = body.getBoundingClientRect();
         const row = [...document.querySelectorAll(".commit-graph-row")].find((r) => r.querySelector(".graph-cell-message")?.textContent === "Midway marker");
         if (!row) return false;
         const box = row.getBoundingClientRect();
         return box.top >= view.top && box.bottom <= view.bottom;`,
      ),
    { what: "the row of the result in view" },
  );
  await closeDetails();
  // The file's other tests work in its first repository: back to its tab.
  const tab = `[data-testid="repo-tab"][title^="inspect-repo "]`;
  await p.exec(`document.querySelector(arguments[0]).click();`, tab);
  await waitFor(async () => (await p.exec(`return document.querySelector(arguments[0]).getAttribute("aria-selected");`, tab)) === "true", {
    what: "the first repository's tab",
  });
});

test("the search view has the file history beside its results only while a file is selected", async () => {
  const history = '[data-testid="search-panel"] ~ [data-testid="file-history-panel"]';
  await runPaletteCommand("search.commits");
  await waitFor(() => exists('[data-testid="search-panel"]'), { what: "the search panel" });
  assert.equal(await exists(history), false, "an empty file history beside the search");

  writeFileSync(join(repo, "b.txt"), "b-search\n");
  await waitFor(
    () =>
      p.exec(
        `const row = [...document.querySelectorAll(".staging-row")].find((r) => r.querySelector(".staging-path")?.textContent === "b.txt");
         if (!row) return false;
         row.click();
         return true;`,
      ),
    { timeout: 30_000, what: "b.txt among the unstaged files" },
  );
  await runPaletteCommand("search.commits");
  await waitFor(() => exists(history), { what: "the history of b.txt beside the search" });
  git("checkout", "--", "b.txt");
  await p.exec(`document.querySelector('[data-testid="search-panel"] [data-testid="panel-close"]').click();`);
});

test("File Blame shows the file's lines grouped by commit", async () => {
  writeFileSync(join(repo, "b.txt"), "b3\n");
  await waitFor(
    () =>
      p.exec(
        `const row = [...document.querySelectorAll(".staging-row")].find((r) => r.querySelector(".staging-path")?.textContent === "b.txt");
         if (!row) return false;
         row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
         return true;`,
      ),
    { timeout: 30_000, what: "b.txt among the unstaged files" },
  );
  assert.ok(await waitFor(() => clickButton('.context-menu [role="menuitem"]', "File Blame"), { what: "the File Blame entry" }));
  await waitFor(async () => (await text('[data-testid="blame-view"] .inspect-title')) === "Blame: b.txt", { what: "the blame header" });
  assert.equal(await text('[data-testid="blame-view"] .inspect-count'), "1 line");
  assert.deepEqual(await texts(".blame-content"), ["b3"]);
  git("checkout", "--", "b.txt");
});

test("a reflog entry asks before checking out its commit, then HEAD is detached there", async () => {
  await runPaletteCommand("panel.reflog");
  await waitFor(async () => (await texts(".reflog-entry")).length > 2, { what: "the reflog entries" });
  const target = git("rev-parse", "HEAD@{2}");
  await p.exec(`document.querySelectorAll(".reflog-entry")[2].click();`);
  const title = await waitFor(() => p.exec(`const d = document.querySelector('[role="alertdialog"]'); return d && d.getAttribute("aria-label");`), {
    what: "the confirmation",
  });
  assert.equal(title, `Checkout reflog entry ${target.slice(0, 7)}?`);
  await p.screenshot("inspect-reflog-confirm");
  await clickButton('[role="alertdialog"] button', "Checkout");
  await waitFor(() => git("rev-parse", "HEAD") === target, { what: "HEAD to move" });
  assert.throws(() => git("symbolic-ref", "-q", "HEAD"), "HEAD is detached");
});

test("every panel in the graph's place can be left: its close button, Escape, or its sidebar link again", async () => {
  // The graph's place shows the graph again, or the diff of a file still selected.
  const graphShown = async (after) => {
    try {
      await waitFor(
        () => p.exec(`return !document.querySelector(".blame-view, .reflog-panel, .bisect-panel, .search-layout, .file-history-panel") && !!document.querySelector(".commit-graph-row, [data-testid='diff-viewer']");`),
        { what: `the graph's place again after ${after}` },
      );
    } catch (error) {
      await p.screenshot(`leave-${after.replace(/\W+/g, "-")}`);
      throw error;
    }
  };
  const pressEscape = () =>
    p.exec(
      `(document.activeElement || document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));`,
    );

  // Start from the graph: the test before leaves the reflog open.
  await p.exec(`document.querySelector('[data-testid="panel-close"]')?.click();`);
  await graphShown("the previous test's panel");
  // The refresh after the previous test's checkout may still put the graph back once: ask again.
  await waitFor(
    async () => {
      if (await exists('[data-testid="reflog-panel"]')) return true;
      await runPaletteCommand("panel.reflog");
      await sleep(500);
      return exists('[data-testid="reflog-panel"]');
    },
    { what: "the reflog panel" },
  );
  await p.exec(`document.querySelector('[data-testid="reflog-panel"] [data-testid="panel-close"]').click();`);
  await graphShown("the reflog's close button");

  assert.ok(await clickButton(".sidebar-nav-link", "Bisect"));
  await waitFor(() => exists('[data-testid="bisect-panel"]'), { what: "the bisect panel" });
  assert.ok(await clickButton(".sidebar-nav-link.active", "Bisect"));
  await graphShown("the Bisect link again");

  // The search field has the focus when the panel opens; Escape there leaves the panel too.
  await runPaletteCommand("search.commits");
  await waitFor(() => p.exec(`return document.activeElement?.classList.contains("search-input");`), { what: "the focused search field" });
  await pressEscape();
  await graphShown("Escape in the search field");

  writeFileSync(join(repo, "a.txt"), "a4\n");
  await waitFor(() => clickButton(".staging-row .staging-path", "a.txt"), { timeout: 30_000, what: "a.txt among the changes" });
  await waitFor(() => exists('[data-testid="diff-viewer"]'), { what: "a.txt's diff" });
  await runPaletteCommand("file.blame");
  await waitFor(() => exists('[data-testid="blame-view"]'), { what: "the blame panel" });
  await pressEscape();
  await waitFor(() => exists('[data-testid="diff-viewer"]'), { what: "the selected file's diff again" });
  await runPaletteCommand("file.history");
  await waitFor(() => exists('[data-testid="file-history-panel"]'), { what: "the file history panel" });
  await p.exec(`document.querySelector('[data-testid="file-history-panel"] [data-testid="panel-close"]').click();`);
  await waitFor(() => exists('[data-testid="diff-viewer"]'), { what: "the selected file's diff after the history" });
  git("checkout", "--", "a.txt");
});

test("a commit of 10,000 files lists its first file at once and its last one after a scroll to the end", async () => {
  const sandbox = gitSandbox("inspect-wide-", "Inspector");
  const wide = join(sandbox.base, "wide-commit");
  mkdirSync(wide);
  const run = (args, input) => execFileSync("git", args, { cwd: wide, env: sandbox.env, input, encoding: "utf8" });
  run(["init", "-q", "-b", "main"]);
  const path = (i) => `dir${String(Math.floor(i / 100)).padStart(3, "0")}/file${String(i).padStart(5, "0")}.txt`;
  let stream = "commit refs/heads/main\ncommitter Inspector <inspector@example.com> 1704153600 +0000\ndata 5\nBase\nM 100644 inline README\ndata 2\nr\n\n";
  stream += "commit refs/heads/main\ncommitter Inspector <inspector@example.com> 1704153660 +0000\ndata 19\nTouch 10,000 files\n";
  for (let i = 0; i < 10_000; i++) stream += `M 100644 inline ${path(i)}\ndata 2\n${i % 10}\n`;
  run(["fast-import", "--quiet"], stream + "\n");
  run(["checkout", "-q", "-f", "main"]);

  await p.exec(`document.querySelector('[data-testid="tab-home"]')?.click();`);
  await openFromHub(p, wide, ".commit-graph-row", { timeout: 60_000, what: "the wide commit's graph" });
  await selectGraphCommit("Touch 10,000 files");
  const fileRows = () => p.exec(`return [...document.querySelectorAll(".commit-file-row")].map((b) => b.title);`);
  await waitFor(async () => (await fileRows())[0] === path(0), { timeout: 60_000, what: "the first file's row" });
  assert.ok((await fileRows()).length < 200, "only the rows in view are elements");
  await p.exec(`const list = document.querySelector('[data-testid="commit-details-files"]'); list.scrollTop = list.scrollHeight;`);
  await waitFor(async () => (await fileRows()).includes(path(9_999)), { what: "the last file's row after the scroll" });
  await p.screenshot("inspect-wide-commit-end");
  await closeDetails();
});
