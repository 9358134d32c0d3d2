import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { loadAccountToken, saveAccountToken } from "./accountTokens";
import {
  ACCOUNTS_KEY,
  atlassianAccessToken,
  AtlassianSessionExpired,
  connectAtlassian,
  reportAtlassianAccounts,
  resetAtlassianForTests,
  useAtlassianExpiredStore,
  useAtlassianVersionStore,
} from "./atlassian";
import { setWorkEndpoints } from "./endpoints";
import { cacheRead, cacheWrite, resetJiraCacheForTests } from "./jiraCache";
import { runCloudFunctionsOn } from "./testing/cloudFunctions";
import { startWorkFake, type WorkFake } from "./testing/fakeWorkServices";
import { reportAtlassianAtStart } from "./index";
import { TRACKERS_KEY } from "./trackers";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { resetTokenCacheForTests } from "../accounts/tokenStorage";
import type { AtlassianAccount } from "./types";

let fake: WorkFake;
let host: FakeHost;
beforeAll(async () => {
  fake = await startWorkFake();
});
afterAll(() => fake.stop());
beforeEach(() => {
  fake.reset();
  host = installFakeHost();
  // Secrets of this run stay in memory.
  host.file("dovrelan-config.json").set("credentialHelper", "cache");
  setWorkEndpoints({ atlassianApi: fake.origin });
  runCloudFunctionsOn(fake);
  resetAtlassianForTests();
  resetJiraCacheForTests();
  resetTokenCacheForTests();
});
afterEach(() => {
  host.stop();
  setWorkEndpoints(null);
  runCloudFunctionsOn(null);
});

const ID = "acc-1";
const key = (kind: string) => `atlassian_${kind}_${ID}`;
async function storeSession(access: string, refresh: string, expiresInMs: number) {
  await saveAccountToken(key("access"), access);
  await saveAccountToken(key("refresh"), refresh);
  await saveAccountToken(key("expires"), String(Date.now() + expiresInMs));
}
const grants = () => fake.requestsTo("/functions/atlassian-oauth").map((r) => r.json());
function answerGrants(reply: (grant: { refresh_token?: string }) => Record<string, unknown>, status = 200) {
  fake.route("POST", "/functions/atlassian-oauth", async (req) => {
    await new Promise((r) => setTimeout(r, 20));
    return { status, json: reply(req.json()) };
  });
}

describe("access token of an Atlassian account", () => {
  it("is refreshed a minute before expiry, and only then", async () => {
    answerGrants(() => ({ access_token: "new", refresh_token: "r2", expires_in: 600 }));
    await storeSession("old", "r1", 61_000);
    expect(await atlassianAccessToken(ID)).toBe("old");
    expect(grants()).toEqual([]);

    await storeSession("old", "r1", 59_000);
    expect(await atlassianAccessToken(ID)).toBe("new");
    expect(grants()).toEqual([{ grant_type: "refresh_token", refresh_token: "r1" }]);
    expect(await loadAccountToken(key("refresh"))).toBe("r2");
  });

  it("gives concurrent callers one refresh", async () => {
    answerGrants(() => ({ access_token: "new", expires_in: 600 }));
    await storeSession("old", "r1", 0);
    expect(await Promise.all([atlassianAccessToken(ID), atlassianAccessToken(ID)])).toEqual(["new", "new"]);
    expect(grants()).toHaveLength(1);
  });

  it("keeps the old refresh token and expires in an hour when the answer says nothing", async () => {
    answerGrants(() => ({ access_token: "new" }));
    await storeSession("old", "r1", 0);
    const before = Date.now();
    await atlassianAccessToken(ID);
    expect(await loadAccountToken(key("refresh"))).toBe("r1");
    const expires = Number(await loadAccountToken(key("expires")));
    expect(expires - before).toBeGreaterThanOrEqual(3_600_000);
    expect(expires - Date.now()).toBeLessThanOrEqual(3_600_000);
  });

  it("a rejected grant ends the session and marks the account", async () => {
    answerGrants(() => ({ error: "invalid_grant: refresh_token is invalid" }), 400);
    await storeSession("old", "r1", 0);
    const error = await atlassianAccessToken(ID).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AtlassianSessionExpired);
    expect((error as Error).message).toBe("Your Atlassian sign-in has expired. Connect Atlassian again in Settings → Integrations.");
    expect(useAtlassianExpiredStore.getState().ids).toEqual([ID]);
    expect(host.file("dovrelan-config.json").get("atlassianExpired")).toEqual([ID]);
  });

  it("passes other failures on without marking", async () => {
    answerGrants(() => ({ error: "temporarily unavailable" }), 503);
    await storeSession("old", "r1", 0);
    await expect(atlassianAccessToken(ID)).rejects.toThrow("temporarily unavailable");
    expect(useAtlassianExpiredStore.getState().ids).toEqual([]);
  });
});

