import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startHostingFake, type HostingFake } from "../e2e/lib/hostingFake.mjs";
import type { ProviderConfig } from "./accounts";
import { assignedIssues, inboxGroupOf, listInbox, prActivityForDay, type InboxDetails, type InboxItem } from "./inbox";
import type { PrCheck, PrDetail, PrReviewer, PrUser } from "./providers";
import { testAccount } from "./testing/account";

let fake: HostingFake;
beforeAll(async () => {
  fake = await startHostingFake();
});
afterAll(() => fake.close());
afterEach(() => {
  fake.clearRoutes();
  fake.requests.length = 0;
});

const sent = () => fake.requests.map((r) => `${r.method} ${r.path}${r.query ?? ""}`);
const config = (platform: ProviderConfig["platform"], over: Partial<ProviderConfig> = {}): ProviderConfig => ({ platform, token: "t", ...over });
/** A route that answers with an error status (a plain object would be served as the body). */
const failing = (status: number, body: unknown) => () => ({ status, body });
const searchOf = (url: URL) => url.searchParams.get("q") ?? "";
const bitbucket = () => testAccount({ platform: "bitbucket", apiUrl: fake.bitbucketApi });
const bbConfig = config("bitbucket", { bbIdentifier: "x-token-auth" });
const bbPr = (id: number, fullName: string) => ({ id, title: `BB ${id}`, destination: { repository: { full_name: fullName } }, author: { display_name: "Bob", account_id: "b1" }, links: { html: { href: "h" } } });
const bbWorkspaces = (...slugs: string[]) => fake.route("GET /2.0/user/workspaces", { values: slugs.map((slug) => ({ workspace: { slug } })) });

describe("listInbox", () => {
  it("GitHub: one item per pull request, authored first, with the roles of both searches", async () => {
    const pr = (number: number, repo: string, login = "octo") => ({
      number,
      title: `PR ${number}`,
      repository_url: `${fake.base}/repos/${repo}`,
      user: { login, avatar_url: "a.png" },
      updated_at: "2024-05-01T10:00:00Z",
      draft: number === 13,
      html_url: `https://github.test/${repo}/pull/${number}`,
    });
    fake.route("GET /search/issues", (_req: unknown, url: URL) => ({
      body: { items: searchOf(url).startsWith("author:") ? [pr(12, "acme/tool"), pr(13, "acme/tool")] : [pr(20, "other/lib", "ann"), pr(12, "acme/tool")] },
    }));
    const account = testAccount({ apiUrl: fake.base });
    const items = await listInbox(account, config("github"));
    expect(items.map((i) => [i.key, i.roles, i.draft])).toEqual([
      ["github:acme/tool#12", ["author", "reviewer"], false],
      ["github:acme/tool#13", ["author"], true],
      ["github:other/lib#20", ["reviewer"], false],
    ]);
    expect(items[2]).toMatchObject({
      ref: { platform: "github", apiBase: fake.base, owner: "other", repo: "lib", number: 20 },
      repo: "other/lib",
      author: { name: "ann", login: "ann", avatarUrl: "a.png" },
      updatedAt: Date.parse("2024-05-01T10:00:00Z"),
      accountId: account.id,
    });
    expect(fake.requests.map((r) => new URLSearchParams(r.query).get("q"))).toEqual([
      "author:@me is:pr is:open archived:false",
      "review-requested:@me is:pr is:open archived:false",
    ]);
    expect(fake.requests[0].query).toContain("&per_page=50&sort=updated");
  });

  it("GitLab: the project path up to '!' gives owner and repo; the reviewer scope names the account", async () => {
    fake.route("GET /api/v4/merge_requests", (_req: unknown, url: URL) => ({
      body:
        url.searchParams.get("scope") === "created_by_me"
          ? [{ iid: 9, title: "Fix", references: { full: "group/sub/app!9" }, author: { name: "Fox", username: "fox" }, work_in_progress: true, web_url: "w" }]
          : [],
    }));
    const items = await listInbox(testAccount({ platform: "gitlab", username: "fox & co", apiUrl: fake.gitlabApi }), config("gitlab"));
    expect(items).toMatchObject([{ key: "gitlab:group/sub/app#9", repo: "group/sub/app", ref: { owner: "group/sub", repo: "app", number: 9 }, draft: true }]);
    expect(sent()[1]).toBe("GET /api/v4/merge_requests?state=opened&per_page=50&order_by=updated_at&scope=all&reviewer_username=fox%20%26%20co");
  });

  it("Bitbucket: a failing workspace is skipped; review requests go to each member repository as two path segments", async () => {
    fake.route("GET /2.0/user", { uuid: "{u-1}", account_id: "acc" });
    bbWorkspaces("ws", "gone", "");
    fake.route("GET /2.0/workspaces/ws/pullrequests/%7Bu-1%7D", { values: [bbPr(4, "ws/app")] });
    fake.route("GET /2.0/workspaces/gone/pullrequests/%7Bu-1%7D", failing(403, { error: { message: "no access" } }));
    fake.route("GET /2.0/repositories/ws", { values: [{ full_name: "ws/we ird?#" }] });
    fake.route("GET /2.0/repositories/ws/we%20ird%3F%23/pullrequests", { values: [bbPr(7, "ws/we ird?#"), bbPr(4, "ws/app")] });
    const items = await listInbox(bitbucket(), bbConfig);
    expect(items.map((i) => [i.key, i.roles])).toEqual([
      ["bitbucket:ws/app#4", ["author", "reviewer"]],
      ["bitbucket:ws/we ird?##7", ["reviewer"]],
    ]);
    const review = fake.requests.find((r) => r.path.includes("we%20ird"))!;
    expect(new URLSearchParams(review.query).get("q")).toBe('state="OPEN" AND reviewers.uuid="{u-1}"');
    expect(sent()).not.toContain("GET /2.0/workspaces//pullrequests/%7Bu-1%7D?state=OPEN&pagelen=50");
  });

  it("Bitbucket: the inbox fails with the first failure when every workspace fails", async () => {
    fake.route("GET /2.0/user", { account_id: "acc" });
    bbWorkspaces("a", "b");
    fake.route("GET /2.0/workspaces/a/pullrequests/acc", failing(500, { error: { message: "first down" } }));
    fake.route("GET /2.0/workspaces/b/pullrequests/acc", failing(500, { error: { message: "second down" } }));
    await expect(listInbox(bitbucket(), bbConfig)).rejects.toThrow("first down");
    // Without a uuid no review lists are asked for.
    expect(sent().some((p) => p.startsWith("GET /2.0/repositories"))).toBe(false);
  });

  it("Azure DevOps: nothing without an organisation; else author and reviewer lists of every project", async () => {
    expect(await listInbox(testAccount({ platform: "azure" }), config("azure"))).toEqual([]);
    expect(fake.requests).toEqual([]);
    const org = fake.azureOrg("org");
    fake.route("GET /org/_apis/connectionData", { authenticatedUser: { id: "me-1" } });
    fake.route("GET /org/_apis/projects", { value: [{ name: "My Proj" }, { name: "Down" }] });
    fake.route("GET /org/My%20Proj/_apis/git/pullrequests", (_req: unknown, url: URL) => ({
      body: {
        value: url.searchParams.has("searchCriteria.creatorId")
          ? [{ pullRequestId: 3, title: "Az", repository: { name: "app x" }, createdBy: { displayName: "Ada", id: "me-1" }, isDraft: false }]
          : [{ pullRequestId: 3, title: "Az", repository: { name: "app x" }, createdBy: { displayName: "Ada", id: "me-1" } }],
      },
    }));
    fake.route("GET /org/Down/_apis/git/pullrequests", failing(500, { message: "down" }));
    const items = await listInbox(testAccount({ platform: "azure", apiUrl: `${org}/` }), config("azure"));
    expect(items).toMatchObject([
      {
        key: "azure:My Proj/app x#3",
        repo: "My Proj/app x",
        roles: ["author", "reviewer"],
        ref: { apiBase: org, owner: "My Proj", project: "My Proj", repo: "app x" },
        url: `${org}/My%20Proj/_git/app%20x/pullrequest/3`,
      },
    ]);
  });
});

