// The interface frame in the real program: a column width kept across a restart, the settings page
// by key, the command palette, the status bar's change summary, and screenshots of the frame.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "../lib/harness.mjs";
import { colourStats } from "../lib/png.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { runTmp, sharedUserDirs, waitFor } from "../lib/util.mjs";

/** A repository with one commit, two staged changes and one unstaged, made with a private configuration. */
function makeRepo(name) {
  const { base, env } = gitSandbox(`${name}-repo-`, "Frame");
  const repo = join(base, "frame-repo");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  for (const f of ["a.txt", "b.txt", "c.txt"]) writeFileSync(join(repo, f), `${f}\n`);
  git("add", ".");
  git("commit", "-q", "-m", "First commit");
  return { repo, git };
}

const text = (p, testid) => p.exec(`const e = document.querySelector('[data-testid="${testid}"]'); return e ? e.innerText : null;`);
const exists = (p, selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);

/** A key press as the window-wide handler sees it, sent to the focused element. */
const press = (p, key, mods = {}) =>
  p.exec(
    `const t = document.activeElement || document.body;
     t.dispatchEvent(new KeyboardEvent("keydown", Object.assign({ key: arguments[0], bubbles: true, cancelable: true }, arguments[1])));`,
    key,
    mods,
  );

const openRepo = (p, path) => openFromHub(p, path, '[data-testid="app-layout"]', { what: "the repository's layout" });

const sidebarWidth = (p) => p.exec(`const e = document.querySelector('[data-testid="app-sidebar"]'); return e ? e.getBoundingClientRect().width : null;`);

test("the status bar tells the working tree's state; palette and settings work by key", async (t) => {
  const { repo, git } = makeRepo("frame-status");
  writeFileSync(join(repo, "a.txt"), "changed a\n");
  writeFileSync(join(repo, "b.txt"), "changed b\n");
  git("add", "a.txt", "b.txt");
  writeFileSync(join(repo, "c.txt"), "changed c\n");

  const p = await t.program({ name: "frame-status" });
  await p.waitForBoot();
  await openRepo(p, repo);
  await waitFor(async () => (await text(p, "statusbar-changes")) === "2 staged · 1 unstaged", { timeout: 30_000, what: "the change summary" });
  await waitFor(async () => colourStats(await p.screenshot("frame-layout")).distinct > 8, { timeout: 10_000, what: "the frame on screen" });

  await press(p, ",", { ctrlKey: true });
  await waitFor(() => exists(p, '[data-testid="settings-fullpage"]'), { what: "the settings page" });
  await p.screenshot("frame-settings");
  await press(p, "Escape");
  await waitFor(async () => !(await exists(p, '[data-testid="settings-fullpage"]')), { what: "the settings page to close" });

  await press(p, "P", { ctrlKey: true, shiftKey: true });
  await waitFor(() => exists(p, '[data-testid="cmd-input"]'), { what: "the command palette" });
  await p.screenshot("frame-palette");
  await p.exec(
    `const input = document.querySelector('[data-testid="cmd-input"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "open settings");
     input.dispatchEvent(new Event("input", { bubbles: true }));`,
  );
  await waitFor(() => exists(p, '[data-command="settings"]'), { what: "the settings command" });
  await press(p, "Enter");
  await waitFor(() => exists(p, '[data-testid="settings-fullpage"]'), { what: "the settings page opened from the palette" });
  assert.equal(await exists(p, '[data-testid="cmd-overlay"]'), false);
  await p.exec(`document.querySelector('[data-testid="settings-exit"]').click();`);

  git("add", "c.txt");
  git("commit", "-q", "-m", "Second commit");
  await waitFor(async () => (await text(p, "statusbar-changes")) === "Clean working tree", { timeout: 30_000, what: "the clean summary" });
});

test("a commit made outside right after the open shows in the status bar", async (t) => {
  const { repo, git } = makeRepo("frame-outside");
  writeFileSync(join(repo, "c.txt"), "changed c\n");
  const p = await t.program({ name: "frame-outside" });
  await p.waitForBoot();
  await openRepo(p, repo);
  await waitFor(async () => (await text(p, "statusbar-changes")) === "1 unstaged", { timeout: 30_000, what: "the change summary" });
  // Only the repository's own files change: the window left by the open's reading must not hide it.
  git("add", "c.txt");
  git("commit", "-q", "-m", "Second commit");
  await waitFor(async () => (await text(p, "statusbar-changes")) === "Clean working tree", { timeout: 10_000, what: "the clean summary" });
});

test("a resized column keeps its width across a restart", async (t) => {
  const { repo } = makeRepo("frame-resize");
  const env = sharedUserDirs("frame-resize");
  const first = await t.program({ name: "frame-resize-1", env });
  await first.waitForBoot();
  await openRepo(first, repo);
  const before = await waitFor(() => sidebarWidth(first), { what: "the sidebar" });
  await first.exec(
    `const seam = document.querySelector('[data-testid="seam-sidebar"]');
     const r = seam.getBoundingClientRect();
     const at = (type, x) => new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: r.top + 40, pointerId: 1 });
     seam.dispatchEvent(at("pointerdown", r.left));
     window.dispatchEvent(at("pointermove", r.left + 60));
     window.dispatchEvent(at("pointerup", r.left + 60));`,
  );
  await waitFor(async () => (await sidebarWidth(first)) === before + 60, { what: "the wider sidebar" });
  // The profile's workspace is saved a moment after the drag.
  await waitFor(
    async () => {
      await first.invoke("plugin:store|load", { path: "dovrelan-persist.json" });
      const [value] = await first.invoke("plugin:store|get", { path: "dovrelan-persist.json", key: "dovrelan-profiles" });
      return typeof value === "string" && value.includes(`"sidebarWidth":${before + 60}`);
    },
    { what: "the saved workspace" },
  );
  await first.stop();

  const second = await t.program({ name: "frame-resize-2", env });
  await second.waitForBoot();
  // The width belongs to the profile's layout, whichever way the repository is shown again.
  if (!(await exists(second, '[data-testid="app-layout"]'))) await openRepo(second, repo);
  await waitFor(async () => (await sidebarWidth(second)) === before + 60, { timeout: 30_000, what: "the kept sidebar width" });
  await second.screenshot("frame-after-restart");
});
