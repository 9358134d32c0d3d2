// The terminal dock in the real window: login shells (the test's HOME and SHELL) on real
// pseudo-terminals, shown by the emulator, sized by dragging its handle.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { descendants } from "../lib/program.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { xdotool } from "../lib/screen.mjs";
import { sleep, waitFor } from "../lib/util.mjs";

const CONTROL = "\uE009";
const ENTER = "\uE007";

let p;
let repo;
let env;
const { exec, mouse, keys, setClipboard, clipboardText, openSettingsPage } = pageHelpers(() => p);

const ACTIVE = ".terminal-panel:not([hidden])";
const screenText = () => exec(`return document.querySelector(arguments[0] + " .xterm-rows")?.innerText ?? "";`, ACTIVE);
const dockHeight = () => exec(`return Math.round(document.querySelector('[data-testid="terminal-dock"]').getBoundingClientRect().height);`);
const dockOpen = () => exec(`return !!document.querySelector('[data-testid="terminal-dock"] .terminal-head');`);

/** Processes below the program named `name` (its shells and what they run). */
function below(name) {
  return descendants(p.driver.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").trim() === name;
    } catch {
      return false;
    }
  });
}

const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" }).trim();

const focusTerminal = () => exec(`document.querySelector(arguments[0] + " .xterm-helper-textarea").focus();`, ACTIVE);

/**
 * Types into the active terminal key by key, as the user does with the emulator focused, once its
 * shell has drawn something: keys typed before a fresh shell has set up its line editor can be lost.
 */
async function type(text) {
  await waitFor(async () => (await screenText()).trim() !== "", { what: "the shell's prompt" });
  await focusTerminal();
  const actions = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await p.client.performActions([{ type: "key", id: "keyboard", actions }]);
  await p.client.releaseActions();
}

const waitForScreen = (pattern, what) => waitFor(async () => pattern.test(await screenText()), { timeout: 20_000, what });

let runs = 0;
/**
 * Runs a command in the active shell and waits for a mark of this run printed after it (and, with
 * `prompt`, for the prompt that follows): what the screen shows then is this run's output, not an
 * earlier one's. Returns the match of `pattern` (a source text) just above the mark.
 */
async function run(command, { pattern = "", prompt = false } = {}) {
  const mark = ++runs * 7;
  // The typed line shows the sum unworked out, so only the shell's output matches.
  await type(`${command}${command ? "; " : ""}echo mark-$((${runs}*7))` + ENTER);
  const expected = new RegExp(`${pattern ? `^${pattern}\\s*\\n` : ""}^mark-${mark}\\s*\\n${prompt ? "\\S" : ""}`, "m");
  let found;
  await waitFor(async () => (found = expected.exec(await screenText())), { timeout: 20_000, what: `the output of ${command || "a mark"}` });
  return found;
}

async function dragHandle(dy) {
  const at = await exec(
    `const r = document.querySelector('[data-testid="terminal-handle"]').getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
  );
  await mouse(
    { type: "pointerMove", x: at.x, y: at.y, duration: 0 },
    { type: "pointerDown", button: 0 },
    { type: "pointerMove", x: at.x, y: Math.max(1, at.y + dy), duration: 100 },
    { type: "pointerUp", button: 0 },
  );
}

before(async (t) => {
  const sandbox = gitSandbox("terminal-", "Shell");
  env = sandbox.env;
  repo = join(sandbox.base, "term-repo");
  mkdirSync(repo);
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: repo, env });
  p = await t.program({ name: "terminal", env: { SHELL: "/bin/bash" } });
  await p.waitForBoot();
  await openFromHub(p, repo, ".staging-view");
  // What the page sends to the shells, for the paste check.
  await exec(`
    window.__ptyWrites = [];
    document.addEventListener("dovrelan:invoke", (e) => {
      const { cmd, args } = JSON.parse(e.detail.slice(e.detail.indexOf("\\n") + 1));
      if (cmd === "pty_write") window.__ptyWrites.push(atob(args.req.data_base64));
      if (cmd === "pty_spawn") window.__ptySpawned = args.req;
    });`);
});

test("Ctrl+` starts a shell in the repository, + a second, and closing the dock ends both", async () => {
  await keys(CONTROL, "`");
  await waitFor(() => exec(`return !!document.querySelector(arguments[0] + " .xterm-rows");`, ACTIVE), { what: "the emulator" });
  await waitFor(() => below("bash").length === 1, { what: "one shell" });
  await type("pwd" + ENTER);
  await waitForScreen(new RegExp(`^${repo}$`, "m"), "pwd to print the repository");
  assert.equal(await exec(`return document.querySelector(arguments[0]).dataset.tab;`, ACTIVE), "1");

  await exec(`document.querySelector('[aria-label="New terminal tab"]').click();`);
  await waitFor(() => below("bash").length === 2, { what: "a second shell" });
  assert.equal(await exec(`return document.querySelector(arguments[0]).dataset.tab;`, ACTIVE), "2");

  await exec(`document.querySelector('[aria-label="Close terminal"]').click();`);
  await waitFor(() => below("bash").length === 0, { what: "both shells ended" });
  assert.equal(await dockHeight(), 0);

  await exec(`document.querySelector('[data-testid="statusbar-terminal"]').click();`);
  await waitFor(() => below("bash").length === 2, { what: "shells in both visited tabs again" });
});

