// Screenshots of the whole X screen, as the user would see it (windows, not just page content).
import { execFile, spawnSync } from "node:child_process";
import { copyFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { decodePng } from "./png.mjs";
import { artifactsDir, runTmp } from "./util.mjs";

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

/**
 * The centre of the element `selector` in program `p`'s page, on the X screen (`screenX`,
 * `screenY`), and whether the page finds that element there (`reached`; `found` names what it finds
 * instead), as a pointer aimed at it would.
 */
export async function centreOnScreen(p, selector) {
  const win = await p.client.getWindowRect();
  const view = await p.invoke("plugin:webview|webview_size");
  const at = await p.exec(
    `const e = document.querySelector(arguments[0]);
     const b = e.getBoundingClientRect();
     const x = b.left + b.width / 2, y = b.top + b.height / 2;
     const top = document.elementFromPoint(x, y);
     return { x, y, reached: !!top && (top === e || e.contains(top)), found: top ? top.className : null };`,
    selector,
  );
  // The view fills the window's width below the menu bar (when there is one).
  return { ...at, screenX: Math.round(win.x + at.x), screenY: Math.round(win.y + win.height - view.height + at.y) };
}

/** Runs xdotool on the program's X server (its commands may be chained, but `type` takes the rest as text). */
export function xdotool(...args) {
  const r = spawnSync("xdotool", args, { env: process.env, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${r.error?.message ?? r.stderr}`);
}

/** A real click of the X pointer at the centre of `selector`. */
export async function clickOnScreen(p, selector) {
  const at = await centreOnScreen(p, selector);
  xdotool("mousemove", String(at.screenX), String(at.screenY), "click", "1");
  return at;
}
