// The host bridges in the real program: the events the native menu and the link hand-over send
// reach the page's actions, and links are answered the way the user sees it.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { centreOnScreen, moveTo, xdotool } from "../lib/screen.mjs";
import { repoRoot, runTmp, sleep, waitFor } from "../lib/util.mjs";

const BINARY = resolve(process.env.DOVRELAN_BIN ?? join(repoRoot, "build/dovrelan"));

let p;
let repo;

function makeRepo() {
  const { base, env } = gitSandbox("bridges-repo-", "Linker");
  repo = join(base, "linked");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "a\n");
  git("add", "a.txt");
  git("commit", "-q", "-m", "Linked commit");
}

const exists = (selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);
const text = (selector) =>
  p.exec(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, selector);
const toastTexts = () => p.exec(`return [...document.querySelectorAll(".toast-message")].map((e) => e.innerText);`);
const emitFromHost = (event, payload = null) => p.invoke("plugin:event|emit", { event, payload });
const dialogText = (id) => waitFor(() => text(`[data-testid="${id}"]`), { what: `the dialog ${id}` });
const pressIn = (id, label) =>
  p.exec(
    `[...document.querySelectorAll('[data-testid="' + arguments[0] + '"] button')].find((b) => b.innerText === arguments[1]).click();`,
    id,
    label,
  );
const link = (path, url) => `dovrelan://repo${path}?url=${encodeURIComponent(url)}`;

before(async (t) => {
  makeRepo();
  p = await t.program({ name: "bridges" });
  await p.waitForBoot();
});

test("menu items reach the frame: sidebar and preferences", async () => {
  await openFromHub(p, repo, '[data-testid="app-sidebar"]');
  await emitFromHost("menu://toggle-sidebar");
  await waitFor(async () => !(await exists('[data-testid="app-sidebar"]')), { what: "the sidebar to hide" });
  await emitFromHost("menu://toggle-sidebar");
  await waitFor(() => exists('[data-testid="app-sidebar"]'), { what: "the sidebar to return" });
  await emitFromHost("menu://preferences");
  await waitFor(() => exists('[data-testid="settings-fullpage"]'), { what: "the settings page" });
  await emitFromHost("menu://toggle-settings");
  await waitFor(async () => !(await exists('[data-testid="settings-fullpage"]')), { what: "the settings page to close" });
});

/** The windows shown on the program's X server: a menu the engine opens is one more. */
const shownWindows = () =>
  spawnSync("xdotool", ["search", "--onlyvisible", "--name", ""], { encoding: "utf8" }).stdout.split("\n").filter(Boolean).length;

async function rightClick(selector) {
  const at = await centreOnScreen(p, selector);
  await moveTo(p, at.x, at.y);
  xdotool("click", "3");
  await sleep(800);
}

test("a right-click where the program draws no menu opens no engine menu; a text field keeps its editing menu", async () => {
  if (!(await exists('[data-testid="center-panel"]'))) await openFromHub(p, repo, '[data-testid="center-panel"]');
  const shown = shownWindows();
  for (const selector of ['[data-testid="center-panel"]', '[data-testid="statusbar-changes"]']) {
    await rightClick(selector);
    assert.equal(shownWindows(), shown, `a menu opened on ${selector}`);
  }
  await p.exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await waitFor(() => exists('[data-testid="hub-search"]'), { what: "the repositories page's search field" });
  await rightClick('[data-testid="hub-search"]');
  try {
    assert.ok(shownWindows() > shown, "the text field's editing menu");
  } finally {
    xdotool("key", "Escape");
  }
  await p.exec(`document.querySelector('[data-testid="repo-tab"]').click();`);
  await waitFor(() => exists('[data-testid="center-panel"]'), { what: "the repository again" });
});

