// Rebases, stashes and git-flow in the real program, on real temporary repositories: the interactive
// rebase editor, the rebase dialog and the graph's rebase entry, the STASHES section, the toolbar's
// Stash and Pop with their dialog, the staging view's Stash file, and the git-flow dialog.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitRepo, openFromHub } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

let p;

/** A repository on `branch` whose commits are made by `commit(file, text, message)`. */
function makeRepo(name, branch = "main") {
  return gitRepo("flows", "Flower", name, branch);
}

/** base–c1–c2–c3 on main. */
function linearRepo(name) {
  const r = makeRepo(name);
  r.commit("base.txt", "base\n", "base");
  for (const n of [1, 2, 3]) r.commit(`c${n}.txt`, `c${n}\n`, `c${n}`);
  return r;
}

const { exec, exists, text, texts, toasts, waitForToast, clickText } = pageHelpers(() => p);

/** Sets a field or drop-down as typing or choosing does, so React sees the change. */
const setValue = (selector, value) =>
  exec(
    `const e = document.querySelector(arguments[0]);
     const proto = e instanceof HTMLSelectElement ? HTMLSelectElement.prototype : e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, "value").set.call(e, arguments[1]);
     e.dispatchEvent(new Event(e instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
     return true;`,
    selector,
    value,
  );

const rightClick = (selector) =>
  waitFor(
    () =>
      exec(
        `const e = document.querySelector(arguments[0]);
         if (!e) return false;
         const box = e.getBoundingClientRect();
         e.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 5 }));
         return true;`,
        selector,
      ),
    { what: `the menu of ${selector}` },
  );

async function openRepo(repo, ready = ".commit-graph-row") {
  if (await exists('[data-testid="tab-home"]')) await exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await openFromHub(p, repo, ready, { timeout: 60_000 });
}

async function openRebaseView() {
  await clickText(".sidebar-nav-link", "Interactive Rebase");
  await waitFor(async () => (await text('[data-testid="rebase-subtitle"]')) !== "Loading commits…", { what: "the commits of the plan" });
}

const rebaseAction = (sha) => `select[aria-label="Action for ${sha.slice(0, 7)}"]`;

/** Opens the STASHES section when it is closed. */
async function openStashes() {
  const header = '[data-testid="sidebar-section-stashes"] .sidebar-section-header';
  await waitFor(() => exists(header), { what: "the STASHES section" });
  if ((await exec(`return document.querySelector(arguments[0]).getAttribute("aria-expanded");`, header)) !== "true") {
    await exec(`document.querySelector(arguments[0]).click();`, header);
  }
  await waitFor(() => exists('[data-testid="stash-section"]'), { what: "the stash list" });
}

async function runPaletteCommand(id) {
  await exec(
    `const t = document.activeElement || document.body;
     t.dispatchEvent(new KeyboardEvent("keydown", { key: "P", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));`,
  );
  await waitFor(() => exists(`[data-command="${id}"]`), { what: `the palette command ${id}` });
  await exec(`document.querySelector(arguments[0]).click();`, `[data-command="${id}"]`);
}

before(async (t) => {
  p = await t.program({ name: "flows" });
  await p.waitForBoot();
});

test("interactive rebase: a meld at the bottom is refused, a reword rewrites the message", async () => {
  const { repo, git } = linearRepo("reword");
  const [c3, c2, c1] = git("log", "--format=%H", "-3").split("\n");
  await openRepo(repo);
  await openRebaseView();
  assert.equal(await text('[data-testid="rebase-subtitle"]'), "3 commits, newest first · squash and fixup meld into the commit below");
  assert.deepEqual(await texts(".rebase-subject"), ["c3", "c2", "c1"]);

  await setValue(rebaseAction(c1), "squash");
  await clickText(".rebase-foot button", "Start Rebase");
  await waitForToast("The oldest kept commit can't be squash or fixup — there is nothing below it to meld into.");
  assert.equal(git("rev-parse", "HEAD"), c3);

  await setValue(rebaseAction(c1), "pick");
  await setValue(rebaseAction(c2), "reword");
  await waitFor(() => exists(".rebase-message textarea"), { what: "the message box" });
  await setValue(".rebase-message textarea", "Better title");
  await clickText(".rebase-foot button", "Start Rebase");
  await waitForToast("Interactive rebase completed");
  assert.equal(git("log", "--format=%s"), "c3\nBetter title\nc1\nbase");
});

test("interactive rebase: an edit step pauses, and the banner's Continue finishes it", async () => {
  const { repo, git } = linearRepo("edit");
  const c2 = git("rev-parse", "HEAD~1");
  await openRepo(repo);
  await openRebaseView();
  await setValue(rebaseAction(c2), "edit");
  await clickText(".rebase-foot button", "Start Rebase");
  await waitForToast("Rebase paused — resolve conflicts or finish your edit, then continue");
  await waitFor(async () => (await text('[data-testid="operation-banner"]'))?.startsWith("Rebase paused — make your changes, commit them if needed, then continue"), {
    what: "the paused-rebase banner",
  });
  await clickText('[data-testid="operation-banner"] button', "Continue");
  await waitForToast("Rebase finished");
  assert.equal(git("log", "--format=%s"), "c3\nc2\nc1\nbase");
});

