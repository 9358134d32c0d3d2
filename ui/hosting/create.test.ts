import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startHostingFake, type HostingFake } from "../e2e/lib/hostingFake.mjs";
import { createFork, createPullRequest, createRepoIssue, findForkParent, providerErrorText } from "./create";

let fake: HostingFake;
beforeAll(async () => {
  fake = await startHostingFake();
});
afterAll(() => fake.close());
afterEach(() => {
  fake.clearRoutes();
  fake.requests.length = 0;
});

const apiOf = (platform: string): string => ({ github: fake.base, gitlab: fake.gitlabApi, bitbucket: fake.bitbucketApi })[platform] ?? "";
const posted = (path: string): Record<string, unknown> => {
  const request = fake.requests.find((r) => r.method === "POST" && r.path === path);
  if (!request) throw new Error(`nothing posted to ${path}: ${fake.requests.map((r) => `${r.method} ${r.path}`).join(", ")}`);
  return JSON.parse(request.body ?? "{}") as Record<string, unknown>;
};

describe("providerErrorText", () => {
  it.each<[string, unknown, string]>([
    [
      "message and two field errors, repeats removed",
      { message: "Validation Failed", errors: [{ field: "head", message: "invalid" }, { field: "base", message: "invalid" }, { message: "Validation Failed" }] },
      "Validation Failed — head: invalid — base: invalid",
    ],
    ["a list of messages", { message: [" a ", "b", "a"] }, "a — b"],
    ["error and its description", { error: "invalid_grant", error_description: "expired" }, "invalid_grant — expired"],
    ["plain error entries", { errors: ["taken", ""] }, "taken"],
    ["blank texts", { message: "  ", errors: [{ field: "x" }] }, "fallback"],
    ["no object", "<html>", "fallback"],
  ])("%s", (_, body, expected) => expect(providerErrorText(body, "fallback")).toBe(expected));
});

describe("createPullRequest into a fork's parent", () => {
  const base = { owner: "me", repo: "tool", title: "T", body: "B", sourceBranch: "feature", targetBranch: "main" };
  it.each([
    {
      platform: "github",
      parent: ["GET /repos/me/tool", { fork: true, parent: { name: "tool", owner: { login: "acme" } } }],
      create: ["POST /repos/acme/tool/pulls", { number: 7, html_url: "https://github.test/acme/tool/pull/7" }],
      expected: { owner: "acme", repo: "tool" },
      sent: { head: "me:feature", base: "main", draft: false, title: "T", body: "B" },
      url: "https://github.test/acme/tool/pull/7",
    },
    {
      platform: "gitlab",
      parent: ["GET /api/v4/projects/me%2Ftool", { forked_from_project: { id: 42, path_with_namespace: "acme/sub/tool" } }],
      create: ["POST /api/v4/projects/me%2Ftool/merge_requests", { iid: 7, web_url: "https://gitlab.test/mr/7" }],
      expected: { owner: "acme/sub", repo: "tool", projectId: 42 },
      sent: { source_branch: "feature", target_branch: "main", target_project_id: 42, description: "B" },
      url: "https://gitlab.test/mr/7",
    },
    {
      platform: "bitbucket",
      parent: ["GET /2.0/repositories/me/tool", { parent: { full_name: "acme/tool" } }],
      create: ["POST /2.0/repositories/acme/tool/pullrequests", { id: 7, links: { html: { href: "https://bitbucket.test/acme/tool/pull-requests/7" } } }],
      expected: { owner: "acme", repo: "tool" },
      sent: { source: { branch: { name: "feature" }, repository: { full_name: "me/tool" } }, destination: { branch: { name: "main" } } },
      url: "https://bitbucket.test/acme/tool/pull-requests/7",
    },
  ])("$platform", async ({ platform, parent, create, expected, sent, url }) => {
    fake.route(parent[0] as string, parent[1]);
    fake.route(create[0] as string, create[1]);
    const target = { owner: "me", repo: "tool", apiUrl: apiOf(platform), bbUsername: "me@example.test" };
    const found = await findForkParent(platform, "tok", target);
    expect(found).toEqual(expected);
    const result = await createPullRequest(platform, "tok", {
      ...base,
      ...target,
      baseOwner: found?.owner,
      baseRepo: found?.repo,
      baseProjectId: found?.projectId,
    });
    expect(result).toEqual({ success: true, number: 7, url });
    expect(posted((create[0] as string).slice(5))).toMatchObject(sent);
  });

  it("targets the repository itself when it is no fork or its parent is itself", async () => {
    fake.route("GET /repos/me/tool", { fork: true, parent: { name: "tool", owner: { login: "me" } } });
    expect(await findForkParent("github", "tok", { owner: "me", repo: "tool", apiUrl: fake.base })).toBeNull();
    fake.route("GET /api/v4/projects/me%2Ftool", { forked_from_project: { id: 3, path_with_namespace: "/tool" } });
    expect(await findForkParent("gitlab", "tok", { owner: "me", repo: "tool", apiUrl: fake.gitlabApi })).toBeNull();
    expect(await findForkParent("bitbucket", "tok", { owner: "me", repo: "tool", apiUrl: fake.bitbucketApi })).toBeNull();
    fake.route("POST /repos/me/tool/pulls", { number: 1, html_url: "u" });
    await createPullRequest("github", "tok", { ...base, apiUrl: fake.base, draft: true });
    expect(posted("/repos/me/tool/pulls")).toMatchObject({ head: "feature", draft: true });
  });
});

