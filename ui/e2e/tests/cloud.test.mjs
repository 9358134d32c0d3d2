// The cloud account in the real window against a loopback fake of the cloud service: the page's
// WebCrypto, a guest's set-up, backups, automatic sync, locked vault, passphrase change and
// conflicts; two computers sharing one account; live announcements; a build without a cloud service.
import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "../lib/harness.mjs";
import { startCloudFake } from "../lib/cloudFake.mjs";
import { startHostingFake } from "../lib/hostingFake.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { sharedUserDirs, waitFor } from "../lib/util.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const SECTIONS = ["settings", "profiles", "workspace", "ssh_vault", "credentials", "notification_reads"];
const TOKEN = "ghp_e2e_cloud";
let fake;
let hosting;

before(async () => {
  fake = await startCloudFake();
  hosting = await startHostingFake();
  hosting.accept(TOKEN, { login: "octo", email: "octo@example.test" });
});
after(async () => {
  await fake?.close();
  await hosting?.close();
});

const addresses = () => JSON.stringify({ ...hosting.outsideAddresses(), ...fake.outsideAddresses() });
const docsOf = (userId) => fake.documents("sync_sections").filter((d) => d.userId === userId);
const docByKey = (userId, key) => docsOf(userId).find((d) => d.section === key);
const sectionWrites = (since) =>
  fake.requests.slice(since).filter((r) => r.method === "PATCH" && r.path.includes("/collections/sync_sections/documents/"));
const keyOfWrite = (request) => fake.documents("sync_sections").find((d) => request.path.endsWith(`/${d.$id}`))?.section;

/** Opens a vault envelope of the service with a passphrase, as any reader of the format would. */
async function openEnvelope(text, passphrase) {
  const e = JSON.parse(text);
  const raw = await webcrypto.subtle.importKey("raw", new TextEncoder().encode(passphrase), "PBKDF2", false, ["deriveKey"]);
  const salt = Buffer.from(e.saltB64, "base64");
  const key = await webcrypto.subtle.deriveKey({ name: "PBKDF2", hash: "SHA-256", salt, iterations: e.iterations }, raw, { name: "AES-GCM", length: 256 }, false, ["decrypt"]);
  const plain = await webcrypto.subtle.decrypt({ name: "AES-GCM", iv: Buffer.from(e.ivB64, "base64") }, key, Buffer.from(e.ciphertextB64, "base64"));
  return new TextDecoder().decode(plain);
}

/** Stores written into a new data folder before the first start, in the stores' own form. */
function seedStores(dirs, persisted, config = {}) {
  const dir = join(dirs.XDG_DATA_HOME, "com.dovrelan.v2");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const values = { "dovrelan-onboarding-complete": "true" };
  for (const [key, state] of Object.entries(persisted)) values[key] = JSON.stringify({ state, version: 0 });
  writeFileSync(join(dir, "dovrelan-persist.json"), JSON.stringify(values), { mode: 0o600 });
  if (Object.keys(config).length) writeFileSync(join(dir, "dovrelan-config.json"), JSON.stringify(config), { mode: 0o600 });
}

function helpers(program) {
  const page = pageHelpers(() => program);
  const typeInto = async (selector, value) => {
    await waitFor(() => page.exists(selector), { what: selector });
    const field = (await program.client.findElement("css selector", selector))[ELEMENT];
    await page.exec(`document.querySelector(arguments[0]).select?.();`, selector);
    await program.client.elementSendKeys(field, value);
  };
  const disabled = (selector) => page.exec(`return !!document.querySelector(arguments[0])?.disabled;`, selector);
  const click = (selector) =>
    waitFor(() => page.exec(`const e = document.querySelector(arguments[0]); if (!e || e.disabled) return false; e.click(); return true;`, selector), { what: selector });
  const accountPage = async () => {
    // A restarted program may still be bringing its workspace back.
    await waitFor(async () => (await page.exists('[data-testid="preferences-button"]')) || page.exists(".settings-nav"), { what: "the frame", timeout: 60_000 });
    if (!(await page.exists('[data-testid="account-page"]'))) await page.openSettingsPage("account");
    await waitFor(() => page.exists('[data-testid="account-status"]'), { what: "the account page" });
  };
  const signIn = async (email, password) => {
    await page.clickText('[data-testid="cloud-connect"] [role="tab"]', "Sign in");
    await typeInto('[data-testid="cloud-connect"] input[type="email"]', email);
    await typeInto('[data-testid="cloud-password"]', password);
    await click('[data-testid="cloud-connect-submit"]');
  };
  const syncNow = async (notice = "Backup complete") => {
    await click('[data-testid="account-sync-now"]');
    await page.waitForToast(notice);
  };
  return { ...page, typeInto, disabled, click, accountPage, signIn, syncNow };
}

