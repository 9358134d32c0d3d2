// The repository workspace in the real program: a repository opened from the repositories page,
// changes made from outside shown once the quiet window has passed, and one tab per repository.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub, showReposTab } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

let p;
let repo;
let gitEnv;

function git(...args) {
  return execFileSync("git", args, { cwd: repo, env: gitEnv, encoding: "utf8" });
}

/** A repository with one commit, made with a private configuration and fixed identity and dates. */
function makeRepo() {
  const sandbox = gitSandbox("workspace-repo-", "Outside");
  gitEnv = sandbox.env;
  const { base } = sandbox;
  repo = join(base, "sample-repo");
  mkdirSync(repo);
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "README.md"), "hello\n");
  git("add", "README.md");
  git("commit", "-q", "-m", "First commit");
}

const text = (selector) =>
  p.exec(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, selector);
const tabNames = () => p.exec(`return [...document.querySelectorAll('[data-testid="repo-tab"]')].map((e) => e.innerText);`);
const goHome = async () => {
  await p.exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await showReposTab(p);
};

const openRepo = (path) => openFromHub(p, path, '[data-testid="center-panel"]');

before(async (t) => {
  makeRepo();
  p = await t.program({ name: "workspace" });
  await p.waitForBoot();
});

test("a repository opened from the repositories page shows its history and outside changes", async () => {
  await openRepo(repo);
  assert.deepEqual((await tabNames()).map((n) => n.includes("sample-repo")), [true]);
  await waitFor(async () => (await text('[data-testid="center-panel"]'))?.includes("First commit"), { what: "the first commit" });
  const clean = await waitFor(() => text('[data-testid="statusbar-changes"]'), { what: "the change summary" });

  writeFileSync(join(repo, "from-outside.txt"), "new\n");
  await waitFor(async () => (await text('[data-testid="statusbar-changes"]')) !== clean, {
    timeout: 30_000,
    what: "the file written from outside to count as a change",
  });

  git("add", "from-outside.txt");
  git("commit", "-q", "-m", "Commit from outside");
  await waitFor(async () => (await text('[data-testid="center-panel"]'))?.includes("Commit from outside"), {
    timeout: 30_000,
    what: "the commit made from outside",
  });
  await waitFor(async () => (await text('[data-testid="statusbar-changes"]')) === clean, {
    timeout: 30_000,
    what: "a clean working tree again",
  });
});

test("opening the same repository twice gives one tab and one recent entry", async () => {
  await goHome();
  await openRepo(`${repo}/`);
  assert.equal((await tabNames()).length, 1);
  await goHome();
  const rows = await waitFor(
    () => p.exec(`const r = document.querySelectorAll('[data-testid="hub-row"]'); return r.length ? [...r].map((x) => x.dataset.path) : null;`),
    { what: "the repository rows" },
  );
  // The backend names the folder by its canonical path.
  assert.deepEqual(rows, [realpathSync(repo)]);
});

/** Another repository beside the first: one commit, or none when `message` is absent. */
function makeOtherRepo(name, message) {
  const dir = join(repo, "..", name);
  mkdirSync(dir);
  const run = (...args) => execFileSync("git", args, { cwd: dir, env: gitEnv, encoding: "utf8" });
  run("init", "-q", "-b", "main");
  if (message) {
    writeFileSync(join(dir, "other.txt"), "other\n");
    run("add", "other.txt");
    run("commit", "-q", "-m", message);
  }
  return dir;
}

const stagingPaths = () => p.exec(`return [...document.querySelectorAll(".staging-row .staging-path")].map((e) => e.textContent);`);
const exists = (selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);

async function runPaletteCommand(id) {
  await p.exec(
    `(document.activeElement || document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "P", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));`,
  );
  await waitFor(() => exists(`[data-command="${id}"]`), { what: `the palette command ${id}` });
  await p.exec(`document.querySelector(arguments[0]).click();`, `[data-command="${id}"]`);
}

test("a repository opened in a new tab shows its own graph and nothing of the tab before it", async () => {
  const other = makeOtherRepo("other-repo", "Other first commit");
  const empty = makeOtherRepo("empty-repo");
  writeFileSync(join(repo, "README.md"), "hello again\n");
  await goHome();
  await openRepo(repo);
  await waitFor(async () => (await stagingPaths()).includes("README.md"), { timeout: 30_000, what: "README.md among the changes" });
  await p.exec(`[...document.querySelectorAll(".staging-row")].find((r) => r.innerText.includes("README.md")).click();`);
  await waitFor(() => exists('[data-testid="diff-viewer"]'), { what: "the file's diff" });
  await runPaletteCommand("file.blame");
  await waitFor(async () => (await text('[data-testid="blame-view"] .inspect-title')) === "Blame: README.md", { what: "the blame of README.md" });

  await goHome();
  await openRepo(other);
  await waitFor(async () => (await text('[data-testid="center-panel"]'))?.includes("Other first commit"), { what: "the other repository's graph" });
  assert.equal(await exists('[data-testid="blame-view"]'), false);
  assert.equal(await exists('[data-testid="diff-viewer"]'), false);
  assert.deepEqual(await stagingPaths(), []);

  // Back in the first tab its panel returns; an empty repository opened from there starts clean too.
  await p.exec(`[...document.querySelectorAll('[data-testid="repo-tab"]')].find((e) => e.innerText.includes("sample-repo")).click();`);
  await waitFor(() => exists('[data-testid="blame-view"]'), { what: "the first tab's blame panel" });
  await goHome();
  await openRepo(empty);
  await waitFor(async () => (await tabNames()).some((n) => n.includes("empty-repo")), { what: "the empty repository's tab" });
  await waitFor(() => exists('[data-testid="app-layout"]'), { what: "the layout" });
  assert.equal(await exists('[data-testid="blame-view"]'), false);
  assert.deepEqual(await stagingPaths(), []);
  git("checkout", "--", "README.md");
});