test("interactive rebase: only the commits above a merge are listed", async () => {
  const { repo, git, commit } = makeRepo("merged");
  commit("base.txt", "base\n", "base");
  git("switch", "-q", "-c", "side");
  commit("side.txt", "side\n", "side work");
  git("switch", "-q", "main");
  commit("main.txt", "main\n", "main work");
  git("merge", "-q", "--no-ff", "-m", "merge side", "side");
  commit("a.txt", "a\n", "after one");
  commit("b.txt", "b\n", "after two");
  await openRepo(repo);
  await openRebaseView();
  assert.deepEqual(await texts(".rebase-subject"), ["after two", "after one"]);
});

test("rebase onto a branch from the sidebar, and the graph's rebase entry asks first", async () => {
  const { repo, git, commit } = makeRepo("onto");
  commit("base.txt", "base\n", "base");
  git("branch", "feature/x");
  git("switch", "-q", "-c", "topic");
  commit("topic.txt", "topic\n", "topic work");
  git("switch", "-q", "main");
  commit("main.txt", "main\n", "main work");
  const topic = git("rev-parse", "topic");
  await openRepo(repo, '[data-testid="local-branches"] .branch-row[data-branch="topic"]');

  await rightClick('[data-testid="local-branches"] .branch-row[data-branch="topic"]');
  await clickText(".branch-menu button", "Rebase onto…");
  await waitFor(() => exists('[data-testid="rebase-dialog"]'), { what: "the rebase dialog" });
  assert.equal(await exec(`return document.querySelector('[data-testid="rebase-dialog"] h2').textContent;`), "Rebase");
  // Every local branch but the current one, "/" in a name included; the branch clicked comes chosen.
  await waitFor(async () => (await texts('[data-testid="rebase-target"] option')).join() === "feature/x,topic", { what: "feature/x and topic as targets" });
  assert.equal(await exec(`return document.querySelector('[data-testid="rebase-target"]').value;`), "topic");
  await clickText('[data-testid="rebase-dialog"] button', "Rebase");
  await waitForToast("Rebased 'main' onto 'topic'");
  assert.equal(git("rev-parse", "HEAD~1"), topic);

  const short = topic.slice(0, 7);
  await waitFor(
    () =>
      exec(
        `const row = [...document.querySelectorAll(".commit-graph-row")].find((r) => r.textContent.includes("topic work"));
         if (!row) return false;
         const box = row.getBoundingClientRect();
         row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: box.left + 40, clientY: box.top + 5 }));
         return !!document.querySelector(".graph-menu");`,
      ),
    { what: "the commit menu" },
  );
  await clickText(".graph-menu button", `Rebase main onto ${short}`);
  const question = await waitFor(() => text(".pop-confirm"), { what: "the question" });
  assert.ok(question.includes(`Rebase main onto ${short}?`), question);
  await clickText(".pop-confirm button", "Cancel");
});

test("stashes: listed by subject, an apply that clashes opens the editor, a drop keeps a backup", async () => {
  const { repo, git, commit } = makeRepo("stashes");
  commit("f.txt", "one\n", "add f");
  writeFileSync(join(repo, "f.txt"), "stashed\n");
  git("stash", "-q");
  const stash = git("rev-parse", "stash@{0}");
  assert.ok(git("stash", "list").startsWith(`stash@{0}: WIP on main: ${git("rev-parse", "--short", "HEAD")} add f`));
  commit("f.txt", "committed\n", "change f");
  await openRepo(repo);
  await openStashes();
  await waitFor(async () => (await texts(".stash-label")).join() === "add f", { what: "the stash listed as add f" });

  await exec(`document.querySelector('.stash-row button[aria-label="Apply stash"]').click();`);
  await waitFor(() => exists('[data-testid="merge-editor"]'), { timeout: 30_000, what: "the merge editor" });
  await waitFor(async () => (await text('[data-testid="stash-section"] [role="status"]')) === "1 conflict — resolve in the editor", { what: "the conflict count" });
  assert.equal(git("stash", "list").split("\n").length, 1);
  git("reset", "-q", "--hard");

  await exec(`document.querySelector('.stash-row button[aria-label="Drop stash"]').click();`);
  await waitFor(async () => (await exec(`const d = document.querySelector('[role="alertdialog"]'); return d && d.getAttribute("aria-label");`)) === "Drop stash?", {
    what: "the drop question",
  });
  await clickText('[role="alertdialog"] button', "Drop");
  await waitFor(async () => (await text('[data-testid="stash-section"] .sidebar-empty')) === "No stashes", { what: "an empty list" });
  assert.equal(git("stash", "list"), "");
  assert.ok(git("for-each-ref", "--format=%(objectname)", "refs/dovrelan/backup").split("\n").includes(stash));
});