// The guest's folders and passphrase, shared by the tests that restart it.
const guestHome = { env: null, deviceId: "", userId: "" };

test("a guest set up in onboarding backs up the six sections of this device, sealed by WebCrypto in the window", async (t) => {
  const env = { ...sharedUserDirs("cloud-guest"), DOVRELAN_TEST_OUTSIDE_ADDRESSES: JSON.stringify(fake.outsideAddresses()) };
  const p = await t.program({ name: "cloud-guest", env, onboarding: true });
  await p.waitForBoot();
  const page = helpers(p);

  // The page's scheme counts as secure, so the vault's WebCrypto exists here.
  assert.deepEqual(await page.exec(`return [location.protocol, window.isSecureContext, typeof crypto.subtle?.deriveKey];`), ["app:", true, "function"]);

  await waitFor(() => page.exists('[data-testid="onboarding-account"]'), { what: "the account step" });
  assert.equal(await page.text(".onboarding-heading"), "Welcome to Dovrelan");
  await page.clickText('[data-testid="cloud-connect"] [role="tab"]', "Continue as guest");
  await page.typeInto('[data-testid="cloud-passphrase"]', "1234567");
  await page.typeInto('[data-testid="cloud-passphrase-confirm"]', "1234567");
  assert.equal(await page.disabled('[data-testid="cloud-connect-submit"]'), true);
  await page.typeInto('[data-testid="cloud-passphrase"]', "12345678");
  await page.typeInto('[data-testid="cloud-passphrase-confirm"]', "12345678");
  await waitFor(async () => !(await page.disabled('[data-testid="cloud-connect-submit"]')), { what: "an enabled button" });
  await page.exec(`document.querySelector('[data-testid="cloud-connect-submit"]').click();`);

  await waitFor(() => page.exists(".onboarding-providers"), { what: "the provider step", timeout: 60_000 });
  const guest = fake.users().find((u) => !u.email);
  assert.ok(guest, "an anonymous user at the service");
  const keys = () => fake.documents("sync_sections").filter((d) => d.userId === guest.$id).map((d) => d.section);
  await waitFor(() => keys().length >= 6, { what: "six sections", timeout: 60_000 });
  const deviceIds = new Set(keys().map((k) => k.split("@")[1]));
  assert.equal(deviceIds.size, 1);
  const [deviceId] = deviceIds;
  assert.deepEqual(
    keys().sort(),
    ["credentials", "notification_reads", "profiles", "settings", "ssh_vault", "workspace"].map((s) => `${s}@${deviceId}`),
  );
  const vault = fake.documents("sync_sections").find((d) => d.section === `ssh_vault@${deviceId}`);
  assert.equal(JSON.parse(vault.payload).iterations, 600_000);
  // Every request of the window carried the session through the header the service exposes.
  assert.ok(fake.requests.some((r) => r.path.endsWith("/documents") && r.method === "POST" && r.userId === guest.$id));
  Object.assign(guestHome, { env, deviceId, userId: guest.$id });

  // The device catalog comes with the first full backup.
  await page.clickText('[data-testid="onboarding-skip"]', "Skip this step");
  await page.accountPage();
  assert.equal(docByKey(guest.$id, "devices"), undefined);
  await page.syncNow();
  const catalog = JSON.parse(docByKey(guest.$id, "devices").payload);
  assert.deepEqual(catalog.devices.map((d) => [d.deviceId, d.label]), [[deviceId, "Linux"]]);

  // A settings change: the automatic run pushes it one revision above both sides, then backs up all.
  const cloudRevision = docByKey(guest.$id, `settings@${deviceId}`).revision;
  // The account store keeps a copy in the page's local storage beside the host's file.
  const storedRevision = async () => JSON.parse((await p.exec(`return localStorage.getItem("dovrelan-account");`)) ?? "{}").state?.sectionMeta?.settings?.revision;
  const localRevision = await waitFor(async () => ((await storedRevision()) === cloudRevision ? cloudRevision : null), { what: "the stored snapshot of the settings" });
  const since = fake.requests.length;
  await page.openSettingsPage("editor");
  await page.click('button[role="switch"][aria-label="Word Wrap in Diff View"]');
  await waitFor(() => sectionWrites(since).length >= 1 + SECTIONS.length, { what: "the automatic run's writes", timeout: 60_000 });
  const [push, ...backup] = sectionWrites(since);
  assert.equal(keyOfWrite(push), `settings@${deviceId}`);
  assert.equal(push.body.data.revision, Math.max(localRevision, cloudRevision) + 1);
  assert.deepEqual(backup.slice(0, SECTIONS.length).map(keyOfWrite), SECTIONS.map((s) => `${s}@${deviceId}`));
}, { timeout: 180_000 });

