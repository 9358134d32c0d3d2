// Start-up: the splash window, the swap to the main window, and what the main window shows.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "../lib/harness.mjs";
import { colourStats } from "../lib/png.mjs";
import { descendants, PAGE_HELPERS } from "../lib/program.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { screenshotScreen } from "../lib/screen.mjs";
import { waitFor } from "../lib/util.mjs";

const BACKGROUND = "#0a0f1c";
const BLACK = "#000000"; // the bare X screen

/** Where a window of the current page sits on the screen. */
async function windowRect(p) {
  const { x, y, width, height } = await p.client.getWindowRect();
  return { x, y, width, height };
}

test("the splash shows first; splash_finish shows and focuses main and closes the splash", async (t) => {
  const p = await t.program({ holdBoot: true });

  // Held boot: "main" is blank and hidden, the splash page shows its own window.
  await p.switchToPage("/splashscreen.html");
  let splashRect;
  await waitFor(
    async () => {
      // The window is placed when it is first shown.
      splashRect = await windowRect(p);
      if (splashRect.x === 0 && splashRect.y === 0) return false;
      const splash = colourStats(await screenshotScreen("splash-window", splashRect));
      return splash.dominant === BACKGROUND && splash.distinct > 8;
    },
    { timeout: 30_000, what: "the splash window to be painted on the screen" },
  );
  assert.deepEqual([splashRect.width, splashRect.height], [360, 280]);
  // Nothing but the splash is on the screen yet: the rest of it is bare.
  const screen = await screenshotScreen("splash-screen");
  const corner = colourStats(screen, { x: 0, y: 0, width: 200, height: 200 });
  assert.equal(corner.dominant, BLACK, "the main window must stay hidden during the splash");
  // Centred, as the splash window is configured.
  assert.ok(Math.abs(splashRect.x + 180 - screen.width / 2) <= 1, `splash x ${splashRect.x}`);
  assert.ok(Math.abs(splashRect.y + 140 - screen.height / 2) <= 1, `splash y ${splashRect.y}`);

  // Load the interface into "main": it reports progress and calls splash_finish.
  await p.switchToMain();
  await p.open("/index.html");
  await p.waitForBoot();
  const handles = await p.client.getWindowHandles();
  assert.deepEqual(handles, [p.mainHandle], "only the main window is left");
});

/** The background colour behind the centre of the page, as "#rrggbb". */
async function pageBackground(p) {
  const rgb = await p.exec(`
    let el = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    for (; el; el = el.parentElement) {
      const c = getComputedStyle(el).backgroundColor;
      if (c && c !== "transparent" && !/rgba\\(.*, 0\\)$/.test(c)) return c;
    }
    return getComputedStyle(document.documentElement).backgroundColor;`);
  const [r, g, b] = rgb.match(/\d+/g).map(Number);
  return "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join("");
}

test("without a held boot the program comes up on its own; the main window shows the interface", async (t) => {
  const p = await t.program();
  await p.waitForBoot();
  assert.equal(await p.client.getUrl(), "app://localhost/index.html");
  assert.equal(await p.client.getTitle(), "Dovrelan v2");
  assert.ok(await p.exec("return document.getElementById('root').childElementCount > 0"), "the interface rendered");

  // The home view reads only the faces it draws with; the parts for other scripts wait for a
  // repository, and are then all read ahead: text in a script whose part is read later lays out and
  // repaints the whole window when it arrives.
  const faceStatus = () =>
    p.exec("const s = {}; document.fonts.forEach((f) => { s[f.status] = (s[f.status] || 0) + 1; }); return s;");
  // The page as it shows on the screen, kept for CI: the page's own background with text on it, not a
  // blank or error page. It may take a frame or two after the window is shown.
  const background = await pageBackground(p);
  let stats;
  await waitFor(
    async () => {
      stats = colourStats(await p.screenshot("main-window"));
      return stats.dominant === background && stats.distinct > 8;
    },
    { timeout: 30_000, what: `the main window painted (background ${background})` },
  ).catch((err) => {
    throw new Error(`${err.message}; last screenshot: ${JSON.stringify(stats)}`);
  });

  // And the window as it is on the screen.
  const rect = await windowRect(p);
  assert.ok(rect.width >= 900 && rect.height >= 600, `main window ${rect.width}x${rect.height}`);
  const shown = colourStats(await screenshotScreen("main-screen", rect));
  assert.equal(shown.dominant, background, `dominant colour on screen ${shown.dominant}`);
  assert.ok(shown.distinct > 8, `only ${shown.distinct} colours on screen`);

  await p.execAsync("document.fonts.ready.then(() => arguments[0]())");
  let faces = await faceStatus();
  assert.ok(faces.unloaded >= 30, `faces at home by status: ${JSON.stringify(faces)}`);
  const { base, env } = gitSandbox("faces-", "Tester");
  const repo = join(base, "repo");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env });
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "a\n");
  git("add", "a.txt");
  git("commit", "-q", "-m", "First");
  await openFromHub(p, repo, '[data-testid="center-panel"]');
  await waitFor(
    async () => {
      faces = await faceStatus();
      return !faces.unloaded && !faces.loading;
    },
    { timeout: 15_000, what: "every face read ahead" },
  ).catch((err) => {
    throw new Error(`${err.message}; faces by status: ${JSON.stringify(faces)}`);
  });
  assert.ok(!faces.error && faces.loaded >= 40, `faces by status: ${JSON.stringify(faces)}`);
});

