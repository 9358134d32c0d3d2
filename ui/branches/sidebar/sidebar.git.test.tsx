// The sidebar against the real backend and real git, across the repository's refreshes: a refresh
// that finds the lists as they were draws nothing of it again; one that finds a change shows it.
import { act, Profiler } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../../shell/stores/repo";
import { defaultUiFields, useUiStore } from "../../shell/stores/ui";
import { installCliHost, type CliHost } from "../../shell/testing/cliHost";
import { createGitSandbox, type GitSandbox, type TestRepo } from "../../shell/testing/gitSandbox";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { resetCoordinatorForTests } from "../../workspace/coordinator";
import { refreshAll } from "../../workspace/repoView";
import { resetFlightsForTests } from "../../workspace/singleFlight";
import { BranchSidebar } from "./BranchSidebar";
import { setSectionOpen } from "./stores";
import "../../repository/index";
import "../../flows/index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const COMMANDS = [
  "git_status", "git_log", "git_diff", "git_conflicts", "git_worktree_list",
  "git_branch_list", "git_tag_list", "git_remote_list", "git_stash_list",
];

let sandbox: GitSandbox;
let repo: TestRepo;
let host: CliHost;
let mounted: MountedRoot;
let commits = 0;
// Backend calls not answered yet.
let answering = 0;

beforeAll(() => {
  sandbox = createGitSandbox();
});
afterAll(() => sandbox.remove());

beforeEach(() => {
  setLocaleForTests("en");
  resetCoordinatorForTests();
  resetFlightsForTests();
  repo = sandbox.repo({ "a.txt": "a\n" });
  for (let i = 0; i < 12; i++) {
    repo.git("branch", `feature/f${i}`);
    repo.git("tag", `v1.${i}`);
  }
  repo.write({ "a.txt": "put away\n" });
  repo.git("stash", "push", "-q", "-m", "put away");
  setSectionOpen(repo.path, "stashes", true);
  host = installCliHost({ repo: repo.path, env: sandbox.env, commands: COMMANDS });
  const forward = host.forward;
  host.forward = (cmd, args) => {
    answering++;
    return forward(cmd, args).finally(() => answering--);
  };
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: repo.path, branch: "main" });
  useUiStore.setState(defaultUiFields());
  mounted = mountRoot();
  commits = 0;
});
afterEach(() => {
  mounted.unmount();
  host.stop();
});

/** A refresh of the whole view, as after an action, and every listing it sets off answered. */
async function refresh(): Promise<void> {
  await act(() => refreshAll("r1"));
  let calls = -1;
  while (answering > 0 || calls !== host.cliCalls.length) {
    calls = host.cliCalls.length;
    await act(() => new Promise((r) => setTimeout(r, 50)));
  }
}

const rowTexts = (selector: string) => [...mounted.container.querySelectorAll(selector)].map((e) => e.textContent);

describe("the sidebar across refreshes", () => {
  it("draws nothing again when a refresh finds the same branches, tags, stashes and worktrees, and shows what one finds changed", async () => {
    await mounted.render(
      <Profiler id="sidebar" onRender={() => commits++}>
        <BranchSidebar />
      </Profiler>,
    );
    await refresh();
    expect(rowTexts(".branch-folder-name")).toContain("feature");
    expect(rowTexts(".tag-row .branch-name")).toContain("v1.11");
    expect(mounted.container.querySelector('[data-testid="stash-section"]')!.textContent).toContain("put away");

    commits = 0;
    await refresh();
    expect(host.cliCalls.filter((c) => c === "git_branch_list").length).toBeGreaterThanOrEqual(2);
    expect(commits).toBe(0);

    repo.git("branch", "zeta");
    repo.git("tag", "v2.0");
    await refresh();
    expect(commits).toBeGreaterThan(0);
    expect(rowTexts(".branch-name")).toContain("zeta");
    expect(rowTexts(".tag-row .branch-name")).toContain("v2.0");
  }, 30_000);
});