const me: PrUser = { name: "Octo Cat", login: "octo" };
const reviewer = (user: PrUser, state: PrReviewer["state"]): PrReviewer => ({ user, state });
const prDetail = (over: Partial<PrDetail> = {}): PrDetail => ({
  number: 1,
  title: "",
  state: "open",
  draft: false,
  author: { name: "x" },
  sourceBranch: "f",
  targetBranch: "main",
  description: "",
  createdAt: 0,
  updatedAt: 0,
  url: "",
  reviewers: [],
  ...over,
});
const inboxItem = (roles: InboxItem["roles"], draft = false): InboxItem => ({
  key: "github:o/r#1",
  ref: { platform: "github", apiBase: "", owner: "o", repo: "r", number: 1 },
  title: "",
  repo: "o/r",
  author: { name: "x" },
  updatedAt: 0,
  draft,
  url: "",
  roles,
  accountId: "a",
});
const details = (reviewers: PrReviewer[], checks: PrCheck["state"][] = [], over: Partial<InboxDetails> = {}): InboxDetails => ({
  detail: prDetail({ reviewers }),
  checks: checks.map((state, i) => ({ name: `c${i}`, state })),
  me,
  ...over,
});
const ann = { name: "Ann", login: "ann" };

describe("inboxGroupOf", () => {
  it.each<[string, InboxItem, InboxDetails | undefined, string]>([
    ["a draft without details", inboxItem(["author"], true), undefined, "draft"],
    ["a review request without details", inboxItem(["reviewer"]), undefined, "review"],
    ["an authored item without details", inboxItem(["author"]), undefined, "waiting"],
    ["a draft detail", inboxItem(["reviewer"]), { ...details([]), detail: prDetail({ draft: true }) }, "draft"],
    ["my approval as reviewer", inboxItem(["reviewer"]), details([reviewer(me, "approved")]), "reviewed"],
    ["my changes as reviewer", inboxItem(["reviewer"]), details([reviewer(ann, "approved"), reviewer(me, "changes")]), "reviewed"],
    ["my dismissed review", inboxItem(["reviewer"]), details([reviewer(me, "pending")]), "review"],
    ["me by display name when the reviewer has no login", inboxItem(["reviewer"]), details([reviewer({ name: "Octo Cat" }, "approved")]), "reviewed"],
    ["nobody is me without me", inboxItem(["reviewer"]), details([reviewer(me, "approved")], [], { me: null }), "review"],
    ["author and reviewer at once follows the author rules", inboxItem(["author", "reviewer"]), details([reviewer(me, "pending")]), "waiting"],
    ["a failed check beside an approval", inboxItem(["author"]), details([reviewer(ann, "approved")], ["success", "failure"]), "attention"],
    ["changes asked by someone", inboxItem(["author"]), details([reviewer(ann, "changes")]), "attention"],
    ["an approval and a pending check", inboxItem(["author"]), details([reviewer(ann, "approved")], ["pending"]), "waiting"],
    ["an approval and passing checks", inboxItem(["author"]), details([reviewer(ann, "approved")], ["success"]), "ready"],
  ])("%s", (_name, item, given, group) => {
    expect(inboxGroupOf(item, given)).toBe(group);
  });
});

