import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startHostingFake, type HostingFake } from "../e2e/lib/hostingFake.mjs";
import { registerCloudClient, type CloudExecution } from "../accounts/cloud";
import { loadAccountToken, resetTokenCacheForTests } from "../accounts/tokenStorage";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { persistPlatformAccounts, rehydrateAccounts, usePlatformStore } from "./accounts";
import { verifyToken } from "./api";
import { exchangeBitbucketCode, hasOAuthApp, loadOAuthApp, resetOAuthAppsForTests, resolveOAuthApp, saveOAuthApp } from "./oauthApps";
import { applyOutsideServices, builtinClientId, resetOutsideServicesForTests } from "./outside";
import { testAccount } from "./testing/account";

const CONFIG = "dovrelan-config.json";
const PERSIST = "dovrelan-persist.json";
let fake: HostingFake;
let host: FakeHost;
let keyring: Map<string, string>;

beforeAll(async () => {
  fake = await startHostingFake();
  fake.accept("ghp_good", { login: "octo", email: "octo@example.test" });
  fake.accept("glpat_good", { login: "fox", email: "fox@example.test" });
  fake.accept("ATATT_good", { login: "bob", email: "bob@example.test", bbUser: "bob@example.test" });
  fake.accept("bb_oauth", { login: "bob", email: "bob@example.test" });
  fake.accept("azure_good", { login: "Ada", email: "ada@example.test", bbUser: "" });
});
afterAll(() => fake.close());

function start(helper?: string): void {
  host = installFakeHost();
  keyring = new Map();
  if (helper !== undefined) host.file(CONFIG).set("credentialHelper", helper);
  const id = (a: Record<string, unknown>) => (a.req as { account_id: string }).account_id;
  host.handle("credential_store", (a) => void keyring.set(id(a), (a.req as { token: string }).token));
  host.handle("credential_get", (a) => {
    if (!keyring.has(id(a))) throw "No matching entry found in secure storage";
    return keyring.get(id(a));
  });
  host.handle("credential_exists", (a) => ({ exists: keyring.has(id(a)) }));
  host.handle("credential_delete", (a) => void keyring.delete(id(a)));
}

beforeEach(() => {
  localStorage.clear();
  applyOutsideServices({ github_api_origin: fake.base, gitlab_origin: fake.base, bitbucket_api_origin: fake.base });
});
afterEach(() => {
  host?.stop();
  resetTokenCacheForTests();
  resetOAuthAppsForTests();
  resetOutsideServicesForTests();
  registerCloudClient(null);
  usePlatformStore.setState({ accounts: [], accountReposCache: {} });
});

describe("verifyToken", () => {
  it.each([
    ["github", "ghp_good", {}, { valid: true, username: "octo", email: "octo@example.test" }],
    ["github", "ghp_bad", {}, { valid: false, error: "Bad credentials" }],
    ["gitlab", "glpat_good", {}, { valid: true, username: "fox", email: "fox@example.test" }],
    ["bitbucket", "ATATT_good", { bbUsername: " bob@example.test " }, { valid: true, username: "bob", email: "bob@example.test" }],
    ["bitbucket", "bb_oauth", { bbUsername: "x-token-auth" }, { valid: true, username: "bob" }],
    ["bitbucket", "ATATT_good", { bbUsername: "bob" }, { valid: false, error: expect.stringContaining("Authentication failed. Use your Atlassian") }],
    ["bitbucket", "ATATT_good", { bbUsername: "" }, { valid: false, error: "Bitbucket username or Atlassian email is required" }],
    ["azure", "azure_good", { apiUrl: "AZURE/" }, { valid: true, username: "Ada", email: "ada@example.test" }],
    ["azure", "azure_good", {}, { valid: false, error: "Azure DevOps organization URL is required" }],
    ["gitea", "x", {}, { valid: false, error: "Unknown platform: gitea" }],
  ])("%s with %s and %j", async (platform, token, options, expected) => {
    const apiUrl = (options as { apiUrl?: string }).apiUrl?.replace("AZURE", fake.azureOrg("acme"));
    expect(await verifyToken(platform, token, { ...options, apiUrl })).toMatchObject(expected);
  });
});

const account = testAccount;

describe("platform accounts", () => {
  it("replaces the account of the same slot and deletes the replaced one's tokens", async () => {
    start();
    keyring.set("gitlab-default-eold", "t").set("gitlab-default-eold_refresh", "r");
    const store = usePlatformStore.getState();
    store.addAccount(account({ id: "gitlab-default-eold", platform: "gitlab", apiUrl: "https://a/api/v4" }));
    store.addAccount(account({ id: "gitlab-default", platform: "gitlab" }));
    store.addAccount(account({ id: "gitlab-default-enew", platform: "gitlab", apiUrl: "https://a/api/v4" }));
    await new Promise((r) => setTimeout(r, 0));
    expect(usePlatformStore.getState().accounts.map((a) => a.id)).toEqual(["gitlab-default", "gitlab-default-enew"]);
    expect([...keyring.keys()]).toEqual([]);
  });

  it("persists without tokens and loads back with empty tokens", async () => {
    start();
    usePlatformStore.getState().setAccounts([account({ token: "ghp_secret", hasToken: false })]);
    await persistPlatformAccounts();
    const text = host.file(PERSIST).get("dovrelan-platform-accounts") as string;
    expect(text).not.toContain("ghp_secret");
    expect(JSON.parse(text)).toMatchObject({ state: { accounts: [{ id: "github-default", hasToken: true }] }, version: 0 });
    // A restart: the store starts empty and reads the file.
    usePlatformStore.setState({ accounts: [] });
    await new Promise((r) => setTimeout(r, 0));
    host.file(PERSIST).set("dovrelan-platform-accounts", text);
    await rehydrateAccounts();
    expect(usePlatformStore.getState().accounts).toMatchObject([{ id: "github-default", token: "" }]);
  });
});