describe("Atlassian sign-in", () => {
  it("is refused without a built-in client id", async () => {
    setWorkEndpoints({ atlassianClientId: "" });
    await expect(connectAtlassian()).rejects.toThrow("Atlassian sign-in is not configured in this build");
  });

  it("exchanges the code, saves the session and stores the account with its Jira sites", async () => {
    setWorkEndpoints({ atlassianClientId: "client-123" });
    host.handle("oauth_atlassian_authorize", (args) => {
      expect(args).toEqual({ req: { client_id: "client-123" } });
      return { code: "the-code", redirect_uri: "http://127.0.0.1:4567/callback" };
    });
    answerGrants(() => ({ access_token: "acc", refresh_token: "ref", expires_in: 100 }));
    fake.route("GET", "/me", () => ({ json: { account_id: ID, email: "a@x.io", picture: "pic" } }));
    fake.route("GET", "/oauth/token/accessible-resources", () => ({
      json: [
        { id: "c1", url: "https://one.example.net/", name: "One", scopes: ["read:jira-work"] },
        { id: "c2", url: "https://two.example.net", name: "Two", scopes: ["read:confluence"] },
      ],
    }));
    host.file("dovrelan-config.json").set(ACCOUNTS_KEY, [{ accountId: ID, name: "stale", sites: [] }, { accountId: "other", name: "o", sites: [] }]);
    host.file("dovrelan-config.json").set("atlassianExpired", [ID]);
    const version = useAtlassianVersionStore.getState().n;

    const account = await connectAtlassian();
    expect(grants()).toEqual([{ grant_type: "authorization_code", code: "the-code", redirect_uri: "http://127.0.0.1:4567/callback" }]);
    expect(fake.requestsTo("/me")[0].headers.authorization).toBe("Bearer acc");
    expect([account.name, account.email, account.avatarUrl, account.sites]).toEqual([
      "a@x.io",
      "a@x.io",
      "pic",
      [{ id: "c1", url: "https://one.example.net", name: "One", avatarUrl: undefined }],
    ]);
    const stored = host.file("dovrelan-config.json").get(ACCOUNTS_KEY) as AtlassianAccount[];
    expect(stored.map((a) => [a.accountId, a.name])).toEqual([
      ["other", "o"],
      [ID, "a@x.io"],
    ]);
    expect(await loadAccountToken(key("refresh"))).toBe("ref");
    expect(host.file("dovrelan-config.json").get("atlassianExpired")).toEqual([]);
    expect(useAtlassianVersionStore.getState().n).toBeGreaterThan(version);
  });

  it("tells a failed exchange by the function's error, else by its status", async () => {
    setWorkEndpoints({ atlassianClientId: "client-123" });
    host.handle("oauth_atlassian_authorize", () => ({ code: "c", redirect_uri: "r" }));
    answerGrants(() => ({}), 502);
    await expect(connectAtlassian()).rejects.toThrow("Atlassian sign-in failed (502).");
    runCloudFunctionsOn(null);
    await expect(connectAtlassian()).rejects.toThrow("Atlassian sign-in needs the Dovrelan cloud, which this build does not reach.");
  });
});

describe("account report", () => {
  const DAY = 86_400_000;
  const NOW = new Date("2026-12-14T12:00:00.000Z");
  const account = (accountId: string, reportedDaysAgo: number): AtlassianAccount => ({
    accountId,
    name: accountId,
    email: "",
    sites: [],
    updatedAt: "2026-01-01T00:00:00.000Z",
    reportedAt: new Date(NOW.getTime() - reportedDaysAgo * DAY).toISOString(),
  });
  const accounts = () => host.file("dovrelan-config.json").get(ACCOUNTS_KEY) as AtlassianAccount[];

  beforeEach(async () => {
    for (const id of ["recent", "quiet", "gone"]) {
      await saveAccountToken(`atlassian_access_${id}`, `tok-${id}`);
      await saveAccountToken(`atlassian_expires_${id}`, String(Date.now() + DAY));
    }
    host.file("dovrelan-config.json").set(ACCOUNTS_KEY, [account("recent", 6), account("quiet", 8), account("gone", 30)]);
    host.file("dovrelan-config.json").set(TRACKERS_KEY, [
      { id: "jira-default-c1", provider: "jira", name: "Gone site", token: "", atlassianAccountId: "gone", authMethod: "oauth", cloudId: "c1" },
      { id: "jira-2", provider: "jira", name: "Kept", token: "t", email: "a@b" },
    ]);
    fake.route("POST", "/app/report-accounts/", (req) =>
      req.json().accounts[0].accountId === "gone"
        ? { json: { accounts: [{ accountId: "gone", status: "closed" }] } }
        : { status: 204 },
    );
  });

  it("skips accounts reported within a week, renews the date on 204 and removes closed accounts", async () => {
    cacheWrite("me.jira-1", { accountId: "x" });
    await reportAtlassianAtStart(NOW);
    const reported = fake.requestsTo("/app/report-accounts/").map((r) => [r.headers.authorization, r.json()]);
    expect(reported).toEqual([
      ["Bearer tok-quiet", { accounts: [{ accountId: "quiet", updatedAt: "2026-01-01T00:00:00.000Z" }] }],
      ["Bearer tok-gone", { accounts: [{ accountId: "gone", updatedAt: "2026-01-01T00:00:00.000Z" }] }],
    ]);
    expect(accounts()).toEqual([account("recent", 6), { ...account("quiet", 8), reportedAt: NOW.toISOString() }]);
    expect(await loadAccountToken("atlassian_access_gone")).toBeNull();
    expect(await cacheRead("me.jira-1")).toBeNull();
    const trackers = host.file("dovrelan-config.json").get(TRACKERS_KEY) as { id: string }[];
    expect(trackers.map((t) => t.id)).toEqual(["jira-2"]);
  });

  it("reads the profile again when Atlassian says it was updated", async () => {
    fake.route("POST", "/app/report-accounts/", () => ({ json: { accounts: [{ accountId: "quiet", status: "updated" }] } }));
    fake.route("GET", "/me", () => ({ json: { name: "Quiet Q", email: "q@x.io", picture: "p.png" } }));
    expect((await reportAtlassianAccounts(NOW)).updated).toEqual(["quiet"]);
    expect(accounts().find((a) => a.accountId === "quiet")).toMatchObject({
      name: "Quiet Q",
      email: "q@x.io",
      avatarUrl: "p.png",
      updatedAt: NOW.toISOString(),
    });
  });
});
