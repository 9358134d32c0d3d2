// The staging view, the commit panel and the patch dialog in the real program, on real temporary
// repositories changed with git from outside.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { clickOnScreen, moveTo, xdotool } from "../lib/screen.mjs";
import { waitFor } from "../lib/util.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const CONTROL = "\uE009";
const ENTER = "\uE007";
const RELEASE = "\uE000";
const SHIFT = "\uE008";

let p;

/** A repository with a.txt and b.txt in one commit; `git` runs in it with the sandbox's settings. */
function makeRepo(name) {
  const { base, env } = gitSandbox(`staging-${name}-`, "Stager");
  const repo = join(base, name);
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "one\ntwo\nthree\n");
  writeFileSync(join(repo, "b.txt"), "bee\n");
  git("add", "a.txt", "b.txt");
  git("commit", "-q", "-m", "First commit");
  return { repo, git };
}

const { exec, text, texts, toasts, waitForToast, clickText, clearToasts } = pageHelpers(() => p);
const sectionPaths = (name) => texts(`section[aria-label="${name}"] .staging-path`);

async function element(selector) {
  const found = await p.client.findElement("css selector", selector);
  return found[ELEMENT];
}

async function openRepo(repo) {
  if (await exec(`return !!document.querySelector('[data-testid="tab-home"]');`)) {
    await exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  }
  await openFromHub(p, repo, ".staging-view");
}

before(async (t) => {
  p = await t.program({ name: "staging" });
  await p.waitForBoot();
});

test("a partially staged file shows in both sections and counts as one changed file", async () => {
  const { repo, git } = makeRepo("partial");
  writeFileSync(join(repo, "a.txt"), "one\ntwo\nthree\nfour\n");
  git("add", "a.txt");
  writeFileSync(join(repo, "a.txt"), "zero\none\ntwo\nthree\nfour\n");
  await openRepo(repo);
  await waitFor(async () => (await sectionPaths("Staged")).includes("a.txt"), { timeout: 30_000, what: "a.txt among the staged" });
  assert.deepEqual(await sectionPaths("Unstaged"), ["a.txt"]);
  assert.deepEqual(await sectionPaths("Staged"), ["a.txt"]);
  const header = await texts(".staging-header");
  assert.ok(header[0].includes("1 file changed on main"), header[0]);
});

test("Ctrl+Enter commits the staged change, clears the drafts and says Committed", async () => {
  const { repo, git } = makeRepo("commit");
  writeFileSync(join(repo, "b.txt"), "bee\nhive\n");
  git("add", "b.txt");
  await openRepo(repo);
  await waitFor(async () => (await sectionPaths("Staged")).includes("b.txt"), { timeout: 30_000, what: "b.txt among the staged" });

  await p.client.elementSendKeys(await element(".commit-summary"), "Add the hive");
  await p.client.elementSendKeys(await element(".commit-description"), "Bees need one.");
  await p.client.elementSendKeys(await element(".commit-description"), CONTROL + ENTER + RELEASE);

  await waitForToast("Committed");
  assert.equal(git("log", "-1", "--format=%B").trim(), "Add the hive\n\nBees need one.");
  assert.equal(git("status", "--porcelain"), "");
  await waitFor(async () => (await sectionPaths("Staged")).length === 0, { what: "an empty Staged section" });
  const drafts = await exec(
    `return [document.querySelector(".commit-summary").value, document.querySelector(".commit-description").value];`,
  );
  assert.deepEqual(drafts, ["", ""]);
});

