import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startHostingFake, type HostingFake } from "../e2e/lib/hostingFake.mjs";
import { setLocaleForTests } from "../i18n";
import { usePlatformStore } from "../hosting/accounts";
import { applyOutsideServices, resetOutsideServicesForTests } from "../hosting/outside";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { defaultProfile, useProfileStore } from "../workspace/profiles";
import { chooseCredentialHelper, preselectedHelper } from "./CredentialStorageSettings";
import { apiAddressFor, providerPageUrl } from "./hostingPages";
import { finishOnboarding } from "./OnboardingWizard";
import { accountIdFor, connectProviderAccount, providerById, signInWithProvider } from "./providers";
import { resetTokenCacheForTests } from "./tokenStorage";

const CONFIG = "dovrelan-config.json";
let host: FakeHost;
let fake: HostingFake;
const entry = (id: string) => providerById(id)!;

beforeAll(async () => {
  fake = await startHostingFake();
  fake.accept("ATATT_good", { login: "bob", email: "bob@example.test", bbUser: "bob@example.test" });
  fake.accept("ghp_good", { login: "octo", email: "octo@example.test" });
});
afterAll(() => fake.close());
beforeEach(() => {
  localStorage.clear();
  host = installFakeHost();
  host.file(CONFIG).set("credentialHelper", "store");
  applyOutsideServices({ github_api_origin: fake.base, bitbucket_api_origin: fake.base });
});
afterEach(() => {
  host.stop();
  resetTokenCacheForTests();
  resetOutsideServicesForTests();
  setLocaleForTests("en");
  usePlatformStore.setState({ accounts: [] });
  useProfileStore.setState({ profiles: [defaultProfile()], activeProfileId: "default" });
});

describe("account ids", () => {
  it("join entry and profile, and hash an API address regardless of case and one trailing slash", () => {
    expect(accountIdFor("github", "default")).toBe("github-default");
    expect(accountIdFor("github", "default", "  ")).toBe("github-default");
    const id = accountIdFor("gitlab-self", "profile-2", "https://Git.Example.com/api/v4/");
    expect(id).toMatch(/^gitlab-self-profile-2-e[0-9a-z]+$/);
    expect(accountIdFor("gitlab-self", "profile-2", "https://git.example.com/api/v4")).toBe(id);
    expect(accountIdFor("gitlab-self", "profile-2", "https://git.example.com/api/v3")).not.toBe(id);
  });
});

describe("self-hosted addresses", () => {
  it.each([
    ["github-enterprise", "https://ghe.local/", "https://ghe.local/api/v3"],
    ["github-enterprise", "ghe.local", "https://ghe.local/api/v3"],
    ["gitlab-self", "http://git.corp/", "https://git.corp/api/v4"],
    ["azure", "my-org", "https://dev.azure.com/my-org"],
    ["azure", "https://dev.azure.com/acme/", "https://dev.azure.com/acme"],
    ["github", "ignored.host", undefined],
    ["gitlab-self", "  ", undefined],
  ])("%s with %j uses %s", (id, host, api) => expect(apiAddressFor(entry(id), host)).toBe(api));

  it.each([
    ["github-enterprise", "https://ghe.local/", "tokenUrl", "https://ghe.local/settings/tokens/new?scopes=repo,read:org,user:email,write:public_key"],
    ["bitbucket-dc", "bb.corp:7990", "oauthAppUrl", "https://bb.corp:7990/plugins/servlet/applinks/listApplicationLinks"],
    ["gitlab-self", "", "tokenUrl", "https://gitlab.com/-/user_settings/personal_access_tokens"],
    ["gitlab-self", "bad host", "tokenUrl", "https://gitlab.com/-/user_settings/personal_access_tokens"],
    ["azure", "x", "oauthAppUrl", null],
  ] as const)("%s page with host %j: %s", (id, host, field, url) => expect(providerPageUrl(entry(id), host, field)).toBe(url));
});

describe("connecting a token", () => {
  it("checks it, keeps the Atlassian e-mail as e-mail and stores the token outside the account list", async () => {
    const account = await connectProviderAccount(entry("bitbucket"), {
      token: "ATATT_good",
      username: "bob@example.test",
      email: "",
      authMethod: "pat",
      bbUsername: " bob@example.test ",
    });
    expect(account).toMatchObject({ id: "bitbucket-default", username: "bob", email: "bob@example.test", token: "", hasToken: true });
    expect(host.file(CONFIG).get("secrets.account.bitbucket-default")).toBe("ATATT_good");
    expect(host.file("dovrelan-persist.json").get("dovrelan-platform-accounts")).not.toContain("ATATT_good");
  });

  it("refuses a token the service refuses, and stores nothing", async () => {
    await expect(connectProviderAccount(entry("github"), { token: "ghp_bad", username: "", email: "", authMethod: "pat" })).rejects.toThrow(
      "Bad credentials",
    );
    expect(usePlatformStore.getState().accounts).toEqual([]);
    expect(host.file(CONFIG).has("secrets.account.github-default")).toBe(false);
  });

  it("offers no one-click sign-in without a built-in client", async () => {
    expect(await signInWithProvider(entry("github-enterprise"), () => undefined)).toEqual({
      ok: false,
      error: "Sign in with GitHub Enterprise Server is not available in this build",
    });
  });
});

describe("choosing the credential helper", () => {
  it("writes the previous setting back when Git refuses the new helper", async () => {
    host.handle("git_credential_helper_set", () => {
      throw "could not lock config file /missing/gitconfig: No such file or directory";
    });
    await expect(chooseCredentialHelper("cache", "store")).rejects.toMatch("could not lock config file");
    expect(host.file(CONFIG).get("credentialHelper")).toBe("store");
  });

  it("preselects Git's global helper when nothing is stored", async () => {
    host.file(CONFIG).delete("credentialHelper");
    host.handle("git_credential_helper_get", () => ({ helper: "store" }));
    expect(await preselectedHelper()).toBe("store");
    host.handle("git_credential_helper_get", () => ({ helper: "" }));
    expect(await preselectedHelper()).toBe("manager");
  });
});

describe("finishing the onboarding", () => {
  const profile = (changes: object) => useProfileStore.setState({ profiles: [{ ...defaultProfile(), ...changes }] });
  const name = () => useProfileStore.getState().profiles[0].name;

  it.each([
    ["an untouched default profile", {}, undefined, "Varsayılan"],
    ["a profile with an e-mail", { email: "a@b.c" }, undefined, "Default"],
    ["a profile with an alias", { alias: "me" }, undefined, "Default"],
    ["after a restore", {}, { restored: true }, "Default"],
  ])("in Turkish, %s ends up named %s", async (_case, changes, result, expected) => {
    setLocaleForTests("tr");
    profile({ name: "Default", ...changes });
    await finishOnboarding(result);
    expect(name()).toBe(expected);
    expect(host.file("dovrelan-persist.json").get("dovrelan-onboarding-complete")).toBe("true");
  });
});