test("a handed-over link is answered: invalid ones refused, unknown remotes offered a clone", async () => {
  await emitFromHost("deep-link://new-url", ["dovrelan://repo/commit/abc?url=https%3A%2F%2Fexample.invalid%2Fx"]);
  await waitFor(async () => (await toastTexts()).includes("That Dovrelan link is not valid."), { what: "the invalid-link notice" });

  const unknown = "https://example.invalid/team/unknown.git";
  await emitFromHost("deep-link://new-url", [link("/branch/main", unknown)]);
  const body = await waitFor(() => text('[data-testid="deep-link-repo-not-found"]'), { what: "the repository-not-found dialog" });
  assert.match(body, /None of your recent repositories uses https:\/\/example\.invalid\/team\/unknown\.git\./);
  await p.exec(
    `[...document.querySelectorAll('[data-testid="deep-link-repo-not-found"] button')].find((b) => b.innerText === "Cancel").click();`,
  );
  await waitFor(async () => !(await exists('[data-testid="deep-link-repo-not-found"]')), { what: "the dialog to close" });
});

test("closing the window with close to background on but no tray keeps it and says why", async () => {
  await p.invoke("set_close_to_background", { enabled: true, showLabel: "Show Dovrelan", quitLabel: "Quit" });
  try {
    await p.invoke("plugin:window|close");
    await waitFor(async () => (await toastTexts()).some((m) => m.startsWith("No tray is available on this desktop")), {
      what: "the no-tray notice",
    });
    assert.equal((await p.call("plugin:window|is_visible")).value, true);
  } finally {
    await p.invoke("set_close_to_background", { enabled: false, showLabel: "Show Dovrelan", quitLabel: "Quit" });
  }
});

/** A repository of one commit on "feature/x", with the remotes given as [name, address] in that order. */
function repoWithRemotes(name, remotes) {
  const { base, env } = gitSandbox(`bridges-${name}-`, "Linker");
  const dir = join(base, name);
  mkdirSync(dir);
  const git = (...args) => execFileSync("git", args, { cwd: dir, env, encoding: "utf8" }).trim();
  git("init", "-q", "-b", "feature/x");
  writeFileSync(join(dir, "a.txt"), "a\n");
  git("add", "a.txt");
  git("commit", "-q", "-m", `Work in ${name}`);
  for (const [remote, url] of remotes) git("remote", "add", remote, url);
  return { dir, sha: git("rev-parse", "HEAD") };
}

const { clipboardText, clickOnScreen, clickTextOnScreen, waitForToast, clearToasts } = pageHelpers(() => p);

/** Right-clicks `row`, checks the menu's entries around `label` and clicks it, all as the user does. */
async function copyLinkFromMenu(row, menu, label, neighbours) {
  await clickOnScreen(row, 3);
  const labels = await waitFor(
    async () => {
      const shown = await p.exec(`return [...document.querySelectorAll(arguments[0] + " > button")].map((b) => b.textContent);`, menu);
      return shown.length ? shown : null;
    },
    { what: `the menu ${menu}` },
  );
  const at = labels.indexOf(label);
  assert.deepEqual(labels.slice(at - neighbours.before.length, at + 1 + neighbours.after.length), [...neighbours.before, label, ...neighbours.after], labels.join(" | "));
  await clickTextOnScreen(`${menu} > button`, label);
}

/** Opens `dir` from the home view, from wherever the window is, and waits for its commit. */
async function openRepo(dir, name) {
  if (await exists('[data-testid="tab-home"]')) await p.exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await openFromHub(p, dir, branchRow);
  await waitFor(() => p.exec(`return [...document.querySelectorAll(".commit-graph-row")].some((r) => r.textContent.includes(arguments[0]));`, `Work in ${name}`), {
    what: `the commit of ${name}`,
  });
}

const branchRow = '[data-testid="local-branches"] .branch-row[data-branch="feature/x"]';
const NO_REMOTE = "This repository has no remote, so a link would not open anywhere else.";

