import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startHostingFake, type HostingFake } from "../e2e/lib/hostingFake.mjs";
import { registerCloudClient } from "../accounts/cloud";
import { resetTokenCacheForTests } from "../accounts/tokenStorage";
import { installCliHost } from "../shell/testing/cliHost";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import {
  accountTokenProblem,
  reconcileAccountTokens,
  usePlatformStore,
  type PlatformAccount,
} from "./accounts";
import { apiJson, bearerJson, PrError } from "./api";
import { resetOAuthAppsForTests, saveOAuthApp } from "./oauthApps";
import { applyOutsideServices, resetOutsideServicesForTests } from "./outside";
import { freshAccountToken, refreshStaleAccessToken, resetRefreshForTests } from "./refresh";
import { loadAccountRepos } from "./accountRepos";
import { apiHostPlatforms, parseRemoteUrl, parseRepoRemote, pickAccount } from "./remote";
import { testAccount } from "./testing/account";

const CONFIG = "dovrelan-config.json";
const PERSIST = "dovrelan-persist.json";
let fake: HostingFake;
let host: FakeHost;

beforeAll(async () => {
  fake = await startHostingFake();
});
afterAll(() => fake.close());
beforeEach(() => {
  localStorage.clear();
  applyOutsideServices({ github_api_origin: fake.base, gitlab_origin: fake.base, bitbucket_api_origin: fake.base, gitlab_client_id: "f".repeat(64) });
});
afterEach(() => {
  host?.stop();
  vi.restoreAllMocks();
  resetTokenCacheForTests();
  resetOAuthAppsForTests();
  resetRefreshForTests();
  resetOutsideServicesForTests();
  registerCloudClient(null);
  fake.clearRoutes();
  fake.requests.length = 0;
  fake.gitlab.forms.length = 0;
  usePlatformStore.setState({ accounts: [], accountReposCache: {} });
});

const account = testAccount;

/** File-mode token storage, so stored tokens are plain configuration values. */
function fileTokens(tokens: Record<string, string>, useBackend = false): void {
  const env = { PATH: process.env.PATH, HOME: "/nonexistent" };
  host = useBackend ? installCliHost({ env, commands: ["oauth_refresh", "provider_list_repos"] }) : installFakeHost({ inside: true });
  host.file(CONFIG).set("credentialHelper", "store");
  for (const [id, token] of Object.entries(tokens)) host.file(CONFIG).set(`secrets.account.${id}`, token);
}

describe("remote identification", () => {
  it.each([
    ["git@github.com:octo/app.git", { platform: "github", owner: "octo", repo: "app" }],
    ["ssh://git@gitlab.example:2222/o/r.git", { platform: "gitlab", owner: "o", repo: "r" }],
    ["git@gitlab.com:group/sub/project.git", { platform: "gitlab", owner: "group/sub", repo: "project" }],
    ["https://dev.azure.com/org/Proj/_git/repo", { platform: "azure", owner: "Proj", repo: "repo" }],
    ["git@ssh.dev.azure.com:v3/org/Proj/repo", { platform: "azure", owner: "Proj", repo: "repo" }],
    ["https://code.internal/team/app/", { platform: null, owner: "team", repo: "app" }],
    ["https://github.com/%2e%2e/x", { platform: "github", owner: "%2e%2e", repo: "x" }],
    ["https://github.com/../x", null],
    ["https://github.com/o/.", null],
    ["https://github.com/solo", null],
    ["  ", null],
  ])("parseRemoteUrl(%s)", (url, expected) => {
    expect(parseRemoteUrl(url)).toEqual(expected);
  });

  it("knows a self-hosted host only through an account's API address", () => {
    const hosts = apiHostPlatforms([account({ platform: "gitlab", apiUrl: "https://Code.Internal/api/v4" }), account({ apiUrl: "not a url" })]);
    expect(parseRemoteUrl("git@code.internal:team/app.git", hosts)?.platform).toBe("gitlab");
  });

  it.each([
    ["git@gitlab.com:group/sub/project.git", { platform: "gitlab", owner: "group/sub", repo: "project" }],
    ["git@github.com:group/sub/project.git", { platform: "github", owner: "group", repo: "sub" }],
    ["https://DEV.azure.com/org/Proj/_git/repo.git", { platform: "azure", owner: "Proj", repo: "repo", project: "Proj", apiBase: "https://dev.azure.com/org" }],
    ["ssh://git@github.com/o/r.git", null],
    ["https://example.org/o/r", null],
    ["https://github.com/../x", null],
  ])("parseRepoRemote(%s)", (url, expected) => {
    const parsed = parseRepoRemote(url);
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
  });

  it("picks the exact API address, else the public account, else the first", () => {
    const publicOne = account({ id: "a" });
    const selfHosted = account({ id: "b", apiUrl: "https://ghe/api/v3" });
    const accounts = [selfHosted, publicOne, account({ id: "c", profileId: "work" })];
    expect(pickAccount(accounts, "github", "default")?.id).toBe("a");
    expect(pickAccount(accounts, "github", "default", "https://ghe/api/v3")?.id).toBe("b");
    expect(pickAccount(accounts, "github", "work")?.id).toBe("c");
    expect(pickAccount(accounts, "gitlab", "default")).toBeUndefined();
  });
});

