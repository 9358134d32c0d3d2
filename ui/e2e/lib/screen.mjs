// Screenshots of the whole X screen, as the user would see it (windows, not just page content).
import { execFile } from "node:child_process";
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