test("discarding asks first and leaves a backup of the discarded change", async () => {
  const { repo, git } = makeRepo("discard");
  writeFileSync(join(repo, "a.txt"), "one\ntwo\nthree\nlost?\n");
  await openRepo(repo);
  await waitFor(async () => (await sectionPaths("Unstaged")).includes("a.txt"), { timeout: 30_000, what: "a.txt among the unstaged" });
  const before = git("for-each-ref", "--format=%(refname)", "refs/dovrelan/backup");

  await exec(
    `const row = [...document.querySelectorAll('section[aria-label="Unstaged"] .staging-row')].find((r) => r.innerText.includes("a.txt"));
     const box = row.getBoundingClientRect();
     row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 5 }));`,
  );
  await clickText(".context-menu button", "Discard changes");
  const question = await waitFor(() => exec(`const e = document.querySelector(".pop-confirm p"); return e && e.innerText;`), {
    what: "the confirmation",
  });
  assert.equal(question, 'Discard changes in "a.txt"? A backup is kept: you can bring them back from Backups.');
  await clickText(".pop-confirm button", "Discard");

  await waitFor(() => readFileSync(join(repo, "a.txt"), "utf8") === "one\ntwo\nthree\n", { what: "a.txt restored" });
  await waitFor(async () => (await sectionPaths("Unstaged")).length === 0, { what: "an empty Unstaged section" });
  const after = git("for-each-ref", "--format=%(refname)", "refs/dovrelan/backup").trim().split("\n").filter(Boolean);
  const added = after.filter((ref) => !before.includes(ref));
  assert.equal(added.length, 1, `backup refs: ${after.join(", ")}`);
  // The backup holds the discarded text.
  assert.equal(git("show", `${added[0]}:a.txt`), "one\ntwo\nthree\nlost?\n");
});

test("the patch dialog finds nothing to export in a clean repository and checks a pasted patch", async () => {
  const { repo, git } = makeRepo("patch");
  writeFileSync(join(repo, "b.txt"), "bee\nsting\n");
  const patch = git("diff");
  git("checkout", "--", "b.txt");
  await openRepo(repo);
  await waitFor(async () => (await texts(".staging-empty")).includes("No unstaged changes"), { what: "a clean repository" });

  await exec(`document.querySelector('button[title="Export or apply local patch"]').click();`);
  await clickText(".patch-dialog button", "Export Local Patch");
  await waitForToast("No changes to export");
  assert.equal(await exec(`return document.querySelector(".patch-dialog textarea").value;`), "");

  // Typed as the user would; a line break is the Enter key.
  await p.client.elementSendKeys(await element(".patch-dialog textarea"), patch.replaceAll("\n", ENTER));
  assert.equal(await exec(`return document.querySelector(".patch-dialog textarea").value;`), patch);
  await clickText(".patch-dialog button", "Check");
  await waitForToast("Patch applies cleanly");
  // Check only checks: the dialog stays and the file is unchanged.
  assert.ok(await exec(`return !!document.querySelector(".patch-dialog");`));
  assert.equal(readFileSync(join(repo, "b.txt"), "utf8"), "bee\n");
});

/** Presses Ctrl+Shift+A outside any text field, as the user does for "Stage Changes to Commit". */
async function pressStageAll() {
  await exec(`document.activeElement?.blur();`);
  const keys = [CONTROL, SHIFT, "a"];
  await p.client.performActions([
    {
      type: "key",
      id: "keyboard",
      actions: [...keys.map((value) => ({ type: "keyDown", value })), ...keys.reverse().map((value) => ({ type: "keyUp", value }))],
    },
  ]);
  await p.client.releaseActions();
}

test("Ctrl+Shift+A asks before staging a conflicted file that still holds markers", async () => {
  const { repo, git } = makeRepo("conflict");
  git("checkout", "-q", "-b", "topic");
  writeFileSync(join(repo, "a.txt"), "one\nTOPIC\nthree\n");
  git("commit", "-q", "-am", "Topic change");
  git("checkout", "-q", "main");
  writeFileSync(join(repo, "a.txt"), "one\nMAIN\nthree\n");
  git("commit", "-q", "-am", "Main change");
  assert.throws(() => git("merge", "-q", "topic"));
  const unmerged = () => git("diff", "--name-only", "--diff-filter=U").trim();
  assert.equal(unmerged(), "a.txt");

  await openRepo(repo);
  await waitFor(async () => (await sectionPaths("Unstaged")).includes("a.txt"), { timeout: 30_000, what: "the conflicted a.txt" });
  const question = () => exec(`const e = document.querySelector(".frame-confirm .frame-dialog-body"); return e && e.innerText;`);

  await pressStageAll();
  assert.equal(await waitFor(question, { what: "the question" }), "1 conflicted file still holds conflict markers. Stage anyway?");
  await clickText(".frame-confirm button", "Cancel");
  await waitFor(async () => !(await question()), { what: "the question to close" });
  assert.equal(unmerged(), "a.txt");

  await pressStageAll();
  await waitFor(question, { what: "the question again" });
  await clickText(".frame-confirm button", "Stage");
  await waitFor(() => unmerged() === "", { what: "a.txt staged" });
  assert.match(git("diff", "--cached", "--name-only"), /a\.txt/);
});

