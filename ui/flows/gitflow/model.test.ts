import { describe, expect, it } from "vitest";
import { listFlowBranches, type GitFlowConfig } from "./model";

const config = (o: Partial<GitFlowConfig> = {}): GitFlowConfig => ({
  master: "main",
  develop: "develop",
  feature: "feature/",
  release: "release/",
  hotfix: "hotfix/",
  version_tag: "",
  ...o,
});

describe("listFlowBranches", () => {
  it.each([
    ["the three kinds, in branch order", ["main", "hotfix/1.0.1", "feature/login", "release/1.0"], config(), [["hotfix", "1.0.1"], ["feature", "login"], ["release", "1.0"]]],
    ["the longer of overlapping prefixes first", ["rel/fix/2", "rel/3"], config({ release: "rel/", hotfix: "rel/fix/" }), [["hotfix", "2"], ["release", "3"]]],
    ["an empty prefix lists nothing of its kind", ["login", "feature/x"], config({ feature: "" }), []],
    ["a branch named exactly like its prefix is not listed", ["release/", "release/2"], config(), [["release", "2"]]],
    ["a branch of no prefix is not listed", ["develop", "topic"], config(), []],
  ])("%s", (_, names, settings, items) => {
    expect(listFlowBranches(names, settings).map((b) => [b.kind, b.name])).toEqual(items);
    for (const b of listFlowBranches(names, settings)) expect(names).toContain(b.branch);
  });
});
