import { describe, expect, it } from "vitest";
import type { GraphRef } from "./layout";
import {
  authorColor,
  authorInitials,
  branchSyncMap,
  checkoutTargetOf,
  fullRefName,
  refBadges,
  relativeTime,
  syncTitle,
  type GraphBranch,
} from "./refs";

const ref = (type: string, name: string): GraphRef => ({ name, type, remote: type === "remote_branch" ? name.split("/")[0] : null });

describe("refBadges", () => {
  it("shows a head with its tracking branch as one current badge", () => {
    const badges = refBadges([ref("head", "main"), ref("remote_branch", "origin/main")], 512, "main");
    expect(badges.visible.map((b) => [b.shownName, b.className, b.key])).toEqual([["main", "branch is-current", "head:main"]]);
    expect(badges.hidden).toEqual([]);
  });

  it("drops stashes, remote HEADs and a branch repeating the head", () => {
    const badges = refBadges(
      [
        ref("stash", "stash@{0}"),
        ref("remote_branch", "origin/HEAD"),
        ref("remote_branch", "HEAD"),
        ref("head", "dev"),
        ref("branch", "dev"),
        ref("remote_branch", "upstream/dev"),
      ],
      512,
      "dev",
    );
    expect(badges.visible.map((b) => [b.shownName, b.className, b.title])).toEqual([
      ["dev", "branch is-current", "dev"],
      ["upstream/dev", "remote-branch", "upstream/dev"],
    ]);
  });

  it("sorts by type then name, and counts the rest beyond the limit", () => {
    const badges = refBadges(
      [ref("tag", "v1"), ref("remote_branch", "origin/zeta"), ref("branch", "beta"), ref("branch", "alpha"), ref("head", "HEAD")],
      1,
      "alpha",
    );
    expect(badges.visible.map((b) => b.className)).toEqual(["head is-current"]);
    expect(badges.hidden.map((b) => b.shownName)).toEqual(["alpha", "beta", "v1", "zeta"]);
    expect(badges.hidden[0].className).toBe("branch is-current");
    expect(badges.hidden[3].title).toBe("zeta (origin/zeta)");
    expect(badges.title).toBe("HEAD\nalpha\nbeta\nv1\nzeta (origin/zeta)");
  });

  it("with labels limited, three branches give one badge and +2", () => {
    const badges = refBadges([ref("branch", "a"), ref("branch", "b"), ref("branch", "c")], 1, "main");
    expect(badges.visible).toHaveLength(1);
    expect(badges.hidden).toHaveLength(2);
  });

  it("merges badges of one type and shown name", () => {
    const badges = refBadges([ref("tag", "v1"), ref("tag", "v1")], 512, "");
    expect(badges.visible.map((b) => b.title)).toEqual(["v1, v1"]);
  });
});

describe("checkoutTargetOf", () => {
  const remotes = ["origin", "up"];
  it.each<[string, GraphRef[], string, unknown]>([
    ["nothing to check out", [ref("tag", "v1")], "main", { kind: "none" }],
    ["detached head only", [ref("head", "HEAD")], "main", { kind: "none" }],
    ["the current branch's tip", [ref("head", "main"), ref("remote_branch", "origin/main")], "main", { kind: "current", ref: "main" }],
    ["another local branch wins", [ref("head", "main"), ref("branch", "feature")], "main", { kind: "branch", ref: "feature" }],
    ["a remote branch", [ref("remote_branch", "origin/feature")], "main", { kind: "remote", ref: "origin/feature", localName: "feature" }],
    ["a nested remote branch", [ref("remote_branch", "up/team/x")], "main", { kind: "remote", ref: "up/team/x", localName: "team/x" }],
    // Not under a known remote: a local branch with a slash in its name.
    ["an unknown prefix is a branch", [ref("remote_branch", "fork/x")], "main", { kind: "branch", ref: "fork/x" }],
    ["a bare remote prefix is a branch", [ref("remote_branch", "origin/")], "main", { kind: "branch", ref: "origin/" }],
  ])("%s", (_name, refs, current, target) => expect(checkoutTargetOf(refs, current, remotes)).toEqual(target));
});

describe("branchSyncMap", () => {
  const b = (o: Partial<GraphBranch>): GraphBranch => ({
    name: "x",
    full_name: "x",
    is_current: false,
    is_remote: false,
    remote_name: null,
    upstream: null,
    sha: "1",
    ahead: 0,
    behind: 0,
    ...o,
  });
  const branches = [
    b({ name: "main", upstream: "origin/main", ahead: 2, behind: 1 }),
    b({ name: "fresh" }),
    b({ name: "moved", sha: "a" }),
    b({ name: "same", sha: "s" }),
    b({ name: "moved", full_name: "origin/moved", is_remote: true, remote_name: "origin", sha: "b" }),
    b({ name: "origin/same", full_name: "origin/same", is_remote: true, remote_name: "origin", sha: "s" }),
  ];
  const map = branchSyncMap(branches);

  it.each([
    ["main", { ahead: 2, behind: 1, notPushed: false, differs: false }, "2 ahead, 1 behind"],
    ["fresh", { ahead: 0, behind: 0, notPushed: true, differs: false }, "Not pushed yet"],
    ["moved", { ahead: 0, behind: 0, notPushed: false, differs: true }, "Differs from the remote branch (no upstream set)"],
    ["same", { ahead: 0, behind: 0, notPushed: false, differs: false }, null],
  ])("%s", (name, sync, title) => {
    expect(map.get(name)).toEqual(sync);
    expect(syncTitle(map.get(name))).toBe(title);
  });

  it("marks nothing unpushed in a repository without remote branches", () => {
    expect(branchSyncMap([b({ name: "solo" })]).get("solo")!.notPushed).toBe(false);
  });

  it("names refs fully", () => {
    expect(fullRefName(b({ name: "feature" }))).toBe("refs/heads/feature");
    expect(fullRefName(b({ name: "feature", full_name: "origin/feature", is_remote: true }))).toBe("refs/remotes/origin/feature");
    expect(fullRefName(b({ name: "origin/f", full_name: "", is_remote: true }))).toBe("refs/remotes/origin/f");
  });
});

describe("author marks", () => {
  it.each([
    ["Ada Lovelace", "AL"],
    ["ada", "AD"],
    ["Jean-Luc de la Croix", "JC"],
    ["  ", "?"],
    ["", "?"],
    ["123 456", "?"],
    ["çağrı 42 öztürk", "ÇÖ"],
  ])("initials of %j are %s", (name, initials) => expect(authorInitials(name)).toBe(initials));

  it("colours by e-mail, case and blanks aside, with the absolute hash", () => {
    expect(authorColor({ name: "X", email: " Feature " })).toBe("var(--branch-5)");
    expect(authorColor({ name: "main", email: "" })).toBe("var(--branch-2)");
    expect(authorColor({ name: "", email: "" })).toBe("var(--branch-1)");
  });
});

describe("relativeTime", () => {
  const now = Date.UTC(2026, 5, 1);
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1 min ago"],
    [3599, "59 min ago"],
    [3600, "1h ago"],
    [86400 * 6, "6d ago"],
    [86400 * 7, "1w ago"],
    [86400 * 34, "4w ago"],
    [86400 * 35, "1mo ago"],
    [86400 * 359, "11mo ago"],
  ])("%i s ago", (age, text) => expect(relativeTime(now - age * 1000, now)).toBe(text));

  it("falls back to the date after a year", () => {
    expect(relativeTime(now - 86400 * 400 * 1000, now)).toBe(new Date(now - 86400 * 400 * 1000).toLocaleDateString());
  });
});