test("ticking Amend loads the previous message, and a message-only amend rewrites it and says so", async () => {
  const { repo, git } = makeRepo("amend");
  git("commit", "-q", "--amend", "-m", "First commit", "-m", "With a body.");
  await openRepo(repo);
  await waitFor(async () => (await texts(".staging-empty")).includes("No unstaged changes"), { what: "a clean repository" });
  const button = () => exec(`const b = document.querySelector(".commit-button"); return { text: b.textContent, disabled: b.disabled };`);

  await exec(`document.querySelector(".commit-amend input").click();`);
  await waitFor(() => exec(`return document.querySelector(".commit-summary").value === "First commit";`), { what: "the previous summary" });
  assert.equal(await exec(`return document.querySelector(".commit-description").value;`), "With a body.");
  assert.deepEqual(await button(), { text: "Amend Commit", disabled: false });

  await p.client.elementSendKeys(await element(".commit-summary"), ", reworded");
  await exec(`document.querySelector(".commit-button").click();`);
  await waitForToast("Commit amended");
  assert.equal(git("log", "--format=%B").trim(), "First commit, reworded\n\nWith a body.");
  assert.equal(git("rev-list", "--count", "HEAD").trim(), "1");
  await waitFor(async () => (await button()).text === "Commit", { what: "the button back to Commit" });
});

test("undoing a commit made in the panel gives its message back to the message box", async () => {
  const { repo, git } = makeRepo("undo-message");
  writeFileSync(join(repo, "b.txt"), "bee\nhive\n");
  git("add", "b.txt");
  await openRepo(repo);
  await waitFor(async () => (await sectionPaths("Staged")).includes("b.txt"), { timeout: 30_000, what: "b.txt among the staged" });
  await p.client.elementSendKeys(await element(".commit-summary"), "Add the hive");
  await p.client.elementSendKeys(await element(".commit-description"), "Bees need one.");
  await clearToasts();
  await exec(`document.querySelector(".commit-button").click();`);
  await waitForToast("Committed");
  assert.equal(git("rev-list", "--count", "HEAD").trim(), "2");

  await waitFor(
    () =>
      exec(
        `const b = [...document.querySelectorAll('[data-testid="toolbar"] button')].find((x) => x.textContent.trim() === "Undo" && !x.disabled);
         if (b) b.click();
         return !!b;`,
      ),
    { what: "an enabled Undo" },
  );
  await waitFor(() => git("rev-list", "--count", "HEAD").trim() === "1", { what: "the commit undone" });
  await waitFor(() => exec(`return document.querySelector(".commit-summary").value === "Add the hive";`), { what: "the summary back" });
  assert.equal(await exec(`return document.querySelector(".commit-description").value;`), "Bees need one.");
});

