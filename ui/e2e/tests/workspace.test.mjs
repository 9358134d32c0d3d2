// The repository workspace in the real program: a repository opened from the repositories page,
// changes made from outside shown once the quiet window has passed, and one tab per repository.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { runTmp, waitFor } from "../lib/util.mjs";

let p;
let repo;
let gitEnv;

function git(...args) {
  return execFileSync("git", args, { cwd: repo, env: gitEnv, encoding: "utf8" });
}

/** A repository with one commit, made with a private configuration and fixed identity and dates. */
function makeRepo() {
  const base = mkdtempSync(join(runTmp(), "workspace-repo-"));
  const config = join(base, "gitconfig");
  writeFileSync(config, "");
  gitEnv = {
    PATH: process.env.PATH,
    HOME: base,
    GIT_CONFIG_GLOBAL: config,
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_AUTHOR_NAME: "Outside",
    GIT_AUTHOR_EMAIL: "outside@example.com",
    GIT_COMMITTER_NAME: "Outside",
    GIT_COMMITTER_EMAIL: "outside@example.com",
    GIT_AUTHOR_DATE: "2024-01-02T00:00:00Z",
    GIT_COMMITTER_DATE: "2024-01-02T00:00:00Z",
  };
  repo = join(base, "sample-repo");
  mkdirSync(repo);
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "README.md"), "hello\n");
  git("add", "README.md");
  git("commit", "-q", "-m", "First commit");
}

const text = (selector) =>
  p.exec(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, selector);
const tabNames = () => p.exec(`return [...document.querySelectorAll('[data-testid="repo-tab"]')].map((e) => e.innerText);`);
const goHome = () => p.exec(`document.querySelector('[data-testid="tab-home"]').click();`);

async function openFromHub(path) {
  await waitFor(() => p.exec(`return !!document.querySelector('[data-testid="hub-browse"]');`), { what: "the repositories page" });
  await p.exec(`document.querySelector('[data-testid="hub-browse"]').click();`);
  await waitFor(() => p.exec(`return !!document.querySelector('[data-testid="folder-prompt-path"]');`), { what: "the folder prompt" });
  await p.exec(
    `const input = document.querySelector('[data-testid="folder-prompt-path"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, arguments[0]);
     input.dispatchEvent(new Event("input", { bubbles: true }));
     document.querySelector('[data-testid="folder-prompt-ok"]').click();`,
    path,
  );
  await waitFor(() => p.exec(`return !!document.querySelector('[data-testid="center-panel"]');`), { what: "the repository view" });
}

before(async (t) => {
  makeRepo();
  p = await t.program({ name: "workspace" });
  await p.waitForBoot();
});

test("a repository opened from the repositories page shows its history and outside changes", async () => {
  await openFromHub(repo);
  assert.deepEqual((await tabNames()).map((n) => n.includes("sample-repo")), [true]);
  await waitFor(async () => (await text('[data-testid="center-panel"]'))?.includes("First commit"), { what: "the first commit" });
  const clean = await waitFor(() => text('[data-testid="statusbar-changes"]'), { what: "the change summary" });

  writeFileSync(join(repo, "from-outside.txt"), "new\n");
  await waitFor(async () => (await text('[data-testid="statusbar-changes"]')) !== clean, {
    timeout: 30_000,
    what: "the file written from outside to count as a change",
  });

  git("add", "from-outside.txt");
  git("commit", "-q", "-m", "Commit from outside");
  await waitFor(async () => (await text('[data-testid="center-panel"]'))?.includes("Commit from outside"), {
    timeout: 30_000,
    what: "the commit made from outside",
  });
  await waitFor(async () => (await text('[data-testid="statusbar-changes"]')) === clean, {
    timeout: 30_000,
    what: "a clean working tree again",
  });
});

test("opening the same repository twice gives one tab and one recent entry", async () => {
  await goHome();
  await openFromHub(`${repo}/`);
  assert.equal((await tabNames()).length, 1);
  await goHome();
  const rows = await waitFor(
    () => p.exec(`const r = document.querySelectorAll('[data-testid="hub-row"]'); return r.length ? [...r].map((x) => x.dataset.path) : null;`),
    { what: "the repository rows" },
  );
  // The backend names the folder by its canonical path.
  assert.deepEqual(rows, [realpathSync(repo)]);
});