test("a shell that exits leaves a yellow notice with its code", async () => {
  await type("exit 0" + ENTER);
  await waitForScreen(/Process exited with code 0/, "the exit notice");
  const yellow = await exec(
    `return [...document.querySelectorAll(arguments[0] + " .xterm-rows span")].some((s) => s.textContent.includes("Process exited with code 0") && s.classList.contains("xterm-fg-3"));`,
    ACTIVE,
  );
  assert.ok(yellow, "the notice is written in yellow");
  // Reopen with fresh shells for the next tests.
  await exec(`document.querySelector('[aria-label="Close terminal"]').click();`);
  await waitFor(() => below("bash").length === 0, { what: "the shells ended" });
});

test("dragging the closed dock's handle opens it only past the threshold, at most 500 px", async () => {
  await dragHandle(-60);
  assert.equal(await dockOpen(), false);
  assert.equal(await dockHeight(), 0);
  await dragHandle(-150);
  await waitFor(async () => (await dockHeight()) === 150, { what: "the dock at 150 px" });
  await exec(`document.querySelector('[aria-label="Close terminal"]').click();`);
  await waitFor(async () => (await dockHeight()) === 0, { what: "the dock closed" });
  await dragHandle(-800);
  await waitFor(async () => (await dockHeight()) === 500, { what: "the dock at 500 px" });
  await waitFor(() => below("bash").length >= 1, { what: "a shell in the opened dock" });
});

test("Ctrl+C copies a selection and otherwise interrupts the shell", async () => {
  await type("sleep 100" + ENTER);
  await waitFor(() => below("sleep").length === 1, { what: "sleep running" });
  // The word is selected by dragging across it: a double click depends on how soon the second
  // click follows the first, which a loaded machine stretches.
  const word = await exec(
    `const walker = document.createTreeWalker(document.querySelector(arguments[0] + " .xterm-rows"), NodeFilter.SHOW_TEXT);
     let node;
     while ((node = walker.nextNode()) && !node.textContent.includes("sleep 100"));
     const range = document.createRange();
     const at = node.textContent.indexOf("sleep 100");
     range.setStart(node, at);
     range.setEnd(node, at + 5);
     const r = range.getBoundingClientRect();
     const cell = r.width / 5;
     return { from: Math.round(r.left + cell / 4), to: Math.round(r.right - cell / 4), y: Math.round(r.top + r.height / 2) };`,
    ACTIVE,
  );
  await mouse(
    { type: "pointerMove", x: word.from, y: word.y, duration: 0 },
    { type: "pointerDown", button: 0 },
    { type: "pointerMove", x: word.to, y: word.y, duration: 100 },
    { type: "pointerUp", button: 0 },
  );
  await keys(CONTROL, "c");
  // The page writes the clipboard asynchronously.
  await waitFor(async () => (await clipboardText()) === "sleep", { what: "the selection on the clipboard" });
  assert.equal(below("sleep").length, 1, "the shell was not interrupted");

  await focusTerminal();
  await keys(CONTROL, "c");
  await waitFor(() => below("sleep").length === 0, { what: "sleep interrupted" });
});