test("in a clean repository the disabled Commit button is not drawn in the accent of a live one", async () => {
  const { repo, git } = makeRepo("clean");
  await openRepo(repo);
  const look = () =>
    exec(
      `const b = document.querySelector(".commit-button.primary");
       const probe = document.createElement("div");
       probe.style.background = "var(--accent)";
       document.body.appendChild(probe);
       const accent = getComputedStyle(probe).backgroundColor;
       probe.remove();
       return { disabled: b.disabled, background: getComputedStyle(b).backgroundColor, accent };`,
    );
  await waitFor(async () => (await look()).disabled, { what: "the disabled Commit button" });
  const idle = await look();
  assert.notEqual(idle.background, idle.accent, "a disabled Commit button in the accent colour");

  writeFileSync(join(repo, "b.txt"), "bee\nhive\n");
  git("add", "b.txt");
  await exec(`document.querySelector('[data-testid="tb-refresh"]').click();`);
  await waitFor(async () => (await sectionPaths("Staged")).includes("b.txt"), { timeout: 30_000, what: "b.txt among the staged" });
  await p.client.elementSendKeys(await element(".commit-summary"), "Add the hive");
  await waitFor(async () => !(await look()).disabled, { what: "the enabled Commit button" });
  const live = await look();
  assert.equal(live.background, live.accent);
});

/**
 * Clicks the row of `path` in the Unstaged section with the X server's pointer, as the user does
 * (button 1, or 3 for the context menu), with Shift held when asked.
 */
async function clickRow(path, { button = 1, shift = false } = {}) {
  const box = await exec(
    `const row = [...document.querySelectorAll('section[aria-label="Unstaged"] .staging-row')]
       .find((r) => r.querySelector(".staging-path").textContent === arguments[0]);
     const b = row.getBoundingClientRect();
     const x = b.left + 40;
     const y = b.top + b.height / 2;
     return { x, y, shown: document.elementFromPoint(x, y)?.closest(".staging-row") === row };`,
    path,
  );
  assert.ok(box.shown, `the row of ${path} is in view`);
  await moveTo(p, box.x, box.y);
  xdotool(...(shift ? ["keydown", "shift", "click", String(button), "keyup", "shift"] : ["click", String(button)]));
}

test("a work tree of 3,000 changed files shows its first rows, scrolls to the last, and Shift stages exactly the rows chosen", async () => {
  const { repo, git } = makeRepo("many");
  const names = Array.from({ length: 3000 }, (_, i) => `f${String(i).padStart(4, "0")}.txt`);
  for (const name of names) writeFileSync(join(repo, name), "before\n");
  git("add", "-A");
  git("commit", "-q", "-m", "Many files");
  for (const name of names) writeFileSync(join(repo, name), "after\n");

  await openRepo(repo);
  const drawn = () => sectionPaths("Unstaged");
  await waitFor(async () => (await drawn()).includes("f0000.txt"), { timeout: 60_000, what: "the first rows" });
  assert.ok((await drawn()).length < 200, `${(await drawn()).length} rows drawn`);
  assert.equal(await text('section[aria-label="Unstaged"] .staging-count'), "3000");

  await exec(`const list = document.querySelector('section[aria-label="Unstaged"] .staging-list'); list.scrollTop = list.scrollHeight;`);
  await waitFor(async () => (await drawn()).includes("f2999.txt"), { what: "the last file" });
  const last = await exec(
    `const list = document.querySelector('section[aria-label="Unstaged"] .staging-list').getBoundingClientRect();
     const row = [...document.querySelectorAll('section[aria-label="Unstaged"] .staging-row')].find((r) => r.innerText.includes("f2999.txt")).getBoundingClientRect();
     return row.top >= list.top && row.bottom <= list.bottom + 1;`,
  );
  assert.ok(last, "the last file is in view");

  // A row near the end, then, scrolled back to the top, Shift on a row there: the rows between
  // were never all drawn at once.
  await clickRow("f2997.txt");
  // The click travels through the X server: scrolling before the page took it would put another row under it.
  await waitFor(async () => (await texts('section[aria-label="Unstaged"] .staging-row.selected .staging-path')).includes("f2997.txt"), {
    what: "the row near the end selected",
  });
  await exec(`document.querySelector('section[aria-label="Unstaged"] .staging-list').scrollTop = 0;`);
  await waitFor(async () => (await drawn()).includes("f0000.txt"), { what: "the first rows again" });
  await clickRow("f0003.txt", { shift: true });
  await waitFor(async () => (await texts('section[aria-label="Unstaged"] .staging-row.selected .staging-path')).includes("f0004.txt"), {
    what: "the range selected",
  });
  assert.equal(await text('section[aria-label="Unstaged"] .staging-row .staging-path'), "f0000.txt");
  assert.deepEqual(await texts('section[aria-label="Unstaged"] .staging-row.selected .staging-path').then((l) => l.slice(0, 2)), ["f0003.txt", "f0004.txt"]);
  await clickRow("f0005.txt", { button: 3 });
  await clickText(".context-menu button", "Stage (2995)");
  const chosen = names.slice(3, 2998);
  await waitFor(() => git("diff", "--cached", "--name-only").trim() === chosen.join("\n"), { timeout: 60_000, what: "the chosen files staged" });
  await waitFor(async () => (await text('section[aria-label="Staged"] .staging-count')) === "2995", { what: "the Staged section's count" });
});

