// Repositories for end-to-end tests: a private git configuration, a fixed identity and fixed dates,
// and opening a folder from the repositories page the way a user does.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { runTmp, waitFor } from "./util.mjs";

/** A fresh folder under the run's temporary folder and the environment for git runs in it. */
export function gitSandbox(prefix, name) {
  const base = mkdtempSync(join(runTmp(), prefix));
  const config = join(base, "gitconfig");
  writeFileSync(config, "");
  const email = `${name.toLowerCase()}@example.com`;
  const env = {
    PATH: process.env.PATH,
    HOME: base,
    GIT_CONFIG_GLOBAL: config,
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_AUTHOR_NAME: name,
    GIT_AUTHOR_EMAIL: email,
    GIT_COMMITTER_NAME: name,
    GIT_COMMITTER_EMAIL: email,
    GIT_AUTHOR_DATE: "2024-01-02T00:00:00Z",
    GIT_COMMITTER_DATE: "2024-01-02T00:00:00Z",
  };
  return { base, env };
}

/**
 * A new repository `name` on `branch` in a fresh sandbox, with `git(...args)` (its trimmed output) and
 * `commit(file, text, message)`, which writes one file (making its folders), adds and commits it.
 */
export function gitRepo(prefix, author, name, branch = "main") {
  const { base, env } = gitSandbox(`${prefix}-${name}-`, author);
  const repo = join(base, name);
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" }).trim();
  const commit = (file, text, message) => {
    mkdirSync(dirname(join(repo, file)), { recursive: true });
    writeFileSync(join(repo, file), text);
    git("add", file);
    git("commit", "-q", "-m", message);
  };
  git("init", "-q", "-b", branch);
  return { base, env, repo, git, commit };
}

const exists = (p, selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);

/** Shows the home screen's Repos tab (the home opens on Today) and waits for the repositories page. */
export async function showReposTab(p) {
  await waitFor(() => exists(p, '[data-testid="launchpad-tab-repos"], [data-testid="hub-browse"]'), { what: "the home screen" });
  await p.exec(`document.querySelector('[data-testid="launchpad-tab-repos"]')?.click();`);
  await waitFor(() => exists(p, '[data-testid="hub-browse"]'), { what: "the repositories page" });
}

/** Opens `path` from the repositories page's Browse button, the system folder dialog answering it. */
export async function openFromHub(p, path, ready, { timeout = 30_000, what = "the repository view" } = {}) {
  await showReposTab(p);
  p.answerDialogs(path);
  await p.exec(`document.querySelector('[data-testid="hub-browse"]').click();`);
  await waitFor(() => exists(p, ready), { timeout, what });
  // A repository that is still opening is laid out behind the home view: wait until it shows.
  await waitFor(async () => !(await exists(p, ".app-layout-behind")), { timeout, what });
}
