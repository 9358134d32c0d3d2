import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startHostingFake, type HostingFake } from "../e2e/lib/hostingFake.mjs";
import { lineDiff } from "./lineDiff";
import { createPrProvider, type PrDetail, type PrRef } from "./providers";
import { parseRepoRemote } from "./remote";

let fake: HostingFake;
let other: HostingFake;
beforeAll(async () => {
  [fake, other] = await Promise.all([startHostingFake(), startHostingFake()]);
});
afterAll(() => Promise.all([fake.close(), other.close()]));
afterEach(() => {
  fake.clearRoutes();
  fake.requests.length = 0;
});

const paths = () => fake.requests.map((r) => `${r.method} ${r.path}${r.query ?? ""}`);
const lines = (count: number, tag: string) => Array.from({ length: count }, (_, i) => `${tag}${i}`).join("\n");

describe("line diff", () => {
  it.each([
    ["equal texts", "a\nb\n", "a\r\nb", ""],
    ["an added file", "", "x\ny\nz\n", "@@ -0,0 +1,3 @@\n+x\n+y\n+z"],
    ["a removed file", "x\ny", "", "@@ -1,2 +0,0 @@\n-x\n-y"],
    ["one changed line", "a\nb\nc\nd\ne", "a\nb\nC\nd\ne", "@@ -1,5 +1,5 @@\n a\n b\n-c\n+C\n d\n e"],
  ])("%s", (_name, before, after, expected) => {
    expect(lineDiff(before, after)).toBe(expected);
  });

  it("joins changes 5 equal lines apart into one hunk and splits them 6 apart", () => {
    const base = lines(20, "l").split("\n");
    const edit = (gap: number) => base.map((l, i) => (i === 2 || i === 3 + gap ? `${l}!` : l)).join("\n");
    const headers = (gap: number) => lineDiff(base.join("\n"), edit(gap)).split("\n").filter((l) => l.startsWith("@@"));
    expect(headers(5)).toEqual(["@@ -1,12 +1,12 @@"]);
    expect(headers(6)).toEqual(["@@ -1,6 +1,6 @@", "@@ -7,7 +7,7 @@"]);
  });

  it("gives a shortest script that turns the old text into the new one", () => {
    let seed = 7;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % n);
    for (let round = 0; round < 200; round++) {
      const a = Array.from({ length: random(12) }, () => "abc"[random(3)]);
      const b = Array.from({ length: random(12) }, () => "abc"[random(3)]);
      const out = lineDiff(a.join("\n"), b.join("\n")).split("\n").filter((l) => l !== "");
      // Replay the hunks on the old lines.
      const result: string[] = [];
      let at = 0;
      for (const line of out) {
        const header = /^@@ -(\d+),(\d+) /.exec(line);
        if (header) {
          const start = Number(header[2]) === 0 ? Number(header[1]) : Number(header[1]) - 1;
          result.push(...a.slice(at, start));
          at = start;
        } else if (line[0] === "+") result.push(line.slice(1));
        else {
          if (line[0] === " ") result.push(line.slice(1));
          at++;
        }
      }
      result.push(...a.slice(at));
      expect(result).toEqual(b);
      // As few changed lines as the longest common subsequence allows.
      const lcs = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
      for (let i = a.length - 1; i >= 0; i--)
        for (let j = b.length - 1; j >= 0; j--) lcs[i][j] = a[i] === b[j] ? lcs[i + 1][j + 1] + 1 : Math.max(lcs[i + 1][j], lcs[i][j + 1]);
      expect(out.filter((l) => l[0] === "+" || l[0] === "-").length).toBe(a.length + b.length - 2 * lcs[0][0]);
    }
  });

  it("keeps the shortest script within the distance bound and replaces the whole file beyond it", () => {
    // 1,000 lines replaced: distance 2,000, still the full script.
    const near = lineDiff(`keep\n${lines(1000, "a")}\nkeep`, `keep\n${lines(1000, "b")}\nkeep`);
    expect(near.split("\n")[0]).toBe("@@ -1,1002 +1,1002 @@");
    expect(near.split("\n")[1]).toBe(" keep");
    // 10,000 lines rewritten: one hunk, every old line removed and every new one added.
    const far = lineDiff(lines(10_000, "a"), lines(10_000, "b")).split("\n");
    expect(far[0]).toBe("@@ -1,10000 +1,10000 @@");
    expect(far.length).toBe(20_001);
    expect([far[1], far[10_000], far[10_001]]).toEqual(["-a0", "-a9999", "+b0"]);
  });
});

