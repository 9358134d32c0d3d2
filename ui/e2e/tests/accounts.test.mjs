// Hosting accounts in the real program: tokens kept in the desktop's keyring (or the file, when the
// user chose it), checked against a loopback fake of the hosting APIs; the Git hosting page; the
// choice of where secrets live; the first-start onboarding.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "../lib/harness.mjs";
import { startHostingFake } from "../lib/hostingFake.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { runTmp, sharedUserDirs, waitFor } from "../lib/util.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
let p;
let fake;
const { exec, exists, text, texts, waitForToast, clickText, openSettingsPage, clearToasts } = pageHelpers(() => p);
const click = (selector) => exec(`document.querySelector(arguments[0]).click();`, selector);

async function typeInto(selector, value) {
  await waitFor(() => exists(selector), { what: selector });
  const field = (await p.client.findElement("css selector", selector))[ELEMENT];
  await exec(`document.querySelector(arguments[0]).select?.();`, selector);
  await p.client.elementSendKeys(field, value);
}


// Built-in clients for all three public services: Bitbucket's still needs a cloud back end.
const outsideEnv = () => ({
  DOVRELAN_TEST_OUTSIDE_ADDRESSES: JSON.stringify({
    ...fake.outsideAddresses(),
    github_client_id: "Iv1.e2e0000000000000",
    gitlab_client_id: "b".repeat(64),
    bitbucket_client_id: "k".repeat(32),
  }),
});

async function openIntegrations(provider = "github") {
  if (!(await exists('[data-testid="git-hosting-settings"]'))) await openSettingsPage("integrations");
  await waitFor(() => exists(`.hosting-provider[data-provider="${provider}"]`), { what: "the provider list" });
  await click(`.hosting-provider[data-provider="${provider}"]`);
}

const config = async (key) => {
  await p.invoke("plugin:store|load", { path: "dovrelan-config.json" });
  const [value] = await p.invoke("plugin:store|get", { path: "dovrelan-config.json", key });
  return value;
};
const persisted = async (key) => {
  await p.invoke("plugin:store|load", { path: "dovrelan-persist.json" });
  const [value] = await p.invoke("plugin:store|get", { path: "dovrelan-persist.json", key });
  return value;
};
const credential = (id) => p.call("credential_get", { req: { account_id: id } });

before(async (t) => {
  fake = await startHostingFake();
  fake.accept("ghp_e2e_good", { login: "octo", email: "octo@example.test" });
  p = await t.program({ env: outsideEnv() });
  await p.waitForBoot();
});
after(() => fake?.close());

test("a GitHub token is checked, kept in the keyring and disconnected again", async () => {
  await openIntegrations("github");
  assert.match(await text('[data-testid="hosting-storage-hint"]'), /^PAT\/OAuth tokens stored in OS keychain/);
  await typeInto('[data-testid="hosting-token"]', "ghp_e2e_good");
  await click('[data-testid="hosting-connect"]');
  await waitForToast("Connected to GitHub");
  assert.deepEqual(await credential("github-default"), { ok: true, value: "ghp_e2e_good" });
  assert.equal(await config("secrets.account.github-default"), "");
  assert.doesNotMatch(await persisted("dovrelan-platform-accounts"), /ghp_e2e_good/);
  await waitFor(async () => (await text('[data-testid="hosting-method"]'))?.endsWith(" · API OK"), { what: "the API check" });
  assert.equal(await text('[data-testid="hosting-status"]'), "Connected");

  await clearToasts();
  await click('[data-testid="hosting-disconnect"]');
  await waitForToast("GitHub disconnected");
  await waitFor(() => exists('[data-testid="provider-connect-page"]'), { what: "the connect page" });
  await waitFor(async () => !(await credential("github-default")).ok, { what: "the deleted keyring item" });
  assert.equal((await credential("github-default_refresh")).ok, false);
});

test("a connected account whose token is refused shows an API issue and stays connected", async () => {
  fake.accept("ghp_e2e_later", { login: "octo", email: "octo@example.test" });
  await openIntegrations("github");
  await typeInto('[data-testid="hosting-token"]', "ghp_e2e_later");
  await click('[data-testid="hosting-connect"]');
  await waitFor(async () => (await text('[data-testid="hosting-status"]')) === "Connected", { what: "the connected account" });
  fake.refuse("ghp_e2e_later");
  // Another provider and back: the page checks the account again.
  await click('.hosting-provider[data-provider="gitlab"]');
  await click('.hosting-provider[data-provider="github"]');
  await waitFor(async () => (await text('[data-testid="hosting-status"]')) === "API issue", { what: "the failed check" });
  assert.match(await text('[data-testid="hosting-method"]'), / · API error$/);
  assert.equal(await exists('[data-testid="connected-account-page"]'), true);
  await click('[data-testid="hosting-disconnect"]');
});

test("Bitbucket Cloud refuses a username before asking the service", async () => {
  await openIntegrations("bitbucket");
  await clearToasts();
  const before = fake.requests.length;
  await typeInto('[data-testid="hosting-identity"]', "bob");
  await typeInto('[data-testid="hosting-token"]', "ATATT_e2e");
  await click('[data-testid="hosting-connect"]');
  await waitForToast("Enter your Atlassian account email — API tokens do not work with a username");
  assert.equal(fake.requests.length, before);
});