describe("own OAuth applications", () => {
  const storedApp = () => host.file(CONFIG).get("oauth.github");

  it("keychain: the secret goes to the keychain, the file keeps only the flag", async () => {
    start();
    await saveOAuthApp("github", { clientId: " Iv1.abc ", clientSecret: " s3 " });
    expect(keyring.get("oauth_secret_github")).toBe("s3");
    expect(storedApp()).toEqual({ clientId: "Iv1.abc", hasClientSecret: true });
    expect(await loadOAuthApp("github")).toEqual({ clientId: "Iv1.abc", clientSecret: "s3" });
    expect(await hasOAuthApp("github")).toBe(true);
  });

  it("keychain: a failed store fails the save and writes nothing in plain", async () => {
    start();
    host.handle("credential_store", () => {
      throw "keychain store failed: locked";
    });
    await expect(saveOAuthApp("github", { clientId: "id", clientSecret: "s3" })).rejects.toThrow(
      "Failed to persist token to OS keychain — check app keychain permissions",
    );
    expect(storedApp()).toBeUndefined();
  });

  it("session: the secret stays in memory and is gone after a restart", async () => {
    start("cache");
    await saveOAuthApp("github", { clientId: "id", clientSecret: "s3" });
    expect(storedApp()).toEqual({ clientId: "id", hasClientSecret: false });
    expect(await resolveOAuthApp("github", {})).toEqual({ clientId: "id", clientSecret: "s3" });
    resetOAuthAppsForTests();
    expect(await hasOAuthApp("github")).toBe(false);
    expect(await resolveOAuthApp("github", {})).toBeNull();
  });

  it("file: id and secret in the file, as the setting asks", async () => {
    start("store");
    await saveOAuthApp("github", { clientId: "id", clientSecret: "s3" });
    expect(storedApp()).toEqual({ clientId: "id", clientSecret: "s3" });
  });

  it("a plain secret already on disk is read and moved into the keychain", async () => {
    start();
    host.file(CONFIG).set("oauth.github", { clientId: "id", clientSecret: "old" });
    expect(await loadOAuthApp("github")).toEqual({ clientId: "id", clientSecret: "old" });
    expect(keyring.get("oauth_secret_github")).toBe("old");
    expect(storedApp()).toEqual({ clientId: "id", hasClientSecret: true });
  });

  it("GitLab needs no secret; GitHub does", async () => {
    start();
    expect(await resolveOAuthApp("gitlab", { clientId: " app " })).toEqual({ clientId: "app", clientSecret: "" });
    expect(await resolveOAuthApp("github", { clientId: "app" })).toBeNull();
  });
});

describe("built-in clients and the Bitbucket code exchange", () => {
  it("offers Bitbucket's client only with a cloud back end", () => {
    applyOutsideServices({ github_client_id: "Iv1.0123456789abcdef", bitbucket_client_id: "k".repeat(32) });
    expect([builtinClientId("github"), builtinClientId("github-enterprise"), builtinClientId("bitbucket")]).toEqual(["Iv1.0123456789abcdef", "", ""]);
    registerCloudClient({ createExecution: async () => ({ status: "completed", responseStatusCode: 200, responseBody: "{}" }) });
    expect(builtinClientId("bitbucket")).toBe("k".repeat(32));
  });

  it("fails without a cloud back end, retries a bodiless failure once and reads the tokens", async () => {
    await expect(exchangeBitbucketCode("c", "r")).rejects.toThrow("Sign in with Bitbucket needs the Dovrelan cloud service");
    const replies: CloudExecution[] = [
      { status: "failed", responseStatusCode: 0, responseBody: "" },
      { status: "completed", responseStatusCode: 200, responseBody: '{"access_token":"a","refresh_token":"r","expires_in":7200}' },
    ];
    const bodies: string[] = [];
    registerCloudClient({ createExecution: async (run) => (bodies.push(run.body), replies.shift()!) });
    expect(await exchangeBitbucketCode("c", "http://127.0.0.1:9876/callback")).toEqual({ access_token: "a", refresh_token: "r", expires_in: 7200 });
    expect(bodies.map((b) => JSON.parse(b))).toEqual([
      { grant_type: "authorization_code", code: "c", redirect_uri: "http://127.0.0.1:9876/callback" },
      { grant_type: "authorization_code", code: "c", redirect_uri: "http://127.0.0.1:9876/callback" },
    ]);
    registerCloudClient({ createExecution: async () => ({ status: "completed", responseStatusCode: 400, responseBody: "oops" }) });
    await expect(exchangeBitbucketCode("c", "r")).rejects.toThrow("Bitbucket sign-in failed (400)");
  });
});

it("loads a stored token for the hosting seam", async () => {
  start("store");
  host.file(CONFIG).set("secrets.account.github-default", "ghp_good");
  expect(await loadAccountToken("github-default")).toBe("ghp_good");
});
