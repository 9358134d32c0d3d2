import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../../shell/testing/fakeHost";
import { mountRoot } from "../../shell/testing/mount";
import { useRepoStore } from "../../shell/stores/repo";
import type { HubEntry } from "../../workspace/hub";
import { resetRepoSummariesForTests } from "../repoSummary";
import { HubRowState, useProfileFilter } from "./RepoSummaryParts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("a hub row while a repository loads", () => {
  afterEach(() => {
    resetRepoSummariesForTests();
    useRepoStore.getState().setLoading(false);
  });

  it("reads nothing until the load is over, then shows its state", async () => {
    const host = installFakeHost();
    host.handle("git_status", () => ({ branch: "main", files: [] }));
    host.handle("git_branch_list", () => ({ branches: [{ name: "main", current: true }] }));
    host.handle("git_stash_list", () => ({ stashes: [] }));
    host.handle("git_log", () => ({ repo_id: "r1", commits: [] }));
    useRepoStore.getState().setLoading(true);
    const root = mountRoot();
    const entry = { path: "/repos/one", isMissing: false, tab: { id: "t1", repo_id: "r1" } } as unknown as HubEntry;
    await root.render(<HubRowState entry={entry} />);
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(host.calls.map((c) => c.cmd)).toEqual([]);
    await act(async () => useRepoStore.getState().setLoading(false));
    await vi.waitFor(() => expect(root.container.textContent).toContain("Clean"));
    expect(new Set(host.calls.map((c) => c.cmd))).toEqual(new Set(["git_status", "git_branch_list", "git_stash_list", "git_log"]));
    root.unmount();
    host.stop();
  });

  it("reads a listed folder's profile binding only once the load is over", async () => {
    const host = installFakeHost();
    host.handle("repo_open", () => ({ repo_id: "r2", path: "/repos/two", name: "two", branch: "main", is_bare: false }));
    host.handle("git_config_get", () => ({ value: "work" }));
    useRepoStore.getState().setLoading(true);
    const entries = [{ path: "/repos/two", isMissing: false, tab: null }] as unknown as HubEntry[];
    function Listed() {
      return <>{useProfileFilter(entries, "default").map((e) => e.path).join(",")}</>;
    }
    const root = mountRoot();
    await root.render(<Listed />);
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(host.calls.map((c) => c.cmd)).toEqual([]);
    expect(root.container.textContent).toBe("/repos/two");
    await act(async () => useRepoStore.getState().setLoading(false));
    // Bound to another profile: hidden once known.
    await vi.waitFor(() => expect(root.container.textContent).toBe(""));
    expect(host.calls.map((c) => c.cmd)).toEqual(["repo_open", "git_config_get"]);
    root.unmount();
    host.stop();
  });
});
