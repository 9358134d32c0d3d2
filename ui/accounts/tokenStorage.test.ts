import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import {
  accountTokenProblem,
  deleteAccountTokens,
  hasAccountToken,
  isTokenCached,
  loadAccountToken,
  resetTokenCacheForTests,
  saveAccountToken,
  tokenStorageMode,
} from "./tokenStorage";

const CONFIG = "dovrelan-config.json";
let host: FakeHost;
let keyring: Map<string, string>;
let existsAnswer: boolean | null;

/** A host whose credential commands keep secrets in a map, like the Secret Service would. */
function start(helper?: unknown): void {
  host = installFakeHost();
  keyring = new Map();
  existsAnswer = null;
  if (helper !== undefined) host.file(CONFIG).set("credentialHelper", helper);
  const id = (a: Record<string, unknown>) => ((a.req as { account_id: string }).account_id ?? "").trim();
  host.handle("credential_store", (a) => void keyring.set(id(a), (a.req as { token: string }).token));
  host.handle("credential_get", (a) => {
    const value = keyring.get(id(a));
    if (value === undefined) throw "No matching entry found in secure storage";
    return value;
  });
  host.handle("credential_exists", (a) => ({ exists: existsAnswer ?? keyring.has(id(a)) }));
  host.handle("credential_delete", (a) => void keyring.delete(id(a)));
}

/** The interface starts again: memory is gone, the files and the keyring stay. */
const restart = () => resetTokenCacheForTests();
const backendCalls = () => host.calls.filter((c) => c.cmd.startsWith("credential_")).map((c) => c.cmd);
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => localStorage.clear());
afterEach(() => {
  restart();
  host.stop();
});

describe("storage mode", () => {
  it.each([
    [undefined, "keychain"],
    ["store", "file"],
    ["cache", "session"],
    ["", "session"],
    [" manager ", "keychain"],
    ["manager-core", "keychain"],
    ["osxkeychain", "keychain"],
    [42, "keychain"],
  ])("setting %j keeps secrets in %s", async (setting, mode) => {
    start(setting);
    expect(await tokenStorageMode()).toBe(mode);
  });
});

describe("saving and loading", () => {
  it("keychain: stores, probes and clears the file copy; found again after a restart", async () => {
    start();
    await saveAccountToken("github-default", "  tok-1  ");
    await flush();
    expect(keyring.get("github-default")).toBe("tok-1");
    expect(backendCalls()).toEqual(["credential_store", "credential_exists"]);
    expect(host.file(CONFIG).get("secrets.account.github-default")).toBe("");
    restart();
    expect(await loadAccountToken("github-default")).toBe("tok-1");
  });

  it("file: writes the file key under the trimmed id and answers without the backend", async () => {
    start("store");
    keyring.set("gitlab-default", "old");
    await saveAccountToken(" gitlab-default ", "tok-2");
    await flush();
    expect(host.file(CONFIG).get("secrets.account.gitlab-default")).toBe("tok-2");
    expect(keyring.has("gitlab-default")).toBe(false);
    restart();
    host.calls.length = 0;
    expect(await hasAccountToken("gitlab-default")).toBe(true);
    expect(backendCalls()).toEqual([]);
  });

  it("session: only memory, nothing after a restart", async () => {
    start("cache");
    await saveAccountToken("azure-default", "tok-3");
    expect(await loadAccountToken("azure-default")).toBe("tok-3");
    expect(backendCalls()).toEqual([]);
    restart();
    expect(await loadAccountToken("azure-default")).toBeNull();
    expect(await hasAccountToken("azure-default")).toBe(false);
  });

  it("a false probe fails the save and restores the memory copy", async () => {
    start();
    await saveAccountToken("a", "first");
    existsAnswer = false;
    await expect(saveAccountToken("a", "second")).rejects.toThrow("Failed to persist token to OS keychain");
    expect(await loadAccountToken("a")).toBe("first");
    await expect(saveAccountToken("b", "only")).rejects.toThrow("Failed to persist token to OS keychain");
    expect(isTokenCached("b")).toBe(false);
  });

  it("refuses an empty token and passes a store failure on", async () => {
    start();
    await expect(saveAccountToken("a", "   ")).rejects.toThrow("Token is required");
    host.handle("credential_store", () => {
      throw "keychain store failed: locked";
    });
    await expect(saveAccountToken("a", "x")).rejects.toThrow("keychain store failed: locked");
    expect(isTokenCached("a")).toBe(false);
  });

  it("a file-mode secret is found after switching to the keychain and moved into it", async () => {
    start("store");
    await saveAccountToken("bitbucket-default", "tok-4");
    restart();
    host.file(CONFIG).set("credentialHelper", "manager");
    expect(await loadAccountToken("bitbucket-default")).toBe("tok-4");
    await flush();
    expect(keyring.get("bitbucket-default")).toBe("tok-4");
  });
});

describe("explaining and deleting", () => {
  it.each([
    ["manager", undefined, "Token missing — reconnect in Settings → Integrations (or switch Credential Helper)"],
    ["manager", "D-Bus connection refused", "D-Bus connection refused"],
    ["store", undefined, "No API token stored — reconnect in Settings → Integrations"],
  ])("%s mode with read failure %j explains: %s", async (helper, failure, text) => {
    start(helper);
    if (failure) {
      host.handle("credential_get", () => {
        throw failure;
      });
    }
    expect(await accountTokenProblem("never-stored")).toBe(text);
  });

  it("deletes the token and its refresh token everywhere, with or without a refresh token", async () => {
    start();
    await saveAccountToken("gitlab-default", "tok");
    await saveAccountToken("gitlab-default_refresh", "ref");
    host.file(CONFIG).set("secrets.account.gitlab-default", "left");
    await deleteAccountTokens("gitlab-default");
    expect([...keyring.keys()]).toEqual([]);
    expect(host.file(CONFIG).get("secrets.account.gitlab-default")).toBe("");
    expect(await loadAccountToken("gitlab-default_refresh")).toBeNull();
    await expect(deleteAccountTokens("github-default")).resolves.toBeUndefined();
  });
});