describe("request paths keep crafted names inside their segment", () => {
  const owner = "../evil?x=1#";
  const encoded = "..%2Fevil%3Fx%3D1%23";
  it.each<[string, () => Promise<unknown>, string]>([
    ["pull request", () => createPullRequest("github", "tok", { owner, repo: "t/../u", title: "T", body: "", sourceBranch: "f", targetBranch: "main", apiUrl: fake.base }), `POST /repos/${encoded}/t%2F..%2Fu/pulls`],
    ["bitbucket pull request", () => createPullRequest("bitbucket", "tok", { owner, repo: "t", title: "T", body: "", sourceBranch: "f", targetBranch: "main", apiUrl: fake.bitbucketApi, bbUsername: "me" }), `POST /2.0/repositories/${encoded}/t/pullrequests`],
    ["issue", () => createRepoIssue("github", "tok", { owner, repo: "t", title: "T", body: "", labels: [], apiUrl: fake.base }), `POST /repos/${encoded}/t/issues`],
    ["gitlab issue", () => createRepoIssue("gitlab", "tok", { owner: "g/../h", repo: "t", title: "T", body: "", labels: [], apiUrl: fake.gitlabApi }), "POST /api/v4/projects/g%2F..%2Fh%2Ft/issues"],
    ["fork parent", () => findForkParent("github", "tok", { owner, repo: "t", apiUrl: fake.base }), `GET /repos/${encoded}/t`],
    ["fork", () => createFork("bitbucket", "tok", { owner, repo: "t", apiUrl: fake.bitbucketApi, bbUsername: "me" }), `POST /2.0/repositories/${encoded}/t/forks`],
  ])("%s", async (_, call, expected) => {
    await call();
    expect(fake.requests.map((r) => `${r.method} ${r.path}`)).toEqual([expected]);
  });
});

