// Conflicts in the real program: a merge stopped on a conflict brings up the three-way editor, a
// side taken there is saved and staged, and the banner completes the merge; a hard reset from the
// commit graph asks first.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startAiFake, useAiFake } from "../lib/aiFake.mjs";
import { test } from "../lib/harness.mjs";
import { colourStats } from "../lib/png.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { centreOnScreen, clickOnScreen, xdotool } from "../lib/screen.mjs";
import { waitFor } from "../lib/util.mjs";

function makeRepo(name) {
  const { base, env } = gitSandbox(`${name}-`, "Merger");
  const repo = join(base, name);
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" });
  const commitFile = (file, content, message) => {
    writeFileSync(join(repo, file), content);
    git("add", file);
    git("commit", "-q", "-m", message);
  };
  git("init", "-q", "-b", "main");
  return { repo, git, commitFile };
}

/** main and "other" change the same line of f.txt from "Base"; "other"'s commit is `theirsSubject`. */
function makeConflictingRepo(name, theirsSubject) {
  const made = makeRepo(name);
  const { git, commitFile } = made;
  commitFile("f.txt", "start\nshared\nend\n", "Base");
  git("checkout", "-q", "-b", "other");
  commitFile("f.txt", "start\ntheirs line\nend\n", theirsSubject);
  git("checkout", "-q", "main");
  commitFile("f.txt", "start\nours line\nend\n", "Main side");
  return made;
}

const text = (p, selector) => p.exec(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, selector);
const toasts = (p) => p.exec(`return [...document.querySelectorAll(".toast-message")].map((e) => e.textContent);`);
/** Clicks the first button (or menu entry) inside `scope` whose text is `label`; false when there is none. */
const clickButton = (p, label, scope = "body") =>
  p.exec(
    `const b = [...document.querySelectorAll(arguments[1] + " button")].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
     if (!b) return false;
     b.click();
     return true;`,
    label,
    scope,
  );

/**
 * A program on a repository whose branch "topic" changes f.txt as "main" does, rebased onto main
 * from main's menu in the sidebar: the rebase stops on the conflict.
 */
