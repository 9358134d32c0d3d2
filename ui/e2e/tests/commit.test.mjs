// The commit panel under a user's hands: keys typed fast and a click at once, a hook that refuses,
// and the notices that its results bring, which must leave its buttons free.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { centreOnScreen, moveTo, xdotool } from "../lib/screen.mjs";
import { waitFor } from "../lib/util.mjs";

let p;
const { exec, exists, toasts, waitForToast } = pageHelpers(() => p);

/** A repository with one commit and a.txt changed and staged. */
function makeRepo(name) {
  const { base, env } = gitSandbox(`commit-${name}-`, "Committer");
  const repo = join(base, name);
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" }).trim();
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "one\n");
  git("add", "a.txt");
  git("commit", "-q", "-m", "Base");
  writeFileSync(join(repo, "a.txt"), "two\n");
  git("add", "a.txt");
  return { repo, git };
}

async function openRepo(repo) {
  if (await exists('[data-testid="tab-home"]')) await exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await openFromHub(p, repo, '.commit-panel .commit-summary', { timeout: 60_000 });
  await waitFor(() => exists('section[aria-label="Staged"] .staging-row'), { timeout: 30_000, what: "the staged file" });
}

const centre = (selector) => centreOnScreen(p, selector);

const COMMIT = ".commit-button.primary";

/** Runs `fn` while twelve processes keep the machine's processors busy, as a build or a test run does. */
async function whileBusy(fn) {
  const burners = Array.from({ length: 12 }, () => spawn("yes", [], { stdio: "ignore" }));
  try {
    return await fn();
  } finally {
    for (const b of burners) b.kill("SIGKILL");
  }
}

const fieldValue = (selector) => exec(`return document.querySelector(arguments[0])?.value ?? null;`, selector);

/** A real click into the summary, then the pointer left resting on `target` for the next click. */
async function focusSummaryAndRestOn(target) {
  const summary = await centre(".commit-summary");
  await moveTo(p, summary.x, summary.y);
  xdotool("click", "1");
  await waitFor(() => exec(`return document.activeElement?.classList.contains("commit-summary");`), { what: "the summary focused" });
  const at = await centre(target);
  await moveTo(p, at.x, at.y);
}

before(async (t) => {
  p = await t.program({ name: "commit" });
  await p.waitForBoot();
});

test("forty keys typed fast into the summary and a click on Commit at once commit exactly those forty characters", async () => {
  const { repo, git } = makeRepo("typing");
  await openRepo(repo);
  const summary = await centre(".commit-summary");
  await moveTo(p, summary.x, summary.y);
  xdotool("click", "1");
  await waitFor(() => exec(`return document.activeElement?.classList.contains("commit-summary");`), { what: "the summary focused" });
  const typed = "Loyalty points for returning customers x";
  assert.equal(typed.length, 40);
  // The first key enables the button; the other 39 and the click follow at once, as fast typing does.
  xdotool("type", typed[0]);
  await waitFor(() => exec(`return !document.querySelector(arguments[0]).disabled;`, COMMIT), { what: "Commit enabled" });
  const button = await centre(COMMIT);
  // The pointer rests on Commit before the typing goes on, so the click needs no move.
  await moveTo(p, button.x, button.y);
  // `type` takes every word after it as text: the click is a second run, started as the first ends.
  xdotool("type", "--delay", "8", typed.slice(1));
  xdotool("click", "1");
  await waitFor(() => git("log", "-1", "--format=%s") !== "Base", { timeout: 30_000, what: "the commit" });
  assert.equal(git("log", "-1", "--format=%s"), typed);
});

test("on a busy machine, forty keys typed into the summary and a click into the description at once: each field holds exactly its own keys", async () => {
  const { repo } = makeRepo("busy-fields");
  await openRepo(repo);
  await focusSummaryAndRestOn(".commit-description");
  const summary = "Half-written message about the v1 rollout";
  const description = "Second line";
  assert.equal(summary.length, 41);
  await whileBusy(async () => {
    // 25 keys a second, the click as the last key goes, and typing on at once.
    xdotool("type", "--delay", "40", summary.slice(0, 40));
    xdotool("click", "1");
    xdotool("type", "--delay", "40", description);
    // Every key has come once the two fields hold as many characters as were typed.
    const total = async () => (await fieldValue(".commit-summary")).length + (await fieldValue(".commit-description")).length;
    // A loaded page may take a second a key: the keys are slow, not lost.
    await waitFor(async () => (await total()) === 40 + description.length, { timeout: 60_000, what: "every key typed" }).catch(() => undefined);
  });
  assert.equal(await fieldValue(".commit-summary"), summary.slice(0, 40));
  assert.equal(await fieldValue(".commit-description"), description);
}, { timeout: 120_000 });

