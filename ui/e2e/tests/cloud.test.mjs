// The cloud account in the real window against a loopback fake of the cloud service: the page's
// WebCrypto, the guest set-up of onboarding with its backup, and a build without a cloud service.
import assert from "node:assert/strict";
import { after, before, test } from "../lib/harness.mjs";
import { startCloudFake } from "../lib/cloudFake.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { sharedUserDirs, waitFor } from "../lib/util.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
let fake;

before(async () => {
  fake = await startCloudFake();
});
after(() => fake?.close());

function helpers(program) {
  const page = pageHelpers(() => program);
  const typeInto = async (selector, value) => {
    await waitFor(() => page.exists(selector), { what: selector });
    const field = (await program.client.findElement("css selector", selector))[ELEMENT];
    await page.exec(`document.querySelector(arguments[0]).select?.();`, selector);
    await program.client.elementSendKeys(field, value);
  };
  const disabled = (selector) => page.exec(`return !!document.querySelector(arguments[0])?.disabled;`, selector);
  return { ...page, typeInto, disabled };
}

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
});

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
