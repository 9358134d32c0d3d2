#!/usr/bin/env node
// The terminal dock in the real window:
//   terminal_cat_50mb  `cat` of a 50 MB text file in the dock's shell, from the Enter that runs it to
//                      the end mark printed after it on screen below the file's last line, against
//                      the same `cat` on a plain pseudo-terminal drained by a minimal reader; the
//                      fastest of five of each, taken in turns so that both see the same load (one
//                      run of either varies by half on a shared machine; the machine's load before
//                      and after is printed beside them). A run fails when its output was not whole:
//                      the page must have been handed every byte `cat` wrote to the terminal (the
//                      file's and a carriage return for each of its lines) and drawn the file's last
//                      line right above the end mark
//   terminal_typing_frame  the longest frame of the page (seconds between two animation frames) while
//                      that `cat` runs, with keys typed on the X keyboard meanwhile, against the goal
//                      of 100 ms; the median of the five runs. The keys must show at the shell's
//                      prompt once the burst is over: a run whose typing was lost fails
//
// Run through the end-to-end harness, which gives the program its X server, bus and private home:
//   E2E_SCRIPT=bench/terminal.mjs ui/e2e/run.sh FILE
// (scripts/bench.sh does this with the file dovrelan_bench writes for it).
import { execFileSync, spawn } from "node:child_process";
import { closeSync, fstatSync, mkdtempSync, openSync, readFileSync, readSync, rmSync } from "node:fs";
import { cpus, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { startProgram } from "../ui/e2e/lib/program.mjs";
import { startXvfb } from "../ui/e2e/lib/xserver.mjs";
import { sleep, waitFor } from "../ui/e2e/lib/util.mjs";
import { openFromHub } from "../ui/e2e/lib/repos.mjs";
import { clickOnScreen, xdotool } from "../ui/e2e/lib/screen.mjs";

const RUNS = 5;
// No frame of the burst may take longer: the window answers within it.
const FRAME_GOAL = 0.1;
// Typing starts a moment into the burst and ends well before it does, so that the keys' echo, which
// the terminal interleaves with the output, never falls between the file's last line and the end mark.
const TYPING_AFTER_MS = 200;
const KEY_DELAY_MS = 40;
const [file] = process.argv.slice(2);
if (!file) {
  console.error("usage: E2E_SCRIPT=bench/terminal.mjs ui/e2e/run.sh FILE");
  process.exit(2);
}
const expectedBytes = catBytes(file);
const benchProgram = resolve(process.env.BUILD ?? resolve(process.env.DOVRELAN_BIN, ".."), "dovrelan_bench");

const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

/** The bytes `cat` writes to a terminal for the file: its own and a carriage return before each line end. */
function catBytes(path) {
  const data = readFileSync(path);
  let lines = 0;
  for (let at = data.indexOf(10); at >= 0; at = data.indexOf(10, at + 1)) lines++;
  return data.length + lines;
}

const line = (name, ours, base) => console.log(`bench ${name} ours=${ours.toFixed(4)} base=${base.toFixed(4)} ratio=${(ours / base).toFixed(3)}`);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const plainPtySeconds = () => Number(execFileSync(benchProgram, ["--plain-pty-cat", file], { encoding: "utf8" }).trim());

const ENTER = "\uE007";
const CONTROL = "\uE009";

async function type(p, text) {
  await p.exec(`document.querySelector(".terminal-panel:not([hidden]) .xterm-helper-textarea").focus();`);
  const actions = [...text].flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await p.client.performActions([{ type: "key", id: "keyboard", actions }]);
  await p.client.releaseActions();
}

/** The file's last line, as a pattern: on screen right above the end mark once every byte has arrived. */
function lastLinePattern(path) {
  const fd = openSync(path, "r");
  try {
    const tail = Buffer.alloc(4096);
    const size = fstatSync(fd).size;
    const got = readSync(fd, tail, 0, tail.length, Math.max(0, size - tail.length));
    const last = tail.toString("utf8", 0, got).trimEnd().split("\n").pop().trimEnd();
    return last.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  } finally {
    closeSync(fd);
  }
}

/**
 * Seconds from the Enter that runs `cat` (as the page sends it to the shell) to the end mark drawn
 * right below the file's last line, and the longest frame meanwhile, with keys typed on the X
 * keyboard during the burst; an end mark without that line above it means output was lost, and keys
 * that never show at the prompt after it mean typing was.
 */
async function catInDock(p, run) {
  const mark = `end-${run}-done`;
  const typed = `typed${run}live`;
  await p.exec(
    `const b = (window.__benchCat = { start: null, end: null, last: null, longest: 0, bytes: 0 });
     const onInvoke = (e) => {
       const { cmd, args } = JSON.parse(e.detail.slice(e.detail.indexOf("\\n") + 1));
       if (cmd === "pty_write" && b.start === null && atob(args.req.data_base64).includes("\\r")) b.start = performance.now();
     };
     document.addEventListener("dovrelan:invoke", onInvoke);
     // The terminal's output handed to the page from the Enter on, counted from its Base64 length.
     const head = '{"event":"pty-data","payload":{"session_id":"';
     const onEvent = (e) => {
       const d = e.detail;
       if (b.start === null || b.end !== null || typeof d !== "string" || !d.startsWith(head)) return;
       const data = d.indexOf('"', head.length) + '","data_base64":"'.length;
       const length = d.length - '"}}'.length - data;
       b.bytes += (length / 4) * 3 - (d[d.length - 4] === "=" ? (d[d.length - 5] === "=" ? 2 : 1) : 0);
     };
     document.addEventListener("dovrelan:event", onEvent);
     const rows = document.querySelector(".terminal-panel:not([hidden]) .xterm-rows");
     const pattern = new RegExp("^" + arguments[0] + "\\\\s*$", "m");
     const whole = new RegExp("^" + arguments[1] + "\\\\s*\\\\n" + arguments[0] + "\\\\s*$", "m");
     const tick = (now) => {
       if (b.start !== null && b.last !== null) b.longest = Math.max(b.longest, now - Math.max(b.last, b.start));
       b.last = now;
       const text = b.start !== null ? rows.innerText : "";
       if (pattern.test(text)) {
         b.end = performance.now();
         b.lost = !whole.test(text);
         document.removeEventListener("dovrelan:invoke", onInvoke);
         document.removeEventListener("dovrelan:event", onEvent);
       } else requestAnimationFrame(tick);
     };
     requestAnimationFrame(tick);`,
    mark,
    lastLinePattern(file),
  );
  // Quoted as typed, so that the echoed command line never reads as the mark.
  await type(p, `cat ${file}; echo end-${run}-"done"` + ENTER);
  await sleep(TYPING_AFTER_MS);
  const typing = new Promise((resolve) => spawn("xdotool", ["type", "--delay", String(KEY_DELAY_MS), typed], { stdio: "ignore" }).on("exit", resolve));
  const timing = await waitFor(() => p.exec(`const b = window.__benchCat; return b.end !== null && b;`), {
    timeout: 600_000,
    interval: 200,
    what: "the end mark after cat",
  });
  await typing;
  if (timing.lost) throw new Error(`run ${run}: the end mark came without the file's last line above it: output was lost`);
  // The echo of the command line and the prompt's and end mark's lines come on top of cat's bytes.
  if (timing.bytes < expectedBytes)
    throw new Error(`run ${run}: the page was handed ${timing.bytes} bytes, fewer than the ${expectedBytes} cat wrote: output was lost`);
  // The shell reads the keys typed during the burst once `cat` is over, and shows them at its prompt.
  await waitFor(
    () => p.exec(`return new RegExp("^" + arguments[0] + ".*\\\\n.*" + arguments[1] + "\\\\s*$", "m").test(document.querySelector(".terminal-panel:not([hidden]) .xterm-rows").innerText);`, mark, typed),
    { timeout: 30_000, what: `the keys typed during run ${run} at the prompt` },
  );
  xdotool("key", "--clearmodifiers", "ctrl+u");
  return { seconds: (timing.end - timing.start) / 1000, frame: timing.longest / 1000 };
}

const x = await startXvfb("bench-terminal");
process.env.DISPLAY = x.display;
let p;
const repo = mkdtempSync(join(tmpdir(), "dovrelan-bench-terminal-"));
try {
  execFileSync("git", ["init", "-q", repo]);
  p = await startProgram({ name: "bench-terminal", env: { DOVRELAN_DEBUG: undefined, SHELL: "/bin/bash" } });
  await p.waitForBoot();
  await openFromHub(p, repo, ".staging-view");
  await p.client.performActions([
    {
      type: "key",
      id: "keyboard",
      actions: [
        { type: "keyDown", value: CONTROL },
        { type: "keyDown", value: "`" },
        { type: "keyUp", value: "`" },
        { type: "keyUp", value: CONTROL },
      ],
    },
  ]);
  await p.client.releaseActions();
  await waitFor(
    () => p.exec(`return (document.querySelector(".terminal-panel:not([hidden]) .xterm-rows")?.innerText ?? "").trim() !== "";`),
    { what: "the shell's prompt" },
  );
  // The X keyboard types where the pointer is: over the terminal, which this click focuses.
  await clickOnScreen(p, ".terminal-panel:not([hidden]) .xterm-screen");
  const ours = [];
  const base = [];
  const frames = [];
  const loadBefore = loadAverage();
  for (let run = 0; run < RUNS; run++) {
    const dock = await catInDock(p, run);
    ours.push(dock.seconds);
    frames.push(dock.frame);
    base.push(plainPtySeconds());
  }
  console.log(
    `terminal_cat_50mb: window=${ours.map((s) => s.toFixed(3)).join(",")} plain=${base.map((s) => s.toFixed(3)).join(",")} ` +
      `(every run handed the page all ${expectedBytes} bytes; load average ${loadBefore} before, ${loadAverage()} after, on ${cpus().length} processors)`,
  );
  console.log(`terminal_typing_frame: longest=${frames.map((s) => s.toFixed(3)).join(",")}`);
  line("terminal_cat_50mb", Math.min(...ours), Math.min(...base));
  line("terminal_typing_frame", median(frames), FRAME_GOAL);
} finally {
  await p?.stop();
  x.stop();
  rmSync(repo, { recursive: true, force: true });
}
