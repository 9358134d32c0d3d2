// The interface's spine in the real program: boot through the splash to the frame, settings kept in
// the host's store across a restart, the language and the six themes, and command failures shown.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "../lib/harness.mjs";
import { colourStats } from "../lib/png.mjs";
import { showReposTab } from "../lib/repos.mjs";
import { runTmp, sharedUserDirs, waitFor } from "../lib/util.mjs";

const PERSIST = "dovrelan-persist.json";
const THEMES = ["dark", "light", "dracula", "nord", "solarized", "monokai"];
// The page background of each theme (its --bg-primary), as the screenshots must show it.
const BACKGROUNDS = {
  dark: "#0d1117",
  light: "#ffffff",
  dracula: "#282a36",
  nord: "#2e3440",
  solarized: "#002b36",
  monokai: "#272822",
};

async function storeSet(p, key, value) {
  await p.invoke("plugin:store|load", { path: PERSIST });
  await p.invoke("plugin:store|set", { path: PERSIST, key, value });
  await p.invoke("plugin:store|save", { path: PERSIST });
}

async function storeGet(p, key) {
  await p.invoke("plugin:store|load", { path: PERSIST });
  const [value, exists] = await p.invoke("plugin:store|get", { path: PERSIST, key });
  return exists ? value : undefined;
}

async function frameText(p) {
  return waitFor(
    () => p.exec(`const f = document.querySelector('[data-testid="app-frame"]'); return f ? f.innerText : null;`),
    { timeout: 20_000, what: "the application frame" },
  );
}

/**
 * A screenshot of the page once it shows what `expect` wants: the window is painted a moment after
 * it is shown, and a capture taken before that has only the page background.
 */
async function screenshotWhen(p, name, expect, what) {
  let last;
  await waitFor(
    async () => {
      last = colourStats(await p.screenshot(name));
      return expect(last);
    },
    { timeout: 10_000, interval: 250, what: `${what} (last: ${JSON.stringify(last)})` },
  );
  return last;
}

/** Loads the main page again and waits for its frame, as a restart of the interface would. */
async function reloadInterface(p) {
  await p.open("/index.html");
  await p.waitForBoot();
  return frameText(p);
}

test("boots through the splash with its progress steps to the frame", async (t) => {
  const p = await t.program({ name: "shell-boot" });
  await p.waitForBoot();
  const text = await frameText(p);
  // The home screen opens on its Today tab.
  assert.match(text, /\bToday\b/);
  assert.equal(await p.exec("return document.documentElement.dataset.theme"), "dark");
  assert.equal(await p.exec("return document.documentElement.dataset.platform"), "linux");
  assert.equal(await p.exec("return document.getElementById('boot-splash')"), null, "the boot overlay is replaced");
  // The host logs command names only: the boot reported its steps before it finished the splash.
  const calls = readFileSync(p.logPath, "utf8")
    .split("\n")
    .filter((l) => /main calls (splash_progress|splash_finish)$/.test(l))
    .map((l) => l.split(" ").at(-1));
  const finish = calls.indexOf("splash_finish");
  assert.ok(finish >= 6, `progress reports before splash_finish: ${calls.join(", ")}`);
  assert.ok(calls.slice(0, finish).every((c) => c === "splash_progress"));
});

test("a rejected command shows its message in an error toast", async (t) => {
  const p = await t.program({ name: "shell-reject" });
  await p.waitForBoot();
  await frameText(p);
  const missing = join(runTmp(), "no-such-folder");
  await showReposTab(p);
  p.answerDialogs(missing);
  await p.exec(`document.querySelector('[data-testid="hub-browse"]').click();`);
  const toast = await waitFor(() => p.exec(`const m = document.querySelector(".toast-error .toast-message"); return m && m.textContent;`), {
    what: "an error toast",
  });
  assert.ok(toast.includes(missing), `toast text: ${toast}`);
  assert.ok(!toast.startsWith("{"), "the toast shows the message, not the error record");
  await screenshotWhen(p, "shell-error-toast", (s) => s.distinct > 8, "the toast on screen");
});