test("the program's processes load no GL driver, and what it starts gets the environment it was given", async (t) => {
  // The user's own GTK GL setting: the program turns GL off for itself alone.
  const p = await t.program({ name: "no-gl", env: { GDK_GL: "gles" } });
  await p.waitForBoot();
  const loaded = (pid, pattern) => [...new Set(readFileSync(`/proc/${pid}/maps`, "utf8").match(pattern))];
  const backend = p.processes().find((q) => q.name === "dovrelan");
  assert.deepEqual(
    loaded(backend.pid, /\S*(libLLVM|_dri\.so|libGLX_mesa|libEGL_mesa)\S*/g),
    [],
    "the pages are painted on the processor: no GL driver in the program's process",
  );
  // The web process has the EGL display it needs from the program's own vendor, and no driver either
  // (the window showing the interface is checked above); the machine's vendors are only looked at.
  const environOf = (pid) => readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
  const checkWebProcess = (web, which) => {
    assert.deepEqual(loaded(web.pid, /\S*(libLLVM|_dri\.so)\S*/g), [], `no GL driver in the ${which} web process`);
    assert.match(readFileSync(`/proc/${web.pid}/maps`, "utf8"), /libdovrelan_egl\.so/);
    const environment = environOf(web.pid);
    assert.ok(environment.includes("GDK_GL=disable"), `the ${which} web process sets no GTK GL up`);
    // The web process allocates with malloc's huge pages (where the system gives them on request).
    assert.ok(environment.includes("Malloc=1"), `the ${which} web engine allocates with malloc`);
    if (!readFileSync("/sys/kernel/mm/transparent_hugepage/enabled", "utf8").includes("[never]")) {
      const huge = Number(/AnonHugePages:\s+(\d+)/.exec(readFileSync(`/proc/${web.pid}/smaps_rollup`, "utf8"))[1]);
      assert.ok(huge > 0, `the ${which} web process holds huge pages`);
    }
  };
  const web = p.processes().find((q) => q.name === "WebKitWebProces");
  checkWebProcess(web, "first");
  // The page's garbage collector marks with two threads, not one per core: after a full collection
  // the web process has one marking helper (of seven on an eight-core machine before).
  await p.invoke("plugin:webview|release_memory");
  const helpers = () =>
    readdirSync(`/proc/${web.pid}/task`).filter((tid) => {
      try {
        return readFileSync(`/proc/${web.pid}/task/${tid}/comm`, "utf8").trim() === "HeapHelper";
      } catch {
        return false; // the thread ended while we looked
      }
    }).length;
  await waitFor(() => helpers() > 0, { what: "the collector's helper thread" });
  assert.equal(helpers(), 1, "one marking helper beside the collector");

  // A shell started from the window sees the user's GDK_GL and nothing of the program's own.
  const { base, env } = gitSandbox("no-gl-", "Tester");
  execFileSync("git", ["init", "-q", base], { env });
  const { repo_id } = await p.invoke("repo_open", { req: { path: base } });
  const { session_id } = await p.invoke("pty_spawn", { req: { repo_id, shell: "/bin/sh" } });
  let shell;
  await waitFor(
    () => (shell = descendants(p.driver.pid).find((pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "sh")),
    { what: "the shell" },
  );
  const environment = environOf(shell);
  assert.ok(environment.includes("GDK_GL=gles"), "the user's GDK_GL reaches the shell");
  assert.deepEqual(environment.filter((v) => /^(__EGL_VENDOR_LIBRARY_(FILENAMES|DIRS)|Malloc)=/.test(v)), []);
  await p.invoke("pty_kill", { req: { session_id } });

  // A web process that ends is started again, and the page reloaded in it: it gets the same set-up.
  // (Last: the driver's session ends with the page's process.)
  process.kill(web.pid, "SIGKILL");
  let again;
  await waitFor(() => (again = p.processes().find((q) => q.name === "WebKitWebProces" && q.pid !== web.pid)), {
    what: "a new web process",
  });
  // The driver loses the page with its process; the page's calls in the program's log show it back.
  await waitFor(
    () => {
      const log = readFileSync(p.logPath, "utf8");
      const ended = log.indexOf("web process ended");
      return ended >= 0 && log.indexOf("main calls plugin:updater|check", ended) > ended;
    },
    { timeout: 30_000, what: "the page booted again in the new web process" },
  );
  checkWebProcess(again, "new");
});

test("the splash page may listen and show itself, and nothing else of the host", async (t) => {
  const p = await t.program({ name: "splash-acl", holdBoot: true });
  await p.switchToPage("/splashscreen.html");
  assert.equal(await p.invoke("plugin:event|listen", { event: "x" }), null);
  assert.equal(await p.invoke("plugin:window|show"), null);
  assert.equal(await p.invoke("plugin:window|set_focus"), null);
  for (const [op, args] of [
    ["plugin:window|hide", {}],
    ["plugin:window|is_visible", {}],
    ["plugin:store|get", { path: "x.json", key: "k" }],
    ["plugin:app|version", {}],
    ["plugin:opener|open_url", { url: "https://example.com" }],
  ]) {
    const r = await p.call(op, args);
    assert.deepEqual(r, { ok: false, error: `Command ${op.split("|")[1]} not allowed by ACL` });
  }
  // Commands are not limited by window: the splash page's own listener shows the progress text.
  const message = "Yükleniyor \"ünïcödé\"\n\u2028 🎉";
  await p.invoke("splash_progress", { percent: 150, message });
  let shown;
  await waitFor(
    async () => {
      shown = await p.exec(
        `return { status: document.getElementById("status").textContent,
                  percent: document.getElementById("percent").textContent,
                  width: document.getElementById("fill").style.width }`,
      );
      return shown.status === message;
    },
    { what: "the splash page to show the progress message" },
  );
  assert.deepEqual(shown, { status: message, percent: "100%", width: "100%" });
});

test("a window that was never shown still closes when asked", async (t) => {
  // A held boot never shows "main"; the frame host page gives it our origin and so the channel.
  const p = await t.program({ name: "close-unshown", holdBoot: true, frameOrigin: "http://127.0.0.1:9" });
  await p.switchToMain();
  await p.open("/__test/frame-host.html");
  assert.equal(await p.invoke("plugin:window|is_visible"), false);
  // Asked after the script has answered: a window gone before then loses the driver its answer.
  await p.exec(`setTimeout(() => document.dispatchEvent(new CustomEvent("dovrelan:invoke",
    { detail: "e2e-close\\n" + JSON.stringify({ cmd: "plugin:window|close", args: {} }) })), 0)`);
  await waitFor(async () => !(await p.client.getWindowHandles()).includes(p.mainHandle), {
    what: "the main window to be gone",
  });
  // The splash window is untouched and its page still answers.
  await p.switchToPage("/splashscreen.html");
  assert.equal(await p.invoke("plugin:window|show"), null);
});

test("the page's calls and the host's events make the engine run no full collection of its own", async (t) => {
  // The engine writes a line for each collection it runs, naming its kind.
  const p = await t.program({ name: "gc-after-calls", env: { JSC_logGC: "1" } });
  await p.waitForBoot();
  const fullCollections = () => (readFileSync(p.logPath, "utf8").match(/=> FullCollection/g) ?? []).length;
  // The start's own collection (of the closed splash page) is past once the count holds for a while.
  let count = -1;
  await waitFor(
    async () => {
      const before = count;
      count = fullCollections();
      await new Promise((r) => setTimeout(r, 1_500));
      return count === before && count === fullCollections();
    },
    { timeout: 30_000, what: "the start's collections to be over" },
  );
  // Four hundred calls and as many events, as a busy page exchanges, all from within the page; then
  // a few quiet seconds, in which the engine used to collect the whole heap once more.
  await p.execAsync(
    `${PAGE_HELPERS}
     const done = arguments[arguments.length - 1];
     (async () => {
       for (let i = 0; i < 400; i++) await window.__e2eCall("plugin:event|emit", { event: "gc-probe", payload: i });
       await new Promise((r) => setTimeout(r, 4000));
       done();
     })();`,
  );
  assert.equal(fullCollections(), count, "no full collection after the calls");
});