test("after a restart the guest's vault is locked; a wrong guest passphrase stops a sign-in, a changed passphrase still syncs, and a conflict keeps the local side", async (t) => {
  assert.ok(guestHome.env, "the guest set up by the test before");
  fake.seedUser({ email: "later@example.test", password: "later password" });
  const p = await t.program({ name: "cloud-guest-again", env: guestHome.env });
  await p.waitForBoot();
  const page = helpers(p);
  await page.accountPage();
  assert.equal(await page.text('[data-testid="account-mode"]'), "Guest");
  assert.equal(await page.text('[data-testid="account-vault"]'), "Locked");

  // Signing in from a locked guest asks for its passphrase first; a wrong one never reaches the service.
  await waitFor(() => page.exists('[data-testid="cloud-guest-passphrase"]'), { what: "the guest passphrase field" });
  assert.match(await page.text('[data-testid="cloud-connect"]'), /Guest passphrase/);
  const since = fake.requests.length;
  await page.typeInto('[data-testid="cloud-guest-passphrase"]', "not the one");
  await page.signIn("later@example.test", "later password");
  await waitFor(async () => (await page.text('[data-testid="cloud-connect-error"]')) === "Wrong guest passphrase", { what: "the refusal" });
  assert.deepEqual(fake.requests.slice(since).filter((r) => r.path.startsWith("/v1/account/sessions")), []);
  assert.equal(await page.text('[data-testid="account-mode"]'), "Guest");

  // A changed passphrase re-seals the cloud vault, so the next sync opens it.
  await page.typeInto('[data-testid="account-unlock-input"]', "12345678");
  await page.click('[data-testid="account-unlock-button"]');
  await page.waitForToast("Vault unlocked");
  await page.typeInto('[data-testid="account-passphrase-current"]', "12345678");
  await page.typeInto('[data-testid="account-passphrase-next"]', "new guest phrase");
  await page.typeInto('[data-testid="account-passphrase-confirm"]', "new guest phrase");
  await page.click('[data-testid="account-passphrase-update"]');
  await page.waitForToast("Passphrase updated");
  await page.syncNow();
  assert.equal(await page.text('[data-testid="account-sync"]'), "idle");
  const vault = docsOf(guestHome.userId).filter((d) => /^(ssh_vault|credentials)@/.test(d.section));
  assert.equal(vault.length, 2);
  for (const doc of vault) JSON.parse(await openEnvelope(doc.payload, "new guest phrase"));

  // The settings changed here and in the cloud: the user picks this side, which the cloud then holds.
  const settings = docByKey(guestHome.userId, `settings@${guestHome.deviceId}`);
  const synced = JSON.parse(settings.payload);
  fake.patchDocument("sync_sections", settings.$id, { payload: JSON.stringify({ ...synced, tabSize: synced.tabSize === 8 ? 2 : 8 }), revision: settings.revision + 1 });
  await page.openSettingsPage("editor");
  const wordWrap = `document.querySelector('button[role="switch"][aria-label="Word Wrap in Diff View"]')?.getAttribute("aria-checked") === "true"`;
  assert.equal(await page.exec(`return ${wordWrap};`), synced.wordWrap);
  await page.click('button[role="switch"][aria-label="Word Wrap in Diff View"]');
  await waitFor(async () => (await page.exec(`return ${wordWrap};`)) !== synced.wordWrap, { what: "the switched setting" });
  await page.accountPage();
  await page.syncNow("Resolve sync conflicts to continue");
  await waitFor(() => page.exists('[data-testid="sync-conflicts"]'), { what: "the conflicts dialog" });
  assert.match(await page.text('[data-testid="sync-conflicts"]'), /^Sync conflicts/);
  assert.deepEqual(await page.exec(`return [...document.querySelectorAll(".cloud-conflict")].map((c) => c.dataset.section);`), ["settings"]);
  await page.clickText('[data-testid="sync-conflicts"] .cloud-conflict label', "Keep local");
  await page.click('[data-testid="sync-conflicts-apply"]');
  // The dialog steps aside while the choice is carried out; the run ends idle.
  await waitFor(async () => !(await page.exists('[data-testid="sync-conflicts"]')), { what: "the dialog to close" });
  await waitFor(async () => (await page.text('[data-testid="account-sync"]')) === "idle", { what: "the idle status" });
  const kept = JSON.parse(docByKey(guestHome.userId, `settings@${guestHome.deviceId}`).payload);
  assert.deepEqual([kept.wordWrap, kept.tabSize], [!synced.wordWrap, synced.tabSize]);
}, { timeout: 180_000 });