/**
 * Real X clicks in the Unstaged section: on the row of `path` (Shift held when asked), or on its
 * "+" once the pointer rests on the row and the button shows.
 */
async function pressInRow(path, { plus = false, shift = false } = {}) {
  const at = (part) =>
    exec(
      `const row = [...document.querySelectorAll('section[aria-label="Unstaged"] .staging-row')]
         .find((r) => r.querySelector(".staging-path").textContent === arguments[0]);
       const e = arguments[1] ? row.querySelector(".staging-row-action") : row;
       const b = e.getBoundingClientRect();
       const x = arguments[1] ? b.left + b.width / 2 : b.left + 40;
       return { x, y: b.top + b.height / 2 };`,
      path,
      part,
    );
  const row = await at(false);
  await moveTo(p, row.x, row.y);
  if (!plus) {
    xdotool(...(shift ? ["keydown", "shift", "click", "1", "keyup", "shift"] : ["click", "1"]));
    return;
  }
  const button = await at(true);
  await moveTo(p, button.x, button.y);
  xdotool("click", "1");
}

/** The diff pane as the user reads it: path, side, hunk headers, changed lines and line actions. */
const pane = () =>
  exec(`const v = document.querySelector('[data-testid="diff-viewer"]');
        if (!v) return null;
        return {
          path: v.querySelector(".diff-path")?.textContent ?? null,
          side: v.querySelector(".diff-source")?.textContent ?? null,
          lines: [...v.querySelectorAll('[data-testid="diff-line"]')].map((r) => (r.classList.contains("diff-add") ? "+" : r.classList.contains("diff-del") ? "-" : " ") + r.querySelector(".diff-text").textContent),
          discard: !!v.querySelector('[data-testid="diff-discard-selection"]'),
          text: v.innerText,
        };`);

