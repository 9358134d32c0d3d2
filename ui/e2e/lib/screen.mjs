// Screenshots of the whole X screen, as the user would see it (windows, not just page content).
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { decodePng } from "./png.mjs";
import { artifactsDir } from "./util.mjs";

const run = promisify(execFile);

/** Takes the root window with `import`, keeps it as artifacts/NAME.png and returns the image. */
export async function screenshotScreen(name) {
  const file = join(artifactsDir(), `${name}.png`);
  // PNG32 keeps the format our reader understands, whatever the number of colours.
  await run("/usr/bin/import", ["-window", "root", `PNG32:${file}`], { timeout: 15_000 });
  return decodePng(readFileSync(file));
}
