// The desktop around the window: the menu bar and its keys, close to background, and links that
// reach the running instance.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { join, resolve } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { repoRoot, runTmp, sleep, waitFor } from "../lib/util.mjs";

const BINARY = resolve(process.env.DOVRELAN_BIN ?? join(repoRoot, "build/dovrelan"));
const LINK = "dovrelan://repo/branch/feature/x?url=https%3A%2F%2Fexample.com%2Fteam%2Fapp.git";

let p;
let runtimeDir;

const menuBar = () => p.invoke("plugin:menu|app_menu");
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
  const key = spawnSync("xdotool", ["key", "--clearmodifiers", "ctrl+shift+f"], { env: process.env });
  assert.equal(key.status, 0, String(key.stderr));
  await p.waitForEvent((e) => e.event === "menu://fetch", "menu://fetch");
  const events = (await p.events()).filter((e) => e.event.startsWith("menu://"));
  assert.deepEqual(events, [{ event: "menu://fetch", payload: null }]);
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
