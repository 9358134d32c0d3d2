// What the benchmarks share: the interface's folder, bundling its source for Node, a page for it in
// jsdom, git's environment and fast-import, the program started for measuring, timing and the lines
// they print.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { performance } from "node:perf_hooks";

export const uiRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../ui");

/** Bundles interface code with the interface's own bundler and imports the result. */
export async function bundle(name, options) {
  const require = createRequire(join(uiRoot, "package.json"));
  const { build } = await import(pathToFileURL(require.resolve("rolldown")).href);
  const outDir = mkdtempSync(join(tmpdir(), `dovrelan-bench-${name}-`));
  const file = join(outDir, `${name}.mjs`);
  try {
    await build({ ...options, output: { file, format: "esm", inlineDynamicImports: true }, logLevel: "silent" });
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}

/** A browser bundle of the interface around `entry` (module text), without styles, for jsdom. */
export function bundleView(name, entry) {
  return bundle(name, {
    input: "bench-entry",
    cwd: uiRoot,
    platform: "browser",
    transform: { jsx: "react-jsx", define: { "process.env.NODE_ENV": '"production"' } },
    plugins: [
      {
        name: "bench-entry",
        resolveId: (id) => (id === "bench-entry" ? id : null),
        load: (id) => (id === "bench-entry" ? { code: entry, moduleType: "js" } : null),
      },
      // Styles do not matter here.
      { name: "no-css", load: (id) => (id.endsWith(".css") ? { code: "", moduleType: "js" } : null) },
    ],
  });
}

/** Seconds of the fastest of `runs` calls: the least disturbed by the rest of the machine. */
export function best(runs, fn) {
  let fastest = Infinity;
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    fn();
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest / 1000;
}

/** One measure as `make bench` reads it. */
export function benchLine(name, ours, base) {
  console.log(`bench ${name} ours=${ours.toFixed(4)} base=${base.toFixed(4)} ratio=${(ours / base).toFixed(3)}`);
}

/** git's environment for the benchmarks' own runs: no user or system configuration, a fixed identity, plain output. */
export const gitEnv = {
  ...process.env,
  HOME: tmpdir(),
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_CONFIG_GLOBAL: "/dev/null",
  GIT_PAGER: "cat",
  GIT_AUTHOR_NAME: "Bench",
  GIT_AUTHOR_EMAIL: "bench@example.com",
  GIT_COMMITTER_NAME: "Bench",
  GIT_COMMITTER_EMAIL: "bench@example.com",
  LANG: "C",
  LC_ALL: "C",
};

/** Writes a history into the repository `dir` with git fast-import, from a stream's text chunks. */
export async function fastImport(dir, chunks) {
  const child = spawn("git", ["-C", dir, "fast-import", "--quiet"], { env: gitEnv, stdio: ["pipe", "ignore", "inherit"] });
  const done = new Promise((ok, fail) => child.on("exit", (code) => (code === 0 ? ok() : fail(new Error(`git fast-import exited with ${code}`)))));
  for (const chunk of chunks) {
    if (!child.stdin.write(chunk)) await new Promise((ok) => child.stdin.once("drain", ok));
  }
  child.stdin.end();
  await done;
}

/** A jsdom page as the globals the interface's views expect. */
export function installDom() {
  const require = createRequire(join(uiRoot, "package.json"));
  const { JSDOM } = require("jsdom");
  const dom = new JSDOM("<!doctype html><html><body></body></html>", { pretendToBeVisual: true, url: "http://localhost/" });
  for (const key of Object.getOwnPropertyNames(dom.window)) {
    if (!(key in globalThis)) Object.defineProperty(globalThis, key, { value: dom.window[key], configurable: true, writable: true });
  }
  // The page's events must be jsdom's own, not Node's of the same names.
  for (const key of ["Event", "CustomEvent", "EventTarget"]) globalThis[key] = dom.window[key];
  globalThis.window = dom.window;
  globalThis.document = dom.window.document;
  globalThis.navigator = dom.window.navigator;
  globalThis.IS_REACT_ACT_ENVIRONMENT = false;
}

/** The program as the window benchmarks measure it, started (not yet booted) under the end-to-end harness. */
export async function startBenchProgram(name, env = {}) {
  const { startProgram } = await import("../ui/e2e/lib/program.mjs");
  // Left out of the environment (the host logs whenever the variable exists), so the measures run without debug logging.
  return startProgram({ name, env: { DOVRELAN_DEBUG: undefined, ...env } });
}
