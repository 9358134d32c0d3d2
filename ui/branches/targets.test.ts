import { afterEach, describe, expect, it } from "vitest";
import { applyOutsideServices, resetOutsideServicesForTests } from "../hosting/outside";
import type { RemoteInfo } from "../hosting/remote";
import { defaultTargetBranch, isOnOrigin, providerBranchUrl, providerCompareUrl, pushPrPair, resolveBranchName, type TargetBranch } from "./targets";

const local = (name: string, upstream: string | null = null): TargetBranch => ({ name, remote: "", upstream });
const origin = (name: string): TargetBranch => ({ name, remote: "origin" });
const other = (name: string): TargetBranch => ({ name, remote: "fork" });

afterEach(() => resetOutsideServicesForTests());

describe("defaultTargetBranch", () => {
  it.each<[string, TargetBranch[], string | undefined, string]>([
    ["the preferred order wins over list order", [local("main"), origin("develop"), local("master")], undefined, "develop"],
    ["the excluded name is skipped", [local("main"), local("master")], "main", "master"],
    ["only origin and local branches count", [other("develop"), local("topic")], undefined, "topic"],
    ["the first other candidate", [local("feature"), origin("topic")], "feature", "topic"],
    ["the excluded name when nothing else exists", [local("feature")], "feature", "feature"],
    ["main for an empty list", [], undefined, "main"],
  ])("%s", (_, branches, exclude, expected) => expect(defaultTargetBranch(branches, exclude)).toBe(expected));
});

describe("resolveBranchName and isOnOrigin", () => {
  const branches = [origin("Feature"), local("feature", null), local("Topic", "origin/Topic"), origin("release"), local("gone", "origin/other")];
  it.each([
    [" feature ", "feature"],
    ["FEATURE", "feature"],
    ["RELEASE", "release"],
    ["unknown", "unknown"],
    ["  ", ""],
  ])("resolveBranchName(%j) is %j", (typed, expected) => expect(resolveBranchName(branches, typed)).toBe(expected));

  it.each([
    ["Feature", true],
    ["feature", false],
    [" Topic", true],
    ["release", true],
    ["gone", false],
    ["", false],
  ])("isOnOrigin(%j) is %s", (name, expected) => expect(isOnOrigin(branches, name as string)).toBe(expected));
});

describe("hosting web addresses", () => {
  const info = (platform: RemoteInfo["platform"], apiBase: string, owner = "acme", repo = "tool", project?: string): RemoteInfo => ({
    platform,
    owner,
    repo,
    apiBase,
    project,
  });
  it.each<[string, RemoteInfo, string, string]>([
    [
      "GitHub public",
      info("github", "https://api.github.com"),
      "https://github.com/acme/tool/compare/main...feat/a%26b?expand=1",
      "https://github.com/acme/tool/tree/feat/a%26b",
    ],
    [
      "GitHub Enterprise",
      info("github", "https://ghe.corp/api/v3/"),
      "https://ghe.corp/acme/tool/compare/main...feat/a%26b?expand=1",
      "https://ghe.corp/acme/tool/tree/feat/a%26b",
    ],
    [
      "GitLab with subgroups",
      info("gitlab", "https://gitlab.corp/api/v4", "grp/sub"),
      "https://gitlab.corp/grp/sub/tool/-/merge_requests/new?merge_request%5Bsource_branch%5D=feat%2Fa%26b&merge_request%5Btarget_branch%5D=main",
      "https://gitlab.corp/grp/sub/tool/-/tree/feat/a%26b",
    ],
    [
      "Bitbucket Cloud",
      info("bitbucket", "https://api.bitbucket.org/2.0"),
      "https://bitbucket.org/acme/tool/pull-requests/new?source=feat%2Fa%26b&dest=main",
      "https://bitbucket.org/acme/tool/branch/feat/a%26b",
    ],
    [
      "Azure DevOps",
      info("azure", "https://dev.azure.com/org", "My Project", "tool", "My Project"),
      "https://dev.azure.com/org/My%20Project/_git/tool/pullrequestcreate?sourceRef=feat%2Fa%26b&targetRef=main",
      "https://dev.azure.com/org/My%20Project/_git/tool?version=GBfeat%2Fa%26b",
    ],
    [
      "crafted owner",
      info("github", "", "a?b#", "t/u"),
      "https://github.com/a%3Fb%23/t%2Fu/compare/main...feat/a%26b?expand=1",
      "https://github.com/a%3Fb%23/t%2Fu/tree/feat/a%26b",
    ],
  ])("%s", (_, remoteInfo, compare, branch) => {
    expect(providerCompareUrl({ remoteInfo, source: "feat/a&b", target: "main" })).toBe(compare);
    expect(providerBranchUrl(remoteInfo, "feat/a&b")).toBe(branch);
  });

  it("follows the build's service addresses and needs full coordinates", () => {
    applyOutsideServices({ github_api_origin: "http://127.0.0.1:9/", github_web_origin: "http://127.0.0.1:8" });
    expect(providerBranchUrl(info("github", "http://127.0.0.1:9"), "main")).toBe("http://127.0.0.1:8/acme/tool/tree/main");
    expect(providerCompareUrl({ remoteInfo: info(null, ""), source: "a", target: "b" })).toBeNull();
    expect(providerCompareUrl({ remoteInfo: info("github", "", ""), source: "a", target: "b" })).toBeNull();
    expect(providerBranchUrl(null, "main")).toBeNull();
  });
});

describe("pushPrPair", () => {
  it.each<[string, TargetBranch[], string, { source: string; target: string } | null]>([
    ["a topic branch into the integration branch", [local("main"), local("topic")], "topic", { source: "topic", target: "main" }],
    ["develop wins over main", [local("main"), origin("develop"), local("topic")], "topic", { source: "topic", target: "develop" }],
    ["none from the integration branch itself", [local("main"), local("topic")], "main", null],
    ["main into develop when develop is the base", [local("develop"), local("main")], "main", { source: "main", target: "develop" }],
    ["none when nothing else exists", [local("topic")], "topic", null],
    ["a detached head names HEAD", [local("main")], "", { source: "HEAD", target: "main" }],
    ["names are matched ignoring case", [local("main"), local("Topic")], "topic", { source: "Topic", target: "main" }],
  ])("%s", (_, branches, source, expected) => expect(pushPrPair(branches, source)).toEqual(expected));
});