describe("prActivityForDay", () => {
  const day = new Date(2024, 4, 3, 15, 0);
  const lastMoment = new Date(2024, 4, 3, 23, 59, 59, 999).toISOString();
  const nextMidnight = new Date(2024, 4, 4).toISOString();

  it("GitHub: keeps the day's last millisecond, drops the next midnight, reads each branch", async () => {
    fake.route("GET /search/issues", (_req: unknown, url: URL) => ({
      body: {
        items: searchOf(url).startsWith("author:")
          ? [
              { number: 1, title: "late", repository_url: `${fake.base}/repos/ac me/tool`, updated_at: lastMoment },
              { number: 2, title: "tomorrow", repository_url: `${fake.base}/repos/acme/tool`, updated_at: nextMidnight },
            ]
          : [],
      },
    }));
    fake.route("GET /repos/ac%20me/tool/pulls/1", { head: { ref: "feature" } });
    const entries = await prActivityForDay(testAccount({ apiUrl: fake.base }), config("github"), day);
    expect(entries).toEqual([{ at: Date.parse(lastMoment), role: "author", repo: "ac me/tool", number: 1, title: "late", branch: "feature" }]);
    expect(fake.requests.map((r) => new URLSearchParams(r.query).get("q")).filter(Boolean)).toEqual([
      "author:@me is:pr updated:2024-05-03",
      "reviewed-by:@me is:pr updated:2024-05-03",
    ]);
  });

  it("Bitbucket: failures count as empty", async () => {
    fake.route("GET /2.0/user", { uuid: "{u}" });
    bbWorkspaces("ws");
    fake.route("GET /2.0/workspaces/ws/pullrequests/%7Bu%7D", failing(500, {}));
    fake.route("GET /2.0/repositories/ws", { values: [{ full_name: "ws/app" }] });
    fake.route("GET /2.0/repositories/ws/app/pullrequests", {
      values: [{ id: 5, title: "t", updated_on: lastMoment, destination: { repository: { full_name: "ws/app" } }, source: { branch: { name: "b" } } }],
    });
    const entries = await prActivityForDay(testAccount({ platform: "bitbucket", apiUrl: fake.bitbucketApi }), bbConfig, day);
    expect(entries).toEqual([{ at: Date.parse(lastMoment), role: "reviewer", repo: "ws/app", number: 5, title: "t", branch: "b" }]);
    const review = fake.requests.find((r) => r.path === "/2.0/repositories/ws/app/pullrequests")!;
    expect(review.query).toContain("state=OPEN&state=MERGED&state=DECLINED&q=");
    expect(new URLSearchParams(review.query).get("q")).toBe(
      `reviewers.uuid="{u}" AND updated_on >= ${new Date(2024, 4, 3).toISOString()} AND updated_on < ${nextMidnight}`,
    );
  });
});

describe("assignedIssues", () => {
  it("GitHub drops pull requests; a failure gives none", async () => {
    fake.route("GET /issues", [
      { id: 1, number: 3, title: "Bug", state: "open", user: { login: "ann" }, html_url: "u", labels: [{ name: "bug" }], assignees: [{ login: "octo" }] },
      { id: 2, number: 4, title: "PR", pull_request: {} },
    ]);
    expect(await assignedIssues("github", "t", fake.base)).toMatchObject([{ id: "1", number: 3, author: "ann", labels: ["bug"], assignees: ["octo"], state: "open" }]);
    fake.route("GET /issues", failing(500, { message: "down" }));
    expect(await assignedIssues("github", "t", fake.base)).toEqual([]);
    expect(await assignedIssues("azure", "t", fake.base)).toEqual([]);
  });
});
