// The program as a desktop application: folders are chosen in the system's own dialog from every
// view, repositories are shown in the file manager, and checkouts from the graph can be undone.
// WebDriver cannot press a native dialog: the program answers dialogs from its test queue and
// records each; one test leaves the queue empty and finds the real chooser on the X screen.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { before, test } from "../lib/harness.mjs";
import { gitSandbox, openFromHub, showReposTab } from "../lib/repos.mjs";
import { colourStats } from "../lib/png.mjs";
import { screenshotScreen } from "../lib/screen.mjs";
import { runTmp, waitFor } from "../lib/util.mjs";

let p;
let repoA;
let repoB;
let gitEnv;

const git = (cwd, ...args) => execFileSync("git", args, { cwd, env: gitEnv, encoding: "utf8" }).trim();

function makeRepo(base, name, branches = []) {
  const dir = join(base, name);
  mkdirSync(dir);
  git(dir, "init", "-q", "-b", "main");
  writeFileSync(join(dir, "a.txt"), "one\n");
  git(dir, "add", "a.txt");
  git(dir, "commit", "-q", "-m", "First commit");
  for (const branch of branches) {
    git(dir, "switch", "-q", "-c", branch);
    writeFileSync(join(dir, `${branch}.txt`), `${branch}\n`);
    git(dir, "add", ".");
    git(dir, "commit", "-q", "-m", `Work on ${branch}`);
    git(dir, "switch", "-q", "main");
  }
  writeFileSync(join(dir, "a.txt"), "two\n");
  git(dir, "commit", "-q", "-am", "Second commit");
  return realpathSync(dir);
}

const exists = (selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);
const tabNames = () => p.exec(`return [...document.querySelectorAll('[data-testid="repo-tab"] .tab-name')].map((e) => e.innerText);`);
const folderDialogs = () => p.dialogCalls().filter((c) => c.op === "open");
const emitFromHost = (event) => p.invoke("plugin:event|emit", { event, payload: null });
const undoButton = `[...document.querySelectorAll('[data-testid="toolbar"] .tb-button')].find((b) => b.innerText.trim() === "Undo")`;

function pressOnScreen(keys) {
  const r = spawnSync("xdotool", ["key", "--clearmodifiers", keys], { env: process.env });
  assert.equal(r.status, 0, `xdotool: ${r.error?.message ?? r.stderr}`);
}

before(async (t) => {
  const sandbox = gitSandbox("desktop-repo-", "Desk");
  gitEnv = sandbox.env;
  repoA = makeRepo(sandbox.base, "alpha", ["feature"]);
  repoB = makeRepo(sandbox.base, "beta");
  p = await t.program({ name: "desktop" });
  await p.waitForBoot();
  await openFromHub(p, repoA, '[data-testid="app-layout"]', { what: "the repository's layout" });
});

test("from a repository's view Ctrl+O, the menu and the tab bar's + ask the system folder chooser", async () => {
  const asked = folderDialogs().length;
  await waitFor(async () => (await p.call("plugin:window|is_focused")).value === true, { what: "main to have focus" });
  // Cancelled twice: nothing changes.
  p.answerDialogs(null, null);
  pressOnScreen("ctrl+o");
  await waitFor(() => folderDialogs().length === asked + 1, { what: "the chooser asked for by Ctrl+O" });
  await emitFromHost("menu://open-repo");
  await waitFor(() => folderDialogs().length === asked + 2, { what: "the chooser asked for by the menu" });
  assert.deepEqual(await tabNames(), ["alpha"]);
  assert.ok(await exists('[data-testid="app-layout"]'), "the repository view stays");

  p.answerDialogs(repoB);
  await p.exec(`document.querySelector(".tab-add").click();`);
  await waitFor(async () => (await tabNames()).length === 2, { what: "the chosen folder in a new tab" });
  assert.deepEqual(await tabNames(), ["alpha", "beta"]);
  for (const call of folderDialogs().slice(asked))
    assert.deepEqual(call, {
      op: "open",
      window: "main",
      title: "Open Git repository",
      defaultPath: null,
      directory: true,
      multiple: false,
      filters: [],
    });
  assert.equal(folderDialogs().length, asked + 3);
  await p.exec(`[...document.querySelectorAll('[data-testid="repo-tab"]')][0].click();`);
  await waitFor(async () => (await p.exec(`return document.querySelector('[data-testid="repo-tab"][aria-selected="true"] .tab-name')?.innerText;`)) === "alpha", {
    what: "the first tab again",
  });
});