test("two computers on one account: the second restores the first's SSH key and hosting account, and a wrong password signs it out", async (t) => {
  const email = "pair@example.test";
  const password = "pair password 1";
  fake.seedUser({ email, password });

  const first = sharedUserDirs("cloud-first");
  const keyPath = join(first.HOME, ".ssh", "id_pair");
  mkdirSync(join(first.HOME, ".ssh"), { mode: 0o700 });
  writeFileSync(keyPath, "-----BEGIN OPENSSH PRIVATE KEY-----\npair\n-----END OPENSSH PRIVATE KEY-----\n", { mode: 0o600 });
  writeFileSync(`${keyPath}.pub`, "ssh-ed25519 AAAApair pair@first\n", { mode: 0o644 });
  // The keyring is shared by the run's programs: the account lives under a profile of this file's own.
  const profile = (id, name, hosts) => ({
    id, name, email: "", initials: name[0], color: "#58a6ff", isDefault: id === "default",
    sshConfig: { profileId: id, hosts, createdAt: 0, updatedAt: 0 }, repoPaths: [],
  });
  const profiles = [profile("default", "Default", []), profile("profile-34", "Work", [{ host: "github.com", identityFile: keyPath }])];
  const account = { id: "github-profile-34", platform: "github", username: "octo", email: "octo@example.test", token: "", authMethod: "pat", profileId: "profile-34", connectedAt: 1, scopes: [], hasToken: true };
  seedStores(
    first,
    { "dovrelan-profiles": { profiles, activeProfileId: "profile-34", profileWorkspaces: {} }, "dovrelan-platform-accounts": { accounts: [account] } },
    { credentialHelper: "store", "secrets.account.github-profile-34": TOKEN },
  );
  const a = await t.program({ name: "cloud-first", env: { ...first, DOVRELAN_TEST_OUTSIDE_ADDRESSES: addresses() } });
  await a.waitForBoot();
  const pageA = helpers(a);
  // The account step stays until the account is set up, even on a computer past its onboarding.
  await waitFor(() => pageA.exists('[data-testid="onboarding-account"]'), { what: "the account step" });
  await pageA.signIn(email, password);
  await waitFor(() => pageA.exists('[data-testid="app-frame"]'), { what: "the frame", timeout: 60_000 });
  await pageA.accountPage();
  await pageA.syncNow();
  const owner = fake.users().find((u) => u.email === email);
  const firstDevice = docsOf(owner.$id).find((d) => d.section.startsWith("ssh_vault@")).section.split("@")[1];
  await a.stop();

  const second = sharedUserDirs("cloud-second");
  const env = { ...second, DOVRELAN_TEST_OUTSIDE_ADDRESSES: addresses() };
  const b = await t.program({ name: "cloud-second", env });
  await b.waitForBoot();
  const pageB = helpers(b);
  await waitFor(() => pageB.exists('[data-testid="onboarding-account"]'), { what: "the account step" });
  await pageB.signIn(email, password);
  await waitFor(() => pageB.exists('[data-testid="app-frame"]'), { what: "the frame", timeout: 60_000 });
  await pageB.accountPage();
  const row = `[data-testid="account-devices"] [data-device="${firstDevice}"]`;
  await waitFor(() => pageB.exists(row), { what: "the first computer under Device backups" });
  await pageB.click(`${row} [data-testid="cloud-device-restore"]`);
  await pageB.waitForToast("Restored from device backup");
  const restored = join(second.HOME, ".ssh", "id_pair");
  assert.equal(readFileSync(restored, "utf8"), readFileSync(keyPath, "utf8"));
  assert.equal(statSync(restored).mode & 0o777, 0o600);
  assert.equal(readFileSync(`${restored}.pub`, "utf8"), "ssh-ed25519 AAAApair pair@first\n");

  await pageB.openSettingsPage("integrations");
  await waitFor(() => pageB.exists('.hosting-provider[data-provider="github"] .hosting-connected-mark'), { what: "GitHub connected" });
  await pageB.click('.hosting-provider[data-provider="github"]');
  await waitFor(async () => (await pageB.text('[data-testid="hosting-status"]')) === "Connected", { what: "the restored token accepted" });
  assert.equal(await pageB.text(".hosting-username"), "octo");
  await b.stop();

  // After a restart the vault is locked; the account password that the service refuses signs out.
  const again = await t.program({ name: "cloud-second-again", env });
  await again.waitForBoot();
  const pageAgain = helpers(again);
  await pageAgain.accountPage();
  assert.equal(await pageAgain.text('[data-testid="account-vault"]'), "Locked");
  await pageAgain.typeInto('[data-testid="account-unlock-input"]', "not the password");
  await pageAgain.click('[data-testid="account-unlock-button"]');
  await waitFor(async () => (await pageAgain.text('[data-testid="account-mode"]')) === "Not set up", { what: "the sign-out" });
  assert.equal(await pageAgain.exists('[data-testid="account-unlock"]'), false);
}, { timeout: 240_000 });