test("from the terminal only the palette's and the dock's keys reach the window: Escape from the palette gives the keys back to the shell, and Ctrl+Shift+A stages nothing", async () => {
  await run("echo ready", { pattern: "ready", prompt: true });
  writeFileSync(join(repo, "typed.txt"), "while typing in a shell\n");
  await waitFor(() => exec(`return [...document.querySelectorAll('section[aria-label="Unstaged"] .staging-path')].some((e) => e.textContent === "typed.txt");`), {
    timeout: 30_000,
    what: "the new file listed",
  });
  const inTerminal = () => exec(`return !!document.activeElement?.closest?.(arguments[0] + " .xterm");`, ACTIVE);
  await focusTerminal();
  // The user's own keys, through the X server at a typist's pace.
  const press = async (key) => {
    xdotool("key", "--clearmodifiers", key);
    await sleep(150);
  };

  await press("ctrl+shift+p");
  await waitFor(() => exec(`return !!document.querySelector('[data-testid="cmd-overlay"]');`), { what: "the command palette" });
  await press("Escape");
  await waitFor(async () => !(await exec(`return !!document.querySelector('[data-testid="cmd-overlay"]');`)), { what: "the palette to close" });
  assert.equal(await inTerminal(), true, "the keys are the terminal's again");

  // Stage all, typed in the shell: the shell gets it, the repository does not change.
  await press("ctrl+shift+a");
  xdotool("type", "--delay", "40", "echo still-$((6*7))");
  await press("Return");
  await waitForScreen(/^still-42\s*$/m, "the shell to run what was typed after the palette");
  // A stage-all the window had taken would have run by now, well before the shell answered.
  await sleep(1000);
  assert.equal(git("diff", "--cached", "--name-only"), "");
  assert.equal(await exec(`return [...document.querySelectorAll('section[aria-label="Staged"] .staging-row')].length;`), 0);
  rmSync(join(repo, "typed.txt"));
});

test("a paste goes through bracketed paste: nothing runs before Enter", async () => {
  // The shell asks for bracketed paste again as it reads its next line, before drawing the prompt.
  await run("", { prompt: true });
  await setClipboard("touch p1\ntouch p2\n");
  await exec(`window.__ptyWrites.length = 0;`);
  await focusTerminal();
  await keys(CONTROL, "v");
  await waitFor(async () => (await exec(`return window.__ptyWrites.length;`)) > 0, { what: "the paste written" });
  const writes = await exec(`return window.__ptyWrites;`);
  assert.equal(writes.length, 1);
  assert.ok(writes[0].startsWith("\x1b[200~"), JSON.stringify(writes[0]));
  // Once the shell shows the second line it has read the whole paste; a first line run on its own
  // would have ended before that.
  await waitForScreen(/touch p2/, "the pasted lines in the shell's line");
  assert.equal(existsSync(join(repo, "p1")) || existsSync(join(repo, "p2")), false);
  await type(ENTER);
  await waitFor(() => existsSync(join(repo, "p1")) && existsSync(join(repo, "p2")), { what: "both files after Enter" });
});

test("the shell picker starts the chosen shell in the tab on a cleared screen", async () => {
  await waitFor(async () => (await exec(`return document.querySelector(".terminal-shell-button")?.innerText.trim();`)) === "bash", {
    what: "the picker naming bash",
  });
  const bashes = below("bash").length;
  await exec(`document.querySelector(".terminal-shell-button").click();`);
  await waitFor(() => exec(`return !!document.querySelector('.terminal-shell-menu [aria-checked="true"]');`), { what: "the shell list" });
  assert.equal(await exec(`return document.querySelector('.terminal-shell-menu [aria-checked="true"]').innerText.trim();`), "bash");
  await exec(`[...document.querySelectorAll(".terminal-shell-menu button")].find((b) => b.innerText.trim() === "sh").click();`);
  await waitFor(() => below("sh").length === 1 && below("bash").length === bashes - 1, { what: "sh in place of the tab's bash" });
  await waitFor(async () => (await exec(`return document.querySelector(".terminal-shell-button")?.innerText.trim();`)) === "sh", {
    what: "the picker naming sh",
  });
  assert.doesNotMatch(await screenText(), /Process exited/);
});

