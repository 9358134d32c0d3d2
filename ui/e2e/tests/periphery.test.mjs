// The desktop around the window: the menu bar and its keys, close to background, and links that
// reach the running instance.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { join, resolve } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { repoRoot, runTmp, sleep, waitFor } from "../lib/util.mjs";

const BINARY = resolve(process.env.DOVRELAN_BIN ?? join(repoRoot, "build/dovrelan"));
const LINK = "dovrelan://repo/branch/feature/x?url=https%3A%2F%2Fexample.com%2Fteam%2Fapp.git";

let p;
let runtimeDir;

const menuBar = () => p.invoke("plugin:menu|app_menu");

/** Presses keys on the X server, into the window that has the focus. */
function press(...keys) {
  const r = spawnSync("xdotool", ["key", "--clearmodifiers", ...keys], { env: process.env });
  assert.equal(r.status, 0, `xdotool: ${r.error?.message ?? r.stderr}`);
}
const isVisible = async () => (await p.call("plugin:window|is_visible")).value;

before(async (t) => {
  // The program's runtime folder is ours, so that a second launch finds the same socket.
  runtimeDir = mkdtempSync(join(runTmp(), "periphery-runtime-"));
  p = await t.program({
    name: "periphery",
    args: ["--automation", LINK],
    // The bare X server has no panel: this says one shows tray icons (honoured only under automation).
    env: { XDG_RUNTIME_DIR: runtimeDir, DOVRELAN_TEST_TRAY_HOST: "1" },
  });
  await p.waitForBoot();
  await p.collectEvents();
});

test("the menu bar follows set_menu_locale: Turkish only for tr", async () => {
  const en = await menuBar();
  assert.deepEqual(en.map((s) => s.text), ["File", "Edit", "View", "Repository", "Help"]);
  const fetch = en[3].items[0];
  assert.deepEqual([fetch.id, fetch.text, fetch.accelerator], ["fetch_all", "Fetch All", "CmdOrCtrl+Shift+F"]);

  assert.equal(await p.invoke("set_menu_locale", { locale: "tr" }), null);
  const tr = await menuBar();
  assert.deepEqual(tr.map((s) => s.text), ["Dosya", "Düzen", "Görüntü", "Repo", "Yardım"]);
  assert.equal(tr[0].items.at(-1).text, "Dovrelan v2'den Çık");

  await p.invoke("set_menu_locale", { locale: "tr-TR" });
  assert.equal((await menuBar())[0].text, "File");
  await assert.rejects(p.invoke("set_menu_locale", {}), /missing required key locale/);
});

test("Control+Shift+F pressed in the main window emits menu://fetch", async () => {
  const xdotool = spawnSync("xdotool", ["version"]);
  assert.equal(xdotool.status, 0, "xdotool is needed to press keys on the X server");
  await waitFor(async () => (await p.call("plugin:window|is_focused")).value === true, { what: "main to have focus" });
  press("ctrl+shift+f");
  await p.waitForEvent((e) => e.event === "menu://fetch", "menu://fetch");
  const events = (await p.events()).filter((e) => e.event.startsWith("menu://"));
  assert.deepEqual(events, [{ event: "menu://fetch", payload: null }]);
});

test("the editing keys work in the page's fields, and Control+Z still reaches the page", async () => {
  await p.exec(`
    const input = document.createElement("input");
    input.id = "e2e-edit";
    input.value = "hello";
    document.body.appendChild(input);
    input.focus();
    window.__e2eKeys = [];
    window.addEventListener("keydown", (e) => window.__e2eKeys.push((e.ctrlKey ? "ctrl+" : "") + (e.shiftKey ? "shift+" : "") + e.key.toLowerCase()), true);
  `);
  const value = () => p.exec(`return document.getElementById("e2e-edit").value;`);
  press("ctrl+a", "ctrl+x");
  await waitFor(async () => (await value()) === "", { what: "the field to be cut" });
  press("ctrl+v", "ctrl+v");
  await waitFor(async () => (await value()) === "hellohello", { what: "the text to be pasted twice" });
  await p.exec(`document.getElementById("e2e-edit").remove();`);
  press("ctrl+z", "ctrl+shift+z");
  await waitFor(async () => {
    const keys = await p.exec("return window.__e2eKeys;");
    return keys.includes("ctrl+z") && keys.includes("ctrl+shift+z");
  }, { what: "the undo and redo keys to reach the page" });
});

