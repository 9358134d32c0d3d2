// A working afternoon in the window, with the user's own clicks and keys through the X server: tabs
// of a long and a short history each keep their scroll, the commit menu stays inside the window
// above the terminal dock, a rebase onto a branch is undone with the tree, the Patch dialog closes
// on Escape, and a discarded file leaves the diff pane.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { moveTo, xdotool } from "../lib/screen.mjs";
import { sleep, waitFor } from "../lib/util.mjs";

let p;
let sandbox;
const { exec, exists, text, texts, clickText, waitForToast } = pageHelpers(() => p);

function makeRepo(name) {
  const repo = join(sandbox.base, name);
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env: sandbox.env, encoding: "utf8" }).trim();
  git("init", "-q", "-b", "main");
  const commit = (file, content, message) => {
    writeFileSync(join(repo, file), content);
    git("add", file);
    git("commit", "-q", "-m", message);
  };
  return { repo, git, commit };
}

/** A straight history of `count` commits in one fast-import stream. */
function longRepo(name, count) {
  const r = makeRepo(name);
  const parts = [];
  for (let n = 1; n <= count; n++) {
    const message = `Long ${n}`;
    parts.push(`commit refs/heads/main\nmark :${n}\ncommitter Desk <desk@example.com> ${1704153600 + n * 60} +0000\ndata ${message.length}\n${message}\n`);
    if (n > 1) parts.push(`from :${n - 1}\n`);
    parts.push(`M 644 inline file.txt\ndata ${String(n).length + 1}\n${n}\n\n`);
  }
  execFileSync("git", ["fast-import", "--quiet"], { cwd: r.repo, env: sandbox.env, input: parts.join("") });
  r.git("reset", "-q", "--hard", "main");
  return r;
}

// ---- the user's pointer and keys, through the X server ----

const pointAt = (x, y) => moveTo(p, x, y);
async function clickAt(x, y, button = 1) {
  await pointAt(x, y);
  xdotool("click", String(button));
}
const press = (keys) => xdotool("key", "--clearmodifiers", keys);

const boxOf = (selector) =>
  exec(`const e = document.querySelector(arguments[0]); if (!e) return null; const b = e.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height };`, selector);
const toolbarButton = (label) =>
  exec(
    `const b = [...document.querySelectorAll('[data-testid="toolbar"] .tb-button')].find((e) => e.innerText.trim() === arguments[0]);
     if (!b) return null; const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    label,
  );
async function clickToolbar(label) {
  const at = await waitFor(() => toolbarButton(label), { what: `the toolbar's ${label}` });
  await clickAt(at.x, at.y);
}
const rowMessages = () =>
  exec(
    `return [...document.querySelectorAll(".commit-graph-row:not(.wip-row)")]
       .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
       .map((r) => r.querySelector(".graph-cell-message")?.textContent);`,
  );
const goHome = () => exec(`document.querySelector('[data-testid="tab-home"]').click();`);
async function clickTab(name) {
  const at = await exec(
    `const t = [...document.querySelectorAll('[data-testid="repo-tab"]')].find((e) => e.querySelector(".tab-name")?.innerText === arguments[0]);
     const r = t.getBoundingClientRect(); return { x: r.left + 20, y: r.top + r.height / 2 };`,
    name,
  );
  await clickAt(at.x, at.y);
}

/** Every entry of the open menus in `selector` lies wholly inside the window and is the topmost element at its centre. */
const entriesOnTop = (selector) =>
  exec(
    `return [...document.querySelectorAll(arguments[0] + " [role=menuitem]")].map((e) => {
       const b = e.getBoundingClientRect();
       const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
       const inside = b.left >= 0 && b.top >= 0 && b.right <= window.innerWidth && b.bottom <= window.innerHeight;
       const whole = e.scrollWidth <= e.clientWidth + 1;
       return { label: e.textContent, inside, whole, onTop: !!top && (top === e || e.contains(top)) };
     });`,
    selector,
  );

