import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../../shell/stores/repo";
import { useToastStore } from "../../shell/toast";
import { GRAPH_FILTERS_KEY, clampCommitCount, loadGraphLog, refreshGraphLog, soloLabel, useGraphFilterStore } from "./filters";

const repo = "/work/repo";
const feature = "refs/heads/feature";

describe("GraphFilterStore", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost();
    host.handle("git_log", () => ({ repo_id: "r1", commits: [] }));
    useGraphFilterStore.setState({ byRepo: {} });
  });
  afterEach(() => host.stop());

  it("moves a ref between hidden and solo, and clears both", () => {
    const s = () => useGraphFilterStore.getState();
    s().toggleHidden(repo, feature);
    expect(s().filterFor(repo)).toEqual({ hidden: [feature], solo: [] });
    s().toggleSolo(repo, feature);
    expect(s().filterFor(repo)).toEqual({ hidden: [], solo: [feature] });
    s().toggleSolo(repo, feature);
    expect(s().filterFor(repo)).toEqual({ hidden: [], solo: [] });
    s().toggleHidden(repo, feature);
    s().toggleSolo(repo, "refs/remotes/origin/main");
    s().showAll(repo);
    expect(s().byRepo).toEqual({});
    expect(s().filterFor("")).toEqual({ hidden: [], solo: [] });
    expect(s().filterFor("/elsewhere")).toEqual({ hidden: [], solo: [] });
  });

  it("sends the repository's filters with the graph's log request and keeps them on disk", async () => {
    useGraphFilterStore.getState().toggleHidden(repo, feature);
    useGraphFilterStore.getState().toggleSolo("/other", "refs/heads/x");
    await loadGraphLog("r1", 5000, repo);
    await loadGraphLog("r2", 7, "/other");
    expect(host.calls.filter((c) => c.cmd === "git_log").map((c) => c.args)).toEqual([
      { req: { repo_id: "r1", max_count: 5000, all_refs: true, hidden_refs: [feature], solo_refs: [], bodies: false } },
      { req: { repo_id: "r2", max_count: 7, all_refs: true, hidden_refs: [], solo_refs: ["refs/heads/x"], bodies: false } },
    ]);
    // The file is written after the store changes, in the order of the changes.
    await vi.waitFor(() => {
      const stored = JSON.parse(host.file("dovrelan-persist.json").get(GRAPH_FILTERS_KEY) as string);
      expect(stored.state).toEqual({
        byRepo: { [repo]: { hidden: [feature], solo: [] }, "/other": { hidden: [], solo: ["refs/heads/x"] } },
      });
    });
  });

  it("names solo refs without their namespace", () => {
    expect(soloLabel(["refs/heads/main", "refs/remotes/origin/dev", "refs/tags/v1"])).toBe("main, origin/dev, refs/tags/v1");
  });
});

describe("the graph's page of the log", () => {
  it.each<[unknown, number]>([
    [0, 1],
    [0.5, 1],
    [42.9, 42],
    [60_000, 50_000],
    [-3, 1],
    ["100", 500],
    [Number.NaN, 500],
    [Infinity, 500],
    [null, 500],
  ])("clampCommitCount(%j) = %i", (value, count) => expect(clampCommitCount(value)).toBe(count));

  it("reloads the commits, keeps them on failure, and drops an answer for another repository", async () => {
    const host = installFakeHost();
    onTestFinished(() => host.stop());
    const page = [{ sha: "a", parents: [], refs: [] }];
    let fail = false;
    host.handle("git_log", () => {
      if (fail) throw JSON.stringify({ code: "invalid_argument", message: "invalid graph filter ref: refs/x y", git_stderr: null, repo_id: null });
      return { repo_id: "r1", commits: page };
    });
    useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: repo });
    await refreshGraphLog("r1", 60_000);
    expect(host.calls.at(-1)!.args).toMatchObject({ req: { max_count: 50_000 } });
    expect(useRepoStore.getState().commits).toEqual(page);

    fail = true;
    await refreshGraphLog("r1", 10);
    expect(useRepoStore.getState().commits).toEqual(page);
    expect(useRepoStore.getState().error).toBe("invalid graph filter ref: refs/x y");

    fail = false;
    useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r2" });
    await refreshGraphLog("r1", 10);
    expect(useRepoStore.getState().commits).toEqual([]);
  });

  it("names the refs git could not read once, and again only when they change", async () => {
    const host = installFakeHost();
    onTestFinished(() => host.stop());
    let unreadable: string[] | undefined = ["refs/dummy-marker.txt"];
    host.handle("git_log", () => ({ repo_id: "r3", unreadable_refs: unreadable, commits: [] }));
    useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r3", repoPath: repo });
    useToastStore.setState({ toasts: [] });
    const warnings = () => useToastStore.getState().toasts.filter((x) => x.type === "warning").map((x) => x.message);
    await refreshGraphLog("r3", 10);
    await refreshGraphLog("r3", 10);
    expect(warnings()).toEqual(["git cannot read refs/dummy-marker.txt in this repository's refs folder; the history shows every other ref."]);
    useToastStore.setState({ toasts: [] });
    unreadable = undefined;
    await refreshGraphLog("r3", 10);
    unreadable = ["refs/a", "refs/b"];
    await refreshGraphLog("r3", 10);
    expect(warnings()).toEqual(["git cannot read refs/a, refs/b in this repository's refs folder; the history shows every other ref."]);
  });
});
