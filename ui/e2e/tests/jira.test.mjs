// Issue trackers in the real program: a Jira connection added with an API token on the integrations
// page, its token kept in the desktop's keyring, never in the configuration file.
import assert from "node:assert/strict";
import { before, test } from "../lib/harness.mjs";
import { closedPort } from "../lib/fakes.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { waitFor } from "../lib/util.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
let p;
const { exec, exists, texts, waitForToast, openSettingsPage } = pageHelpers(() => p);
const click = (selector) => exec(`document.querySelector(arguments[0]).click();`, selector);

async function typeInto(selector, value) {
  await waitFor(() => exists(selector), { what: selector });
  const field = (await p.client.findElement("css selector", selector))[ELEMENT];
  await p.client.elementSendKeys(field, value);
}

const config = async (key) => {
  await p.invoke("plugin:store|load", { path: "dovrelan-config.json" });
  const [value] = await p.invoke("plugin:store|get", { path: "dovrelan-config.json", key });
  return value;
};

before(async (t) => {
  p = await t.program({ name: "jira-trackers" });
  await p.waitForBoot();
});

test("a Jira tracker needs every field; once added its token is in the keyring and the file only says it has one", async () => {
  const site = `http://127.0.0.1:${await closedPort()}`;
  await openSettingsPage("integrations");
  await waitFor(() => exists('[data-testid="tracker-add-token"]'), { what: "the issue-tracker section" });
  await click('[data-testid="tracker-add-token"]');
  await typeInto('[data-testid="tracker-name"]', "Work Jira");
  await click('[data-testid="tracker-submit"]');
  await waitForToast("Fill in all required tracker fields");

  await typeInto('[data-testid="tracker-base-url"]', site);
  await typeInto('[data-testid="tracker-email"]', "ann@example.test");
  await typeInto('[data-testid="tracker-token"] input, input[data-testid="tracker-token"]', "jira-e2e-secret");
  await click('[data-testid="tracker-submit"]');
  await waitForToast("Issue tracker added");
  assert.deepEqual(await texts('[data-testid="tracker-detail"]'), [`jira · ${site}`]);

  const [stored] = await waitFor(
    async () => {
      const list = await config("issueTrackers");
      return Array.isArray(list) && list.length === 1 ? list : null;
    },
    { what: "the stored tracker" },
  );
  assert.equal(stored.token, "");
  assert.equal(stored.hasToken, true);
  assert.ok(!JSON.stringify(await config("issueTrackers")).includes("jira-e2e-secret"));
  assert.deepEqual(await p.call("credential_get", { req: { account_id: `tracker_token_${stored.id}` } }), { ok: true, value: "jira-e2e-secret" });
});
