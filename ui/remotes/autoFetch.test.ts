import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useRepoStore } from "../shell/stores/repo";
import { useSettingsStore } from "../shell/stores/settings";
import { installFakeHost, NO_REPLY, type FakeHost } from "../shell/testing/fakeHost";
import { resetCoordinatorForTests } from "../workspace/coordinator";
import { armAutoFetch, autoFetchPeriod } from "./autoFetch";

let host: FakeHost;
let disarm = () => {};
const fetches = () => host.calls.filter((c) => c.cmd === "git_fetch");
const drain = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  resetCoordinatorForTests();
  host = installFakeHost();
  host.handle("git_fetch", () => ({ repo_id: "r1", ok: true }));
  host.handle("git_log", () => ({ repo_id: "r1", commits: [] }));
  useRepoStore.setState({ repoId: "r1", repoPath: "/r", loading: false, fetching: false, branchListEpoch: 0 });
  useSettingsStore.setState({ pruneOnFetch: true });
});
afterEach(() => {
  disarm();
  host.stop();
  vi.useRealTimers();
});

describe("auto-fetch", () => {
  it("never ticks faster than every 30 s, and 0 or less arms nothing", () => {
    expect([10_000, 30_000, 600_000, 0, -5].map(autoFetchPeriod)).toEqual([30_000, 30_000, 600_000, null, null]);
  });

  it("fetches all remotes with the prune setting, reloads the log and the branch lists", async () => {
    disarm = armAutoFetch("r1", 10_000, 70_000);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(fetches()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await drain();
    expect(fetches()[0].args.req).toEqual({ repo_id: "r1", prune: true });
    expect(host.calls.find((c) => c.cmd === "git_log")?.args.req).toMatchObject({ max_count: 50_000 });
    expect(useRepoStore.getState().branchListEpoch).toBe(1);
    expect(host.calls.some((c) => c.cmd === "git_remote_list")).toBe(false);
  });

  it("skips a tick while fetching, loading, on another repository, or while the last tick runs", async () => {
    host.handle("git_fetch", () => NO_REPLY);
    disarm = armAutoFetch("r1", 30_000, 100);
    useRepoStore.setState({ fetching: true });
    await vi.advanceTimersByTimeAsync(30_000);
    useRepoStore.setState({ fetching: false, loading: true });
    await vi.advanceTimersByTimeAsync(30_000);
    useRepoStore.setState({ loading: false, repoId: "r2" });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(fetches()).toHaveLength(0);
    useRepoStore.setState({ repoId: "r1" });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetches()).toHaveLength(1);
  });
});