describe("creation failures", () => {
  const input = { owner: "acme", repo: "tool", title: "T", body: "", sourceBranch: "f", targetBranch: "main" };
  it("gives the service's words, else the provider's fallback", async () => {
    fake.route("POST /repos/acme/tool/pulls", () => ({
      status: 422,
      body: { message: "Validation Failed", errors: [{ field: "head", message: "invalid" }, { field: "base", message: "invalid" }] },
    }));
    expect(await createPullRequest("github", "tok", { ...input, apiUrl: fake.base })).toEqual({
      success: false,
      error: "Validation Failed — head: invalid — base: invalid",
    });
    fake.route("POST /api/v4/projects/acme%2Ftool/merge_requests", () => ({ status: 500, text: "oops" }));
    expect(await createPullRequest("gitlab", "tok", { ...input, apiUrl: fake.gitlabApi })).toEqual({ success: false, error: "GitLab API error" });
    fake.route("POST /api/v4/projects/acme%2Ftool/issues", () => ({ status: 403, body: { message: "403 Forbidden" } }));
    expect(await createRepoIssue("gitlab", "tok", { ...input, labels: ["a", "b"], apiUrl: fake.gitlabApi })).toEqual({ success: false, error: "403 Forbidden" });
    expect(posted("/api/v4/projects/acme%2Ftool/issues")).toMatchObject({ labels: "a,b" });
  });

  it("reports an answer that is not JSON, a missing identity and other platforms", async () => {
    fake.route("POST /repos/acme/tool/issues", () => ({ text: "not json" }));
    const broken = await createRepoIssue("github", "tok", { ...input, labels: [], apiUrl: fake.base });
    expect(broken.success).toBe(false);
    expect(await createPullRequest("bitbucket", "tok", { ...input, apiUrl: fake.bitbucketApi, bbUsername: " " })).toEqual({
      success: false,
      error: "Bitbucket username or Atlassian email is required",
    });
    expect(await createPullRequest("azure", "tok", input)).toEqual({ success: false, error: "Unsupported platform for create PR: azure" });
    expect(await createRepoIssue("bitbucket", "tok", { ...input, labels: [] })).toEqual({ success: false, error: "Create issue for bitbucket — GitHub/GitLab first" });
    expect(fake.requests).toHaveLength(1);
  });
});

describe("createFork", () => {
  const target = { owner: "acme", repo: "tool" };
  it.each([
    {
      platform: "github",
      path: "POST /repos/acme/tool/forks",
      reply: { full_name: "me/tool", clone_url: "https://h/me/tool.git", ssh_url: "git@h:me/tool.git", html_url: "https://h/me/tool" },
      web: "https://h/me/tool",
    },
    {
      platform: "gitlab",
      path: "POST /api/v4/projects/acme%2Ftool/fork",
      reply: { path_with_namespace: "me/tool", http_url_to_repo: "https://h/me/tool.git", ssh_url_to_repo: "git@h:me/tool.git" },
      web: "",
    },
    {
      platform: "bitbucket",
      path: "POST /2.0/repositories/acme/tool/forks",
      reply: {
        full_name: "me/tool",
        links: { clone: [{ name: "https", href: "https://h/me/tool.git" }, { name: "ssh", href: "git@h:me/tool.git" }], html: { href: "https://h/me/tool" } },
      },
      web: "https://h/me/tool",
    },
  ])("$platform", async ({ platform, path, reply, web }) => {
    fake.route(path, reply);
    expect(await createFork(platform, "tok", { ...target, apiUrl: apiOf(platform), bbUsername: "me" })).toEqual({
      ok: true,
      fork: { fullName: "me/tool", httpsUrl: "https://h/me/tool.git", sshUrl: "git@h:me/tool.git", webUrl: web },
    });
    expect(posted(path.slice(5))).toEqual({});
  });

  it("fails on an incomplete answer, a refusal, a missing identity and other platforms", async () => {
    fake.route("POST /repos/acme/tool/forks", { full_name: "me/tool", clone_url: "https://h/me/tool.git" });
    expect(await createFork("github", "tok", { ...target, apiUrl: fake.base })).toEqual({ ok: false, error: "GitHub API error" });
    fake.route("POST /api/v4/projects/acme%2Ftool/fork", () => ({ status: 409, body: { message: "already forked" } }));
    expect(await createFork("gitlab", "tok", { ...target, apiUrl: fake.gitlabApi })).toEqual({ ok: false, error: "already forked" });
    expect(await createFork("bitbucket", "tok", target)).toEqual({ ok: false, error: "Bitbucket needs the account's username or email to create a fork." });
    expect(await createFork("azure", "tok", target)).toEqual({ ok: false, error: "Creating a fork is not available for azure." });
  });
});
