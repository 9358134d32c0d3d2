#!/usr/bin/env node
// The AI secret filter on a staged change of 5,000 added lines over 50 files of code, configuration
// and data (what the commit panel's AI button looks through before anything is sent), against git
// producing the same diff (`git diff --cached`).
//
//   node bench/secret_filter.mjs
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { benchLine, best, bundle, gitEnv, uiRoot } from "./lib.mjs";

const FILES = 50;
const LINES_PER_FILE = 100;
const RUNS = 7;

/** Lines as they come in real changes: code with names and strings, YAML, JSON, env-like settings. */
function fileLines(f) {
  const out = [];
  for (let i = 0; out.length < LINES_PER_FILE; i++) {
    const n = f * LINES_PER_FILE + i;
    switch (f % 4) {
      case 0:
        out.push(`export async function load${n}(client: Client, token: string): Promise<Item[]> {`);
        out.push(`  const response = await client.get(\`/api/v2/items/\${id}?page=${n}\`, { headers: { Authorization: \`Bearer \${token}\` } });`);
        out.push(`  if (!response.ok) throw new Error("request ${n} failed: " + response.status);`);
        out.push(`  return response.data.items.map((item) => ({ ...item, key: "${n.toString(16).padStart(8, "0")}" }));`);
        out.push("}");
        break;
      case 1:
        out.push(`service${n}:`, `  image: registry.example.com/team/app:${n % 9}.${n % 7}.1`, `  password: \${DB_PASSWORD_${n}}`, `  replicas: ${n % 5}`);
        break;
      case 2:
        out.push(`  "dep-${n}": { "version": "1.${n % 40}.0", "integrity": "sha512-${Buffer.from(`dep-${n}`.repeat(8)).toString("base64")}" },`);
        break;
      default:
        out.push(`# setting ${n}`, `OPTION_${n}=value-${n}`, `API_URL_${n}=https://api.example.com/v${n % 3}`);
    }
  }
  return out.slice(0, LINES_PER_FILE);
}

const EXTENSIONS = [".ts", ".yaml", ".json", ".conf"];

function makeChange() {
  const repo = mkdtempSync(join(tmpdir(), "dovrelan-bench-secrets-"));
  const git = (...args) => execFileSync("git", ["-C", repo, ...args], { env: gitEnv, maxBuffer: 1 << 28, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  mkdirSync(join(repo, "src"));
  for (let f = 0; f < FILES; f++) writeFileSync(join(repo, "src", `file${f}${EXTENSIONS[f % 4]}`), `${fileLines(f).join("\n")}\n`);
  git("add", "src");
  return { repo, git };
}

/** The file records the backend gives the interface, read from git's unified diff. */
function fileDiffs(text) {
  const files = [];
  let file = null;
  let hunk = null;
  for (const line of text.split("\n")) {
    if (line.startsWith("diff --git ")) {
      file = { path: line.slice(line.lastIndexOf(" b/") + 3), status: "A", is_binary: false, additions: 0, deletions: 0, hunks: [] };
      files.push(file);
      hunk = null;
    } else if (file && line.startsWith("@@")) {
      hunk = { header: line, old_start: 0, old_lines: 0, new_start: 1, new_lines: 0, lines: [] };
      file.hunks.push(hunk);
    } else if (hunk && line.startsWith("+")) {
      hunk.lines.push({ type: "add", content: line.slice(1) });
      file.additions++;
    }
  }
  return files;
}

const { isSensitiveDiffFile } = await bundle("secret-filter", { input: join(uiRoot, "ai/filter.ts"), platform: "node" });
const { repo, git } = makeChange();
try {
  const files = fileDiffs(git("diff", "--cached"));
  const lines = files.reduce((n, f) => n + f.additions, 0);
  if (lines !== FILES * LINES_PER_FILE) throw new Error(`expected ${FILES * LINES_PER_FILE} lines, read ${lines}`);
  const flagged = files.filter(isSensitiveDiffFile).length;
  if (flagged !== 0) throw new Error(`${flagged} harmless files taken for secrets`);
  const ours = best(RUNS, () => files.forEach(isSensitiveDiffFile));
  const base = best(RUNS, () => git("diff", "--cached"));
  benchLine("ai_secret_filter_5k_lines", ours, base);
} finally {
  rmSync(repo, { recursive: true, force: true });
}
