// Screenshots of the whole X screen, as the user would see it (windows, not just page content).
import { execFile, spawnSync } from "node:child_process";
import { copyFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { decodePng } from "./png.mjs";
import { artifactsDir, runTmp, sleep } from "./util.mjs";

const run = promisify(execFile);

/**
 * Takes the root window with `import`, keeps it as artifacts/NAME.png and returns the image; with a
 * rectangle {x, y, width, height}, only that part of the screen (much quicker to take and read).
 */
export async function screenshotScreen(name, rect) {
  // Read back our own copy: another run may write the same artefact name at the same time.
  const file = join(runTmp(), `${name}-${process.pid}.png`);
  // PNG32 keeps the format our reader understands, whatever the number of colours.
  const crop = rect ? ["-crop", `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, "+repage"] : [];
  await run("/usr/bin/import", ["-window", "root", ...crop, `PNG32:${file}`], { timeout: 15_000 });
  copyFileSync(file, join(artifactsDir(), `${name}.png`));
  return decodePng(readFileSync(file));
}

/** Where the page of program `p` begins on the X screen: the view fills the window's width below any menu bar. */
async function pageOrigin(p) {
  const win = await p.client.getWindowRect();
  const view = await p.invoke("plugin:webview|webview_size");
  return { x: win.x, y: win.y + win.height - view.height };
}

/**
 * The centre of the element `selector` in program `p`'s page, on the X screen (`screenX`,
 * `screenY`), and whether the page finds that element there (`reached`; `found` names what it finds
 * instead), as a pointer aimed at it would.
 */
export async function centreOnScreen(p, selector) {
  const origin = await pageOrigin(p);
  const at = await p.exec(
    `const e = document.querySelector(arguments[0]);
     const b = e.getBoundingClientRect();
     const x = b.left + b.width / 2, y = b.top + b.height / 2;
     const top = document.elementFromPoint(x, y);
     return { x, y, reached: !!top && (top === e || e.contains(top)), found: top ? top.className : null };`,
    selector,
  );
  return { ...at, screenX: Math.round(origin.x + at.x), screenY: Math.round(origin.y + at.y) };
}

/** Runs xdotool on the program's X server (its commands may be chained, but `type` takes the rest as text). */
export function xdotool(...args) {
  const r = spawnSync("xdotool", args, { env: process.env, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.error?.message ?? r.stderr}`);
}

// The pointer as the page last saw it move, forgotten before each move (arguments[2]).
const TRACK_POINTER = `
  if (!window.__e2ePointer) addEventListener("mousemove", (e) => { window.__e2ePointer = { x: e.clientX, y: e.clientY }; }, true);
  if (!window.__e2ePointer || arguments[2]) window.__e2ePointer = { x: NaN, y: NaN };
  const at = window.__e2ePointer;
  return Math.abs(at.x - arguments[0]) <= 1 && Math.abs(at.y - arguments[1]) <= 1;`;

/**
 * Moves the X pointer onto the page's point (x, y) of program `p` and waits until the page has seen
 * it arrive, as a hand reaches a button before it presses. A press sent in the same instant as the
 * move goes to whatever covered the point a moment before: the tooltip of the place the pointer
 * rested on, which the move itself takes away.
 */
export async function moveTo(p, x, y) {
  const origin = await pageOrigin(p);
  const [screenX, screenY] = [Math.round(origin.x + x), Math.round(origin.y + y)];
  // Where the page will see the pointer: the point rounded to the screen's pixels.
  const [px, py] = [screenX - origin.x, screenY - origin.y];
  for (let attempt = 0; attempt < 3; attempt++) {
    await p.exec(TRACK_POINTER, px, py, true);
    // The page hears no move when the pointer is already there: it first steps one pixel aside.
    xdotool("mousemove", String(screenX + 1), String(screenY), "mousemove", String(screenX), String(screenY));
    const deadline = Date.now() + 2000;
    while (Date.now() < deadline) {
      if (await p.exec(TRACK_POINTER, px, py, false)) return { screenX, screenY };
      await sleep(25);
    }
  }
  throw new Error(`the page never saw the pointer arrive at (${px}, ${py})`);
}

/** A real click of the X pointer at the centre of `selector`. */
export async function clickOnScreen(p, selector) {
  const at = await centreOnScreen(p, selector);
  await moveTo(p, at.x, at.y);
  xdotool("click", "1");
  return at;
}