test("staging the file the diff pane shows takes the pane to its staged diff; a made-up diff offers no discard", async () => {
  const { repo, git } = makeRepo("follow");
  writeFileSync(join(repo, "a.txt"), "one\nTWO\nthree\n");
  writeFileSync(join(repo, "b.txt"), "BEE\n");
  writeFileSync(join(repo, "c.txt"), "sea\n");
  git("add", "c.txt");
  git("commit", "-q", "-m", "c");
  writeFileSync(join(repo, "c.txt"), "SEA\n");
  writeFileSync(join(repo, "new.txt"), "fresh\nlines\n");
  await openRepo(repo);
  await waitFor(async () => (await sectionPaths("Unstaged")).includes("new.txt"), { timeout: 30_000, what: "the changed files" });

  const stagedDiffOf = async (path, lines) => {
    await waitFor(async () => (await pane())?.side === "staged" && (await pane()).path === path, { what: `the staged diff of ${path}` });
    await waitFor(async () => (await pane()).lines.join(",") === lines.join(","), { what: `the staged lines of ${path}` });
    const shown = await pane();
    assert.ok(!shown.text.includes("(new file)"), shown.text);
    assert.equal(shown.discard, false);
  };

  // The row's "+" stages the file on show.
  await pressInRow("a.txt");
  await waitFor(async () => (await pane())?.path === "a.txt" && (await pane()).side === "unstaged", { what: "the unstaged diff of a.txt" });
  await pressInRow("a.txt", { plus: true });
  await waitFor(() => git("diff", "--cached", "--name-only").trim() === "a.txt", { what: "a.txt staged" });
  await stagedDiffOf("a.txt", [" one", "-two", "+TWO", " three"]);
  assert.equal(git("diff"), git("diff", "--", "b.txt", "c.txt"), "nothing of a.txt left unstaged");

  // A Shift range that holds the file on show, staged from the row menu.
  await pressInRow("b.txt");
  await waitFor(async () => (await pane())?.path === "b.txt", { what: "the diff of b.txt" });
  await pressInRow("c.txt", { shift: true });
  await waitFor(async () => (await texts('section[aria-label="Unstaged"] .staging-row.selected .staging-path')).length === 2, { what: "two rows chosen" });
  const menuAt = await exec(
    `const b = [...document.querySelectorAll('section[aria-label="Unstaged"] .staging-row')].find((r) => r.innerText.includes("c.txt")).getBoundingClientRect();
     return { x: b.left + 40, y: b.top + b.height / 2 };`,
  );
  await moveTo(p, menuAt.x, menuAt.y);
  xdotool("click", "3");
  await clickText(".context-menu button", "Stage (2)");
  await waitFor(() => git("diff", "--cached", "--name-only").trim() === "a.txt\nb.txt\nc.txt", { what: "b.txt and c.txt staged" });
  const shownPath = (await pane()).path;
  await stagedDiffOf(shownPath, shownPath === "b.txt" ? ["-bee", "+BEE"] : ["-sea", "+SEA"]);

  // An untracked file's lines are made up from its text: they may be staged, not discarded.
  await pressInRow("new.txt");
  await waitFor(async () => (await pane())?.path === "new.txt" && (await pane()).lines.length === 2, { what: "the lines of new.txt" });
  await clickOnScreen(p, '[data-testid="diff-line"][data-line="0:0"]');
  await waitFor(async () => (await text('[data-testid="diff-stage-selection"]')) === "Stage (1)", { what: "one picked line" });
  assert.equal((await pane()).discard, false);
});

test("in a list of 200 files the arrows move the selection and the diff, Shift+Down extends it, and the focused row shows its outline", async () => {
  const { repo, git } = makeRepo("keys");
  const names = Array.from({ length: 200 }, (_, i) => `k${String(i).padStart(3, "0")}.txt`);
  for (const name of names) writeFileSync(join(repo, name), `${name} before\n`);
  git("add", "-A");
  git("commit", "-q", "-m", "Two hundred files");
  for (const name of names) writeFileSync(join(repo, name), `${name} after\n`);
  await openRepo(repo);
  await waitFor(async () => (await sectionPaths("Unstaged")).includes("k000.txt"), { timeout: 30_000, what: "the first rows" });
  const chosen = () => texts('section[aria-label="Unstaged"] .staging-row.selected .staging-path');

  await clickRow("k000.txt");
  await waitFor(async () => (await pane())?.path === "k000.txt", { what: "the diff of the first file" });
  // Keys at a typist's pace, through the X server to the focused row.
  xdotool("key", "--delay", "120", "Down", "Down", "Down");
  await waitFor(async () => (await pane())?.path === "k003.txt" && (await pane()).lines.includes("+k003.txt after"), { what: "the diff of the fourth file" });
  assert.deepEqual(await chosen(), ["k003.txt"]);

  const look = await exec(
    `const rows = [...document.querySelectorAll('section[aria-label="Unstaged"] .staging-row')];
     const focused = document.activeElement;
     const other = rows.find((r) => r !== focused && !r.matches(":hover"));
     const seen = (e) => { const s = getComputedStyle(e); return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.boxShadow].join(" "); };
     return { path: focused.querySelector(".staging-path")?.textContent, focused: seen(focused), other: seen(other) };`,
  );
  assert.equal(look.path, "k003.txt");
  assert.notEqual(look.focused, look.other, `the focused row looks like any other: ${look.focused}`);

  xdotool("key", "--delay", "120", "shift+Down", "shift+Down");
  await waitFor(async () => (await chosen()).length === 3, { what: "three files chosen" });
  assert.deepEqual(await chosen(), ["k003.txt", "k004.txt", "k005.txt"]);
  await waitFor(async () => (await pane())?.path === "k005.txt", { what: "the diff of the last file reached" });

  // A change above the focused row, shown by a refresh: the next arrow moves on from the same file.
  writeFileSync(join(repo, "a.txt"), "one\ntwo\nthree\nfour\n");
  xdotool("key", "F5");
  await waitFor(async () => (await sectionPaths("Unstaged"))[0] === "a.txt", { timeout: 30_000, what: "a.txt above the rest" });
  assert.deepEqual(await chosen(), ["k003.txt", "k004.txt", "k005.txt"]);
  xdotool("key", "Down");
  await waitFor(async () => (await pane())?.path === "k006.txt", { what: "the diff of the file after the focused one" });
  assert.deepEqual(await chosen(), ["k006.txt"]);
});