test("settings survive a restart; an old settings record is migrated and stored again", async (t) => {
  const env = sharedUserDirs("shell-restart");
  const first = await t.program({ name: "shell-restart-1", env });
  await first.waitForBoot();
  await frameText(first);
  await storeSet(
    first,
    "dovrelan-settings",
    JSON.stringify({ state: { fontSize: 16, mergeDefault: "rebase", autoStageOnSave: false }, version: 0 }),
  );
  await storeSet(first, "dovrelan-ui-theme", "nord");
  await first.stop();

  const second = await t.program({ name: "shell-restart-2", env });
  await second.waitForBoot();
  await frameText(second);
  assert.equal(await second.exec("return document.documentElement.dataset.theme"), "nord");
  assert.equal(
    await second.exec("return getComputedStyle(document.documentElement).getPropertyValue('--font-size-base').trim()"),
    "16px",
  );
  const record = JSON.parse(await waitFor(() => storeGet(second, "dovrelan-settings").then((v) => v?.includes('"version":1') && v)));
  assert.deepEqual(Object.keys(record), ["state", "version"]);
  assert.equal(Object.keys(record.state).length, 26);
  assert.equal(record.state.fontSize, 16);
  assert.equal(record.state.mergeDefault, "git-config");
  assert.equal(record.state.autoStageOnSave, true);
  // The theme reached local storage too, for the first paint of the next page load.
  assert.equal(await second.exec("return localStorage.getItem('dovrelan-ui-theme')"), "nord");
});

test("switching the language to Turkish changes the frame's texts and the menu", async (t) => {
  const p = await t.program({ name: "shell-turkish" });
  await p.waitForBoot();
  assert.match(await frameText(p), /\bToday\b/);
  await storeSet(p, "dovrelan-locale", "tr");
  const text = await reloadInterface(p);
  assert.match(text, /Bugün/);
  assert.doesNotMatch(text, /\bToday\b/);
  assert.equal(await p.exec("return document.documentElement.lang"), "tr");
  assert.match(readFileSync(p.logPath, "utf8"), /main calls set_menu_locale/);
  await screenshotWhen(p, "shell-turkish", (s) => s.distinct > 8, "the Turkish frame on screen");
});

test("the frame in each of the six themes", async (t) => {
  const p = await t.program({ name: "shell-themes" });
  await p.waitForBoot();
  await frameText(p);
  const painted = (theme) =>
    screenshotWhen(p, `shell-theme-${theme}`, (s) => s.dominant === BACKGROUNDS[theme] && s.distinct > 8, `the frame painted in ${theme}`);
  // A stored theme paints the next start; the others are picked from the title bar's menu, as a user
  // does, which repaints the page in place and stores the choice.
  const [stored, ...picked] = [...THEMES.slice(1), THEMES[0]];
  await storeSet(p, "dovrelan-ui-theme", stored);
  await reloadInterface(p);
  assert.equal(await p.exec("return document.documentElement.dataset.theme"), stored);
  await painted(stored);
  for (const theme of picked) {
    await p.exec(`document.querySelector('[data-testid="theme-menu-button"]').click();`);
    const item = `.frame-menu [role="menuitemradio"]:nth-of-type(${THEMES.indexOf(theme) + 1})`;
    await waitFor(() => p.exec(`return document.querySelector(arguments[0]) !== null;`, item), { what: "the theme menu" });
    await p.exec(`document.querySelector(arguments[0]).click();`, item);
    assert.equal(await p.exec("return document.documentElement.dataset.theme"), theme);
    await painted(theme);
  }
  await waitFor(async () => (await storeGet(p, "dovrelan-ui-theme")) === picked.at(-1), { what: "the last pick stored" });
});
