// A private X server for a run (or for one worker of a parallel run).
import { spawn } from "node:child_process";
import { closeSync, mkdirSync, openSync } from "node:fs";
import { join } from "node:path";
import { artifactsDir } from "./util.mjs";

/** Starts Xvfb on a free display (it picks one itself) and resolves with {display, stop}. */
export function startXvfb(name = "xvfb") {
  return new Promise((resolve, reject) => {
    mkdirSync(join(artifactsDir(), "logs"), { recursive: true });
    const log = openSync(join(artifactsDir(), "logs", `${name}.log`), "w");
    // Only the local socket: no xauth needed, nothing reachable from the network.
    const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", log, log, "pipe"],
    });
    closeSync(log);
    let text = "";
    const timer = setTimeout(() => {
      x.kill("SIGKILL");
      reject(new Error("Xvfb gave no display number within 10 s"));
    }, 10_000);
    x.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}`));
    });
    x.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (!text.includes("\n")) return;
      clearTimeout(timer);
      x.removeAllListeners("exit");
      x.stdio[3].destroy();
      resolve({
        display: `:${text.trim()}`,
        stop() {
          x.kill("SIGTERM");
        },
      });
    });
  });
}
