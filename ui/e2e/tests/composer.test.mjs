// The change composer in the real program: planning staged changes into several commits with a
// loopback AI fake, committing them with and without hooks, stopping half-way, and undoing a run.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { startAiFake, useAiFake } from "../lib/aiFake.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

const ESCAPE = "\uE00C";
const CONTROL = "\uE009";

let p;
let ai;

/** A repository with one commit and `files` (name → text) staged on top of it. */
function makeRepo(name, files) {
  const { base, env } = gitSandbox(`composer-${name}-`, "Composer");
  const repo = join(base, name);
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" }).trim();
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "README"), "start\n");
  git("add", "README");
  git("commit", "-q", "-m", "start");
  stage(repo, git, files);
  return { base, repo, git };
}

function stage(repo, git, files) {
  for (const [file, text] of Object.entries(files)) {
    mkdirSync(join(repo, file, ".."), { recursive: true });
    writeFileSync(join(repo, file), text);
    git("add", "--", file);
  }
}

async function element(selector) {
  const found = await p.client.findElement("css selector", selector);
  return found["element-6066-11e4-a52e-4f735466cecf"];
}

const { exec, exists, text, texts, waitForToast, clickText, keys } = pageHelpers(() => p);
const staged = (git) => git("diff", "--cached", "--name-only");
const footer = () => texts('[data-testid="composer-dialog"] .modal-kit-footer button');
const undoButton = `[data-testid="toolbar"] button[title="Undo"]`;

async function openRepo(repo) {
  if (await exists('[data-testid="tab-home"]')) await exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await openFromHub(p, repo, ".staging-view", { timeout: 60_000 });
}

async function compose() {
  await exec(
    `document.activeElement?.blur();
     document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "P", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));`,
  );
  await waitFor(() => exists(`[data-command="commit.compose"]`), { what: "the palette command commit.compose" });
  assert.equal(await text(`[data-command="commit.compose"]`).then((s) => s.includes("Compose Commits with AI")), true);
  await exec(`document.querySelector('[data-command="commit.compose"]').click();`);
  await waitFor(() => exists('[data-testid="composer-dialog"] .composer-card'), { timeout: 60_000, what: "the planned commits" });
}

before(async (t) => {
  ai = await startAiFake();
  p = await t.program({ name: "composer" });
  await p.waitForBoot();
  await useAiFake(p, ai.url);
});

after(() => ai?.close());

test("three staged files become three commits, and one undo puts HEAD and the staged files back", async () => {
  const { repo, git } = makeRepo("three", { "setup.txt": "setup\n" });
  await openRepo(repo);
  // An ordinary commit first, so a disabled Undo below is the composer's doing.
  await waitFor(async () => (await texts('section[aria-label="Staged"] .staging-path')).includes("setup.txt"), { timeout: 30_000, what: "setup.txt staged" });
  await p.client.elementSendKeys(await element(".commit-summary"), "Set up");
  await exec(`document.querySelector(".commit-button").click();`);
  await waitForToast("Committed");
  await waitFor(() => exists(`${undoButton}:not(:disabled)`), { what: "Undo enabled by the commit" });
  const start = git("rev-parse", "HEAD");
  stage(repo, git, { "alpha.txt": "alpha\n", "docs/guide.md": "# Guide\n", "src/main.c": "int main(void) { return 0; }\n" });
  await waitFor(async () => (await texts('section[aria-label="Staged"] .staging-path')).length === 3, { timeout: 30_000, what: "three files staged" });

  await compose();
  assert.equal(await text('[data-testid="composer-dialog"] .modal-kit-title'), "Compose commits with AI");
  assert.deepEqual(await texts(".composer-card-head > span:first-child"), ["Commit 1", "Commit 2", "Commit 3"]);
  assert.deepEqual(await footer(), ["Cancel", "Commit all (3)"]);
  // The move menu names every other card and a new one.
  assert.deepEqual(await texts(".composer-card:first-child .composer-move option"), ["Move…", "to commit 2", "to commit 3", "to a new commit"]);
  await waitFor(() => exec(`return [...document.querySelectorAll('[data-testid="composer-dialog"] .modal-kit-footer button')].some((b) => b.textContent === "Commit all (3)" && !b.disabled);`), {
    what: "Commit all enabled",
  });
  assert.equal(await exists(`${undoButton}:disabled`), true);
  await exec(`document.querySelector(".composer-message").blur(); document.body.focus();`);
  await keys(CONTROL, "z");
  assert.equal(git("rev-parse", "HEAD"), start);

  await clickText('[data-testid="composer-dialog"] .modal-kit-footer button', "Commit all (3)");
  await waitFor(() => exists(".composer-ok"), { timeout: 60_000, what: "the run committed" });
  assert.equal(await text(".composer-ok"), "3 commits created.");
  assert.equal(git("rev-list", "--count", "HEAD"), "5");
  assert.equal(staged(git), "");
  assert.deepEqual(await footer(), ["Undo all", "Done"]);
  await clickText('[data-testid="composer-dialog"] .modal-kit-footer button', "Done");
  await waitFor(async () => !(await exists('[data-testid="composer-dialog"]')), { what: "the dialog closed" });

  await waitFor(() => exists(`${undoButton}:not(:disabled)`), { what: "Undo enabled" });
  await exec(`document.querySelector(arguments[0]).click();`, undoButton);
  await waitForToast("Undone");
  assert.equal(git("rev-parse", "HEAD"), start);
  assert.equal(staged(git), "alpha.txt\ndocs/guide.md\nsrc/main.c");
});