/** The terminal's size as the shell sees it: [rows, columns]. */
async function shellSize() {
  const found = await run("stty size", { pattern: "(\\d+) (\\d+)" });
  return [Number(found[1]), Number(found[2])];
}

test("a larger font set in Appearance reaches the dock's shell as fewer columns", async () => {
  const [, before] = await shellSize();
  await openSettingsPage("appearance");
  await exec(
    `const range = document.querySelector('input[type="range"][aria-label="Font Size"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(range, "18");
     range.dispatchEvent(new Event("input", { bubbles: true }));`,
  );
  await waitFor(async () => (await exec(`return document.querySelector('input[type="range"][aria-label="Font Size"]').value;`)) === "18", { what: "font size 18" });
  await exec(`document.querySelector('[data-testid="settings-exit"]').click();`);
  await waitFor(() => exec(`return !!document.querySelector(arguments[0] + " .xterm-rows");`, ACTIVE), { what: "the dock again" });
  await waitFor(() => below("bash").length + below("sh").length >= 1, { what: "the shell started again" });
  const [, after] = await shellSize();
  assert.ok(after < before, `${after} columns at 18 px, ${before} at 14 px`);
});

test("each repository tab keeps its own dock: open and tall in one, closed in a new one", async () => {
  const other = join(repo, "..", "other-repo");
  mkdirSync(other);
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: other, env });
  const openHeight = await dockHeight();
  assert.ok(openHeight >= 100, `the dock is open (${openHeight} px)`);

  await exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await openFromHub(p, other, ".staging-view");
  await waitFor(async () => (await dockHeight()) === 0, { what: "the new tab's dock closed" });
  await keys(CONTROL, "`");
  await waitFor(async () => (await dockHeight()) === 200, { what: "the new tab's dock at 200 px" });
  await type("pwd" + ENTER);
  await waitForScreen(new RegExp(`^${other}$`, "m"), "pwd in the second repository");

  const showTab = (name) =>
    exec(`[...document.querySelectorAll('[data-testid="repo-tab"]')].find((t) => t.textContent.includes(arguments[0])).click();`, name);
  await showTab("term-repo");
  await waitFor(async () => (await dockHeight()) === openHeight, { what: "the first tab's dock as it was" });
  await exec(`document.querySelector('[aria-label="Close terminal"]').click();`);
  await waitFor(async () => (await dockHeight()) === 0, { what: "the first tab's dock closed" });
  await showTab("other-repo");
  await waitFor(async () => (await dockHeight()) === 200, { what: "the second tab's dock still open" });
  await showTab("term-repo");
  await waitFor(async () => (await dockHeight()) === 0, { what: "the first tab's dock still closed" });
});

test("cat of a 50 MB file shows its last line and the prompt, nothing discarded", async () => {
  // Source-like lines of varied length, as a build log or a large file would print.
  const lines = [];
  let size = 0;
  for (let i = 0; size < 50_000_000; i++) {
    const line = `${String(i).padStart(6)}  src/module_${i % 997}/file_${i % 7919}.cpp:${i % 4000}: note: ${"abcdefghijklmnopqrstuvwxyz"[i % 26].repeat((i % 23) + 8)}`;
    lines.push(line);
    size += line.length + 1;
  }
  lines.push("the last line of the file");
  const file = join(repo, "..", "large-output.txt");
  writeFileSync(file, lines.join("\n") + "\n");
  const logged = () => readFileSync(p.logPath, "utf8");
  const discardedBefore = logged().split("discarded").length;

  await keys(CONTROL, "`");
  await waitFor(async () => (await screenText()).trim() !== "", { what: "the shell's prompt" });
  await type(`cat ${file}; echo end-$((6*7))` + ENTER);
  await waitFor(async () => /^the last line of the file\s*\nend-42\s*\n\S/m.test(await screenText()), {
    timeout: 120_000,
    what: "the file's last line, the end mark and the prompt",
  });
  assert.equal(logged().split("discarded").length, discardedBefore, "the page logged output it dropped");
  await exec(`document.querySelector('[aria-label="Close terminal"]').click();`);
  await waitFor(async () => (await dockHeight()) === 0, { what: "the dock closed" });
}, { timeout: 180_000 });