test("the graph's commit menu copies the commit's link for origin's address, and says when there is no remote", async () => {
  const origin = "https://example.invalid/team/app.git";
  const withRemotes = repoWithRemotes("linked-commit", [["upstream", "https://example.invalid/up/app.git"], ["origin", origin]]);
  await openRepo(withRemotes.dir, "linked-commit");
  const menu = { before: ["Copy commit SHA", "Copy commit message"], after: [] };
  await copyLinkFromMenu(`.commit-graph-row:not(.wip-row)`, ".graph-menu", "Copy link to commit", menu);
  await waitForToast("Link copied.");
  assert.equal(await clipboardText(), `dovrelan://repo/commit/${withRemotes.sha}?url=${encodeURIComponent(origin)}`);

  const alone = repoWithRemotes("unlinked-commit", []);
  await openRepo(alone.dir, "unlinked-commit");
  await copyLinkFromMenu(`.commit-graph-row:not(.wip-row)`, ".graph-menu", "Copy link to commit", menu);
  await waitForToast(NO_REMOTE);
});

test("the local branch menu copies the branch's link, from the first remote when there is no origin", async () => {
  const first = "git@example.invalid:team/first.git";
  const linked = repoWithRemotes("linked-branch", [["first", first], ["second", "https://example.invalid/team/second.git"]]);
  await openRepo(linked.dir, "linked-branch");
  await clearToasts();
  const menu = { before: ["Solo in graph (show only this)"], after: ["Clean up local branches…"] };
  await copyLinkFromMenu(branchRow, ".branch-menu", "Copy link to branch", menu);
  await waitForToast("Link copied.");
  assert.equal(await clipboardText(), `dovrelan://repo/branch/feature/x?url=${encodeURIComponent(first)}`);

  const alone = repoWithRemotes("unlinked-branch", []);
  await openRepo(alone.dir, "unlinked-branch");
  await copyLinkFromMenu(branchRow, ".branch-menu", "Copy link to branch", menu);
  await waitForToast(NO_REMOTE);
});

// The last test: from here on the helpers talk to a program of its own, started with a link.
test("the link a program starts with, then one handed over by a second launch, are answered in turn", async (t) => {
  const first = "https://example.invalid/team/started.git";
  const second = "git@example.invalid:team/handed.git";
  const runtimeDir = mkdtempSync(join(runTmp(), "bridges-runtime-"));
  p = await t.program({
    name: "bridges-launch",
    args: ["--automation", link("/tag/v1", first)],
    env: { XDG_RUNTIME_DIR: runtimeDir },
  });
  await p.waitForBoot();
  await p.collectEvents();
  assert.match(await dialogText("deep-link-repo-not-found"), /uses https:\/\/example\.invalid\/team\/started\.git\./);

  const child = spawn(BINARY, [link("", second)], { env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir }, stdio: "ignore" });
  assert.equal(await new Promise((r) => child.once("exit", (c, signal) => r(signal ?? c))), 0);
  await p.waitForEvent((e) => e.event === "deep-link://new-url", "deep-link://new-url");
  // The handed-over link waits while the first one's dialog is open.
  assert.match(await text('[data-testid="deep-link-repo-not-found"]'), /started\.git/);
  await pressIn("deep-link-repo-not-found", "Cancel");
  await waitFor(async () => (await text('[data-testid="deep-link-repo-not-found"]'))?.includes(second), {
    what: "the handed-over link's dialog",
  });

  // A link that is not UTF-8 is dropped; the one beside it still goes over, and the launch ends.
  const third = link("", "https://example.invalid/team/third.git");
  const odd = spawn("bash", ["-c", `exec "$0" $'dovrelan:\\xff' "$1"`, BINARY, third], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir },
    stdio: "ignore",
  });
  assert.equal(await new Promise((r) => odd.once("exit", (c, signal) => r(signal ?? c))), 0);
  const handed = await p.waitForEvent(
    (e) => e.event === "deep-link://new-url" && JSON.stringify(e.payload).includes("third"),
    "the valid link of the launch",
  );
  assert.deepEqual(handed.payload, [third]);
  assert.equal(await p.invoke("app_distribution"), "direct");
});