/** The rows the Unstaged section draws, top to bottom: each file's path and whether it is selected. */
const drawnRows = () =>
  exec(
    `return [...document.querySelectorAll('section[aria-label="Unstaged"] .staging-row')]
       .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
       .map((r) => ({ path: r.querySelector(".staging-path").title, selected: r.classList.contains("selected") }));`,
  );

test("in the tree view a Shift-click range over untracked and tracked files is the rows drawn between, and Shift+End goes on to the last row", async () => {
  const { repo, git } = makeRepo("tree-range");
  const tracked = ["a/f01.txt", "a/f02.txt", "a/f03.txt", "a/f04.txt", "a/f05.txt", "a/f06.txt", "b/g.txt", "top.txt"];
  mkdirSync(join(repo, "a"));
  mkdirSync(join(repo, "b"));
  for (const f of tracked) writeFileSync(join(repo, f), "before\n");
  git("add", "-A");
  git("commit", "-q", "-m", "Files in folders");
  for (const f of tracked) writeFileSync(join(repo, f), "after\n");
  // git lists the untracked file after every tracked one; the tree draws it first in its folder.
  writeFileSync(join(repo, "a", "aaa-new.txt"), "new\n");
  assert.match(git("status", "--porcelain").trim().split("\n").at(-1), /^\?\? a\/aaa-new\.txt$/);

  await openRepo(repo);
  await waitFor(async () => (await sectionPaths("Unstaged")).length === 9, { what: "the nine files" });
  await clickText(".staging-mode button", "Tree");
  await waitFor(async () => (await drawnRows())[0]?.path === "a/aaa-new.txt", { what: "the tree drawn" });

  const press = async (path, shift) => {
    const at = await exec(
      `const row = document.querySelector('section[aria-label="Unstaged"] .staging-path[title="' + arguments[0] + '"]').closest(".staging-row");
       row.scrollIntoView({ block: "nearest" });
       const b = row.getBoundingClientRect();
       const x = b.left + 60, y = b.top + b.height / 2;
       return { x, y, shown: document.elementFromPoint(x, y)?.closest(".staging-row") === row };`,
      path,
    );
    assert.ok(at.shown, `the row of ${path} is in view`);
    await moveTo(p, at.x, at.y);
    xdotool(...(shift ? ["keydown", "shift", "click", "1", "keyup", "shift"] : ["click", "1"]));
  };
  const selected = async () => (await drawnRows()).filter((r) => r.selected).map((r) => r.path);

  await press("a/aaa-new.txt", false);
  await waitFor(async () => (await selected()).join() === "a/aaa-new.txt", { what: "the untracked file selected" });
  await press("a/f05.txt", true);
  const between = ["a/aaa-new.txt", "a/f01.txt", "a/f02.txt", "a/f03.txt", "a/f04.txt", "a/f05.txt"];
  await waitFor(async () => (await selected()).includes("a/f05.txt"), { what: "the range" });
  assert.deepEqual(await selected(), between);

  // The keys go on from the row clicked: Shift+End takes every row drawn down to the last.
  xdotool("key", "shift+End");
  const drawn = (await drawnRows()).map((r) => r.path);
  await waitFor(async () => (await selected()).includes("top.txt"), { what: "the range to the end" });
  assert.deepEqual(await selected(), drawn);

  // What is staged is what was shown selected.
  await press("a/f03.txt", false);
  await waitFor(async () => (await selected()).join() === "a/f03.txt", { what: "one row again" });
  await press("a/aaa-new.txt", true);
  await waitFor(async () => (await selected()).length === 4, { what: "four rows" }).catch(async (err) => {
    await p.screenshot("tree-range-failed");
    throw new Error(`${err.message}: ${JSON.stringify(await drawnRows())}`);
  });
  const row = await exec(
    `const b = document.querySelector('section[aria-label="Unstaged"] .staging-path[title="a/f02.txt"]').getBoundingClientRect();
     return { x: b.left + 20, y: b.top + b.height / 2 };`,
  );
  await moveTo(p, row.x, row.y);
  xdotool("click", "3");
  await clickText(".context-menu button", "Stage (4)");
  await waitFor(() => git("diff", "--cached", "--name-only").trim() === "a/aaa-new.txt\na/f01.txt\na/f02.txt\na/f03.txt", {
    what: "the four rows staged",
  });
});

