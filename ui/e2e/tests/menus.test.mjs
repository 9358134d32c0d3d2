// Menus from the keyboard, with the user's own keys through the X server at a typist's pace: Tab to a
// menu's button, open it with Enter or Down, walk it with the arrows, Home and End, choose with Enter,
// close with Escape back on the button; a sub-menu opens and closes with the side arrows; and the
// repositories page's header menu stays open while a file changes in the repository behind it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub, showReposTab } from "../lib/repos.mjs";
import { xdotool } from "../lib/screen.mjs";
import { sleep, waitFor } from "../lib/util.mjs";

let p;
let sandbox;
let repo;
const { exec, exists, clickOnScreen } = pageHelpers(() => p);

/** One key as a typist presses it, and a moment for the page to answer before the next. */
async function press(key) {
  xdotool("key", "--clearmodifiers", key);
  await sleep(150);
}

/** What holds the focus: its test id, else its role and text. */
const focused = () =>
  exec(`const e = document.activeElement;
        if (!e || e === document.body) return null;
        return e.dataset.testid || (e.getAttribute("role") ?? e.tagName.toLowerCase()) + ":" + e.textContent.trim();`);

/** Presses Tab until the element `testId` holds the focus, as a user tabs along to a button. */
async function tabTo(testId) {
  for (let n = 0; n < 15; n++) {
    if ((await focused()) === testId) return;
    await press("Tab");
  }
  assert.fail(`Tab never reached ${testId}; the focus is on ${await focused()}`);
}

const menuOpen = () => exists('[role="menu"]');

before(async (t) => {
  sandbox = gitSandbox("menus-", "Menu");
  repo = join(sandbox.base, "menu-repo");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env: sandbox.env });
  git("init", "-q", "-b", "main");
  for (const n of [1, 2, 3]) {
    writeFileSync(join(repo, "a.txt"), `${n}\n`);
    git("add", "a.txt");
    git("commit", "-q", "-m", `Menu commit ${n}`);
  }
  p = await t.program({ name: "menus" });
  await p.waitForBoot();
  await openFromHub(p, repo, ".commit-graph-row:not(.wip-row)", { what: "the repository's graph" });
});

test("the repositories page's header menu works from the keyboard and stays open while a file changes behind it", async () => {
  await exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await showReposTab(p);
  await clickOnScreen('[data-testid="hub-search"]');
  await tabTo("hub-more");
  assert.equal(await exec(`return document.querySelector('[data-testid="hub-more"]').getAttribute("aria-haspopup");`), "menu");

  await press("Return");
  await waitFor(menuOpen, { what: "the header menu" });
  assert.equal(await exec(`return document.querySelector('[data-testid="hub-more"]').getAttribute("aria-expanded");`), "true");
  const walk = [await focused()];
  for (const key of ["Down", "Down", "Down", "End", "Home", "Up"]) {
    await press(key);
    walk.push(await focused());
  }
  assert.deepEqual(walk, [
    "menuitem:Scan folder",
    "menuitem:New repository",
    "menuitem:Integrations",
    "menuitem:Scan folder",
    "menuitem:Integrations",
    "menuitem:Scan folder",
    "menuitem:Integrations",
  ]);
  await press("Escape");
  await waitFor(async () => !(await menuOpen()), { what: "the menu to close" });
  assert.equal(await focused(), "hub-more");

  // Open again with Down, then a file changes in the repository open behind the page.
  await press("Down");
  await waitFor(menuOpen, { what: "the header menu again" });
  assert.equal(await focused(), "menuitem:Scan folder");
  writeFileSync(join(repo, "a.txt"), "changed while the menu is open\n");
  await waitFor(() => exists('[data-testid="repo-tab"] .tab-dirty'), { timeout: 30_000, what: "the refresh that finds the change" });
  await sleep(1500);
  assert.equal(await menuOpen(), true, "the menu stays open through the refresh");
  assert.equal(await focused(), "menuitem:Scan folder");

  // Enter chooses: the integrations page of the settings opens.
  await press("End");
  await press("Return");
  await waitFor(() => exists('[data-testid="settings-fullpage"]'), { what: "the settings' integrations page" });
  assert.equal(await menuOpen(), false);
  await exec(`document.querySelector('[data-testid="settings-exit"]').click();`);
  await waitFor(async () => !(await exists('[data-testid="settings-fullpage"]')), { what: "the settings to close" });
});

test("the title bar's theme menu opens with Down, and Enter chooses a theme and gives the focus back", async () => {
  const themeButton = () => exec(`return document.querySelector('[data-testid="theme-menu-button"]').getAttribute("aria-label");`);
  await exec(`document.querySelector('[data-testid="tab-home"]').focus();`);
  await tabTo("theme-menu-button");
  const before = await themeButton();
  await press("Down");
  await waitFor(menuOpen, { what: "the theme menu" });
  const first = await focused();
  assert.match(first, /^menuitemradio:/);
  await press("Down");
  const chosen = (await focused()).replace(/^menuitemradio:/, "");
  assert.notEqual(`menuitemradio:${chosen}`, first);
  await press("Return");
  await waitFor(async () => !(await menuOpen()), { what: "the theme menu to close" });
  assert.equal(await focused(), "theme-menu-button");
  assert.equal(await themeButton(), `Theme: ${chosen}`);
  assert.notEqual(await themeButton(), before);
});

