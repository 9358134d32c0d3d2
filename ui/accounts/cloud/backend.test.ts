import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";
import { startCloudFake, type CloudFake } from "../../e2e/lib/cloudFake.mjs";
import { runTokenFunction } from "./index";
import { CloudError, createCloudBackend, SYNC_COLLECTION, type CloudBackend } from "./backend";
import { cloudBackend, cloudClient, isCloudConfigured } from "./index";
import { configureCloud } from "./config";

let fake: CloudFake;
let cloud: CloudBackend;

beforeAll(async () => {
  // The page has its own WebSocket; here the package's stands in for it.
  (globalThis as { WebSocket?: unknown }).WebSocket = NodeWebSocket;
  fake = await startCloudFake();
});
afterAll(() => fake.close());
beforeEach(() => {
  localStorage.clear();
  fake.outage = null;
  cloud = createCloudBackend({ endpoint: fake.endpoint, projectId: fake.project });
});

describe("cloud back end client", () => {
  it("has no client without an endpoint and a project", () => {
    configureCloud({ endpoint: "", projectId: "p" });
    expect([isCloudConfigured(), cloudClient(), cloudBackend()]).toEqual([false, null, null]);
    configureCloud({ endpoint: fake.endpoint, projectId: "" });
    expect(isCloudConfigured()).toBe(false);
    configureCloud({ endpoint: `${fake.endpoint}/`, projectId: fake.project });
    expect(isCloudConfigured()).toBe(true);
    configureCloud(null);
  });

  it("keeps an anonymous session through the fallback cookie and turns it into an account with the same id", async () => {
    await expect(cloud.getUser()).rejects.toMatchObject({ code: 401 });
    await cloud.createAnonymousSession();
    const guest = await cloud.getUser();
    expect(guest).toMatchObject({ email: "", emailVerified: false });
    expect(guest.passwordUpdate).toBeUndefined();

    fake.seedUser({ email: "taken@example.test", password: "password1" });
    const taken = await cloud.setEmailAndPassword("taken@example.test", "password2").catch((e: unknown) => e);
    expect(taken).toBeInstanceOf(CloudError);
    expect(taken).toMatchObject({ code: 409 });

    const converted = await cloud.setEmailAndPassword("me@example.test", "password2");
    expect(converted.id).toBe(guest.id);
    expect(converted.passwordUpdate).toBeTruthy();
    await cloud.requestVerification("https://site.test/tr/verify", "tr");
    expect(fake.verifications.at(-1)).toEqual({ userId: guest.id, url: "https://site.test/tr/verify", locale: "tr" });

    await cloud.deleteSession();
    await expect(cloud.getUser()).rejects.toMatchObject({ code: 401 });
    await cloud.createPasswordSession("me@example.test", "password2");
    expect((await cloud.getUser()).id).toBe(guest.id);
    await cloud.deleteSession();
    await expect(cloud.createPasswordSession("me@example.test", "wrong")).rejects.toMatchObject({ code: 401, type: "user_invalid_credentials" });
  });

  it("creates owner-only documents, lists them with filters, limits and cursors, and updates them", async () => {
    await cloud.createAnonymousSession();
    const me = await cloud.getUser();
    for (const n of [1, 2, 3]) await cloud.createDocument(SYNC_COLLECTION, { userId: me.id, section: `s${n}`, revision: n }, me.id);
    const stored = fake.documents(SYNC_COLLECTION).filter((d) => d.userId === me.id);
    expect(stored[0].$permissions).toEqual([`read("user:${me.id}")`, `update("user:${me.id}")`, `delete("user:${me.id}")`]);

    const first = await cloud.listDocuments(SYNC_COLLECTION, { equal: { userId: me.id }, limit: 2 });
    expect(first.map((d) => d.section)).toEqual(["s1", "s2"]);
    const rest = await cloud.listDocuments(SYNC_COLLECTION, { equal: { userId: me.id }, limit: 2, cursorAfter: first[1].$id });
    expect(rest.map((d) => d.section)).toEqual(["s3"]);
    expect((await cloud.listDocuments(SYNC_COLLECTION, { equal: { userId: me.id, section: "s2" } })).map((d) => d.revision)).toEqual([2]);

    await cloud.updateDocument(SYNC_COLLECTION, first[0].$id, { revision: 7 });
    expect(fake.documents(SYNC_COLLECTION).find((d) => d.$id === first[0].$id)?.revision).toBe(7);

    // Another user sees none of them and cannot change them.
    localStorage.clear();
    await cloud.createAnonymousSession();
    expect(await cloud.listDocuments(SYNC_COLLECTION, { equal: { userId: me.id } })).toEqual([]);
    await expect(cloud.updateDocument(SYNC_COLLECTION, first[0].$id, { revision: 8 })).rejects.toMatchObject({ code: 404 });
  });

  it("runs functions through the seam the token exchanges use", async () => {
    fake.setFunction("bitbucket-oauth", (body) => {
      const grant = JSON.parse(body) as { code: string };
      return grant.code === "good"
        ? { responseStatusCode: 200, responseBody: JSON.stringify({ access_token: "at", refresh_token: "rt", expires_in: 3600 }) }
        : { responseStatusCode: 400, responseBody: JSON.stringify({ error: "bad code" }) };
    });
    configureCloud({ endpoint: fake.endpoint, projectId: fake.project });
    const texts = { noCloud: "no cloud", failed: (s: string | number) => `failed ${s}` };
    expect(await runTokenFunction("bitbucket-oauth", { grant_type: "authorization_code", code: "good" }, texts)).toEqual({
      access_token: "at",
      refresh_token: "rt",
      expires_in: 3600,
    });
    await expect(runTokenFunction("bitbucket-oauth", { grant_type: "authorization_code", code: "bad" }, texts)).rejects.toThrow("bad code");
    const run = fake.requests.filter((r) => r.path === "/v1/functions/bitbucket-oauth/executions").at(-1);
    expect(run?.body).toMatchObject({ async: false, path: "/", method: "POST", headers: { "content-type": "application/json" } });
    configureCloud(null);
  });

  it("hands realtime events of the collection's channel to the subscriber", async () => {
    const events: [string[], Record<string, unknown>][] = [];
    const stop = cloud.subscribe("announcements", (names, payload) => events.push([names, payload]));
    // The socket opens a moment after subscribing; publish until the event arrives.
    await expect
      .poll(
        () => {
          if (!events.length) fake.seedDocument("announcements", { titleEn: "Hello" });
          return events.length;
        },
        { timeout: 5000, interval: 200 },
      )
      .toBeGreaterThan(0);
    expect(events[0][0].some((e) => e.endsWith(".create"))).toBe(true);
    expect(events[0][1].titleEn).toBe("Hello");
    stop();
  });
});