describe("provider requests", () => {
  it.each([
    [{ message: ["first", "second"] }, "first, second"],
    [{ error: { message: "Denied", detail: "scope" } }, "Denied (scope)"],
    [{ error: "bad_token" }, "bad_token"],
    [{ message: "Validation Failed", errors: [{ message: "already exists" }] }, "Validation Failed: already exists"],
    [undefined, "HTTP 422"],
  ])("a failed response with %j says %s", async (body, message) => {
    fake.route("GET /fail", () => (body === undefined ? { status: 422, text: "<html>" } : { status: 422, body }));
    const error = await apiJson({ platform: "github", token: "t" }, `${fake.base}/fail`).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(PrError);
    expect(error).toMatchObject({ message, status: 422, name: "PrError" });
  });

  it("sends the header form of each service", async () => {
    fake.route("GET /who", {});
    for (const config of [
      { platform: "github", token: "g" },
      { platform: "bitbucket", token: "b", bbIdentifier: "x-token-auth" },
      { platform: "bitbucket", token: "b", bbIdentifier: "bob@example.test" },
      { platform: "azure", token: "z" },
    ]) await apiJson(config, `${fake.base}/who`);
    expect(fake.requests.map((r) => [r.user, r.token])).toEqual([
      [null, "g"],
      [null, "b"],
      ["bob@example.test", "b"],
      ["", "z"],
    ]);
  });
});

describe("token refresh", () => {
  const gitlabOAuth = (over: Partial<PlatformAccount> = {}) =>
    account({ id: "gitlab-default", platform: "gitlab", authMethod: "oauth", oauthClient: "dovrelan", apiUrl: `${fake.base}/api/v4/`, ...over });

  it("two 401s with one token cause one refresh, and both retry with the new token", async () => {
    fileTokens({ "gitlab-default": "glo_old", "gitlab-default_refresh": "glr_old" }, true);
    fake.accept("glo_new", { login: "fox", email: "fox@example.test" });
    fake.gitlab.token = "glo_new";
    usePlatformStore.setState({ accounts: [gitlabOAuth()] });
    const [a, b] = await Promise.all([
      bearerJson(`${fake.gitlabApi}/user`, "glo_old", {}, { refreshOn401: true }),
      bearerJson(`${fake.gitlabApi}/user`, "glo_old", {}, { refreshOn401: true }),
    ]);
    expect([a.ok, b.ok]).toEqual([true, true]);
    expect(fake.gitlab.forms).toHaveLength(1);
    // The built-in application refreshes through the relay with its own identifier.
    expect(fake.gitlab.forms[0]).toMatchObject({ client_id: "f".repeat(64), refresh_token: "glr_old", redirect_uri: expect.stringMatching(/^https:.*\/oauth\/callback$/) });
    expect(host.file(CONFIG).get("secrets.account.gitlab-default")).toBe("glo_new");
    expect(host.file(CONFIG).get("secrets.account.gitlab-default_refresh")).toBe(fake.gitlab.refresh);
    expect(usePlatformStore.getState().accounts[0].tokenExpiresAt).toBeGreaterThan(Date.now() + 7_000_000);
    // A request that still holds the old token gets the new one at once.
    const before = fake.requests.length;
    expect(await refreshStaleAccessToken("glo_old")).toBe("glo_new");
    expect(fake.requests.length).toBe(before);
  });

  it("refreshes a token expiring within a minute and leaves one expiring later", async () => {
    fileTokens({ "gitlab-default": "glo_old", "gitlab-default_refresh": "glr_old" }, true);
    fake.accept("glo_new", { login: "fox", email: "" });
    fake.gitlab.token = "glo_new";
    const later = gitlabOAuth({ tokenExpiresAt: Date.now() + 61_000 });
    usePlatformStore.setState({ accounts: [later] });
    expect(await freshAccountToken(later)).toBe("glo_old");
    const soon = gitlabOAuth({ tokenExpiresAt: Date.now() + 59_000 });
    usePlatformStore.setState({ accounts: [soon] });
    expect(await freshAccountToken(soon)).toBe("glo_new");
    expect(fake.gitlab.forms).toHaveLength(1);
  });

  it("an own application refreshes with its stored id; none stored fails with the fixed text", async () => {
    fileTokens({ "gitlab-default": "glo_old", "gitlab-default_refresh": "glr_old" }, true);
    fake.accept("glo_new", { login: "fox", email: "" });
    fake.gitlab.token = "glo_new";
    const own = gitlabOAuth({ oauthClient: undefined, tokenExpiresAt: 1 });
    usePlatformStore.setState({ accounts: [own] });
    expect(await freshAccountToken(own)).toBe("glo_old");
    expect(fake.gitlab.forms).toHaveLength(0);
    await saveOAuthApp("gitlab", { clientId: "own-app" });
    expect(await freshAccountToken(own)).toBe("glo_new");
    expect(fake.gitlab.forms[0]).toMatchObject({ client_id: "own-app", redirect_uri: expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/callback$/) });
  });

  it("Bitbucket refreshes through the cloud function; a token that fails verification keeps the old one but the new refresh token", async () => {
    fileTokens({ "bitbucket-default": "bb_old", "bitbucket-default_refresh": "bbr_old" });
    const replies = [
      { access_token: "bb_bad", refresh_token: "bbr_2", expires_in: 3600 },
      { access_token: "bb_new", refresh_token: "bbr_3", expires_in: 3600 },
    ];
    const bodies: unknown[] = [];
    registerCloudClient({
      createExecution: async (run) => {
        bodies.push(JSON.parse(run.body));
        return { status: "completed", responseStatusCode: 200, responseBody: JSON.stringify(replies.shift()) };
      },
    });
    fake.accept("bb_new", { login: "bob", email: "bob@example.test" });
    const bb = account({ id: "bitbucket-default", platform: "bitbucket", authMethod: "oauth", apiUrl: fake.bitbucketApi, tokenExpiresAt: 1 });
    usePlatformStore.setState({ accounts: [bb] });
    expect(await freshAccountToken(bb)).toBe("bb_old");
    expect(host.file(CONFIG).get("secrets.account.bitbucket-default_refresh")).toBe("bbr_2");
    expect(await freshAccountToken(bb)).toBe("bb_new");
    expect(bodies).toEqual([
      { grant_type: "refresh_token", refresh_token: "bbr_old" },
      { grant_type: "refresh_token", refresh_token: "bbr_2" },
    ]);
    expect(fake.requests.filter((r) => r.path === "/2.0/user").map((r) => [r.user, r.token])).toEqual([
      [null, "bb_bad"],
      [null, "bb_new"],
    ]);
  });

  it("a GitHub 401 comes back without a refresh", async () => {
    fileTokens({ "github-default": "ghp_old" });
    usePlatformStore.setState({ accounts: [account({})] });
    const reply = await bearerJson(`${fake.base}/user`, "ghp_old", {}, { refreshOn401: true });
    expect(reply).toMatchObject({ ok: false, status: 401 });
    expect(fake.requests.map((r) => r.path)).toEqual(["/user"]);
  });
});

