// What the Node benchmarks share: the interface's folder, bundling its source for Node, and timing.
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
    await build({ ...options, output: { file, format: "esm" }, logLevel: "silent" });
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