test("sign-in buttons only where a built-in client exists; callback addresses per provider", async () => {
  for (const id of ["github", "gitlab"]) {
    await openIntegrations(id);
    assert.equal(await exists('[data-testid="provider-signin"]'), true, `a sign-in button for ${id}`);
  }
  for (const id of ["github-enterprise", "gitlab-self", "bitbucket", "bitbucket-dc", "azure"]) {
    await openIntegrations(id);
    assert.equal(await exists('[data-testid="provider-signin"]'), false, `no sign-in button for ${id}`);
  }
  await openIntegrations("gitlab");
  await click('[data-testid="hosting-oauth-toggle"]');
  const gitlab = await texts('[data-testid="hosting-oauth-form"] code');
  assert.deepEqual(gitlab, ["http://127.0.0.1:9876/callback", "http://127.0.0.1:39876/callback", "http://127.0.0.1:49876/callback"]);
  await openIntegrations("github");
  await click('[data-testid="hosting-oauth-toggle"]');
  assert.deepEqual(await texts('[data-testid="hosting-oauth-form"] code'), ["http://127.0.0.1:9876/callback"]);
});

test("choosing File Store sets Git's helper and the next token lands in the file", async () => {
  await openSettingsPage("auth");
  await waitFor(() => exec(`return document.querySelector('[data-helper="store"] input')?.disabled === false;`), { what: "the storage options" });
  await clearToasts();
  await click('[data-helper="store"] input');
  await waitForToast("File Store — app tokens skip OS keychain");
  const gitconfig = readFileSync(join(dirname(p.home), "gitconfig"), "utf8");
  assert.match(gitconfig, /helper = store/);
  assert.equal(await config("credentialHelper"), "store");

  fake.accept("glpat_e2e_file", { login: "fox", email: "fox@example.test" });
  await openIntegrations("gitlab");
  // The page says where tokens go now, not the keychain.
  assert.equal(await text('[data-testid="hosting-storage-hint"]'), "File Store — app tokens skip OS keychain");
  await typeInto('[data-testid="hosting-token"]', "glpat_e2e_file");
  await click('[data-testid="hosting-connect"]');
  await waitForToast("Connected to GitLab");
  assert.equal(await config("secrets.account.gitlab-default"), "glpat_e2e_file");
  assert.equal((await credential("gitlab-default")).ok, false);
  await click('[data-testid="hosting-disconnect"]');
  await openSettingsPage("auth");
  await waitFor(() => exec(`return document.querySelector('[data-helper="store"] input')?.checked === true;`), { what: "the stored choice" });
  await click('[data-helper="manager"] input');
  await waitForToast("OS keychain for app tokens");
});

test("a helper Git cannot write leaves the option and the setting as they were", async (t) => {
  const env = { ...sharedUserDirs("helper-fail"), GIT_CONFIG_GLOBAL: join(runTmp(), "no-such-folder", "gitconfig") };
  const q = await t.program({ name: "helper-fail", env });
  await q.waitForBoot();
  const { exec: run, exists: has } = pageHelpers(() => q);
  await run(`document.querySelector('[data-testid="preferences-button"]').click();`);
  await waitFor(() => has('.settings-nav[data-page="auth"]'), { what: "the settings page" });
  await run(`document.querySelector('.settings-nav[data-page="auth"]').click();`);
  await waitFor(() => run(`const i = document.querySelector('[data-helper="manager"] input'); return !!i && i.checked && !i.disabled;`), {
    what: "the preselected keychain option",
  });
  await run(`document.querySelector('[data-helper="cache"] input').click();`);
  await waitFor(() => has(".toast.toast-error"), { what: "the error notice" });
  await waitFor(() => run(`return document.querySelector('[data-helper="manager"] input').checked;`), { what: "the previous option" });
  await q.invoke("plugin:store|load", { path: "dovrelan-config.json" });
  const [stored] = await q.invoke("plugin:store|get", { path: "dovrelan-config.json", key: "credentialHelper" });
  assert.equal(stored, "manager");
  assert.equal(existsSync(env.GIT_CONFIG_GLOBAL), false);
});

test("a first start shows the onboarding until it is skipped, and never again", async (t) => {
  const env = sharedUserDirs("onboarding");
  const first = await t.program({ name: "onboarding-1", env, onboarding: true });
  await first.waitForBoot();
  const page = pageHelpers(() => first);
  await waitFor(() => page.exists('[data-testid="onboarding"]'), { what: "the onboarding" });
  assert.equal(await page.text(".onboarding-heading"), "Connect a Git provider");
  assert.equal(await page.exists(".onboarding-phases"), false);
  assert.equal(await page.exists('[data-testid="app-frame"]'), false);
  await page.clickText('[data-testid="onboarding-skip"]', "Skip this step");
  await waitFor(() => page.exists('[data-testid="app-frame"]'), { what: "the frame" });
  await waitFor(
    async () => {
      await first.invoke("plugin:store|load", { path: "dovrelan-persist.json" });
      const [flag] = await first.invoke("plugin:store|get", { path: "dovrelan-persist.json", key: "dovrelan-onboarding-complete" });
      return flag === "true";
    },
    { what: "the stored flag" },
  );
  await first.stop();
  const second = await t.program({ name: "onboarding-2", env, onboarding: true });
  await second.waitForBoot();
  const again = pageHelpers(() => second);
  await waitFor(() => again.exists('[data-testid="app-frame"]'), { what: "the frame at once" });
  assert.equal(await again.exists('[data-testid="onboarding"]'), false);
});