test("toolbar Stash and Pop, the stash dialog, and Stash file in the staging view", async () => {
  const { repo, git, commit } = makeRepo("toolbar");
  commit("f.txt", "one\n", "add f");
  await openRepo(repo, ".staging-view");
  await exec(`document.querySelector('[data-testid="tb-stash"]').click();`);
  await waitForToast("No staged changes to stash");

  writeFileSync(join(repo, "f.txt"), "two\n");
  git("add", "f.txt");
  await exec(`document.querySelector('[data-testid="tb-refresh"]').click();`);
  await waitFor(async () => (await texts('section[aria-label="Staged"] .staging-path')).join() === "f.txt", { what: "f.txt staged" });
  await exec(`document.querySelector('[data-testid="tb-stash"]').click();`);
  await waitFor(() => exists('[data-testid="stash-save-dialog"]'), { what: "the stash dialog" });
  assert.equal(await exec(`return document.querySelector('[data-testid="stash-save-dialog"] h2').textContent;`), "Stash Staged Changes");
  assert.ok((await text('[data-testid="stash-save-dialog"] .frame-dialog-body')).includes("Only your 1 staged file will be stashed."));
  await clickText('[data-testid="stash-save-dialog"] button', "Stash");
  await waitForToast("Stashed staged changes");
  assert.match(git("stash", "list"), /^stash@\{0\}: On main: WIP on main: 1 staged file — \S/);

  await exec(`document.querySelector('[data-testid="tb-pop"]').click();`);
  await waitForToast("Stash popped");
  assert.equal(git("stash", "list"), "");
  git("reset", "-q", "--hard");

  writeFileSync(join(repo, "n.txt"), "new\n");
  await exec(`document.querySelector('[data-testid="tb-refresh"]').click();`);
  await waitFor(async () => (await texts('section[aria-label="Unstaged"] .staging-path')).join() === "n.txt", { what: "n.txt unstaged" });
  await rightClick('section[aria-label="Unstaged"] .staging-row');
  await clickText(".context-menu button", "Stash file");
  await waitForToast("File stashed");
  assert.equal(git("ls-tree", "-r", "--name-only", "stash@{0}^3"), "n.txt");
});

test("git flow: initialize, start and finish a feature, and a release that stops on a conflict", async () => {
  const { repo, git, commit } = makeRepo("flow", "master");
  commit("f.txt", "one\n", "first");
  await openRepo(repo);
  await runPaletteCommand("repo.gitFlow");
  const dialog = '[data-testid="git-flow-dialog"]';
  await waitFor(async () => (await text(`${dialog} h3`)) === "Initialize Git Flow", { what: "the settings face" });
  assert.equal(await exec(`return document.querySelector(arguments[0] + " .branch-field input").value;`, dialog), "master");
  await clickText(`${dialog} button`, "Initialize Git Flow");
  await waitForToast("Git Flow initialized.");

  await waitFor(() => exists(`${dialog} input[aria-label="Name"]`), { what: "the working face" });
  await setValue(`${dialog} input[aria-label="Name"]`, "login");
  await clickText(`${dialog} .flow-start button`, "Start");
  await waitForToast("Started feature login.");
  assert.equal(git("branch", "--show-current"), "feature/login");
  await waitFor(async () => (await texts(`${dialog} .flow-open code`)).join() === "feature/login", { what: "feature/login in progress" });
  await clickText(`${dialog} .flow-open button`, "Finish feature");
  await clickText(`${dialog} .flow-finish button`, "Finish feature");
  await waitForToast("Finished feature login.");
  // The notice comes before the dialog has reloaded its branches; a choice made in that moment
  // can be undone by the reload, so the release is chosen once the finished feature is gone.
  await waitFor(async () => !(await exists(`${dialog} [data-testid="flow-finish"]`)), { what: "the feature's finish form to close" });

  await setValue(`${dialog} select[aria-label="Type"]`, "release");
  await setValue(`${dialog} input[aria-label="Name"]`, "1.0");
  await clickText(`${dialog} .flow-start button`, "Start");
  await waitForToast("Started release 1.0.");
  commit("f.txt", "release\n", "release change");
  git("switch", "-q", "master");
  commit("f.txt", "master\n", "master change");
  git("switch", "-q", "release/1.0");
  await clickText(`${dialog} .flow-open button`, "Finish release");
  await clickText(`${dialog} .flow-finish button`, "Finish release");
  await waitForToast("merging release/1.0 into master stopped on conflicts; resolve them, commit, then finish again");
  assert.ok(await exists(`${dialog} [data-testid="flow-finish"]`));
});