test("at 900 × 600 the Unstaged rows end above the Staged header, which takes a real click at its centre and left", async (t) => {
  const { repo, git } = makeRepo("small-window");
  for (let i = 0; i < 8; i++) writeFileSync(join(repo, `u${i}.txt`), "new\n");
  writeFileSync(join(repo, "b.txt"), "staged\n");
  git("add", "b.txt");
  const small = await t.program({ name: "staging-small" });
  await small.waitForBoot();
  await small.client.setWindowRect(0, 0, 900, 600);
  await waitFor(() => small.exec(`return window.innerWidth === 900;`), { what: "a page 900 px wide" });
  await openFromHub(small, repo, 'section[aria-label="Staged"] .staging-row');
  const header = 'section[aria-label="Staged"] .staging-section-header';
  const hits = () =>
    small.exec(
      `const h = document.querySelector(arguments[0]);
       const b = h.getBoundingClientRect();
       const y = b.top + b.height / 2;
       return [b.left + b.width / 2, b.left + 4].map((x) => {
         const e = document.elementFromPoint(x, y);
         return { x, y, own: !!e && h.contains(e), found: e && (e.closest(".staging-row")?.innerText || e.className) };
       });`,
      header,
    );
  await waitFor(async () => (await hits()).every((h) => h.own), { what: "the Staged header under its own centre and left" }).catch(async (err) => {
    await small.screenshot("staging-small-failed");
    const boxes = await small.exec(
      `return [".app-right-panel", ".staging-view", ".staging-header", ".staging-sections", "section.staging-unstaged", "section.staging-unstaged .staging-section-header", "section.staging-unstaged .staging-list", ".staging-divider", "section.staging-staged", ".commit-panel"].map((s) => {
         const e = document.querySelector(s); if (!e) return s + " none";
         const b = e.getBoundingClientRect(); const cs = getComputedStyle(e);
         return s + " top " + b.top + " h " + b.height + " minh " + cs.minHeight + " flex " + cs.flex;
       });`,
    );
    throw new Error(`${err.message}: ${JSON.stringify(await hits())} ${boxes.join("; ")}`);
  });
  // A real click on the header's left end folds the section instead of opening a file.
  const [, left] = await hits();
  await moveTo(small, left.x + 6, left.y);
  xdotool("click", "1");
  await waitFor(() => small.exec(`return document.querySelector(arguments[0] + " .staging-section-toggle").getAttribute("aria-expanded") === "false";`, header), {
    what: "the Staged section folded",
  });
  assert.equal(await small.exec(`return document.querySelectorAll(".staging-row.selected").length;`), 0, "no file opened");
});