before(async (t) => {
  sandbox = gitSandbox("workday-", "Desk");
  p = await t.program({ name: "workday" });
  await p.waitForBoot();
});

test("a second tab's graph shows its rows after the first was scrolled far down, and each tab keeps its own scroll", async () => {
  const long = longRepo("long-history", 3000);
  const short = makeRepo("short-history");
  for (let n = 1; n <= 17; n++) short.commit("s.txt", `${n}\n`, `Short ${n}`);

  await openFromHub(p, long.repo, ".commit-graph-row", { timeout: 60_000, what: "the long history's rows" });
  await waitFor(async () => (await rowMessages())[0] === "Long 3000", { timeout: 60_000, what: "the newest commit on top" });
  // Far down, with the wheel as the user scrolls.
  const body = await boxOf(".commit-graph-body");
  await pointAt(body.x + body.w / 2, body.y + body.h / 2);
  const scrolled = () => exec(`return document.querySelector(".commit-graph-body").scrollTop;`);
  await waitFor(
    async () => {
      xdotool("click", "--repeat", "40", "--delay", "5", "5");
      return (await scrolled()) > 28 * 400;
    },
    { timeout: 60_000, what: "the long history scrolled far down" },
  );
  // Where the scroll came to rest.
  let rest = -1;
  await waitFor(
    async () => {
      const now = await scrolled();
      const still = now === rest;
      rest = now;
      await sleep(300);
      return still;
    },
    { what: "the scroll at rest" },
  );
  const far = await rowMessages();

  await goHome();
  await openFromHub(p, short.repo, ".commit-graph-row", { what: "the short history's tab" });
  await waitFor(async () => (await rowMessages()).includes("Short 17"), { timeout: 30_000, what: "the short history's rows" });
  assert.deepEqual((await rowMessages()).slice(0, 3), ["Short 17", "Short 16", "Short 15"]);

  await clickTab("long-history");
  await waitFor(async () => (await rowMessages()).includes(far[10]), { timeout: 60_000, what: "the long history where it was left" });
  await clickTab("short-history");
  await waitFor(async () => (await rowMessages())[0] === "Short 17", { timeout: 30_000, what: "the short history from its top again" });
  await p.screenshot("workday-tabs");
}, { timeout: 240_000 });