const detail = (over: Partial<PrDetail> = {}): PrDetail => ({
  number: 1,
  title: "",
  state: "open",
  draft: false,
  author: { name: "" },
  sourceBranch: "",
  targetBranch: "",
  description: "",
  createdAt: 0,
  updatedAt: 0,
  url: "",
  reviewers: [],
  ...over,
});

describe("pull-request providers", () => {
  it("encodes each remote piece as one path segment", async () => {
    const remote = parseRepoRemote("https://github.com/%2e%2e/x", fake.base)!;
    fake.route("POST /repos/%252e%252e/x/pulls/4/reviews", {});
    await createPrProvider({ platform: "github", token: "t" }).approve({ ...remote, platform: "github", number: 4 }, detail());
    expect(paths()).toEqual(["POST /repos/%252e%252e/x/pulls/4/reviews"]);
    const gitlab: PrRef = { platform: "gitlab", apiBase: fake.base, owner: "group/sub", repo: "app", number: 9 };
    fake.route("POST /projects/group%2Fsub%2Fapp/merge_requests/9/approve", {});
    await createPrProvider({ platform: "gitlab", token: "t" }).approve(gitlab, detail());
    expect(paths()[1]).toBe("POST /projects/group%2Fsub%2Fapp/merge_requests/9/approve");
  });

  it("Bitbucket pages end at an empty page and never follow a link to another origin", async () => {
    const ref: PrRef = { platform: "bitbucket", apiBase: `${fake.base}/2.0`, owner: "ws", repo: "r", number: 3 };
    const base = "/2.0/repositories/ws/r/pullrequests/3";
    const stranger = `${other.base}${base}/statuses?page=3`;
    fake.route(`GET ${base}/statuses`, (_req: unknown, url: URL) => {
      const page = url.searchParams.get("page");
      if (!page) return { body: { values: [{ key: "ci", state: "SUCCESSFUL" }], next: `${fake.base}${base}/statuses?page=2` } };
      return { body: { values: [{ key: "lint", state: "FAILED" }], next: stranger } };
    });
    fake.route(`GET ${base}/comments`, (_req: unknown, url: URL) =>
      url.searchParams.get("page")
        ? { body: { values: [], next: `${fake.base}${base}/comments?pagelen=100&page=2` } }
        : { body: { values: [{ id: 1, content: { raw: "x" }, inline: { path: "f", from: 4 } }], next: `${fake.base}${base}/comments?pagelen=100&page=2` } },
    );
    const provider = createPrProvider({ platform: "bitbucket", token: "t", bbIdentifier: "x-token-auth" });
    expect(await provider.checks(ref, detail())).toEqual([
      { name: "ci", state: "success" },
      { name: "lint", state: "failure" },
    ]);
    expect(other.requests).toEqual([]);
    const comments = await provider.comments(ref, detail());
    expect(comments).toMatchObject([{ id: "1", inline: { path: "f", line: 4, side: "old" } }]);
    expect(paths().filter((p) => p.includes("/comments")).length).toBe(2);
  });

  it("GitHub reviewers: a later comment keeps an approval, a new request makes a reviewer pending", async () => {
    const ref: PrRef = { platform: "github", apiBase: fake.base, owner: "o", repo: "r", number: 5 };
    const user = (login: string) => ({ login, avatar_url: null, extra: true });
    fake.route("GET /repos/o/r/pulls/5", { number: 5, state: "open", user: user("author"), requested_reviewers: [user("bea")], head: { sha: "abc", ref: "f" }, base: { ref: "main" } });
    fake.route("GET /repos/o/r/pulls/5/reviews", [
      { id: 1, user: user("ann"), state: "APPROVED", submitted_at: "2024-01-01T00:00:00Z", body: "" },
      { id: 2, user: user("ann"), state: "COMMENTED", submitted_at: "2024-01-02T00:00:00Z", body: "" },
      { id: 3, user: user("bea"), state: "CHANGES_REQUESTED", submitted_at: "2024-01-01T00:00:00Z", body: "no" },
      { id: 4, user: user("author"), state: "COMMENTED", submitted_at: "2024-01-01T00:00:00Z", body: "me" },
    ]);
    const provider = createPrProvider({ platform: "github", token: "t" });
    const pr = await provider.detail(ref);
    expect(pr.reviewers.map((r) => [r.user.login, r.state])).toEqual([
      ["ann", "approved"],
      ["bea", "pending"],
    ]);
    fake.route("GET /repos/o/r/issues/5/comments", []);
    fake.route("GET /repos/o/r/pulls/5/comments", []);
    expect((await provider.comments(ref, pr)).map((c) => c.id)).toEqual(["r1", "r3", "r4"]);
    // Without an own approval, withdrawing does nothing.
    fake.route("GET /user", { login: "carl" });
    await provider.unapprove(ref, pr);
    expect(paths().some((p) => p.startsWith("PUT"))).toBe(false);
  });

  it("a GitLab merge request without diff refs comments on a line with empty SHAs", async () => {
    const ref: PrRef = { platform: "gitlab", apiBase: fake.base, owner: "g", repo: "r", number: 2 };
    const sent: unknown[] = [];
    fake.route("POST /projects/g%2Fr/merge_requests/2/discussions", (_req: unknown, _url: URL, body: unknown) => (sent.push(body), { body: {} }));
    const provider = createPrProvider({ platform: "gitlab", token: "t" });
    await provider.comment(ref, detail({ meta: { base_sha: "", start_sha: "", head_sha: "" } }), "hi", { inline: { path: "a.txt", line: 3, side: "old" } });
    expect(sent).toEqual([{ body: "hi", position: { position_type: "text", base_sha: "", start_sha: "", head_sha: "", new_path: "a.txt", old_path: "a.txt", old_line: 3 } }]);
    await expect(provider.requestChanges(ref, detail(), "")).rejects.toThrow("GitLab has no request-changes action");
  });

  it("Azure DevOps builds the diff of an added and a changed file from their contents", async () => {
    const ref: PrRef = { platform: "azure", apiBase: `${fake.base}/org`, owner: "Proj", repo: "app", number: 7, project: "Proj" };
    const base = "/org/Proj/_apis/git/repositories/app/pullRequests/7";
    fake.route(`GET ${base}/iterations`, { value: [{ id: 1 }, { id: 2 }] });
    fake.route(`GET ${base}/iterations/2/changes`, {
      changeEntries: [
        { changeType: "add", item: { path: "/new.txt" } },
        { changeType: "edit", item: { path: "/old.txt" } },
        { changeType: "add", item: { path: "/dir/" } },
      ],
    });
    fake.route("GET /org/Proj/_apis/git/repositories/app/items", (_req: unknown, url: URL) => {
      const path = url.searchParams.get("path");
      const version = url.searchParams.get("versionDescriptor.version");
      if (path === "/new.txt") return { text: "one\ntwo\n" };
      return { text: version === "head" ? "a\nB\n" : "a\nb\n" };
    });
    const diff = await createPrProvider({ platform: "azure", token: "t" }).diff(ref, detail({ headSha: "head", meta: { targetSha: "target" } }));
    expect(diff).toBe(
      [
        "diff --git a/new.txt b/new.txt\n--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,2 @@\n+one\n+two",
        "diff --git a/old.txt b/old.txt\n--- a/old.txt\n+++ b/old.txt\n@@ -1,2 +1,2 @@\n a\n-b\n+B",
      ].join("\n"),
    );
    expect(fake.requests.every((r) => r.query?.includes("api-version=7.1"))).toBe(true);
  });
});
