// Real repositories for the work area's tests: the fake host answers `repo_open` with the folder path
// as the repository id and runs every listed repository command in the real backend on that folder.
import { runCli } from "../../shell/testing/cliHost";
import type { FakeHost } from "../../shell/testing/fakeHost";

export const REPO_COMMANDS = [
  "git_status",
  "git_log",
  "git_diff",
  "git_branch_list",
  "git_stash_list",
  "git_reflog",
  "git_fetch",
  "git_config_get",
  "git_diff_branches",
];

export function answerReposWithBackend(host: FakeHost, env: NodeJS.ProcessEnv, commands: string[] = REPO_COMMANDS): void {
  host.handle("repo_open", async (args) => {
    const path = String((args.req as { path?: unknown } | undefined)?.path ?? "");
    const opened = (await runCli("repo_open", { req: { path } }, { env })) as Record<string, unknown>;
    return { ...opened, repo_id: path };
  });
  for (const cmd of commands) {
    host.handle(cmd, async (args) => {
      const req = (args.req ?? {}) as Record<string, unknown>;
      const path = String(req.repo_id ?? "");
      const reply = await runCli(cmd, { ...args, req: { ...req, repo_id: "@repo" } }, { repo: path, env });
      return reply && typeof reply === "object" && "repo_id" in reply ? { ...reply, repo_id: path } : reply;
    });
  }
}
