import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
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
    expect(rows()).toEqual(["Discarded changes"]);
  });

  it("tells what is left when a submodule's folder came back but could not be registered again", async () => {
    const left = "libs/a is back, but HEAD does not register it as a submodule; to register it again, run: git submodule add u libs/a";
    backups = [{ ref_name: "refs/dovrelan/backup/1-submodule-remove", sha: "b".repeat(40), timestamp: 1, reason: "submodule-remove", kind: "snapshot", worktree: "libs/a", files: [], submodule: "libs/a", parent: "a".repeat(40) }];
    host.handle("git_backup_restore", () => ({ repo_id: "r1", ok: true, left_to_do: left }));
    await mounted.render(<BackupsPanel />);
    await settle();
    await act(async () => (mounted.container.querySelector('[data-testid="backup-restore"]') as HTMLButtonElement).click());
    await act(async () => (document.querySelector(".frame-confirm .frame-dialog-foot button:last-child") as HTMLButtonElement).click());
    await settle();
    expect(host.calls.find((c) => c.cmd === "git_backup_restore")?.args.req).toMatchObject({ submodule: "libs/a", confirm: true });
    const toasts = useToastStore.getState().toasts;
    expect(toasts.map((x) => [x.type, x.message])).toContainEqual(["warning", left]);
    expect(toasts.map((x) => x.message)).not.toContain("Backup restored");
  });
});
