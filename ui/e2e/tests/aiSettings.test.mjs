// Settings → Dovrelan AI in the real program, against loopback AI fakes: provider and endpoint edits,
// a connection test that switches AI on and saves, and no request leaving while an address is typed.
import assert from "node:assert/strict";
import { after, before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { startAiFake, useAiFake } from "../lib/aiFake.mjs";
import { waitFor } from "../lib/util.mjs";

const CONTROL = "\uE009";
const BACKSPACE = "\uE003";

let p;
let first;
let second;
const { exec, text, openSettingsPage, typeInto } = pageHelpers(() => p);

const status = () => text('[data-testid="ai-status"]');
const endpoint = () => exec(`return document.querySelector('[data-testid="ai-endpoint"]').value;`);
const switchedOn = () => exec(`return document.querySelector('.ai-settings-head [role="switch"]').getAttribute("aria-checked") === "true";`);
const modelLists = (fake) => fake.requests.filter((r) => r.path.endsWith("/models")).length;

async function chooseProvider(id) {
  await exec(
    `const select = document.querySelector('[data-testid="ai-provider"]');
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, arguments[0]);
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
    id,
  );
}

/** Replaces the endpoint field's text key by key, as a user types it. */
async function typeEndpoint(value) {
  const found = await p.client.findElement("css selector", '[data-testid="ai-endpoint"]');
  const field = found["element-6066-11e4-a52e-4f735466cecf"];
  await p.client.elementSendKeys(field, `${CONTROL}a${CONTROL}${BACKSPACE}`);
  await p.client.elementSendKeys(field, value);
}

/** Opens the page afresh, so that it loads the stored record again. */
async function openAiPage() {
  await openSettingsPage("general");
  await openSettingsPage("ai");
  await waitFor(() => exec(`return !!document.querySelector('[data-testid="ai-endpoint"]');`), { what: "the AI settings page" });
}

before(async (t) => {
  first = await startAiFake();
  second = await startAiFake();
  p = await t.program({ name: "ai-settings" });
  await p.waitForBoot();
});

after(async () => {
  await first?.close();
  await second?.close();
});

test("a connection test with AI off lists the models, switches AI on and saves; Ollama takes its own default endpoint", async () => {
  await openAiPage();
  assert.equal(await endpoint(), "https://api.openai.com/v1");
  assert.equal(await status(), "AI disabled — enable to use commit messages, PR generation, and conflict resolution.");
  await chooseProvider("ollama");
  await waitFor(async () => (await endpoint()) === "http://localhost:11434", { what: "the Ollama endpoint" });
  await chooseProvider("custom");
  await waitFor(async () => (await endpoint()) === "", { what: "the custom provider's empty endpoint" });
  await typeEndpoint(first.url);
  assert.equal(await endpoint(), first.url);
  assert.equal(modelLists(first), 0);

  await exec(`document.querySelector('[data-testid="ai-test"]').click();`);
  await waitFor(async () => (await text('[data-testid="ai-test-message"]'))?.includes("Connection successful. 2 models found."), { what: "the test result" });
  await waitFor(switchedOn, { what: "AI switched on" });
  assert.equal(await status(), "Connected · Custom URL · model-identifier");

  await openAiPage();
  assert.equal(await endpoint(), first.url);
  assert.equal(await switchedOn(), true);
  assert.equal(await exec(`return document.querySelector('[data-testid="ai-provider"]').value;`), "custom");
});

test("typing another endpoint sends the key nowhere until Test Connection is pressed", async () => {
  await useAiFake(p, first.url);
  first.reset();
  second.reset();
  await openAiPage();
  // The page tests the saved record once after loading.
  await waitFor(async () => (await status()) === "Connected · Custom URL · fake-small", { what: "the saved record tested" });
  assert.equal(modelLists(first), 1);

  await typeEndpoint(second.url);
  assert.equal(await endpoint(), second.url);
  assert.equal(await status(), "Not tested · Custom URL — run Test Connection on the Connection tab.");
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.deepEqual(second.requests, []);
  assert.equal(first.requests.length, 1);

  await exec(`document.querySelector('[data-testid="ai-test"]').click();`);
  await waitFor(async () => (await status()) === "Connected · Custom URL · fake-small", { what: "the new endpoint tested" });
  assert.equal(modelLists(second), 1);
  assert.equal(first.requests.length, 1);
  await p.screenshot("ai-settings-connected");
});

async function setConfig(key, value) {
  await p.invoke("plugin:store|load", { path: "dovrelan-config.json" });
  await p.invoke("plugin:store|set", { path: "dovrelan-config.json", key, value });
  await p.invoke("plugin:store|save", { path: "dovrelan-config.json" });
}

/** A saved record of `provider` at `url`; stored keys stay as they are. */
const storeRecord = (provider, url) => useAiFake(p, url, { provider });

const keyField = () => exec(`return document.querySelector('[data-testid="ai-key"]').value;`);
const sentKeys = () => [...first.requests, ...second.requests].map((r) => r.headers.authorization ?? "").filter(Boolean);

/** Presses Test Connection and waits for its answer. */
async function testConnection() {
  await exec(`document.querySelector('[data-testid="ai-test"]').click();`);
  await waitFor(async () => !(await exec(`return document.querySelector('[data-testid="ai-test"]').disabled;`)), { what: "the test's end" });
  return text('[data-testid="ai-test-message"]');
}

test("a key saved for one provider is sent to no other provider, nor to a changed address", async () => {
  // This program keeps its keys in its own configuration file: the desktop keyring serves every test file.
  await setConfig("credentialHelper", "store");
  const openAiKey = ["sk", "e2e", "saved", "for", "openai"].join("-");
  await storeRecord("openai", first.url);
  await openAiPage();
  await typeInto('[data-testid="ai-key"]', openAiKey, { replace: true });
  assert.match(await testConnection(), /Connection successful/);
  assert.deepEqual(sentKeys().at(-1), `Bearer ${openAiKey}`);

  for (const [provider, answer] of [
    ["deepseek", "Provider API key is required."],
    ["ollamaCloud", "Provider API key is required."],
    ["lmstudio", "Connection successful. 2 models found."],
    ["custom", "Connection successful. 2 models found."],
  ]) {
    await storeRecord("openai", first.url);
    await openAiPage();
    await waitFor(async () => (await status()) === "Connected · OpenAI · fake-small", { what: "the saved OpenAI record tested" });
    assert.equal(await keyField(), openAiKey);
    first.reset();
    second.reset();
    await chooseProvider(provider);
    await typeEndpoint(second.url);
    assert.equal(await keyField(), "", provider);
    assert.equal(await testConnection(), answer, provider);
    assert.deepEqual(sentKeys().filter((k) => k.includes(openAiKey)), [], provider);
  }

  // The custom provider's own key, saved for one address, is asked for again at another.
  await storeRecord("custom", first.url);
  await openAiPage();
  await typeInto('[data-testid="ai-key"]', "custom-e2e-key", { replace: true });
  assert.match(await testConnection(), /Connection successful/);
  assert.equal(sentKeys().at(-1), "Bearer custom-e2e-key");
  await openAiPage();
  // The page tests the saved record (at its own address) once after loading: that request is not the one looked for.
  await waitFor(async () => (await status()) === "Connected · Custom URL · fake-small", { what: "the saved custom record tested" });
  assert.equal(await keyField(), "custom-e2e-key");
  first.reset();
  second.reset();
  await typeEndpoint(second.url);
  assert.equal(await keyField(), "");
  assert.match(await testConnection(), /Connection successful/);
  assert.deepEqual(sentKeys(), []);
  assert.equal(first.requests.length, 0);
});