test("a checkout from the graph can be undone from the toolbar", async () => {
  const rowOf = (subject) =>
    `[...document.querySelectorAll(".commit-graph-row")].find((r) => r.innerText.includes(${JSON.stringify(subject)}))`;
  await waitFor(() => p.exec(`return !!${rowOf("Work on feature")};`), { what: "the feature commit in the graph" });
  await p.exec(`${rowOf("Work on feature")}.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));`);
  await waitFor(() => git(repoA, "rev-parse", "--abbrev-ref", "HEAD") === "feature", { what: "the switch to feature" });
  await waitFor(() => p.exec(`const b = ${undoButton}; return !!b && !b.disabled;`), { what: "Undo to be enabled" });
  await p.exec(`${undoButton}.click();`);
  await waitFor(() => git(repoA, "rev-parse", "--abbrev-ref", "HEAD") === "main", { what: "undo to return to main" });

  const first = git(repoA, "rev-parse", "main~1");
  await waitFor(() => p.exec(`return !!${rowOf("First commit")};`), { what: "the first commit in the graph" });
  await p.exec(
    `${rowOf("First commit")}.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 200, clientY: 200 }));`,
  );
  await waitFor(() => exists(".graph-menu"), { what: "the row menu" });
  await p.exec(`[...document.querySelectorAll(".graph-menu [role=menuitem]")].find((b) => b.innerText.includes("(detached)")).click();`);
  await waitFor(() => git(repoA, "rev-parse", "--abbrev-ref", "HEAD") === "HEAD", { what: "the detached checkout" });
  assert.equal(git(repoA, "rev-parse", "HEAD"), first);
  await waitFor(() => p.exec(`const b = ${undoButton}; return !!b && !b.disabled;`), { what: "Undo to be enabled" });
  await p.exec(`${undoButton}.click();`);
  await waitFor(() => git(repoA, "rev-parse", "--abbrev-ref", "HEAD") === "main", { what: "undo to return to main" });
});

test("the tab menu and the home panel reveal the repository through the desktop's opener", async (t) => {
  // A private desktop whose default program for folders records what it is given.
  const desk = mkdtempSync(join(runTmp(), "desktop-opener-"));
  const record = join(desk, "opened.txt");
  const script = join(desk, "record.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(desk, "data", "applications"), { recursive: true });
  mkdirSync(join(desk, "config"), { recursive: true });
  writeFileSync(
    join(desk, "data", "applications", "dovrelan-e2e-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=inode/directory;\nNoDisplay=true\n`,
  );
  writeFileSync(join(desk, "config", "mimeapps.list"), "[Default Applications]\ninode/directory=dovrelan-e2e-recorder.desktop\n");
  const q = await t.program({
    name: "desktop-reveal",
    // No session bus: the file manager's own interface is absent and the folder opens instead.
    env: { XDG_DATA_HOME: join(desk, "data"), XDG_CONFIG_HOME: join(desk, "config"), DBUS_SESSION_BUS_ADDRESS: "" },
  });
  await q.waitForBoot();
  await openFromHub(q, repoB, '[data-testid="app-layout"]', { what: "the repository's layout" });
  // The desktop hands a local folder to the program as its path (or as a file URL).
  const opened = () =>
    (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []).map((a) =>
      (a.startsWith("file:") ? fileURLToPath(a) : a).replace(/\/$/, ""),
    );
  const parent = dirname(repoB);

  await q.exec(`document.querySelector('[data-testid="repo-tab"]').dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 120, clientY: 20 }));`);
  await waitFor(() => q.exec(`return !!document.querySelector(".tab-menu");`), { what: "the tab menu" });
  await q.exec(`[...document.querySelectorAll(".tab-menu [role=menuitem]")].find((b) => b.innerText === "Reveal in file manager").click();`);
  await waitFor(() => opened().length === 1, { what: "the opener to be called" });
  assert.equal(opened()[0], parent);

  await q.exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await showReposTab(q);
  await waitFor(() => q.exec(`return !!document.querySelector('[data-testid="hub-detail"]');`), { what: "the home detail panel" });
  const buttons = await q.exec(`return [...document.querySelectorAll('[data-testid="hub-detail"] button')].map((b) => b.innerText);`);
  assert.ok(buttons.includes("Copy path"), buttons.join(", "));
  await q.exec(`[...document.querySelectorAll('[data-testid="hub-detail"] button')].find((b) => b.innerText === "Show in file manager").click();`);
  await waitFor(() => opened().length === 2, { what: "the opener to be called again" });
  assert.equal(opened()[1], parent);
  const reveals = readFileSync(q.logPath, "utf8").split("\n").filter((l) => l.endsWith("main calls plugin:opener|reveal_item_in_dir"));
  assert.equal(reveals.length, 2);
});

test("with no answer queued the real chooser opens over the window", async (t) => {
  const q = await t.program({ name: "desktop-chooser" });
  await q.waitForBoot();
  await showReposTab(q);
  await q.exec(`document.querySelector('[data-testid="hub-browse"]').click();`);
  const chooser = () => {
    const out = spawnSync("xwininfo", ["-name", "Open Git repository"], { env: process.env, encoding: "utf8" }).stdout ?? "";
    const field = (name) => Number(out.match(new RegExp(`${name}:\\s+(-?\\d+)`))?.[1]);
    if (!out.includes("IsViewable")) return null;
    return { x: field("Absolute upper-left X"), y: field("Absolute upper-left Y"), width: field("Width"), height: field("Height") };
  };
  // A loaded machine takes a while to build the chooser's first view.
  const rect = await waitFor(chooser, { timeout: 60_000, what: "the chooser window shown on the X screen" });
  assert.deepEqual(q.dialogCalls().map((c) => [c.op, c.title, c.directory]), [["open", "Open Git repository", true]]);
  // The chooser's own drawing (its lists, buttons and labels), not the page behind it.
  await waitFor(
    async () => {
      const stats = colourStats(await screenshotScreen("desktop-real-chooser-window", rect));
      return stats.distinct > 8 && stats.dominant !== "#0a0f1c";
    },
    { timeout: 30_000, what: "the chooser to be drawn" },
  );
  await screenshotScreen("desktop-real-chooser");
});
