// A temporary folder whose git runs see nothing of the machine: its own HOME, an empty global
// configuration, no system configuration, a fixed identity and fixed dates.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

export type GitSandbox = {
  dir: string;
  env: NodeJS.ProcessEnv;
  /** A new repository with one commit of the given files. */
  repo: (files: Record<string, string>) => TestRepo;
  remove: () => void;
};

export type TestRepo = {
  path: string;
  git: (...args: string[]) => string;
  write: (files: Record<string, string>) => void;
};

let repoCount = 0;

/** The environment of git runs inside `dir`: HOME and the global configuration there, fixed identity and dates. */
export function sandboxGitEnv(dir: string): NodeJS.ProcessEnv {
  return {
    PATH: process.env.PATH,
    HOME: dir,
    GIT_CONFIG_GLOBAL: join(dir, "gitconfig"),
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_AUTHOR_NAME: "T",
    GIT_AUTHOR_EMAIL: "t@example.com",
    GIT_COMMITTER_NAME: "T",
    GIT_COMMITTER_EMAIL: "t@example.com",
    GIT_AUTHOR_DATE: "1700000000 +0000",
    GIT_COMMITTER_DATE: "1700000000 +0000",
  };
}

export function createGitSandbox(): GitSandbox {
  const dir = mkdtempSync(join(tmpdir(), "dovrelan-ui-git-"));
  writeFileSync(join(dir, "gitconfig"), "");
  const env = sandboxGitEnv(dir);
  const repo = (files: Record<string, string>): TestRepo => {
    const path = join(dir, `repo${repoCount++}`);
    execFileSync("git", ["init", "-q", "-b", "main", path], { env });
    const git = (...args: string[]) => execFileSync("git", args, { cwd: path, env, encoding: "utf8" });
    const write = (more: Record<string, string>) => {
      for (const [name, text] of Object.entries(more)) {
        mkdirSync(dirname(join(path, name)), { recursive: true });
        writeFileSync(join(path, name), text);
      }
    };
    write(files);
    git("add", "-A");
    git("commit", "-q", "-m", "base");
    return { path, git, write };
  };
  return { dir, env, repo, remove: () => rmSync(dir, { recursive: true, force: true }) };
}