describe("accounts at start-up and their repositories", () => {
  it("keeps accounts with a stored token, flags the rest, drops those that never had one", async () => {
    fileTokens({ "github-default": "ghp" });
    usePlatformStore.setState({
      accounts: [
        account({ hasToken: false }),
        account({ id: "gitlab-default", platform: "gitlab" }),
        account({ id: "bitbucket-default", platform: "bitbucket", hasToken: false }),
      ],
    });
    await reconcileAccountTokens();
    expect(usePlatformStore.getState().accounts.map((a) => [a.id, a.hasToken])).toEqual([
      ["github-default", true],
      ["gitlab-default", false],
    ]);
    const persisted = JSON.parse(host.file(PERSIST).get("dovrelan-platform-accounts") as string);
    expect(persisted.state.accounts.map((a: PlatformAccount) => a.id)).toEqual(["github-default", "gitlab-default"]);
    expect(await accountTokenProblem(usePlatformStore.getState().accounts[0])).toBe("");
    expect(await accountTokenProblem(usePlatformStore.getState().accounts[1])).not.toBe("");
  });

  it("serves a listing younger than five minutes and fetches an older one again", async () => {
    fileTokens({ "github-default": "ghp_good" }, true);
    fake.accept("ghp_good", { login: "octo", email: "" });
    fake.route("GET /user/repos", [
      { id: 7, name: "app", full_name: "octo/app", html_url: "https://github.test/octo/app", owner: { login: "octo" }, private: true, unknown: 1 },
    ]);
    const gh = account({ apiUrl: fake.base });
    usePlatformStore.setState({ accounts: [gh] });
    const now = Date.now();
    const clock = vi.spyOn(Date, "now").mockReturnValue(now);
    expect(await loadAccountRepos(gh)).toMatchObject([{ id: "7", name: "app", fullName: "octo/app" }]);
    const listings = () => fake.requests.filter((r) => r.path === "/user/repos").length;
    const first = listings();
    clock.mockReturnValue(now + 299_000);
    await loadAccountRepos(gh);
    expect(listings()).toBe(first);
    clock.mockReturnValue(now + 300_000);
    await loadAccountRepos(gh);
    expect(listings()).toBe(first * 2);
    await loadAccountRepos(gh, { force: true });
    expect(listings()).toBe(first * 3);
  });

  it("a Bitbucket account without identity cannot list", async () => {
    fileTokens({ "bitbucket-default": "t" });
    const bb = account({ id: "bitbucket-default", platform: "bitbucket", email: " ", username: "" });
    await expect(loadAccountRepos(bb)).rejects.toThrow("Bitbucket username or Atlassian email is required");
  });
});
