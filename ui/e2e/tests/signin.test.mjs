// One-click sign-in in the real program with built-in clients set by the test: GitHub's device flow
// and GitLab's browser flow through the relay site, against loopback fakes of the services; the
// test browser follows the consent pages. The browser flow binds the fixed callback ports.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "../lib/harness.mjs";
import { startHostingFake } from "../lib/hostingFake.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { sharedUserDirs, sleep, waitFor } from "../lib/util.mjs";

let p;
let fake;
const { exec, exists, text, toasts, waitForToast, clickText, openSettingsPage, clearToasts } = pageHelpers(() => p);
const click = (selector) => exec(`document.querySelector(arguments[0]).click();`, selector);

async function openProvider(provider) {
  if (!(await exists('[data-testid="git-hosting-settings"]'))) await openSettingsPage("integrations");
  await waitFor(() => exists(`.hosting-provider[data-provider="${provider}"]`), { what: "the provider list" });
  await click(`.hosting-provider[data-provider="${provider}"]`);
}

const persistedAccounts = async () => {
  await p.invoke("plugin:store|load", { path: "dovrelan-persist.json" });
  const [value] = await p.invoke("plugin:store|get", { path: "dovrelan-persist.json", key: "dovrelan-platform-accounts" });
  return JSON.parse(value ?? '{"state":{"accounts":[]}}').state.accounts;
};

const profile = (id, name) => ({
  id, name, email: "", initials: name[0], color: "#58a6ff", isDefault: id === "default",
  sshConfig: { profileId: id, hosts: [], createdAt: 0, updatedAt: 0 }, repoPaths: [],
});

/**
 * The keyring is shared by the run's programs: this file signs in under a profile of its own, so
 * its account ids ("github-profile-7") never meet those of another file.
 */
function userDirsWithOwnProfile() {
  const env = sharedUserDirs("signin");
  const dir = join(env.XDG_DATA_HOME, "com.dovrelan.v2");
  mkdirSync(dir, { recursive: true });
  const profiles = { profiles: [profile("default", "Default"), profile("profile-7", "Signer")], activeProfileId: "profile-7", profileWorkspaces: {} };
  writeFileSync(
    join(dir, "dovrelan-persist.json"),
    JSON.stringify({ "dovrelan-onboarding-complete": "true", "dovrelan-profiles": JSON.stringify({ state: profiles, version: 0 }) }),
  );
  return env;
}

before(async (t) => {
  fake = await startHostingFake();
  fake.accept("gho_device", { login: "octo", email: "octo@example.test" });
  fake.accept("glo_relay", { login: "fox", email: "fox@example.test" });
  const addresses = { ...fake.outsideAddresses(), github_client_id: "Iv1.e2e0000000000000", gitlab_client_id: "a".repeat(64) };
  p = await t.program({ env: { ...userDirsWithOwnProfile(), DOVRELAN_TEST_OUTSIDE_ADDRESSES: JSON.stringify(addresses) } });
  await p.waitForBoot();
});
after(() => fake?.close());

test("Cancel ends a waiting device sign-in without a notice", async () => {
  fake.device.hold = true;
  await openProvider("github");
  await clearToasts();
  await clickText(".provider-signin-button", "Sign in with GitHub");
  await waitFor(async () => (await text('[data-testid="device-user-code"]')) === "WDJB-MJHT", { what: "the device code" });
  await clickText('[data-testid="provider-signin"] button', "Cancel");
  await waitFor(() => exists(".provider-signin-button"), { what: "the idle sign-in button" });
  await sleep(500);
  assert.deepEqual(await toasts(), []);
});

test("GitHub's device flow shows the user code and connects once approved", async () => {
  fake.device.hold = true;
  await openProvider("github");
  await clickText(".provider-signin-button", "Sign in with GitHub");
  await waitFor(async () => (await text('[data-testid="device-user-code"]')) === "WDJB-MJHT", { what: "the device code" });
  await waitFor(() => p.browserVisits().includes(`${fake.base}/login/device`), { what: "the verification page in the browser" });
  fake.device.approved = true;
  await waitForToast("Connected to GitHub");
  const [account] = (await persistedAccounts()).filter((a) => a.id === "github-profile-7");
  assert.equal(account.oauthClient, "dovrelan");
  assert.equal(account.tokenExpiresAt, undefined);
  assert.deepEqual(await p.call("credential_get", { req: { account_id: "github-profile-7" } }), { ok: true, value: "gho_device" });
  await click('[data-testid="hosting-disconnect"]');
});

test("GitLab's one-click sign-in through the relay records the expiry and the refresh token", async () => {
  await openProvider("gitlab");
  await clearToasts();
  await clickText(".provider-signin-button", "Sign in with GitLab");
  await waitForToast("Connected to GitLab");
  const [account] = (await persistedAccounts()).filter((a) => a.id === "gitlab-profile-7");
  assert.equal(account.oauthClient, "dovrelan");
  assert.ok(account.tokenExpiresAt > Date.now() + 7000_000 && account.tokenExpiresAt <= Date.now() + 7200_000);
  assert.deepEqual(await p.call("credential_get", { req: { account_id: "gitlab-profile-7_refresh" } }), { ok: true, value: "glr_relay" });
  assert.ok(p.browserVisits().some((v) => v.startsWith(`${fake.base}/oauth/authorize?`)));
  await click('[data-testid="hosting-disconnect"]');
});
