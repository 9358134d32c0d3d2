// The commit graph inside the real frame: a long history keeps only the rows in view in the page,
// scrolls to its first commit, and a hidden branch is named in the filter bar.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "../lib/harness.mjs";
import { colourStats } from "../lib/png.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

const COMMITS = 3000;

function makeRepo(name) {
  const { base, env } = gitSandbox(`${name}-repo-`, "Graph");
  const repo = join(base, `${name}-repo`);
  mkdirSync(repo);
  const git = (args, input) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8", input });
  git(["init", "-q", "-b", "main"]);
  return { repo, git };
}

/** A linear history of `count` commits written in one fast-import stream. */
function longHistory(git, count) {
  let stream = "";
  for (let i = 1; i <= count; i++) {
    const message = `Commit ${i}`;
    stream += `commit refs/heads/main\nmark :${i}\ncommitter Graph <graph@example.com> ${1704153600 + i} +0000\n`;
    stream += `data ${Buffer.byteLength(message)}\n${message}\n`;
    if (i > 1) stream += `from :${i - 1}\n`;
    stream += `M 644 inline file.txt\ndata ${String(i).length + 1}\n${i}\n\n`;
  }
  git(["fast-import", "--quiet"], stream);
  git(["reset", "-q", "--hard", "main"]);
}

const exists = (p, selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);

const openRepo = (p, path) => openFromHub(p, path, ".commit-graph-row", { timeout: 60_000, what: "the graph's rows" });

test("a long history keeps only the rows in view and scrolls to its first commit", async (t) => {
  const { repo, git } = makeRepo("graph-long");
  longHistory(git, COMMITS);
  const p = await t.program({ name: "graph-long" });
  await p.waitForBoot();
  await openRepo(p, repo);
  await waitFor(() => p.exec(`return [...document.querySelectorAll(".graph-cell-message")].some((c) => c.textContent === "Commit ${COMMITS}");`), {
    what: "the newest commit",
  });
  const rows = await p.exec(`return document.querySelectorAll(".commit-graph-row").length;`);
  assert.ok(rows > 5 && rows < 200, `rows in the page: ${rows}`);
  await p.exec(`const b = document.querySelector(".commit-graph-body"); b.scrollTop = b.scrollHeight;`);
  await waitFor(() => p.exec(`return [...document.querySelectorAll(".graph-cell-message")].some((c) => c.textContent === "Commit 1");`), {
    what: "the first commit at the end",
  });
  const after = await p.exec(`return document.querySelectorAll(".commit-graph-row").length;`);
  assert.ok(after < 200, `rows after scrolling: ${after}`);
  await waitFor(async () => colourStats(await p.screenshot("graph-long-end")).distinct > 8, { timeout: 10_000, what: "the graph on screen" });
});

test("a hidden branch is named in the filter bar", async (t) => {
  const { repo, git } = makeRepo("graph-hidden");
  writeFileSync(join(repo, "a.txt"), "a\n");
  git(["add", "a.txt"]);
  git(["commit", "-q", "-m", "Base"]);
  git(["checkout", "-q", "-b", "feature"]);
  writeFileSync(join(repo, "b.txt"), "b\n");
  git(["add", "b.txt"]);
  git(["commit", "-q", "-m", "Feature work"]);
  git(["checkout", "-q", "main"]);

  const p = await t.program({ name: "graph-hidden" });
  await p.waitForBoot();
  const filters = { state: { byRepo: { [repo]: { hidden: ["refs/heads/feature"], solo: [] } } }, version: 0 };
  await p.invoke("plugin:store|load", { path: "dovrelan-persist.json" });
  await p.invoke("plugin:store|set", { path: "dovrelan-persist.json", key: "dovrelan-graph-filters", value: JSON.stringify(filters) });
  await p.invoke("plugin:store|save", { path: "dovrelan-persist.json" });
  await p.open("/index.html");
  await p.waitForBoot();
  await openRepo(p, repo);
  const hidden = await waitFor(() => p.exec(`const e = document.querySelector(".graph-filter-hidden"); return e && e.textContent;`), {
    what: "the filter bar",
  });
  assert.equal(hidden, "1 hidden");
  const messages = await p.exec(`return [...document.querySelectorAll(".graph-cell-message")].map((c) => c.textContent);`);
  assert.ok(!messages.includes("Feature work"), `shown: ${messages.join(", ")}`);
  await p.screenshot("graph-hidden-ref");
});