test("a notice raised in one repository names it once another repository's tab is shown", async () => {
  const other = makeOtherRepo("notice-other", "Notice first commit");
  await goHome();
  await openRepo(other);
  await goHome();
  await openRepo(repo);
  writeFileSync(join(repo, "README.md"), "hello for the notice\n");
  await waitFor(async () => (await stagingPaths()).includes("README.md"), { timeout: 30_000, what: "README.md among the changes" });
  await p.exec(`document.querySelectorAll(".toast-dismiss").forEach((b) => b.click());`);
  await waitFor(
    () =>
      p.exec(
        `const b = [...document.querySelectorAll(".commit-button")].find((e) => e.innerText.trim() === "Stage Changes to Commit");
         if (!b) return false; b.click(); return true;`,
      ),
    { timeout: 30_000, what: "Stage Changes to Commit" },
  );
  const notices = () => p.exec(`return [...document.querySelectorAll(".toast")].map((e) => e.innerText.trim());`);
  await waitFor(async () => (await notices()).includes("All changes staged"), { what: "the notice in its own repository" });
  assert.equal(await exists('[data-testid="toast-repo"]'), false, "no name while its repository is shown");
  await p.exec(`[...document.querySelectorAll('[data-testid="repo-tab"]')].find((e) => e.innerText.includes("notice-other")).click();`);
  await waitFor(async () => (await text('[data-testid="toast-repo"]')) === "In sample-repo", { what: "the notice naming its repository" });
  assert.ok((await notices()).some((n) => n.startsWith("In sample-repo") && n.endsWith("All changes staged")), JSON.stringify(await notices()));
  git("reset", "-q");
  git("checkout", "--", "README.md");
});

test("the repositories page's menu holds Scan folder, New repository, a separator and Integrations, which opens the integrations settings", async () => {
  const { clickOnScreen, clickTextOnScreen, exists } = pageHelpers(() => p);
  await goHome();
  const menuEntries = () =>
    p.exec(`const m = document.querySelector('.branch-menu[role="menu"]');
            return m ? [...m.children].map((e) => (e.getAttribute("role") === "separator" ? "—" : e.textContent)) : null;`);
  const chooserTitles = () => p.dialogCalls().filter((c) => c.op === "open").map((c) => c.title);
  const asked = chooserTitles().length;
  for (const entry of ["Scan folder", "New repository"]) {
    await clickOnScreen('[data-testid="hub-more"]');
    assert.deepEqual(await waitFor(menuEntries, { what: "the header's menu" }), ["Scan folder", "New repository", "—", "Integrations"]);
    // Cancelled: the chooser was asked for with the entry's title, and nothing else happens.
    p.answerDialogs(null);
    await clickTextOnScreen('.branch-menu[role="menu"] button', entry);
    await waitFor(async () => (await menuEntries()) === null, { what: "the menu to close" });
  }
  await waitFor(() => chooserTitles().length === asked + 2, { what: "two folder choosers" });
  assert.deepEqual(chooserTitles().slice(asked), ["Choose a folder to scan for repositories", "Initialize Git repository"]);

  await clickOnScreen('[data-testid="hub-more"]');
  await clickTextOnScreen('.branch-menu[role="menu"] button', "Integrations");
  await waitFor(() => exists('.settings-nav.active[data-page="integrations"]'), { what: "the integrations page of the settings" });
  await p.exec(`document.querySelector('[data-testid="settings-exit"]').click();`);
  await waitFor(async () => !(await exists('[data-testid="settings-fullpage"]')), { what: "the settings to close" });
});