test("on a busy machine, a tab closed at once after typing into the summary keeps every key: reopened, the draft is whole", async () => {
  const { repo } = makeRepo("busy-close");
  await openRepo(repo);
  await focusSummaryAndRestOn('[data-testid="repo-tab"].active .tab-close');
  const typed = "Draft typed just before the tab is closed";
  assert.equal(typed.length, 41);
  await whileBusy(async () => {
    xdotool("type", "--delay", "40", typed.slice(0, 40));
    xdotool("click", "1");
    await waitFor(
      () => exec(`return ![...document.querySelectorAll('[data-testid="repo-tab"] .tab-name')].some((e) => e.textContent === "busy-close");`),
      { timeout: 60_000, what: "the tab closed" },
    );
  });
  await openRepo(repo);
  await waitFor(async () => (await fieldValue(".commit-summary")) !== "", { timeout: 10_000, what: "the draft back" }).catch(() => undefined);
  assert.equal(await fieldValue(".commit-summary"), typed.slice(0, 40));
}, { timeout: 120_000 });

test("a refusing pre-commit hook's own last line is on screen, and the notification centre keeps its whole output", async () => {
  const { repo, git } = makeRepo("hook");
  const hook = join(repo, ".git", "hooks", "pre-commit");
  writeFileSync(
    hook,
    "#!/bin/sh\necho 'Running linters...' >&2\nfor i in 1 2 3; do echo \"Linting $i/3\" >&2; done\necho 'src/app.ts:3: missing semicolon' >&2\nexit 1\n",
  );
  chmodSync(hook, 0o755);
  await openRepo(repo);
  await exec(
    `const e = document.querySelector(".commit-summary");
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, "Lint me");
     e.dispatchEvent(new Event("input", { bubbles: true }));`,
  );
  await exec(`document.querySelector(arguments[0]).click();`, COMMIT);
  await waitForToast("git commit failed: src/app.ts:3: missing semicolon");
  assert.equal(git("log", "-1", "--format=%s"), "Base");

  await exec(`document.querySelector(".toast-error .toast-details").click();`);
  await waitFor(() => exists('[data-testid="notif-panel"] .notif-output'), { what: "the hook's output in the notification centre" });
  const output = await exec(`return document.querySelector('[data-testid="notif-panel"] .notif-output').innerText;`);
  assert.equal(output, "Running linters...\nLinting 1/3\nLinting 2/3\nLinting 3/3\nsrc/app.ts:3: missing semicolon");
  await exec(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
  await waitFor(async () => !(await exists('[data-testid="notif-panel"]')), { what: "the notification centre closed" });
});

test("the notices a commit brings leave Commit and Stage Changes to Commit free, and a click on them works while they show", async () => {
  const { repo, git } = makeRepo("notices");
  await openRepo(repo);
  const setSummary = (text) =>
    exec(
      `const e = document.querySelector(".commit-summary");
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, arguments[0]);
       e.dispatchEvent(new Event("input", { bubbles: true }));`,
      text,
    );
  await setSummary("First");
  await exec(`document.querySelector(arguments[0]).click();`, COMMIT);
  await waitForToast("Committed");

  // A change made in the terminal: the panel offers to stage it while "Committed" still shows.
  writeFileSync(join(repo, "b.txt"), "b\n");
  await waitFor(() => exec(`return [...document.querySelectorAll(".commit-button")].some((b) => b.textContent === "Stage Changes to Commit");`), {
    what: "Stage Changes to Commit",
  });
  const stage = await centre(".commit-button:not(.primary)");
  assert.ok((await toasts()).length > 0, "a notice shows");
  assert.ok(stage.reached, `a notice covers Stage Changes to Commit (found ${stage.found})`);
  await moveTo(p, stage.x, stage.y);
  xdotool("click", "1");
  await waitForToast("All changes staged");
  assert.equal(git("diff", "--cached", "--name-only"), "b.txt");

  await setSummary("Second");
  const button = await centre(COMMIT);
  assert.ok((await toasts()).length > 0, "a notice shows");
  assert.ok(button.reached, `a notice covers Commit (found ${button.found})`);
  await moveTo(p, button.x, button.y);
  xdotool("click", "1");
  await waitFor(() => git("log", "-1", "--format=%s") === "Second", { timeout: 30_000, what: "the second commit" });
});