test("with a pre-commit hook the run waits for consent, and Escape stops it after the current commit", async () => {
  const { base, repo, git } = makeRepo("hooks", {
    "alpha.txt": "alpha\n",
    "docs/guide.md": "# Guide\n",
    "src/main.c": "int main(void) { return 0; }\n",
    "tools/build.sh": "echo build\n",
  });
  const count = join(base, "hook-count");
  const go = join(base, "go");
  // The second commit's hook waits until the test lets it go.
  const hook = join(repo, ".git", "hooks", "pre-commit");
  writeFileSync(
    hook,
    `#!/bin/sh\nn=$(cat '${count}' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '${count}'\nif [ $n -eq 2 ]; then while [ ! -f '${go}' ]; do sleep 0.1; done; fi\nexit 0\n`,
  );
  chmodSync(hook, 0o755);
  const start = git("rev-parse", "HEAD");
  await openRepo(repo);
  await compose();
  assert.deepEqual(await texts(".composer-card-head > span:first-child"), ["Commit 1", "Commit 2", "Commit 3", "Commit 4"]);
  const waiting = "Commit all waits until you agree to run the hooks.";
  assert.deepEqual(
    (await text(".composer-hooks")).split("\n").filter(Boolean),
    ["Git hooks run with each commit", "This repository has git hooks that may change files during each commit.", "Run the hooks with each commit", waiting],
  );
  const commitAll = `return [...document.querySelectorAll('[data-testid="composer-dialog"] .modal-kit-footer button')].find((b) => b.textContent === "Commit all (4)")`;
  // Given time for a re-plan, it still stays off until the box is ticked, and says why.
  await new Promise((r) => setTimeout(r, 800));
  assert.equal(await exec(`${commitAll}?.disabled;`), true);
  assert.equal(await exec(`${commitAll}?.title;`), waiting);
  await exec(`document.querySelector(".composer-hooks input").click();`);
  await waitFor(async () => (await exec(`${commitAll}?.disabled;`)) === false, { what: "Commit all enabled by the box" });
  assert.equal(await exists(".composer-hooks-waiting"), false);

  await clickText('[data-testid="composer-dialog"] .modal-kit-footer button', "Commit all (4)");
  await waitFor(() => existsSync(count) && execFileSync("cat", [count], { encoding: "utf8" }).trim() === "2", { timeout: 60_000, what: "the second commit's hook" });
  await keys(ESCAPE);
  assert.deepEqual(await footer(), ["Stop after this commit"]);
  assert.equal(await exists('[data-testid="composer-dialog"]'), true);
  writeFileSync(go, "");
  await waitFor(() => exists(".composer-error"), { timeout: 60_000, what: "the run stopped" });
  assert.equal(await text(".composer-error"), "Stopped after 2 of 4 commits.");
  assert.deepEqual(await footer(), ["Keep 2 commits", "Undo all"]);
  assert.equal(await exec(`return document.querySelectorAll(".composer-card--done").length;`), 2);
  assert.equal(await exec(`return [...document.querySelectorAll(".composer-card")].slice(0, 2).every((c) => c.classList.contains("composer-card--done"));`), true);
  assert.equal(git("rev-list", "--count", "HEAD"), "3");

  await keys(ESCAPE);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await exists('[data-testid="composer-dialog"]'), true);
  await clickText('[data-testid="composer-dialog"] .modal-kit-footer button', "Undo all");
  await waitFor(async () => !(await exists('[data-testid="composer-dialog"]')), { what: "the dialog closed" });
  assert.equal(git("rev-parse", "HEAD"), start);
  assert.equal(staged(git), "alpha.txt\ndocs/guide.md\nsrc/main.c\ntools/build.sh");
});

