// The launchpad's Pull Requests tab in the real program, against a loopback fake of the hosting
// service that sends no cross-origin headers: a GitHub account with a review request and an own pull
// request, a second account whose sign-in is gone, a pin that moves an item under "Pinned", and the
// review opened from Today.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "../lib/harness.mjs";
import { startHostingFake } from "../lib/hostingFake.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { sharedUserDirs, waitFor } from "../lib/util.mjs";

const TOKEN = "ghp_e2e_launchpad";
let fake;
let p;
const { exec, text } = pageHelpers(() => p);

const at = (minutes) => new Date(Date.UTC(2024, 0, 1, 9, minutes)).toISOString();
const found = (number, repo, login) => ({
  number,
  title: `Change ${number}`,
  repository_url: `${fake.base}/repos/${repo}`,
  user: { login },
  updated_at: at(number),
  html_url: `https://github.test/${repo}/pull/${number}`,
});

/** #20 in other/lib asks for the user's review; #13 in acme/tool is the user's own, approved by ann. */
function servePullRequests() {
  fake.route("GET /search/issues", (_req, url) => ({
    body: { items: (url.searchParams.get("q") ?? "").startsWith("author:") ? [found(13, "acme/tool", "octo")] : [found(20, "other/lib", "ann")] },
  }));
  fake.route("GET /repos/acme/tool/pulls/13", { number: 13, title: "Change 13", state: "open", user: { login: "octo" }, head: { ref: "topic", sha: "abc13" }, base: { ref: "main" } });
  fake.route("GET /repos/acme/tool/pulls/13/reviews", [{ user: { login: "ann" }, state: "APPROVED", submitted_at: at(30) }]);
  fake.route("GET /repos/acme/tool/commits/abc13/check-runs", { check_runs: [{ name: "ci", status: "completed", conclusion: "success" }] });
  fake.route("GET /repos/acme/tool/commits/abc13/status", { statuses: [] });
  fake.route("GET /repos/other/lib/pulls/20", { number: 20, title: "Change 20", state: "open", user: { login: "ann" }, head: { ref: "fix", sha: "abc20" }, base: { ref: "main" }, requested_reviewers: [{ login: "octo" }] });
  fake.route("GET /repos/other/lib/pulls/20/reviews", []);
}

before(async () => {
  fake = await startHostingFake({ cors: false });
  fake.accept(TOKEN, { login: "octo", email: "octo@example.test" });
});
after(() => fake?.close());

/** The rows' titles under each group head, in order. */
const groups = () =>
  exec(`return [...document.querySelectorAll('[data-testid^="launchpad-prs-group-"]')].map((g) =>
    [g.querySelector(".lp-group-label").textContent, [...g.querySelectorAll('[data-testid="launchpad-pr"] .lp-title')].map((t) => t.textContent)]);`);

test("the Pull Requests tab groups the account's items, names the account without a sign-in and pins an item", async (t) => {
  servePullRequests();
  const dirs = sharedUserDirs("launchpad-prs");
  const dataDir = join(dirs.XDG_DATA_HOME, "com.dovrelan.v2");
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const account = (id, platform, username) => ({ id, platform, username, email: "", authMethod: "pat", profileId: "default", connectedAt: 1, scopes: [], hasToken: true });
  // The GitLab account's token was never stored: its record says it had one, the store has none.
  writeFileSync(
    join(dataDir, "dovrelan-persist.json"),
    JSON.stringify({
      "dovrelan-onboarding-complete": "true",
      "dovrelan-platform-accounts": JSON.stringify({ state: { accounts: [account("github-default", "github", "octo"), account("gitlab-default", "gitlab", "fox")] }, version: 0 }),
    }),
  );
  writeFileSync(join(dataDir, "dovrelan-config.json"), JSON.stringify({ credentialHelper: "store", "secrets.account.github-default": TOKEN }));
  p = await t.program({ name: "launchpad-prs", env: { ...dirs, DOVRELAN_TEST_OUTSIDE_ADDRESSES: JSON.stringify(fake.outsideAddresses()) } });
  await p.waitForBoot();

  await waitFor(() => exec(`return !!document.querySelector('[data-testid="launchpad-tab-prs"]');`), { what: "the Pull Requests tab" });
  await exec(`document.querySelector('[data-testid="launchpad-tab-prs"]').click();`);
  await waitFor(async () => JSON.stringify(await groups()) === JSON.stringify([["Needs your review", ["Change 20"]], ["Ready to merge", ["Change 13"]]]), {
    timeout: 30_000,
    what: "the grouped pull requests",
  });
  assert.equal(
    await text('[data-testid="launchpad-prs-error"]'),
    "gitlab/fox: The account's sign-in has expired. Reconnect it in Settings → Integrations.",
  );
  assert.ok(fake.requests.some((r) => r.path === "/search/issues" && r.token === TOKEN));

  await exec(`[...[...document.querySelectorAll('[data-testid="launchpad-pr"]')]
    .find((row) => row.querySelector(".lp-title").textContent === "Change 20")
    .querySelectorAll(".lp-actions button")].find((b) => b.textContent.trim() === "Pin").click();`);
  await waitFor(async () => JSON.stringify(await groups()) === JSON.stringify([["Pinned", ["Change 20"]], ["Ready to merge", ["Change 13"]]]), {
    what: "the pinned item under Pinned only",
  });

  // Today's review card opens the same pull request in place, and Back returns to the day.
  await exec(`document.querySelector('[data-testid="launchpad-tab-today"]').click();`);
  await waitFor(
    () => exec(`const row = [...document.querySelectorAll('[data-testid="today-pr"]')].find((r) => r.innerText.includes("Change 20") && !r.disabled);
      if (row) row.click();
      return !!row;`),
    { timeout: 30_000, what: "the review waiting on Today" },
  );
  await waitFor(async () => (await text(".pr-title"))?.startsWith("Change 20"), { what: "the pull-request view" });
  await exec(`[...document.querySelectorAll(".pr-header button")].find((b) => b.textContent.trim() === "Back").click();`);
  await waitFor(() => exec(`return !!document.querySelector('[data-testid="today"]');`), { what: "Today again" });
}, { timeout: 120_000 });