test("a second launch with a link hands it to the running instance and exits 0", async () => {
  assert.deepEqual(await p.invoke("plugin:deep-link|get_current"), [LINK]);
  const second = "dovrelan://repo?url=git%40example.com%3Ateam%2Fapp.git";
  const child = spawn(BINARY, [second], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir },
    stdio: "ignore",
  });
  const code = await new Promise((r) => child.once("exit", (c, signal) => r(signal ?? c)));
  assert.equal(code, 0);
  const got = await p.waitForEvent((e) => e.event === "deep-link://new-url", "deep-link://new-url");
  assert.deepEqual(got.payload, [second]);
});

test("the opener takes only absolute paths of things that exist, and no program of the page's choice", async () => {
  const cases = [
    ["plugin:opener|open_path", { path: "relative/file.txt" }, /Not allowed to open path relative\/file.txt/],
    ["plugin:opener|open_path", { path: join(runtimeDir, "missing.txt") }, /Not allowed to open path/],
    ["plugin:opener|open_path", { path: runtimeDir, with: "/bin/sh" }, /not allowed/],
    ["plugin:opener|open_path", {}, /needs a `path`/],
    ["plugin:opener|open_url", { url: "https://example.com/\u0000@127.0.0.1/" }, /must not contain a NUL byte/],
    ["plugin:opener|reveal_item_in_dir", { path: "../etc/passwd" }, /Not allowed to open path/],
  ];
  for (const [op, args, message] of cases) {
    const r = await p.call(op, args);
    assert.equal(r.ok, false, `${op} ${JSON.stringify(args)}`);
    assert.match(r.error, message);
  }
  // Without a file manager on the bus the folder itself is handed to the desktop; the call answers at once.
  assert.equal(await p.invoke("plugin:opener|reveal_item_in_dir", { path: runtimeDir }), null);
});

test("with close to background on, closing main hides it and the program lives on", async () => {
  assert.equal(await p.invoke("set_close_to_background", { enabled: true, showLabel: "Show Dovrelan", quitLabel: "Quit" }), null);
  await p.invoke("plugin:window|close");
  await waitFor(async () => (await isVisible()) === false, { what: "main to be hidden" });
  await sleep(300);
  // Still the same page, answering commands.
  assert.equal(await p.invoke("app_distribution"), "direct");
  assert.equal(await isVisible(), false);
  await p.invoke("plugin:window|show");
  await waitFor(isVisible, { what: "main to come back" });

  // Off again: nothing hides the window any more (closing it would end the program).
  await p.invoke("set_close_to_background", { enabled: false, showLabel: "Show Dovrelan", quitLabel: "Quit" });
});

test("without a tray on the desktop, closing main keeps it open and says why", async (t) => {
  const q = await t.program({ name: "periphery-notray" });
  await q.waitForBoot();
  await q.collectEvents();
  await q.invoke("set_close_to_background", { enabled: true, showLabel: "Show Dovrelan", quitLabel: "Quit" });
  await q.invoke("plugin:window|close");
  const notice = await q.waitForEvent((e) => e.event === "tray://unavailable", "the no-tray notice");
  assert.match(notice.payload.message, /No tray is available/);
  await sleep(300);
  assert.equal((await q.call("plugin:window|is_visible")).value, true);
});

test("Quit in the File menu (Control+Q) ends the program with status 0", async () => {
  // Started like a user starts it, without a driver, so that its exit status can be seen.
  const base = mkdtempSync(join(runTmp(), "periphery-quit-"));
  const dirs = {};
  for (const d of ["home", "config", "data", "cache", "state", "runtime"]) {
    dirs[d] = join(base, d);
    mkdirSync(dirs[d], { mode: 0o700 });
  }
  const child = spawn(BINARY, [], {
    env: {
      ...process.env,
      HOME: dirs.home,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_STATE_HOME: dirs.state,
      XDG_RUNTIME_DIR: dirs.runtime,
      GIT_CONFIG_GLOBAL: join(base, "gitconfig"),
      GIT_CONFIG_NOSYSTEM: "1",
      DOVRELAN_EPHEMERAL_WEBDATA: "1",
    },
    stdio: "ignore",
  });
  const exited = new Promise((r) => child.once("exit", (c, signal) => r(signal ?? c)));
  try {
    // Its main window is up and has the focus once the boot is done.
    await waitFor(
      () => {
        const r = spawnSync("xdotool", ["getwindowfocus", "getwindowpid", "getwindowfocus", "getwindowgeometry", "--shell"], {
          env: process.env,
          encoding: "utf8",
        });
        const [pid] = r.stdout.split("\n");
        const width = Number(/WIDTH=(\d+)/.exec(r.stdout)?.[1] ?? 0);
        return Number(pid) === child.pid && width >= 900;
      },
      { timeout: 40_000, what: "the main window of the started program to have the focus" },
    );
    press("ctrl+q");
    const code = await Promise.race([exited, sleep(20_000).then(() => "still running")]);
    assert.equal(code, 0);
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  }
});