test("a repository whose folder goes away says so once in its tab, is found again with Locate, and closes with Close tab", async () => {
  const { clickOnScreen, clearToasts, toasts } = pageHelpers(() => p);
  const doomed = makeOtherRepo("moving-repo", "Moving first commit");
  await goHome();
  await openRepo(doomed);
  await waitFor(async () => (await text('[data-testid="center-panel"]'))?.includes("Moving first commit"), { what: "the repository's graph" });
  await clearToasts();

  const moved = join(repo, "..", "moved-repo");
  execFileSync("mv", [doomed, moved]);
  // The watcher may notice first; a refresh asked for meets the same answer.
  if (!(await exists('[data-testid="folder-gone"]'))) await clickOnScreen('[data-testid="tb-refresh"]');
  await waitFor(() => exists('[data-testid="folder-gone"]'), { timeout: 30_000, what: "the notice that the folder is gone" });
  assert.match(await text('[data-testid="folder-gone"]'), /moving-repo was deleted, moved or unmounted/);
  assert.equal(await p.exec(`return document.querySelectorAll('[data-testid="folder-gone"]').length;`), 1);
  assert.equal(await exists('[data-testid="app-sidebar"]'), false);
  assert.equal(await text('[data-testid="statusbar-changes"]'), "Folder missing");
  assert.equal(await p.exec(`return [...document.querySelectorAll(".tb-button")].find((b) => b.innerText.trim() === "Undo").disabled;`), true);
  await clickOnScreen('[data-testid="tb-refresh"]');
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual((await toasts()).filter((m) => /does not exist|Refresh failed/.test(m)), []);

  p.answerDialogs(moved);
  await clickOnScreen('[data-testid="folder-gone"] button:last-child');
  await waitFor(async () => !(await exists('[data-testid="folder-gone"]')), { what: "the notice to give way" });
  await waitFor(async () => (await text('[data-testid="center-panel"]'))?.includes("Moving first commit"), { what: "the graph from the new place" });
  assert.deepEqual((await tabNames()).filter((n) => n.includes("moved-repo")).length, 1);
  assert.equal((await tabNames()).some((n) => n.includes("moving-repo")), false);

  execFileSync("rm", ["-rf", moved]);
  await clickOnScreen('[data-testid="tb-refresh"]');
  await waitFor(() => exists('[data-testid="folder-gone"]'), { timeout: 30_000, what: "the notice for the deleted folder" });
  const before = (await tabNames()).length;
  await clickOnScreen('[data-testid="folder-gone"] button:first-child');
  await waitFor(async () => (await tabNames()).length === before - 1, { what: "the tab to close" });
});

test("Locate pointed at a folder another tab already shows goes to that tab: one tab and one recent entry", async () => {
  const { clickOnScreen, clearToasts, typeInto } = pageHelpers(() => p);
  const wandering = makeOtherRepo("wandering-repo", "Wandering first commit");
  await goHome();
  await openRepo(wandering);
  await waitFor(async () => (await text('[data-testid="center-panel"]'))?.includes("Wandering first commit"), { what: "the repository's graph" });
  await typeInto(".commit-summary", "Half-written message");
  const moved = join(repo, "..", "wandered-repo");
  execFileSync("mv", [wandering, moved]);
  // The user finds the folder and opens it in a tab of its own before going back to the first one.
  await goHome();
  await openRepo(moved);
  await waitFor(async () => (await tabNames()).some((n) => n.includes("wandered-repo")), { what: "the moved folder's tab" });
  await clearToasts();
  await p.exec(`[...document.querySelectorAll('[data-testid="repo-tab"]')].find((e) => e.innerText.includes("wandering-repo")).click();`);
  await waitFor(async () => (await p.exec(`return document.querySelector('[data-testid="repo-tab"][aria-selected="true"]')?.innerText ?? "";`)).includes("wandering-repo"), {
    what: "the first tab shown",
  });
  if (!(await exists('[data-testid="folder-gone"]'))) await clickOnScreen('[data-testid="tb-refresh"]');
  await waitFor(() => exists('[data-testid="folder-gone"]'), { timeout: 30_000, what: "the notice that the folder is gone" });
  const tabsBefore = (await tabNames()).length;

  p.answerDialogs(moved);
  await clickOnScreen('[data-testid="folder-gone"] button:last-child');
  await waitFor(async () => !(await exists('[data-testid="folder-gone"]')), { what: "the notice to give way" });
  await waitFor(async () => (await text('[data-testid="center-panel"]'))?.includes("Wandering first commit"), { what: "the graph from the new place" });
  const names = await tabNames();
  assert.equal(names.length, tabsBefore - 1, JSON.stringify(names));
  assert.equal(names.filter((n) => n.includes("wandered-repo")).length, 1, JSON.stringify(names));
  assert.equal(names.some((n) => n.includes("wandering-repo")), false, JSON.stringify(names));
  assert.match(await p.exec(`return document.querySelector('[data-testid="repo-tab"][aria-selected="true"]')?.innerText ?? "";`), /wandered-repo/);
  // The message typed in the closed tab waits in the one the user went to, which had none.
  assert.equal(await waitFor(() => p.exec(`return document.querySelector(".commit-summary")?.value ?? null;`), { what: "the summary" }), "Half-written message");

  // The repositories page shows a folder once whatever the list holds: the stored list is read.
  const recent = await p.exec(`return JSON.parse(localStorage.getItem("dovrelan-recent-repos") || "[]").map((e) => e.path);`);
  assert.equal(recent.filter((r) => r === realpathSync(moved)).length, 1, JSON.stringify(recent));
  assert.equal(recent.some((r) => r.endsWith("/wandering-repo")), false, JSON.stringify(recent));
});