test("the commit menu on the last row in view, with the terminal dock open, shows every entry inside the window and on top", async () => {
  const r = makeRepo("menu-history");
  for (let n = 1; n <= 40; n++) r.commit("m.txt", `${n}\n`, `Menu ${n}`);
  await goHome();
  await openFromHub(p, r.repo, ".commit-graph-row", { what: "the history's rows" });
  await waitFor(async () => (await rowMessages())[0] === "Menu 40", { timeout: 30_000, what: "the newest commit on top" });
  await clickToolbar("Terminal");
  await waitFor(() => exists('[data-testid="terminal-dock"] .terminal-head'), { what: "the terminal dock" });
  await sleep(500);
  // The last row wholly in view, at its right end: before the menu left the graph's panel it was cut
  // by the panel's bottom (the dock below) and right side.
  const last = await exec(
    `const b = document.querySelector(".commit-graph-body").getBoundingClientRect();
     const rows = [...document.querySelectorAll(".commit-graph-row")].map((r) => r.getBoundingClientRect()).filter((r) => r.bottom <= b.bottom - 16 && r.top >= b.top);
     const r = rows.sort((x, y) => x.top - y.top).at(-1);
     const y = r.top + r.height / 2;
     for (let x = b.right - 30; x > b.left; x -= 10) if (document.elementFromPoint(x, y)?.closest(".commit-graph-row")) return { x, y };
     return null;`,
  );
  assert.ok(last, "a row in view");
  await clickAt(last.x, last.y, 3);
  await waitFor(() => exists(".graph-menu"), { what: "the commit menu" });
  await sleep(200);
  const entries = await entriesOnTop(".graph-menu");
  assert.ok(entries.length >= 12, `entries: ${entries.map((e) => e.label).join(", ")}`);
  for (const e of entries) assert.deepEqual([e.label, e.inside, e.whole, e.onTop], [e.label, true, true, true]);

  // The Reset entry's sub-menu opens beside it, inside the window too.
  const reset = await exec(
    `const b = [...document.querySelectorAll(".graph-menu [role=menuitem]")].find((e) => e.textContent.startsWith("Reset ")).getBoundingClientRect();
     return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
  );
  await pointAt(reset.x, reset.y);
  await waitFor(() => exists(".graph-submenu"), { what: "the reset modes" });
  await sleep(200);
  const modes = await entriesOnTop(".graph-submenu");
  assert.equal(modes.length, 3);
  for (const e of modes) assert.deepEqual([e.label, e.inside, e.whole, e.onTop], [e.label, true, true, true]);
  await p.screenshot("workday-menu");
  press("Escape");
  await waitFor(async () => !(await exists(".graph-menu")), { what: "the menu to close" });
  await clickToolbar("Terminal");
});

test("a rebase onto the branch clicked is undone with the work tree; the Patch dialog closes on Escape; a discarded file leaves the diff pane", async () => {
  const r = makeRepo("undo-rebase");
  r.commit("base.txt", "base\n", "base");
  r.git("branch", "feature/x");
  r.git("switch", "-q", "-c", "topic");
  for (const n of [1, 2, 3, 4]) r.commit(`t${n}.txt`, `${n}\n`, `topic ${n}`);
  r.git("switch", "-q", "main");
  r.commit("main.txt", "main\n", "main work");
  const before = r.git("rev-parse", "HEAD");
  const topicRow = '[data-testid="local-branches"] .branch-row[data-branch="topic"]';
  await goHome();
  await openFromHub(p, r.repo, topicRow, { what: "the local branches" });

  const row = await boxOf(topicRow);
  await clickAt(row.x + 30, row.y + row.h / 2, 3);
  await clickText(".branch-menu button", "Rebase onto…");
  await waitFor(async () => (await texts('[data-testid="rebase-target"] option')).join() === "feature/x,topic", { what: "the targets" });
  assert.equal(await exec(`return document.querySelector('[data-testid="rebase-target"]').value;`), "topic");
  await clickText('[data-testid="rebase-dialog"] button', "Rebase");
  await waitForToast("Rebased 'main' onto 'topic'");
  assert.equal(r.git("rev-parse", "HEAD~1"), r.git("rev-parse", "topic"));

  await clickToolbar("Undo");
  await waitForToast("Undone");
  assert.equal(r.git("rev-parse", "HEAD"), before);
  assert.equal(r.git("status", "--porcelain=v1", "--untracked-files=all"), "");

  await clickToolbar("Patch");
  await waitFor(() => exists(".patch-dialog"), { what: "the Patch dialog" });
  press("Escape");
  await waitFor(async () => !(await exists(".patch-dialog")), { what: "the Patch dialog to close on Escape" });

  writeFileSync(join(r.repo, "c5.txt"), "scratch\n");
  const fileRow = `section[aria-label="Unstaged"] .staging-row`;
  await waitFor(() => exists(fileRow), { timeout: 30_000, what: "c5.txt among the changes" });
  const file = await boxOf(fileRow);
  await clickAt(file.x + 30, file.y + file.h / 2);
  await waitFor(() => exists('[data-testid="diff-viewer"]'), { what: "c5.txt's diff" });
  await clickAt(file.x + 30, file.y + file.h / 2, 3);
  await clickText(".context-menu button", "Discard changes");
  await clickText(".pop-confirm button", "Discard");
  await waitFor(async () => !(await exists(fileRow)), { timeout: 30_000, what: "c5.txt discarded" });
  await waitFor(async () => !(await exists('[data-testid="diff-viewer"]')), { what: "the diff pane to leave" });
  assert.ok(await exists('[data-testid="center-panel"] .commit-graph'), "the graph is shown again");
});
