// Opening pull requests and filing issues from the real program on a loopback fake of the GitHub
// API. The repository's origin names the service's host (never contacted) for fetching and a local
// bare repository for pushing; the account is stored the way the program keeps it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "../lib/harness.mjs";
import { startHostingFake } from "../lib/hostingFake.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub, showReposTab } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
let p;
let fake;
const { base, env } = gitSandbox("hosting-create-", "Creator");
const { exec, exists, waitForToast, clearToasts } = pageHelpers(() => p);
const git = (cwd, ...args) => execFileSync("git", args, { cwd, env, encoding: "utf8" }).trim();
const click = (selector) => exec(`document.querySelector(arguments[0]).click();`, selector);
const posted = (path) => fake.requests.filter((r) => r.method === "POST" && r.path === path).map((r) => JSON.parse(r.body));

async function typeInto(selector, value) {
  await waitFor(() => exists(selector), { what: selector });
  const field = (await p.client.findElement("css selector", selector))[ELEMENT];
  await p.client.elementSendKeys(field, value);
}

const bare = join(base, "tool.git");
const work = join(base, "tool");

before(async (t) => {
  fake = await startHostingFake();
  execFileSync("git", ["init", "-q", "--bare", "-b", "main", bare], { env });
  mkdirSync(work);
  git(work, "init", "-q", "-b", "main");
  writeFileSync(join(work, "a.txt"), "one\n");
  git(work, "add", ".");
  git(work, "commit", "-q", "-m", "Base");
  git(work, "remote", "add", "origin", "https://github.test/acme/tool.git");
  git(work, "remote", "set-url", "--push", "origin", bare);
  git(work, "push", "-q", "origin", "main");
  git(work, "switch", "-q", "-c", "feature");
  writeFileSync(join(work, "a.txt"), "two\n");
  git(work, "commit", "-q", "-am", "Feature work");

  // A GitHub account whose token lives in the configuration file, as the "store" helper keeps it,
  // in a data folder prepared before the program first reads it.
  const data = join(base, "data");
  const app = join(data, "com.dovrelan.v2");
  mkdirSync(app, { recursive: true, mode: 0o700 });
  const account = { id: "github-default", platform: "github", username: "octo", email: "", authMethod: "pat", profileId: "default", connectedAt: 1, scopes: [], hasToken: true };
  const persisted = { "dovrelan-onboarding-complete": "true", "dovrelan-platform-accounts": JSON.stringify({ state: { accounts: [account] }, version: 0 }) };
  writeFileSync(join(app, "dovrelan-persist.json"), JSON.stringify(persisted), { mode: 0o600 });
  writeFileSync(join(app, "dovrelan-config.json"), JSON.stringify({ credentialHelper: "store", "secrets.account.github-default": "ghp_create" }), { mode: 0o600 });
  p = await t.program({ env: { XDG_DATA_HOME: data, DOVRELAN_TEST_OUTSIDE_ADDRESSES: JSON.stringify(fake.outsideAddresses()) } });
  await p.waitForBoot();
});
after(() => fake?.close());

