import { describe, expect, it } from "vitest";
import { cloneRequest, cloneTargetIn, cloneTargetName } from "./clone";

describe("clone target", () => {
  it.each([
    ["https://git.test/team/app.git", "app"],
    ["https://git.test/team/my.github-tools", "my.github-tools"],
    ["https://git.test/team/app.git.old", "app.git.old"],
    ["git@host:app.git", "git@host:app"],
    ["https://git.test/team/", "repo"],
    [".git", "repo"],
  ])("%s is named %s", (url, name) => expect(cloneTargetName(url)).toBe(name));

  it("goes inside the chosen folder unless that folder is already the one", () => {
    expect(cloneTargetIn("/home/u/src", "https://h/t/app.git")).toBe("/home/u/src/app");
    expect(cloneTargetIn("/home/u/src/app", "https://h/t/app.git")).toBe("/home/u/src/app");
    expect(cloneTargetIn("/home/u/src/", "https://h/t/app.git")).toBe("/home/u/src/app");
    // A backslash is an ordinary character in a Linux name.
    expect(cloneTargetIn("/home/u/a\\b", "https://h/t/app.git")).toBe("/home/u/a\\b/app");
  });
});

describe("clone request", () => {
  const form = { url: "  https://h/t/app.git ", target: "/p/app", shallow: true, depth: "1", singleBranch: false };
  it.each([
    ["3", 3],
    ["0", 1],
    ["", 1],
    ["-2", -2],
  ])("depth %j sends %d", (depth, shallow) => {
    expect(cloneRequest({ ...form, depth })).toEqual({ url: "https://h/t/app.git", dir: "/p/app", shallow, singleBranch: false });
  });
  it("leaves the depth out when shallow is not ticked", () => {
    expect(cloneRequest({ ...form, shallow: false, depth: "7", singleBranch: true })).toEqual({ url: "https://h/t/app.git", dir: "/p/app", singleBranch: true });
  });
});
