import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../shell/testing/mount";
import { BackupsPanel } from "./BackupsPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let mounted: MountedRoot;
let backups: unknown[];

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  backups = [];
  host.handle("git_backup_list", () => ({ repo_id: "r1", backups }));
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repos/one", branch: "main" });
  mounted = mountRoot();
});
afterEach(() => {
  mounted.unmount();
  host.stop();
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 10)));
const rows = () => [...mounted.container.querySelectorAll('[data-testid="backup-row"] .repo-row-name')].map((e) => e.textContent);

describe("the backups panel", () => {
  it("lists a backup taken while the files and history stayed as they were, once the repository has refreshed", async () => {
    await mounted.render(<BackupsPanel />);
    await settle();
    expect(rows()).toEqual([]);
    // A discard of a change the program never saw: the refresh after it finds a clean tree again.
    backups = [{ ref_name: "refs/dovrelan/backup/1-discard", sha: "b".repeat(40), timestamp: 1, reason: "discard", kind: "snapshot", worktree: null, files: [{ status: "M", path: "README.md" }], parent: "a".repeat(40) }];
    await act(async () => {
      const repo = useRepoStore.getState();
      repo.setFileStatuses(repo.fileStatuses);
      repo.bumpBranchListEpoch();
    });
    await settle();
    expect(rows()).toEqual(["discard"]);
  });
});