test("a run left unfinished is offered for recovery when its repository opens, and Restore puts everything back", async () => {
  const { repo, git } = makeRepo("recover", { "alpha.txt": "alpha\n", "docs/guide.md": "# Guide\n" });
  const start = git("rev-parse", "HEAD");
  // A run begun and one card committed, as a program stopped half-way leaves it.
  const { repo_id } = await p.invoke("repo_open", { req: { path: repo } });
  const begin = await p.invoke("git_composer_begin", { req: { repo_id } });
  const byPath = (path) => begin.units.filter((u) => u.path === path).map((u) => u.id);
  const { trees } = await p.invoke("git_composer_plan_trees", {
    req: { repo_id, run_id: begin.run_id, cards: [byPath("alpha.txt"), byPath("docs/guide.md")] },
  });
  await p.invoke("git_composer_apply_card", {
    req: { repo_id, run_id: begin.run_id, k: 0, expected_head: begin.head_sha, expected_pre_tree: begin.index_tree, tree: trees[0], message: "part one" },
  });
  assert.equal(git("log", "-1", "--format=%s"), "part one");

  await openRepo(repo);
  await waitFor(() => exists('[data-testid="composer-recovery-dialog"]'), { what: "the recovery dialog" });
  assert.equal(await text('[data-testid="composer-recovery-dialog"] .modal-kit-title'), "Unfinished Composer run");
  assert.equal(
    await text('[data-testid="composer-recovery-dialog"] .modal-kit-body p'),
    "Dovrelan stopped while composing commits. Restore puts HEAD and your staged changes back exactly as they were; Keep leaves the commits already created.",
  );
  await keys(ESCAPE);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await exists('[data-testid="composer-recovery-dialog"]'), true);
  await clickText('[data-testid="composer-recovery-dialog"] .modal-kit-footer button', "Restore original state");
  await waitFor(async () => !(await exists('[data-testid="composer-recovery-dialog"]')), { what: "the recovery dialog closed" });
  assert.equal(git("rev-parse", "HEAD"), start);
  assert.equal(staged(git), "alpha.txt\ndocs/guide.md");
});

test("the commit panel's AI button sends nothing for a sensitive file alone, and fills the summary otherwise", async () => {
  const { repo, git } = makeRepo("ai-message", { ".env": "API_TOKEN=do-not-send\n" });
  await openRepo(repo);
  await waitFor(async () => (await texts('section[aria-label="Staged"] .staging-path')).includes(".env"), { timeout: 30_000, what: ".env staged" });
  ai.reset();
  await exec(`document.querySelector('[data-testid="commit-ai"]').click();`);
  await waitForToast("Only sensitive files are staged — nothing safe to send to AI");
  assert.deepEqual(ai.requests, []);

  stage(repo, git, { "a.txt": "alpha\n" });
  await waitFor(async () => (await texts('section[aria-label="Staged"] .staging-path')).includes("a.txt"), { timeout: 30_000, what: "a.txt staged" });
  await exec(`document.querySelector('[data-testid="commit-ai"]').click();`);
  await waitForToast("AI commit message generated");
  assert.equal(await exec(`return document.querySelector(".commit-summary").value;`), "chore: step 1");
  const sent = JSON.stringify(ai.chats().map((r) => r.json.messages));
  assert.ok(sent.includes("+alpha") && /- \.env \([^)]*sensitive: content withheld\)/.test(sent), sent);
  assert.ok(!sent.includes("do-not-send"));
});

test("the commit panel's AI button sends no secret of any look, nor a file name that carries one", async () => {
  // Assembled here, so that no source file looks like it holds a secret.
  const j = (...parts) => parts.join("");
  const secrets = {
    stripe: j("sk", "_live_", "4eC39HqLyjWDarjtT1zdp7dc"),
    kube: j("kubeadm", "-bootstrap.", "0a1b2c3d4e5f6789"),
    tfstate: j("Xk9#mP2", "qL7vR"),
    redis: j("Sup3r", "S3cret-cache"),
    npm: j("npm", "_", "Ab3dE7gH9jK2mN5pQ8sTAb3dE7gH9jK2mN5p"),
    name: j("gh", "p_", "Ab3dE7gH9jK2mN5pQ8sTAb3dE7gH9jK2mN5p"),
  };
  const { repo, git } = makeRepo("ai-secrets", {
    "billing/charge.ts": `export const stripe = new Stripe("${secrets.stripe}");\n`,
    ".kube/config": `users:\n- name: admin\n  user:\n    token: ${secrets.kube}\n`,
    "infra/terraform.tfstate": `{\n  "resources": [{ "instances": [{ "attributes": { "password": "${secrets.tfstate}" } }] }]\n}\n`,
    "src/cache.ts": `export const CACHE_URL = "redis://:${secrets.redis}@cache:6379/0";\n`,
    ".npmrc.bak": `//registry.npmjs.org/:_authToken=${secrets.npm}\n`,
    [`tokens/${secrets.name}.txt`]: "a note\n",
  });
  stage(repo, git, { "src/app.ts": "export const harmless = 1;\n" });
  await openRepo(repo);
  await waitFor(async () => (await texts('section[aria-label="Staged"] .staging-path')).length === 7, { timeout: 30_000, what: "seven files staged" });
  ai.reset();
  await exec(`document.querySelector('[data-testid="commit-ai"]').click();`);
  // The notice of an earlier test may still be up: the request itself is what counts.
  await waitFor(() => ai.chats().length === 1, { what: "the request to the AI" });
  const sent = JSON.stringify(ai.requests.map((r) => r.json));
  assert.ok(sent.includes("+export const harmless = 1;"), sent);
  for (const [what, secret] of Object.entries(secrets)) assert.ok(!sent.includes(secret), `${what} was sent: ${sent}`);
  assert.equal((sent.match(/sensitive: content withheld/g) ?? []).length, 6, sent);
});