test("the repositories page lists the account's repositories and offers to clone one that is not here", async () => {
  fake.route("GET /user/repos", [
    { id: 9, name: "site", full_name: "acme/site", html_url: "https://github.test/acme/site", clone_url: "https://github.test/acme/site.git", private: false, owner: { login: "acme" } },
  ]);
  await showReposTab(p);
  await waitFor(() => exists('[data-testid="hub-accounts"] button'), { what: "the accounts section" });
  await click('[data-testid="hub-accounts"] button');
  await waitFor(() => exists('[data-repo="acme/site"] [data-testid="hub-account-clone"]'), { what: "the account's repository" });
  await click('[data-repo="acme/site"] [data-testid="hub-account-clone"]');
  await waitFor(() => exec(`return document.querySelector('[data-testid="clone-url"]')?.value === "https://github.test/acme/site.git";`), {
    what: "the clone dialog with the repository's address",
  });
  await exec(`document.querySelector('[data-testid="clone-url"]').dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
  await waitFor(async () => !(await exists('[data-testid="clone-url"]')), { what: "the clone dialog closed" });
  await openFromHub(p, work, ".commit-graph-row");
});

test("a branch that is only here is refused before anything is sent", async () => {
  await click('.tb-button[title="Create Pull Request"]');
  await waitFor(() => exec(`return document.querySelector('[data-testid="create-pr-source"]')?.value === "feature";`), { what: "the drawer on feature" });
  assert.equal(await exec(`return document.querySelector('[data-testid="create-pr-target"]').value;`), "main");
  assert.equal(await exec(`return document.querySelector('[data-testid="create-pr-repo"]').innerText;`), "acme/tool");
  await typeInto('[data-testid="create-pr-title"]', "Add feature");
  await click('[data-testid="create-pr-submit"]');
  await waitForToast("feature is not on origin yet — push the branch before opening a pull request");
  assert.deepEqual(posted("/repos/acme/tool/pulls"), []);
  await click('.create-pr-drawer .frame-dialog-close');
  await waitFor(async () => !(await exists('[data-testid="create-pr-drawer"]')), { what: "the drawer closed" });
});

test("Push and Create Pull Request from the commit menu pushes feature, then the drawer creates the pull request", async () => {
  await clearToasts();
  fake.route("POST /repos/acme/tool/pulls", { number: 7, html_url: `${fake.base}/acme/tool/pull/7` });
  const entry = `[...document.querySelectorAll(".graph-menu [role=menuitem]")].find((b) => b.firstChild?.textContent === "Push and Create Pull Request")`;
  await exec(
    `[...document.querySelectorAll(".commit-graph-row")].find((r) => r.innerText.includes("Feature work"))
       .dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 300, clientY: 200 }));`,
  );
  await waitFor(() => exec(`const b = ${entry}; return !!b && !b.disabled;`), { what: "the enabled push-and-create entry" });
  assert.equal(await exec(`return ${entry}.querySelector(".menu-entry-detail").innerText;`), "feature → main");
  await exec(`${entry}.click();`);
  await waitForToast("Pushed");
  assert.match(git(bare, "branch", "--list", "feature"), /feature/);
  await waitFor(() => exists('[data-testid="create-pr-drawer"]'), { what: "the drawer" });
  await waitFor(() => exec(`return !document.querySelector('[data-testid="create-pr-source"]').disabled;`), { what: "the branches" });
  assert.deepEqual(
    await exec(`return ["source", "target"].map((n) => document.querySelector('[data-testid="create-pr-' + n + '"]').value);`),
    ["feature", "main"],
  );
  await typeInto('[data-testid="create-pr-title"]', "Add feature");
  await click('[data-testid="create-pr-submit"]');
  await waitForToast("Pull request #7 created!");
  assert.deepEqual(posted("/repos/acme/tool/pulls"), [{ title: "Add feature", body: "", head: "feature", base: "main", draft: false }]);
  assert.ok(fake.requests.some((r) => r.path === "/repos/acme/tool/pulls" && r.token === "ghp_create"));
  await waitFor(() => p.browserVisits().includes(`${fake.base}/acme/tool/pull/7`), { what: "the pull request in the browser" });
  assert.equal(await exists('[data-testid="create-pr-drawer"]'), false);
});

test("an issue is filed with its labels trimmed and empty ones dropped", async () => {
  await clearToasts();
  fake.route("POST /repos/acme/tool/issues", { number: 3, html_url: `${fake.base}/acme/tool/issues/3` });
  await click('.tb-button[title="Create Issue"]');
  await waitFor(() => exists('[data-testid="create-issue-where"]'), { what: "the issue dialog with its account" });
  await typeInto('[data-testid="create-issue-title"]', "Broken button");
  await typeInto('[data-testid="create-issue-labels"]', "bug, , ui");
  await click('[data-testid="create-issue-submit"]');
  await waitForToast("Issue #3 created!");
  assert.deepEqual(posted("/repos/acme/tool/issues"), [{ title: "Broken button", body: "", labels: ["bug", "ui"] }]);
  await waitFor(() => p.browserVisits().includes(`${fake.base}/acme/tool/issues/3`), { what: "the issue in the browser" });
});

test("View on GitHub in the branch menu opens the branch's page", async () => {
  // The sidebar's rows come from a listing of their own, which may still be on its way.
  const row = `document.querySelector('[data-testid="local-branches"] .branch-row[data-branch="feature"]')`;
  await waitFor(() => exec(`return !!${row};`), { what: "the feature branch's row" });
  await exec(
    `${row}
       .dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 40 }));`,
  );
  const entry = `[...document.querySelectorAll(".branch-menu button")].find((b) => b.textContent === "View on GitHub")`;
  await waitFor(() => exec(`return !!${entry};`), { what: "the View on GitHub entry" });
  await exec(`${entry}.click();`);
  await waitFor(() => p.browserVisits().includes(`${fake.base}/acme/tool/tree/feature`), { what: "the branch's page in the browser" });
});
