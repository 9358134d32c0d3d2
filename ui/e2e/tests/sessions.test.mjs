// Repository sessions in the real program: a repository opened from the page, its changes coming
// back as repo_changed, its files served to the page through the asset scheme (but not its git
// data), and a session closed once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { CommandRejected } from "../lib/program.mjs";
import { gitSandbox } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

// A 1x1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

let p;
let repo;

function makeRepo() {
  const { base, env } = gitSandbox("sessions-repo-", "Outside");
  repo = join(base, "session-repo");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "tracked.txt"), "one\n");
  writeFileSync(join(repo, "pixel.png"), PNG);
  writeFileSync(join(repo, ".git", "pixel.png"), PNG);
  git("add", "tracked.txt", "pixel.png");
  git("commit", "-q", "-m", "First commit");
}

/** Loads an image from the asset scheme in the page; true when it loaded. */
function loadsAsset(path) {
  return p.execAsync(
    `const [path, done] = arguments;
     const img = new Image();
     img.onload = () => done(true);
     img.onerror = () => done(false);
     img.src = "asset://localhost/" + encodeURIComponent(path);`,
    path,
  );
}

before(async (t) => {
  makeRepo();
  p = await t.program({ name: "sessions" });
  await p.waitForBoot();
  await p.collectEvents();
});

test("an opened repository reports a written file once, as a working-tree change", async () => {
  const opened = await p.invoke("repo_open", { req: { path: repo } });
  assert.equal(opened.branch, "main");
  assert.equal(opened.name, "session-repo");
  assert.deepEqual(await p.invoke("watcher_start", { req: { repo_id: opened.repo_id } }), { ok: true });

  writeFileSync(join(repo, "tracked.txt"), "two\n");
  const got = await p.waitForEvent(
    (e) => e.event === "repo_changed" && e.payload?.repo_id === opened.repo_id,
    "repo_changed for the written file",
  );
  assert.deepEqual(got.payload, { repo_id: opened.repo_id, worktree: true });

  // Writes below a noise folder stay quiet.
  const before = (await p.events()).filter((e) => e.event === "repo_changed").length;
  mkdirSync(join(repo, "node_modules", "pkg"), { recursive: true });
  writeFileSync(join(repo, "node_modules", "pkg", "index.js"), "x\n");
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal((await p.events()).filter((e) => e.event === "repo_changed").length, before);

  assert.deepEqual(await p.invoke("watcher_stop", { req: [opened.repo_id] }), { ok: true });
});

test("the page may load the opened folder's files, never its git data", async () => {
  await p.invoke("repo_open", { req: { path: repo } });
  await waitFor(() => loadsAsset(join(repo, "pixel.png")), { what: "the image of the working tree" });
  assert.equal(await loadsAsset(join(repo, ".git", "pixel.png")), false);
});

test("a session closes once", async () => {
  const { repo_id } = await p.invoke("repo_open", { req: { path: repo } });
  assert.deepEqual(await p.invoke("repo_close", { req: { repo_id } }), { repo_id, ok: true });
  await assert.rejects(p.invoke("repo_close", { req: { repo_id } }), (err) => {
    assert.ok(err instanceof CommandRejected);
    assert.equal(JSON.parse(err.message).code, "repo_not_found");
    return true;
  });
});
