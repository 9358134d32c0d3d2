#!/usr/bin/env node
// The line diff the interface builds for Azure DevOps pull requests, on a source file of 10,000
// lines rewritten as a whole and on the same file with 200 scattered edits, against
// `git diff --no-index` of the same two files.
//
//   node --expose-gc bench/line_diff.mjs
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { best, bundle, gitEnv, uiRoot } from "./lib.mjs";

const LINES = 10_000;
const EDITS = 200;
const RUNS = 5;

/** A TypeScript-like module: functions of a few statements, blank lines and closing braces repeat. */
function sourceFile(flavour) {
  const out = [];
  for (let i = 0; out.length < LINES; i++) {
    out.push(`export function handler${i}(request: Request, context: Context): Result {`);
    out.push(`  const value = context.read("${flavour}-${i}", request.id);`);
    out.push(`  if (!value) return { ok: false, error: "missing ${i}" };`);
    out.push(`  return { ok: true, data: transform(value, ${i % 17}) };`);
    out.push("}");
    out.push("");
  }
  return out.slice(0, LINES);
}

function scattered(lines) {
  const edited = [...lines];
  const step = Math.floor(LINES / EDITS);
  for (let e = 0; e < EDITS; e++) {
    const at = e * step + 1;
    if (e % 3 === 0) edited[at] = `${edited[at]} // reviewed`;
    else if (e % 3 === 1) edited.splice(at, 0, `  log.debug("entered ${e}");`);
    else edited.splice(at, 1);
  }
  return edited;
}

const { lineDiff } = await bundle("line-diff", { input: join(uiRoot, "hosting/lineDiff.ts"), platform: "node" });
const dir = mkdtempSync(join(tmpdir(), "dovrelan-bench-linediff-"));
const mb = (bytes) => (bytes / (1 << 20)).toFixed(1);
try {
  const old = sourceFile("old");
  const cases = [
    ["line_diff_rewritten", old, sourceFile("new")],
    ["line_diff_scattered", old, scattered(old)],
  ];
  for (const [name, before, after] of cases) {
    const a = `${before.join("\n")}\n`;
    const b = `${after.join("\n")}\n`;
    const oldFile = join(dir, "old.ts");
    const newFile = join(dir, "new.ts");
    writeFileSync(oldFile, a);
    writeFileSync(newFile, b);
    const base = best(RUNS, () => {
      // Exit status 1 means the files differ, as they do.
      const run = spawnSync("git", ["diff", "--no-index", "--no-color", "-U3", "--", oldFile, newFile], { env: gitEnv, maxBuffer: 1 << 30 });
      if (run.status !== 1) throw new Error(`git diff --no-index exited with ${run.status}`);
    });
    for (let i = 0; i < 2; i++) lineDiff(a, b);
    const ours = best(RUNS, () => lineDiff(a, b));
    // The growth of the heap and of typed-array memory during one diff: close to its peak.
    const used = () => {
      const m = process.memoryUsage();
      return m.heapUsed + m.arrayBuffers;
    };
    globalThis.gc?.();
    const start = used();
    const text = lineDiff(a, b);
    const grown = used() - start;
    console.log(`bench ${name} ours=${ours.toFixed(4)} base=${base.toFixed(4)} ratio=${(ours / base).toFixed(2)}`);
    console.log(`${name} memory: lines=${before.length}/${after.length} diff_lines=${text.split("\n").length} heap_peak_mb=${mb(grown)}`);
  }
  console.log(`line_diff memory: rss_max_mb=${mb(process.resourceUsage().maxRSS * 1024)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