test("announcements arrive live in the open notification centre; a changed one stays as it was read", async (t) => {
  const first = fake.seedDocument("announcements", { titleEn: "Welcome aboard", bodyEn: "Hello", publishedAt: "2026-01-01T00:00:00.000Z" });
  const dirs = sharedUserDirs("cloud-feed");
  // A computer whose account step is done, so the frame shows.
  seedStores(dirs, { "dovrelan-account": { mode: "none", wizardComplete: true } });
  const p = await t.program({ name: "cloud-feed", env: { ...dirs, DOVRELAN_TEST_OUTSIDE_ADDRESSES: addresses() } });
  await p.waitForBoot();
  const page = helpers(p);
  await page.click('[data-testid="notif-bell"]');
  const titles = () => page.texts('[data-testid="notif-panel"] .notif-title');
  await waitFor(async () => (await titles()).includes("Welcome aboard"), { what: "the stored announcement" });

  // The panel read the feed when it opened; whatever comes now comes over the live socket.
  let n = 0;
  await waitFor(
    async () => {
      if ((await titles()).some((x) => x.startsWith("Live news"))) return true;
      fake.seedDocument("announcements", { titleEn: `Live news ${++n}`, publishedAt: "2026-06-01T00:00:00.000Z" });
      return false;
    },
    { what: "a live announcement", interval: 500 },
  );
  fake.patchDocument("announcements", first.$id, { titleEn: "Changed later" });
  fake.seedDocument("announcements", { titleEn: "After the change", publishedAt: "2026-07-01T00:00:00.000Z" });
  await waitFor(async () => (await titles()).includes("After the change"), { what: "the announcement after the change" });
  assert.ok((await titles()).includes("Welcome aboard"));
  assert.ok(!(await titles()).includes("Changed later"));
}, { timeout: 120_000 });

test("without a cloud service the account page says so and onboarding starts with the providers", async (t) => {
  const p = await t.program({ name: "cloud-none", env: sharedUserDirs("cloud-none"), onboarding: true });
  await p.waitForBoot();
  const page = helpers(p);
  await waitFor(() => page.exists('[data-testid="onboarding"]'), { what: "the onboarding" });
  assert.equal(await page.text(".onboarding-heading"), "Connect a Git provider");
  assert.equal(await page.exists(".onboarding-phases"), false);
  await page.clickText('[data-testid="onboarding-skip"]', "Skip this step");
  await waitFor(() => page.exists('[data-testid="app-frame"]'), { what: "the frame" });
  await page.openSettingsPage("account");
  await waitFor(() => page.exists('[data-testid="account-not-configured"]'), { what: "the not-configured hint" });
  assert.equal(await page.text('[data-testid="account-not-configured"]'), "Cloud sync is not available in this build: it has no cloud service configured.");
});