test("a burst's output reaches the page whole and in order, in many events, and the shell's end after it", async () => {
  await keys(CONTROL, "`");
  await waitFor(async () => (await screenText()).trim() !== "", { what: "the shell's prompt" });
  // Every terminal event the page's dispatcher is handed, by session, in the order handed.
  await exec(`
    const seen = (window.__ptySeen = new Map());
    document.addEventListener("dovrelan:event", (e) => {
      const { event, payload } = JSON.parse(e.detail);
      if (event !== "pty-data" && event !== "pty-exit") return;
      if (!seen.has(payload.session_id)) seen.set(payload.session_id, []);
      seen.get(payload.session_id).push(event === "pty-data" ? atob(payload.data_base64) : { exit: payload.exit_code });
    });`);
  await type("seq 1 200000; exit 7" + ENTER);
  await waitForScreen(/Process exited with code 7/, "the exit notice after the burst");
  const got = await exec(`
    const expected = Array.from({ length: 200000 }, (_, i) => i + 1).join("\\r\\n") + "\\r\\n";
    const ended = [...window.__ptySeen.values()].filter((events) => events.some((e) => typeof e !== "string"));
    if (ended.length !== 1) return { ended: ended.length };
    const events = ended[0];
    const text = events.slice(0, -1).join("");
    return {
      ended: 1,
      data: events.length - 1,
      whole: text.includes(expected),
      exitLast: typeof events[events.length - 1] !== "string" && events[events.length - 1].exit === 7,
      exits: events.filter((e) => typeof e !== "string").length,
    };`);
  assert.equal(got.ended, 1, "one session ended");
  assert.ok(got.data > 4, `the burst came in several events (${got.data})`);
  assert.ok(got.whole, "the page was handed every line of seq, in order");
  assert.ok(got.exitLast, "the exit came after the last output");
  assert.equal(got.exits, 1);
  await exec(`document.querySelector('[aria-label="Close terminal"]').click();`);
  await waitFor(async () => (await dockHeight()) === 0, { what: "the dock closed" });
});

test("a shell the backend refuses to start leaves a red notice with its reason", async () => {
  await keys(CONTROL, "`");
  await waitFor(() => below("bash").length >= 1, { what: "the first shell" });
  const reason = "maximum 16 PTY sessions per window";
  // The window's other slots are taken through the command channel, one shell after the other until
  // the backend refuses one: tabs would each draw an emulator and wait for a login shell.
  await p.installHelpers();
  const filled = await p.execAsync(
    `const [req, done] = arguments;
     (async () => {
       const ids = [];
       for (let i = 0; i < 20; i++) {
         const reply = await window.__e2eCall("pty_spawn", { req });
         if (reply[0] !== "1") return done({ ids, refusal: reply.slice(2) });
         ids.push(JSON.parse(reply.slice(2)).session_id);
       }
       done({ ids, refusal: null });
     })();`,
    { repo_id: await exec(`return window.__ptySpawned.repo_id;`), shell: "/bin/sh" },
  );
  assert.equal(filled.refusal, reason);
  await exec(`document.querySelector('[aria-label="New terminal tab"]').click();`);
  await waitForScreen(new RegExp(`Failed to spawn terminal: ${reason}`), "the refusal");
  const red = await exec(
    `return [...document.querySelectorAll(arguments[0] + " .xterm-rows span")].some((s) => s.textContent.includes("Failed to spawn terminal") && s.classList.contains("xterm-fg-1"));`,
    ACTIVE,
  );
  assert.ok(red, "the notice is written in red");
  for (const id of filled.ids) await p.invoke("pty_kill", { req: { session_id: id } });
  await exec(`document.querySelector('[aria-label="Close terminal"]').click();`);
  await waitFor(async () => (await dockHeight()) === 0, { what: "the dock closed" });
});