async function rebaseOntoConflict(t, name) {
  const { repo, git, commitFile } = makeRepo(name);
  commitFile("f.txt", "base\n", "Base");
  git("checkout", "-q", "-b", "topic");
  commitFile("f.txt", "topic\n", "topic change");
  git("checkout", "-q", "main");
  commitFile("f.txt", "main\n", "main change");
  git("checkout", "-q", "topic");

  const p = await t.program({ name });
  await p.waitForBoot();
  const mainRow = '[data-testid="local-branches"] .branch-row[data-branch="main"]';
  await openFromHub(p, repo, mainRow, { what: "the local branches" });
  await p.exec(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 40 }));`, mainRow);
  assert.ok(await clickButton(p, "Rebase onto…", ".branch-menu"));
  await waitFor(() => p.exec(`const b = document.querySelector('[data-testid="rebase-dialog"] button[type="submit"]'); return !!b && !b.disabled;`), { what: "the rebase dialog with its target" });
  await p.exec(`document.querySelector('[data-testid="rebase-dialog"] button[type="submit"]').click();`);
  return { p, git };
}

/** Opens the commit graph's menu on the row whose text holds `subject`. */
const openCommitMenu = (p, subject) =>
  waitFor(
    () =>
      p.exec(
        `const row = [...document.querySelectorAll(".commit-graph-row")].find((r) => r.textContent.includes(arguments[0]));
         if (!row) return false;
         const box = row.getBoundingClientRect();
         row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: box.left + 40, clientY: box.top + 5 }));
         return !!document.querySelector(".graph-menu");`,
        subject,
      ),
    { what: "the commit menu" },
  );

/** Chooses a hard reset of main to the commit whose row shows `subject`; answers the question asked. */
async function askHardReset(p, subject) {
  await openCommitMenu(p, subject);
  assert.ok(await clickButton(p, "Reset main to this commit", ".graph-menu"));
  assert.ok(await clickButton(p, "Hard — discard all changes", ".graph-submenu"));
  return waitFor(() => text(p, ".pop-confirm"), { what: "the question" });
}

test("a conflicting merge is resolved in the editor, saved, staged and completed from the banner", async (t) => {
  const { repo, git } = makeConflictingRepo("merge-conflict", "Other side");
  assert.throws(() => git("merge", "-q", "other"));
  assert.equal(git("diff", "--name-only", "--diff-filter=U").trim(), "f.txt");

  const p = await t.program({ name: "merge-conflict" });
  await p.waitForBoot();
  await openFromHub(p, repo, '[data-testid="merge-editor"] textarea', { what: "the merge editor" });

  const editor = () => text(p, '[data-testid="merge-editor"]');
  await waitFor(async () => (await editor())?.includes("Incoming (other)"), { what: "the incoming pane's title" });
  assert.ok((await editor()).includes("Current (HEAD)"));
  // The conflicted file counts once, as the staging view lists it, though git lists it staged too.
  await waitFor(async () => (await text(p, '[data-testid="statusbar-changes"]')) === "1 unstaged", { what: "the change summary of the conflict" });
  const save = () => p.exec(`const b = document.querySelector('[data-testid="merge-save"]'); return { disabled: b.disabled, title: b.title };`);
  assert.deepEqual(await save(), { disabled: true, title: "Remove all conflict markers first" });

  assert.ok(await clickButton(p, "Accept Incoming", '[data-testid="merge-pane-incoming"]'));
  const output = await waitFor(() => p.exec(`const v = document.querySelector('[data-testid="merge-editor"] textarea').value; return v.includes("theirs line") && v;`), {
    what: "the incoming side in the output",
  });
  assert.equal(output, "start\ntheirs line\nend\n");
  assert.deepEqual(await save(), { disabled: false, title: "Write and stage" });
  await waitFor(async () => colourStats(await p.screenshot("merge-editor-resolved")).distinct > 8, { timeout: 10_000, what: "the editor on screen" });

  assert.ok(await clickButton(p, "Save", '[data-testid="merge-editor"]'));
  await waitFor(async () => (await toasts(p)).includes("Saved f.txt"), { what: "the saved notice" });
  assert.equal(readFileSync(join(repo, "f.txt"), "utf8"), "start\ntheirs line\nend\n");
  assert.equal(git("status", "--porcelain").trim(), "M  f.txt");

  const banner = await waitFor(() => text(p, '[data-testid="operation-banner"]'), { timeout: 30_000, what: "the banner of the paused merge" });
  assert.ok(banner.includes("All conflicts resolved — complete the merge to create the merge commit"), banner);
  assert.ok(await clickButton(p, "Complete merge", '[data-testid="operation-banner"]'));
  await waitFor(async () => (await toasts(p)).includes("Merge completed"), { timeout: 30_000, what: "the completed notice" });
  assert.equal(git("rev-list", "--parents", "-n", "1", "HEAD").trim().split(" ").length, 3, "a merge commit with two parents");
  await waitFor(async () => !(await text(p, '[data-testid="operation-banner"]')), { what: "the banner to go" });
  await p.screenshot("merge-completed");
});

test("a rebase onto a branch that stops on a conflict closes its dialog and says so; keeping the base drops the commit, and the banner says that", async (t) => {
  const { p, git } = await rebaseOntoConflict(t, "rebase-drop");

  await waitFor(async () => (await toasts(p)).includes("The rebase stopped on 1 conflicted file. Resolve it in the conflict editor, then continue the rebase."), {
    timeout: 30_000,
    what: "the stop",
  });
  for (const shown of await toasts(p)) assert.doesNotMatch(shown, /failed|Rebasing \(/i, shown);
  await waitFor(async () => !(await text(p, '[data-testid="rebase-dialog"]')), { what: "the dialog to close" });
  // The sides are named for what they are in a rebase: the user's commit, replayed onto the base.
  await waitFor(async () => (await text(p, '[data-testid="merge-pane-incoming"]'))?.includes("Commit being replayed:"), { what: "the replayed side" });
  assert.match(await text(p, '[data-testid="merge-pane-incoming"]'), /topic change/);
  assert.match(await text(p, '[data-testid="merge-pane-current"]'), /^Base it goes onto: HEAD/);

  assert.ok(await clickButton(p, "Keep base file", '[data-testid="merge-editor"]'));
  await waitFor(() => text(p, '[data-testid="operation-banner"]'), { timeout: 30_000, what: "the banner of the paused rebase" });
  assert.ok(await clickButton(p, "Continue", '[data-testid="operation-banner"]'));
  await waitFor(
    async () =>
      (await toasts(p)).includes(
        "Rebase finished, but the commit being replayed had no changes left after the resolution, so git dropped it from the branch. Undo (Ctrl/Cmd+Z) restores the branch.",
      ),
    { timeout: 30_000, what: "the dropped commit told" },
  );
  assert.equal(git("log", "--format=%s", "main..topic").trim(), "", "git dropped the emptied commit");
});

test("the notice of a rebase that stopped leaves the merge editor's Complete and Abort free, and Abort takes a real click while it shows", async (t) => {
  const { p, git } = await rebaseOntoConflict(t, "rebase-notice");
  await waitFor(async () => (await toasts(p)).some((m) => m.startsWith("The rebase stopped")), { timeout: 30_000, what: "the stop" });

  const footer = '[data-testid="merge-editor"] .merge-footer';
  await waitFor(() => p.exec(`return !!document.querySelector(arguments[0] + " .btn.primary");`, footer), { what: "the merge editor's footer" });
  const centre = (selector) => centreOnScreen(p, selector);
  assert.ok((await toasts(p)).length > 0, "the stop's notice shows");
  for (const button of [`${footer} .btn.primary`, `${footer} .btn.danger`]) {
    const at = await centre(button);
    assert.ok(at.reached, `a notice covers ${button} (found ${at.found})`);
  }

  // A real click on Abort, while the notice shows, reaches it: its question comes up.
  assert.ok((await toasts(p)).length > 0, "the stop's notice still shows");
  await clickOnScreen(p, `${footer} .btn.danger`);
  await waitFor(() => p.exec(`return [...document.querySelectorAll('[role="alertdialog"] h2')].some((h) => h.textContent.startsWith("Abort"));`), {
    what: "the question of Abort",
  });
  assert.match(git("status"), /rebase in progress/);
});

test("Auto-resolve with AI fills the output with what the model resolved and writes nothing", async (t) => {
  const { repo, git, commitFile } = makeRepo("merge-ai");
  const lines = (first, last) => ["start", first, ...Array.from({ length: 10 }, (_, i) => `keep ${i}`), last, "end", ""].join("\n");
  commitFile("f.txt", lines("base one", "base two"), "Base");
  git("checkout", "-q", "-b", "other");
  commitFile("f.txt", lines("theirs one", "theirs two"), "Other side");
  git("checkout", "-q", "main");
  commitFile("f.txt", lines("ours one", "ours two"), "Main side");
  assert.throws(() => git("merge", "-q", "other"));
  const conflicted = readFileSync(join(repo, "f.txt"), "utf8");

  const ai = await startAiFake();
  // The first region gets an answer that keeps a marker line, the second a clean one.
  ai.answers.conflict = (r) => (JSON.stringify(r.json.messages).includes("ours one") ? "=======\nmixed" : "ours two and theirs two");
  try {
    const p = await t.program({ name: "merge-ai" });
    await p.waitForBoot();
    await useAiFake(p, ai.url);
    await openFromHub(p, repo, '[data-testid="merge-editor"] textarea', { what: "the merge editor" });
    await waitFor(() => p.exec(`const b = document.querySelector('[data-testid="merge-ai"]'); return !!b && !b.disabled;`), { what: "the AI button" });
    await p.exec(`document.querySelector('[data-testid="merge-ai"]').click();`);
    await waitFor(async () => (await toasts(p)).includes("AI resolved 1 of 2 conflicts; the rest keep their markers."), { timeout: 30_000, what: "the partial notice" });
    const output = await p.exec(`return document.querySelector('[data-testid="merge-editor"] textarea').value;`);
    assert.ok(output.includes("keep 9\nours two and theirs two\nend"), output);
    assert.ok(output.includes("<<<<<<< HEAD\nours one\n=======\ntheirs one\n>>>>>>> other"), output);
    assert.equal(ai.chats().length, 2);
    assert.equal(readFileSync(join(repo, "f.txt"), "utf8"), conflicted);
  } finally {
    await ai.close();
  }
});

test("a hard reset from the commit graph asks first and then discards the changes", async (t) => {
  const { repo, git, commitFile } = makeRepo("merge-reset");
  commitFile("a.txt", "one\n", "First");
  const first = git("rev-parse", "HEAD").trim();
  commitFile("a.txt", "two\n", "Second");
  writeFileSync(join(repo, "a.txt"), "uncommitted\n");

  const p = await t.program({ name: "merge-reset" });
  await p.waitForBoot();
  await openFromHub(p, repo, ".commit-graph-row", { timeout: 60_000, what: "the graph's rows" });
  const question = await askHardReset(p, "First");
  assert.ok(question.includes("Hard reset main to " + first.slice(0, 7) + "? All uncommitted changes are discarded; a backup is kept, and you can bring them back from Backups."), question);
  // Nothing happens before the answer.
  assert.equal(readFileSync(join(repo, "a.txt"), "utf8"), "uncommitted\n");

  // The backend refuses a hard reset without `confirm` true, so the moved HEAD shows it was sent.
  assert.ok(await clickButton(p, "Hard reset", ".pop-confirm"));
  await waitFor(() => git("rev-parse", "HEAD").trim() === first, { what: "HEAD at the first commit" });
  assert.equal(readFileSync(join(repo, "a.txt"), "utf8"), "one\n");
});

test("a pointer click on the reset entry opens its modes, as hovering it does", async (t) => {
  const { repo, commitFile } = makeRepo("reset-click");
  commitFile("a.txt", "one\n", "First");
  commitFile("a.txt", "two\n", "Second");
  const p = await t.program({ name: "reset-click" });
  await p.waitForBoot();
  await openFromHub(p, repo, ".commit-graph-row", { timeout: 60_000, what: "the graph's rows" });
  await openCommitMenu(p, "First");
  // The driver moves the pointer onto the entry (which opens the modes) and then clicks it.
  const [entry] = Object.values(await p.client.findElement("css selector", ".graph-submenu-trigger"));
  await p.client.elementClick(entry);
  await waitFor(() => p.exec(`return !!document.querySelector(".graph-submenu");`), { what: "the reset modes after the click" });
  assert.equal(await p.exec(`return document.querySelector(".graph-submenu-trigger").getAttribute("aria-expanded");`), "true");
});

test("Undo after a hard reset brings back the commits and the uncommitted edit", async (t) => {
  const { repo, git, commitFile } = makeRepo("reset-undo");
  commitFile("a.txt", "one\n", "First");
  const first = git("rev-parse", "HEAD").trim();
  commitFile("a.txt", "two\n", "Second");
  commitFile("b.txt", "bee\n", "Third");
  const tip = git("rev-parse", "HEAD").trim();
  writeFileSync(join(repo, "a.txt"), "uncommitted\n");
  const statusBefore = git("status", "--porcelain");

  const p = await t.program({ name: "reset-undo" });
  await p.waitForBoot();
  await openFromHub(p, repo, ".commit-graph-row", { timeout: 60_000, what: "the graph's rows" });
  await askHardReset(p, "First");
  assert.ok(await clickButton(p, "Hard reset", ".pop-confirm"));
  await waitFor(() => git("rev-parse", "HEAD").trim() === first, { what: "HEAD at the first commit" });

  await waitFor(() => clickButton(p, "Undo", `[data-testid="toolbar"]`), { what: "an enabled Undo" });
  await waitFor(() => git("rev-parse", "HEAD").trim() === tip, { timeout: 30_000, what: "HEAD back at the tip" });
  await waitFor(() => readFileSync(join(repo, "a.txt"), "utf8") === "uncommitted\n", { what: "the edit back" });
  assert.equal(readFileSync(join(repo, "b.txt"), "utf8"), "bee\n");
  assert.equal(git("status", "--porcelain"), statusBefore);
});

test("a file the incoming side deleted shows as deleted there, and taking that side deletes it", async (t) => {
  const { repo, git, commitFile } = makeRepo("merge-moddel");
  commitFile("moddel.txt", "base\n", "Base");
  git("checkout", "-q", "-b", "other");
  git("rm", "-q", "moddel.txt");
  git("commit", "-q", "-m", "Delete it");
  git("checkout", "-q", "main");
  commitFile("moddel.txt", "changed here\n", "Change it");
  assert.throws(() => git("merge", "-q", "other"));

  const p = await t.program({ name: "merge-moddel" });
  await p.waitForBoot();
  await openFromHub(p, repo, '[data-testid="merge-editor"] textarea', { what: "the merge editor" });
  const editor = () => text(p, '[data-testid="merge-editor"]');
  await waitFor(async () => (await editor())?.includes("Incoming (deleted this file)"), { what: "the incoming pane saying it deleted the file" });
  assert.ok(!(await editor()).includes("Current (deleted this file)"));

  assert.ok(await clickButton(p, "Take incoming file", '[data-testid="merge-editor"]'));
  await waitFor(() => git("status", "--porcelain") === "D  moddel.txt\n", { what: "the deletion staged" });
  assert.equal(git("diff", "--name-only", "--diff-filter=U"), "");
});

/** A real click on the row of `path` in the staging view's Unstaged section. */
async function clickUnstagedRow(p, path) {
  await waitFor(
    () =>
      p.exec(
        `document.querySelector('[data-e2e-row]')?.removeAttribute("data-e2e-row");
         const row = [...document.querySelectorAll('section[aria-label="Unstaged"] .staging-row')]
           .find((r) => r.querySelector(".staging-path")?.textContent === arguments[0]);
         // Its name, not its middle: the stage button sits on the row too.
         if (row) row.querySelector(".staging-path").dataset.e2eRow = "1";
         return !!row;`,
        path,
      ),
    { what: `${path} among the unstaged files` },
  );
  const at = await clickOnScreen(p, '[data-e2e-row="1"]');
  assert.ok(at.reached, `the row of ${path} is what the pointer reaches (found ${at.found})`);
}

test("during a stopped merge a click on another changed file opens its diff, a link's diff offers no line actions, and the editor is a click away", async (t) => {
  const { repo, git, commitFile } = makeConflictingRepo("merge-other-files", "Other side");
  commitFile("plain.txt", "one\ntwo\n", "Plain");
  symlinkSync("a.txt", join(repo, "ln"));
  git("add", "ln");
  git("commit", "-q", "-m", "Link");
  assert.throws(() => git("merge", "-q", "other"));
  writeFileSync(join(repo, "plain.txt"), "one\nTWO\n");
  rmSync(join(repo, "ln"));
  symlinkSync("b.txt", join(repo, "ln"));

  const p = await t.program({ name: "merge-other-files" });
  await p.waitForBoot();
  await openFromHub(p, repo, '[data-testid="merge-editor"] textarea', { what: "the merge editor" });
  const header = () => text(p, '[data-testid="diff-header"] .diff-path');
  const editorShown = () => p.exec(`return !!document.querySelector('[data-testid="merge-editor"]');`);

  await clickUnstagedRow(p, "plain.txt");
  await waitFor(async () => (await header()) === "plain.txt", { what: "the diff of plain.txt in place of the editor" });
  assert.equal(await editorShown(), false);
  await waitFor(() => p.exec(`return !!document.querySelector('[data-testid="diff-stage-selection"]');`), { what: "line staging on a plain file" });
  assert.match(await text(p, '[data-testid="merge-dismiss-banner"]'), /1 conflict/);

  await clickUnstagedRow(p, "ln");
  await waitFor(async () => (await header()) === "ln", { what: "the diff of the link" });
  await waitFor(async () => (await text(p, '[data-testid="diff-notes"]'))?.includes("Symbolic link"), { what: "the link's note" });
  assert.deepEqual(
    await p.exec(`return {
      lineButtons: document.querySelectorAll('[data-testid="diff-stage-selection"], [data-testid="diff-discard-selection"], .diff-line-action').length,
      whole: [...document.querySelectorAll('[data-testid^="diff-whole-"]')].map((b) => b.textContent),
    };`),
    { lineButtons: 0, whole: ["Stage"] },
  );

  // The conflict stays one click away, and its file opens in the editor from the list as well.
  await clickLabel(p, "Resolve", '[data-testid="merge-dismiss-banner"]');
  await waitFor(editorShown, { what: "the merge editor back from the banner" });
  await clickUnstagedRow(p, "plain.txt");
  await waitFor(async () => (await header()) === "plain.txt", { what: "the diff of plain.txt again" });
  await clickUnstagedRow(p, "f.txt");
  await waitFor(editorShown, { what: "the merge editor for the conflicted file" });
});

/** A real pointer click on the enabled button labelled `label` inside `scope`. */
async function clickLabel(p, label, scope) {
  await waitFor(
    () =>
      p.exec(
        `const b = [...document.querySelectorAll(arguments[1] + " button")].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
         if (b) b.dataset.e2eTarget = "1";
         return !!b;`,
        label,
        scope,
      ),
    { what: `${label} in ${scope}` },
  );
  await clickOnScreen(p, '[data-e2e-target="1"]');
  await p.exec(`document.querySelector('[data-e2e-target="1"]')?.removeAttribute("data-e2e-target");`);
}
const undoButton = (p) =>
  p.exec(
    `const b = [...document.querySelectorAll('[data-testid="toolbar"] button')].find((x) => x.textContent.trim() === "Undo");
     return b ? { disabled: b.disabled, title: b.title } : null;`,
  );

test("a cherry-pick that stops on a conflict says so, lists the conflicted file and leaves the commit it showed", async (t) => {
  // A subject that ends in a count, as git's "could not apply" line then does.
  const { repo, git } = makeConflictingRepo("pick-stop", "Split the notes (1/2)");
  const head = git("rev-parse", "HEAD").trim();

  const p = await t.program({ name: "pick-stop" });
  await p.waitForBoot();
  await openFromHub(p, repo, ".commit-graph-row", { timeout: 60_000, what: "the graph's rows" });
  // The side panel shows a commit's details before the pick.
  await p.exec(`[...document.querySelectorAll(".commit-graph-row")].find((r) => r.textContent.includes("Main side")).click();`);
  await waitFor(() => p.exec(`return !document.querySelector('[data-testid="app-right-panel"] .app-staging');`), { what: "the commit's details" });

  await openCommitMenu(p, "Split the notes (1/2)");
  await clickLabel(p, "Cherry pick commit", ".graph-menu");
  await clickLabel(p, "Cherry-pick", ".pop-confirm");

  await waitFor(async () => (await toasts(p)).includes("The cherry-pick stopped on 1 conflicted file. Resolve it in the conflict editor, then complete the cherry-pick."), {
    what: "the stop's notice",
  });
  assert.ok(!(await toasts(p)).some((m) => /failed/.test(m)), (await toasts(p)).join(" | "));
  await waitFor(() => text(p, '[data-testid="merge-editor"]').then((e) => !!e && e.includes("f.txt")), { what: "the conflicted file in the merge editor" });
  await waitFor(() => text(p, '[data-testid="app-right-panel"] .app-staging').then((s) => !!s && s.includes("f.txt")), {
    what: "the conflicted file in the side panel",
  });
  assert.equal(git("rev-parse", "HEAD").trim(), head);
  assert.equal(git("diff", "--name-only", "--diff-filter=U"), "f.txt\n");
});

test("Undo after merging from the branch list is off and says why, and the merge says it succeeded", async (t) => {
  const { repo, git, commitFile } = makeRepo("merge-undo");
  commitFile("f.txt", "base\n", "Base");
  git("checkout", "-q", "-b", "feature");
  commitFile("feature.txt", "feature\n", "Feature work");
  git("checkout", "-q", "-b", "pick", "main");
  commitFile("pick.txt", "pick\n", "Pick me");
  git("checkout", "-q", "main");
  commitFile("main.txt", "main\n", "Main work");
  const picked = git("rev-parse", "pick").trim().slice(0, 7);

  const p = await t.program({ name: "merge-undo" });
  await p.waitForBoot();
  await openFromHub(p, repo, ".commit-graph-row", { timeout: 60_000, what: "the graph's rows" });
  await openCommitMenu(p, "Pick me");
  await clickLabel(p, "Cherry pick commit", ".graph-menu");
  await clickLabel(p, "Cherry-pick", ".pop-confirm");
  await waitFor(() => undoButton(p).then((b) => b && !b.disabled), { what: "Undo offered for the cherry-pick" });

  const feature = `[data-testid="local-branches"] .branch-row[data-branch="feature"]`;
  await waitFor(() => p.exec(`return !!document.querySelector(arguments[0]);`, feature), { what: "the feature row" });
  await p.exec(`document.querySelector(arguments[0]).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 40 }));`, feature);
  await clickLabel(p, "Merge into current…", ".branch-menu");
  await clickLabel(p, "Merge", '[data-testid="branch-merge-confirm"]');

  const featureTip = git("rev-parse", "feature").trim();
  await waitFor(() => git("log", "-1", "--format=%P").trim().split(" ")[1] === featureTip, { what: "feature merged" });
  await waitFor(async () => (await toasts(p)).includes("Merged feature into main"), { what: "the merge's success notice" });
  await waitFor(() => undoButton(p).then((b) => b?.disabled), { what: "Undo off" });
  assert.deepEqual(await undoButton(p), {
    disabled: true,
    title: `Undo is off: "Merge feature into main" came after "Cherry-pick: ${picked}" and cannot be undone`,
  });
  // The keyboard reaches no further back either.
  const mergeHead = git("rev-parse", "HEAD").trim();
  xdotool("key", "ctrl+z");
  await waitFor(async () => (await toasts(p)).some((m) => m.startsWith("Undo is off:")), { what: "the reason as the answer to Ctrl+Z" });
  assert.equal(git("rev-parse", "HEAD").trim(), mergeHead);
});