test("a commit's menu opened with the pointer moves with the keys, and its reset sub-menu opens and closes with the side arrows", async () => {
  await exec(`document.querySelector('[data-testid="repo-tab"]').click();`);
  await waitFor(() => exists(".commit-graph-row:not(.wip-row)"), { what: "the graph" });
  await exec(`for (const x of document.querySelectorAll("[data-e2e-row]")) x.removeAttribute("data-e2e-row");
              [...document.querySelectorAll(".commit-graph-row")].find((r) => r.textContent.includes("Menu commit 2")).setAttribute("data-e2e-row", "");`);
  await clickOnScreen("[data-e2e-row]", 3);
  await waitFor(() => exists(".graph-menu"), { what: "the commit's menu" });
  await waitFor(async () => (await focused())?.startsWith("menu:"), { what: "the menu to hold the focus" });
  const walk = [];
  for (const key of ["r", "r"]) {
    await press(key);
    walk.push(await focused());
  }
  await press("Right");
  await waitFor(() => exists(".graph-submenu"), { what: "the reset sub-menu" });
  walk.push(await focused());
  await press("Down");
  walk.push(await focused());
  await press("Left");
  await waitFor(async () => !(await exists(".graph-submenu")), { what: "the sub-menu to close" });
  walk.push(await focused());
  await press("End");
  walk.push(await focused());
  assert.deepEqual(walk, [
    "menuitem:Rebase main onto " + (await shortSha("Menu commit 2")),
    "menuitem:Reset main to this commit",
    "menuitem:Soft — keep all changes staged",
    "menuitem:Mixed — keep changes unstaged",
    "menuitem:Reset main to this commit",
    "menuitem:Copy link to commit",
  ]);
  await press("Escape");
  await waitFor(async () => !(await exists(".graph-menu")), { what: "the menu to close" });
  // Nothing ran: the branch still points at the newest commit.
  assert.equal(execFileSync("git", ["log", "-1", "--format=%s"], { cwd: repo, env: sandbox.env, encoding: "utf8" }).trim(), "Menu commit 3");
});

const shortSha = (subject) =>
  execFileSync("git", ["log", "--format=%h", "--abbrev=7", `--grep=^${subject}$`], { cwd: repo, env: sandbox.env, encoding: "utf8" }).trim();

test("a file row's menu opened with Shift+F10 or the Menu key stages the file and leaves the focus on the next row, where the arrows go on", async () => {
  for (const name of ["b.txt", "c.txt", "d.txt"]) writeFileSync(join(repo, name), `${name}\n`);
  writeFileSync(join(repo, "a.txt"), "changed for the row menu\n");
  const unstaged = 'section[aria-label="Unstaged"] .staging-row';
  const rowNames = (section) => exec(`return [...document.querySelectorAll('section[aria-label="' + arguments[0] + '"] .staging-row .staging-path')].map((e) => e.textContent);`, section);
  await waitFor(async () => (await rowNames("Unstaged")).join() === "a.txt,b.txt,c.txt,d.txt", { timeout: 30_000, what: "four unstaged files" });
  const focusedRow = () => exec(`const row = document.activeElement?.closest?.(".staging-row"); return row ? row.querySelector(".staging-path").textContent : document.activeElement?.tagName ?? null;`);

  await exec(`for (const x of document.querySelectorAll("[data-e2e-row]")) x.removeAttribute("data-e2e-row");
              document.querySelector(arguments[0]).setAttribute("data-e2e-row", "");`, unstaged);
  await clickOnScreen("[data-e2e-row]");
  await waitFor(async () => (await focusedRow()) === "a.txt", { what: "the first row focused" });

  for (const [key, staged, next] of [["shift+F10", "a.txt", "b.txt"], ["Menu", "b.txt", "c.txt"]]) {
    await press(key);
    await waitFor(async () => (await focused()) === `menuitem:Stage`, { what: `the row's menu from ${key}` });
    await exec(`window.__focusLog = [];
      const name = (e) => e ? (e.closest?.(".staging-row")?.textContent || e.getAttribute?.("role") || e.tagName) : null;
      if (!window.__focusLogged) { window.__focusLogged = true;
        document.addEventListener("focusin", (e) => window.__focusLog.push("in " + name(e.target) + " from " + name(e.relatedTarget)), true);
        document.addEventListener("focusout", (e) => window.__focusLog.push("out " + name(e.target) + " to " + name(e.relatedTarget) + " connected " + e.target.isConnected), true); }`);
    await press("Return");
    await waitFor(async () => (await rowNames("Staged")).includes(staged), { timeout: 30_000, what: `${staged} staged` });
    await waitFor(async () => (await focusedRow()) === next, { what: `the focus on ${next} after staging ${staged}` }).catch(async (err) => {
      throw new Error(`${err.message}; the focus is on ${await focusedRow()}; ${JSON.stringify(await exec("return window.__focusLog;"))}`);
    });
  }
  assert.equal(execFileSync("git", ["diff", "--cached", "--name-only"], { cwd: repo, env: sandbox.env, encoding: "utf8" }).trim(), "a.txt\nb.txt");
  await press("Down");
  assert.equal(await focusedRow(), "d.txt");
});
