// Starts the real program under WebKitWebDriver and drives its pages.
//
// Each program gets its own driver (the program inherits the driver's environment, and some tests
// need their own variables), its own HOME and XDG folders, and a log file under artifacts/logs/.
import "./quiet.mjs";
import { spawn } from "node:child_process";
import {
  appendFileSync,
  closeSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import WebDriver from "webdriver";
import { artifactsDir, repoRoot, runTmp, sleep, waitFor } from "./util.mjs";
import { screenshotScreen } from "./screen.mjs";

export const ORIGIN = "app://localhost";

const DEFAULT_BINARY = resolve(repoRoot, "build/dovrelan");

/** A rejection text of the host, raised by `Program.invoke`. */
export class CommandRejected extends Error {
  constructor(cmd, text) {
    super(text);
    this.name = "CommandRejected";
    this.cmd = cmd;
  }
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// Speaks the page side of the command channel (the same DOM events as ui/host/core.ts, whose
// `invoke` is private to the page's bundle). Ids are not numbers, so the page's own dispatcher
// never mistakes our replies for its calls. Page scripts of tests may use `window.__e2eCall`,
// which resolves with the reply text: "1:" and the JSON result, or "0:" and the rejection.
export const PAGE_HELPERS = `
  if (!window.__e2eCall) {
    let next = 0;
    window.__e2eCall = (cmd, args) => new Promise((resolve) => {
      const id = "e2e-" + (++next);
      const onReply = (e) => {
        if (typeof e.detail !== "string" || !e.detail.startsWith(id + ":")) return;
        document.removeEventListener("dovrelan:reply", onReply);
        resolve(e.detail.slice(id.length + 1));
      };
      document.addEventListener("dovrelan:reply", onReply);
      document.dispatchEvent(new CustomEvent("dovrelan:invoke", { detail: id + "\\n" + JSON.stringify({ cmd, args }) }));
    });
  }
`;

const INVOKE_SCRIPT = `${PAGE_HELPERS}
  const [cmd, args, done] = arguments;
  window.__e2eCall(cmd, args).then((text) => done({ ok: text[0] === "1", text: text.slice(2) }));
`;

// Collects every event the host delivers to this document, for `Program.events`.
const COLLECT_SCRIPT = `
  if (!window.__e2eEvents) {
    window.__e2eEvents = [];
    document.addEventListener("dovrelan:event", (e) => {
      try { window.__e2eEvents.push(JSON.parse(e.detail)); } catch { window.__e2eEvents.push({ unreadable: String(e.detail) }); }
    });
  }
`;

let programCount = 0;

/**
 * Makes the test browser the desktop's handler of web addresses for this program, so that the real
 * opener launches it; it records each address in the file answered here.
 */
function installTestBrowser(env) {
  const visits = join(env.XDG_STATE_HOME, "browser-visits");
  const apps = join(env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  const script = resolve(dirname(fileURLToPath(import.meta.url)), "testBrowser.mjs");
  writeFileSync(
    join(apps, "dovrelan-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${process.execPath} ${script} ${visits} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  const handler = "dovrelan-test-browser.desktop";
  // A test's own defaults (a folder handler of its private desktop) stay beside the browser.
  const list = join(env.XDG_CONFIG_HOME, "mimeapps.list");
  const header = "[Default Applications]\n";
  const ours = `x-scheme-handler/http=${handler}\nx-scheme-handler/https=${handler}\n`;
  const existing = existsSync(list) ? readFileSync(list, "utf8") : "";
  writeFileSync(list, existing.includes(header) ? existing.replace(header, header + ours) : header + ours + existing);
  return visits;
}

/**
 * Tests expect the frame, so a new data folder starts past the first-start onboarding; a test of
 * the onboarding asks for a fresh one. An existing store file (a restarted program) is left alone.
 */
function seedOnboardingFlag(dataHome, fresh) {
  const dir = join(dataHome, "com.dovrelan.v2");
  const file = join(dir, "dovrelan-persist.json");
  if (fresh || existsSync(file)) return;
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(file, JSON.stringify({ "dovrelan-onboarding-complete": "true" }), { mode: 0o600 });
}

/**
 * Starts the program. Options:
 *   env       extra environment for the program
 *   holdBoot  "main" starts blank, so the splash stays until a test loads the main page
 *   frameOrigin  an http origin that pages may frame (the test frame host page is served)
 *   onboarding  a first start: the onboarding shows instead of the frame
 *   args, browserName  override what the driver is asked for (to check the driver's own rules)
 */
export async function startProgram(options = {}) {
  const n = ++programCount;
  // Workers run side by side: their programs take the file's name, so logs never share a name.
  const name = options.name ?? `${process.env.E2E_WORKER_FILE ?? "program"}-${n}`;
  const home = mkdtempSync(join(runTmp(), `${name}-`));
  for (const dir of ["home", "config", "data", "cache", "state", "runtime"]) mkdirSync(join(home, dir), { mode: 0o700 });
  const gitConfig = join(home, "gitconfig");
  writeFileSync(gitConfig, "");
  const env = {
    ...process.env,
    HOME: join(home, "home"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_STATE_HOME: join(home, "state"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
    GIT_CONFIG_GLOBAL: gitConfig,
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_AUTHOR_NAME: "E2E Tester",
    GIT_AUTHOR_EMAIL: "e2e@example.com",
    GIT_COMMITTER_NAME: "E2E Tester",
    GIT_COMMITTER_EMAIL: "e2e@example.com",
    GIT_AUTHOR_DATE: "2024-01-01T00:00:00Z",
    GIT_COMMITTER_DATE: "2024-01-01T00:00:00Z",
    // Paths served and commands called go to the log; arguments are never logged.
    DOVRELAN_DEBUG: "1",
    // The native dialogs cannot be pressed through WebDriver: the program answers them from this
    // queue (under automation only) and records each; an empty queue shows the real dialog.
    DOVRELAN_TEST_DIALOG_ANSWERS: join(home, "dialog-answers"),
    DOVRELAN_TEST_DIALOG_CALLS: join(home, "dialog-calls"),
    ...(options.holdBoot ? { DOVRELAN_TEST_HOLD_BOOT: "1" } : {}),
    ...(options.frameOrigin ? { DOVRELAN_TEST_FRAME_ORIGIN: options.frameOrigin } : {}),
    ...options.env,
  };
  seedOnboardingFlag(env.XDG_DATA_HOME, options.onboarding === true);
  const browserVisits = installTestBrowser(env);
  const logPath = join(artifactsDir(), "logs", `${name}.log`);
  mkdirSync(join(artifactsDir(), "logs"), { recursive: true });
  const logFd = openSync(logPath, "w");
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], {
    env,
    stdio: ["ignore", logFd, logFd],
  });
  closeSync(logFd);
  const driverExit = new Promise((r) => driver.once("exit", r));
  const program = new Program(name, driver, driverExit, logPath);
  program.home = env.HOME;
  program.browserVisitsPath = browserVisits;
  program.dialogAnswers = env.DOVRELAN_TEST_DIALOG_ANSWERS;
  program.dialogCallsPath = env.DOVRELAN_TEST_DIALOG_CALLS;
  try {
    await waitFor(
      async () => {
        if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
        const res = await fetch(`http://127.0.0.1:${port}/status`).catch(() => null);
        return res?.ok;
      },
      { timeout: 10_000, what: "WebKitWebDriver to listen" },
    );
    // The session request may never answer (older WebKit without automation enabled, or a web
    // process that died at start): the client's time-out bounds it, and a known cause in the log
    // ends the wait at once.
    const watch = { on: true };
    try {
      program.client = await Promise.race([newSession(port, options), fatalInLog(logPath, watch)]);
    } finally {
      watch.on = false;
    }
    await program.client.setTimeouts(0, 30_000, 30_000);
    program.mainHandle = await program.client.getWindowHandle();
    program.current = program.mainHandle;
  } catch (err) {
    await program.stop();
    throw new Error(`${err.message} (log: ${logPath})`);
  }
  return program;
}

/** Process ids below `pid` (the driver starts the program, which starts WebKit's processes). */
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // The process ended while we looked.
    }
  }
  const out = [];
  const queue = [pid];
  while (queue.length) for (const child of children.get(queue.shift()) ?? []) out.push(child), queue.push(child);
  return out;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

function newSession(port, options) {
  return WebDriver.newSession({
    hostname: "127.0.0.1",
    port,
    // Failures reach the tests as errors; the client's own log would only repeat them.
    logLevel: "silent",
    connectionRetryTimeout: 30_000,
    connectionRetryCount: 0,
    capabilities: {
      // Must equal the application name the program gives its automation session.
      browserName: options.browserName ?? "dovrelan",
      "wdio:enforceWebDriverClassic": true,
      "webkitgtk:browserOptions": {
        binary: process.env.DOVRELAN_BIN ? resolve(process.env.DOVRELAN_BIN) : DEFAULT_BINARY,
        args: options.args ?? ["--automation"],
      },
    },
  });
}

const FATAL = [
  [/Could not create surfaceless EGL display/, "the web process has no EGL display: install libgl1-mesa-dri"],
  [/cannot open the display/, "the program could not open the X display"],
];

/** Rejects as soon as the program's log shows a start-up failure that would leave the session hanging. */
async function fatalInLog(logPath, watch) {
  while (watch.on) {
    await sleep(250);
    let text = "";
    try {
      text = readFileSync(logPath, "utf8");
    } catch {
      continue;
    }
    for (const [pattern, hint] of FATAL) if (pattern.test(text)) throw new Error(hint);
  }
  return new Promise(() => undefined);
}

export class Program {
  constructor(name, driver, driverExit, logPath) {
    this.name = name;
    this.driver = driver;
    this.driverExit = driverExit;
    this.logPath = logPath;
    this.client = null;
    this.mainHandle = null;
    this.current = null;
  }

  /** Queues answers for the next native dialogs, one each: a path, a list of paths, a button label, or null (cancel). */
  answerDialogs(...answers) {
    appendFileSync(this.dialogAnswers, answers.map((a) => JSON.stringify(a) + "\n").join(""));
  }

  /** The dialogs the program was asked for so far, as the page asked for them ({op, title, ...}). */
  /** The web addresses the program opened in the (test) browser, in order. */
  browserVisits() {
    if (!existsSync(this.browserVisitsPath)) return [];
    return readFileSync(this.browserVisitsPath, "utf8").split("\n").filter((l) => l && !l.startsWith("#"));
  }

  dialogCalls() {
    if (!existsSync(this.dialogCallsPath)) return [];
    return readFileSync(this.dialogCallsPath, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
  }

  /**
   * The program's own processes and WebKit's (git runs excluded): [{pid, name}]. A child the program
   * is starting (a git run before it becomes git) still bears the program's name and shares its
   * memory: it is left out, or its pages would count twice.
   */
  processes() {
    const out = [];
    for (const pid of this.driver.pid ? descendants(this.driver.pid) : []) {
      try {
        const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
        if (name !== "dovrelan" && !name.startsWith("WebKit")) continue;
        const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
        const ppid = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1];
        if (name === "dovrelan" && readFileSync(`/proc/${ppid}/comm`, "utf8").trim() === "dovrelan") continue;
        out.push({ pid, name });
      } catch {
        // The process ended while we looked.
      }
    }
    return out;
  }

  /** Runs a script in the current page (WebDriver "execute script"); `arguments` holds `args`. */
  exec(script, ...args) {
    return this.client.executeScript(script, args);
  }

  /** Runs an asynchronous script; it ends by calling `arguments[arguments.length - 1]`. */
  execAsync(script, ...args) {
    return this.client.executeAsyncScript(script, args);
  }

  /** Calls a command or host operation from the current page: {ok, value} or {ok: false, error}. */
  async call(cmd, args = {}) {
    const r = await this.execAsync(INVOKE_SCRIPT, cmd, args);
    return r.ok ? { ok: true, value: JSON.parse(r.text) } : { ok: false, error: r.text };
  }

  /** Calls a command from the current page; resolves with its result, rejects with `CommandRejected`. */
  async invoke(cmd, args = {}) {
    const r = await this.call(cmd, args);
    if (!r.ok) throw new CommandRejected(cmd, r.error);
    return r.value;
  }

  /** Makes `window.__e2eCall` available to later scripts of the current page. */
  async installHelpers() {
    await this.exec(PAGE_HELPERS);
  }

  /** Starts recording the events delivered to the current page (idempotent per document). */
  async collectEvents() {
    await this.exec(COLLECT_SCRIPT);
  }

  /** The events recorded in the current page so far, as {event, payload}. */
  events() {
    return this.exec("return window.__e2eEvents || []");
  }

  /** Waits until a recorded event matches `predicate` and returns it. */
  async waitForEvent(predicate, what = "an event") {
    let found;
    await waitFor(
      async () => {
        found = (await this.events()).find(predicate);
        return found !== undefined;
      },
      { what },
    );
    return found;
  }

  /** Switches to the window whose page has this path ("/index.html", "/splashscreen.html"). */
  async switchToPage(path) {
    let handle;
    await waitFor(
      async () => {
        for (const h of await this.client.getWindowHandles()) {
          await this.client.switchToWindow(h);
          this.current = h;
          const url = await this.client.getUrl();
          if (url === ORIGIN + path) {
            handle = h;
            return true;
          }
        }
        return false;
      },
      { what: `a window showing ${path}` },
    );
    return handle;
  }

  async switchToMain() {
    await this.client.switchToWindow(this.mainHandle);
    this.current = this.mainHandle;
  }

  /** Loads a page of our origin into the current window and waits for it. */
  async open(path) {
    await this.client.navigateTo(ORIGIN + path);
  }

  /** Waits until the interface has booted: "main" shown and focused, the splash window gone. */
  async waitForBoot() {
    await this.switchToMain();
    let state = "no answer";
    try {
      await waitFor(
        async () => {
          // One command at a time: the driver does not take parallel requests of one session.
          const visible = await this.call("plugin:window|is_visible");
          const focused = await this.call("plugin:window|is_focused");
          const splash = await this.call("plugin:window|is_visible", { label: "splashscreen" });
          state = `main visible ${JSON.stringify(visible)}, focused ${JSON.stringify(focused)}, splash ${JSON.stringify(splash)}`;
          return visible.value === true && focused.value === true && !splash.ok;
        },
        { timeout: 30_000, what: "the main window to be shown and focused and the splash to close" },
      );
    } catch (err) {
      throw new Error(`${err.message} (last seen: ${state})`);
    }
  }

  /**
   * The current page as it is on the screen, kept as artifacts/NAME.png; returns the decoded image,
   * the web view's size. The program paints its pages on the processor, and WebKit then answers a
   * WebDriver screenshot only after the page's next paint, which a page with nothing left to redraw
   * never makes; so the pixels are read from the X server, where the window shows the same ones.
   * The window must not be covered (one program on the screen at a time, as the tests run).
   */
  async screenshot(name) {
    // Two frames: whatever the page changed last has been painted and handed to the window.
    await this.execAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
    const win = await this.client.getWindowRect();
    const view = await this.invoke("plugin:webview|webview_size");
    // The view fills the window's width below the menu bar (when there is one).
    const rect = { x: win.x, y: win.y + win.height - view.height, width: view.width, height: view.height };
    const image = await screenshotScreen(name, rect);
    if (image.width !== view.width || image.height !== view.height)
      throw new Error(`the page (${view.width}x${view.height} at ${rect.x},${rect.y}) is not wholly on the screen`);
    return image;
  }

  /** Ends the session (the program closes its windows and exits) and stops the driver. */
  async stop() {
    const below = this.driver.pid ? descendants(this.driver.pid) : [];
    if (this.client) {
      const client = this.client;
      this.client = null;
      await Promise.race([client.deleteSession().catch(() => undefined), sleep(5_000)]);
    }
    if (this.driver.exitCode === null && this.driver.signalCode === null) {
      this.driver.kill("SIGTERM");
      const exited = await Promise.race([this.driverExit.then(() => true), sleep(3_000).then(() => false)]);
      if (!exited) this.driver.kill("SIGKILL");
    }
    // A program that outlives its session would cover the screen of the next test.
    const left = below.filter(alive);
    const signal = (pid, sig) => {
      try {
        process.kill(pid, sig);
      } catch {
        // Already gone.
      }
    };
    for (const pid of left) signal(pid, "SIGTERM");
    if (left.length) await sleep(500);
    for (const pid of left.filter(alive)) signal(pid, "SIGKILL");
  }
}
