// The updater in the real program: a build without a release key says so in the settings instead
// of failing, and nothing can be installed without a checked update.
import assert from "node:assert/strict";
import { before, test } from "../lib/harness.mjs";
import { waitFor } from "../lib/util.mjs";

let p;

const exists = (selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);
const toastTexts = () => p.exec(`return [...document.querySelectorAll(".toast-message")].map((e) => e.innerText);`);

before(async (t) => {
  p = await t.program({ name: "updater" });
  await p.waitForBoot();
});

test("a build without a release key reports updates as not set up", async () => {
  const check = await p.call("plugin:updater|check", {});
  assert.equal(check.ok, false);
  assert.match(check.error, /pubkey/);
  const install = await p.call("plugin:updater|install", { rid: 1 });
  assert.equal(install.ok, false);
  assert.match(install.error, /check again/);

  await p.exec(
    `const t = document.activeElement || document.body;
     t.dispatchEvent(new KeyboardEvent("keydown", { key: ",", ctrlKey: true, bubbles: true, cancelable: true }));`,
  );
  await waitFor(() => exists('[data-testid="settings-updates"]'), { what: "the update section" });
  await p.exec(`[...document.querySelectorAll('[data-testid="settings-updates"] button')].find((b) => b.innerText.includes("Check for updates")).click();`);
  await waitFor(async () => (await toastTexts()).includes("Updates aren't set up in this build."), { what: "the not-set-up notice" });
  const status = await waitFor(() => p.exec(`return document.querySelector('[data-testid="settings-updates-status"]')?.innerText ?? null;`), {
    what: "the status line",
  });
  assert.equal(status, "Current: v0.4.1 · Updates aren't set up in this build.");
});

