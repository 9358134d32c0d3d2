// The hosting side of a repository in the real program, against a loopback fake of the service that
// sends no cross-origin headers: the window may still read it; the status bar count and the
// integrations panel; the pull-request view as a restored workspace shows it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "../lib/harness.mjs";
import { startHostingFake } from "../lib/hostingFake.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { sharedUserDirs, waitFor } from "../lib/util.mjs";

const TOKEN = "ghp_e2e_hosting";
let fake;
let p;
const { exec, exists, text, waitForToast, clickText } = pageHelpers(() => p);
const click = (selector) => exec(`document.querySelector(arguments[0]).click();`, selector);
const statusButton = () => text(".statusbar-left .statusbar-button");

/** A repository whose "origin" names the service (never contacted) and pushes to a local bare one. */
function makeRepo() {
  const { base, env } = gitSandbox("hosting-repo-", "Hosting");
  const repo = join(base, "tool");
  const bare = join(base, "tool.git");
  mkdirSync(repo);
  const git = (cwd, ...args) => execFileSync("git", args, { cwd, env, encoding: "utf8" });
  git(base, "init", "-q", "--bare", bare);
  git(repo, "init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "one\ntwo\nthree\n");
  git(repo, "add", ".");
  git(repo, "commit", "-q", "-m", "First commit");
  git(repo, "remote", "add", "origin", "https://github.test/acme/tool.git");
  git(repo, "remote", "set-url", "--push", "origin", bare);
  return repo;
}

const at = (seconds) => new Date(Date.UTC(2024, 0, 1) + seconds * 1000).toISOString();
const pull = (number, state, extra = {}) => ({
  id: number,
  number,
  state,
  title: `Change ${number}`,
  user: { login: "ann" },
  head: { ref: `topic-${number}` },
  base: { ref: "main" },
  created_at: at(0),
  updated_at: at(600),
  html_url: `https://github.test/acme/tool/pull/${number}`,
  ...extra,
});

/** The service's pull requests #12 (by ann) and #13 (by the signed-in user). */
function servePullRequests() {
  fake.route("GET /repos/acme/tool/pulls", [pull(12, "open"), pull(13, "open", { user: { login: "octo" } }), pull(11, "closed", { merged_at: at(5436), updated_at: at(5436) })]);
  const diff = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n";
  for (const [number, login] of [
    [12, "ann"],
    [13, "octo"],
  ]) {
    fake.route(`GET /repos/acme/tool/pulls/${number}`, (req) =>
      req.headers.accept?.includes("diff")
        ? { text: diff }
        : { body: { ...pull(number, "open", { user: { login } }), body: "Please look", head: { ref: `topic-${number}`, sha: "abc123" } } },
    );
    for (const list of [`pulls/${number}/reviews`, `pulls/${number}/comments`, `issues/${number}/comments`, `pulls/${number}/commits`]) fake.route(`GET /repos/acme/tool/${list}`, []);
    fake.route(`GET /repos/acme/tool/pulls/${number}/files`, [{ filename: "a.txt", status: "modified", additions: 1, deletions: 1 }]);
  }
  fake.route("POST /repos/acme/tool/pulls/12/reviews", () => ({ body: { id: 1 } }));
  fake.route("POST /repos/acme/tool/pulls/12/comments", () => ({ status: 201, body: { id: 2 } }));
}

before(async () => {
  fake = await startHostingFake({ cors: false });
  fake.accept(TOKEN, { login: "octo", email: "octo@example.test" });
});
after(() => fake?.close());

test("the window reads a service that sends no cross-origin headers, with every method", async (t) => {
  for (const method of ["GET", "POST", "PUT", "PATCH", "DELETE"]) {
    fake.route(`${method} /cors/probe`, (req) => ({ body: { method, authorization: req.headers.authorization ?? null } }));
  }
  p = await t.program({ name: "hosting-cors" });
  await p.waitForBoot();
  const answers = await p.execAsync(
    `const [base, done] = [arguments[0], arguments[arguments.length - 1]];
     Promise.all(["GET", "POST", "PUT", "PATCH", "DELETE"].map((method) =>
       fetch(base + "/cors/probe", { method, headers: { Authorization: "Bearer probe", "Content-Type": "application/json" }, body: method === "GET" ? undefined : "{}" })
         .then((r) => r.json()).catch((e) => ({ failed: String(e) }))))
       .then(done);`,
    fake.base,
  );
  assert.deepEqual(
    answers,
    ["GET", "POST", "PUT", "PATCH", "DELETE"].map((method) => ({ method, authorization: "Bearer probe" })),
  );
  fake.clearRoutes();
});

test("the status bar and the integrations panel follow the repository's service and account", async (t) => {
  servePullRequests();
  const repo = makeRepo();
  p = await t.program({ name: "hosting-panel", env: { DOVRELAN_TEST_OUTSIDE_ADDRESSES: JSON.stringify(fake.outsideAddresses()) } });
  await p.waitForBoot();
  await openFromHub(p, repo, '[data-testid="app-layout"]');
  await waitFor(async () => (await statusButton()) === "No Pull Requests", { what: "the empty count" });
  await click(".statusbar-left .statusbar-button");
  await waitFor(async () => (await text('[data-testid="integrations-panel"] h3')) === "Token Required", { what: "the token notice" });
  assert.match(await text('[data-testid="integrations-panel"]'), /Configure a Personal Access Token for GitHub in Settings → Integrations\.[\s\S]*acme\/tool/);

  // Connecting the account loads the lists without another step.
  await exec(`document.querySelector('[data-testid="preferences-button"]').click();`);
  await waitFor(() => exists('.settings-nav[data-page="integrations"]'), { what: "the settings" });
  await click('.settings-nav[data-page="integrations"]');
  await waitFor(() => exists('.hosting-provider[data-provider="github"]'), { what: "the provider list" });
  await click('.hosting-provider[data-provider="github"]');
  await waitFor(() => exists('[data-testid="hosting-token"]'), { what: "the token field" });
  const field = (await p.client.findElement("css selector", '[data-testid="hosting-token"]'))["element-6066-11e4-a52e-4f735466cecf"];
  await p.client.elementSendKeys(field, TOKEN);
  await click('[data-testid="hosting-connect"]');
  await waitForToast("Connected to GitHub");
  await exec(`document.querySelector(".settings-exit").click();`);

  await waitFor(async () => (await statusButton()) === "2 open pull requests", { timeout: 30_000, what: "the open count" });
  await click(".statusbar-left .statusbar-button");
  await waitFor(async () => (await text('[data-testid="integrations-title"]')) === "GitHub — acme/tool", { what: "the panel header" });
  await waitFor(async () => (await text('[data-testid="integrations-prs"] h4')) === "Pull Requests (2 open)", { what: "the pull requests" });
  await waitFor(async () => (await text('[data-testid="integrations-dora"]'))?.includes("Avg PR lead time: 1.51h"), { what: "the lead time" });
  assert.equal(fake.requests.find((r) => r.path === "/repos/acme/tool/pulls")?.token, TOKEN);
});

test("a restored workspace shows the pull request: approving, the author's own view and a comment on a removed line", async (t) => {
  servePullRequests();
  const repo = makeRepo();
  const profile = {
    id: "default", name: "Default", email: "", initials: "D", color: "#58a6ff", isDefault: true,
    sshConfig: { profileId: "default", hosts: [], createdAt: 0, updatedAt: 0 }, repoPaths: [],
  };
  const tab = { id: "tab-1", repo_id: "", path: repo, name: "tool", branch: "main", dirty: false };
  const prRef = (number) => ({ platform: "github", apiBase: fake.base, owner: "acme", repo: "tool", number });
  const workspace = (number) => ({
    recentRepos: [{ path: repo, name: "tool", lastOpened: 1 }],
    favorites: [],
    tabBundle: { tabs: [tab], activeTabId: tab.id, uiSnapshots: { [tab.id]: { mainPanel: "pull-request", openPr: prRef(number) } } },
  });
  const account = { id: "github-default", platform: "github", username: "octo", email: "octo@example.test", authMethod: "pat", profileId: "default", connectedAt: 1, scopes: [], hasToken: true };

  /** A program whose stored workspace had the view of `number` open, the token in the file store. */
  async function restoredView(number) {
    const dirs = sharedUserDirs(`hosting-view-${number}`);
    const dataDir = join(dirs.XDG_DATA_HOME, "com.dovrelan.v2");
    mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(
      join(dataDir, "dovrelan-persist.json"),
      JSON.stringify({
        "dovrelan-onboarding-complete": "true",
        "dovrelan-profiles": JSON.stringify({ state: { profiles: [profile], activeProfileId: "default", profileWorkspaces: { default: workspace(number) } }, version: 0 }),
        "dovrelan-platform-accounts": JSON.stringify({ state: { accounts: [account] }, version: 0 }),
      }),
    );
    writeFileSync(join(dataDir, "dovrelan-config.json"), JSON.stringify({ credentialHelper: "store", "secrets.account.github-default": TOKEN }));
    const env = { ...dirs, DOVRELAN_TEST_OUTSIDE_ADDRESSES: JSON.stringify(fake.outsideAddresses()) };
    const program = await t.program({ name: `hosting-view-${number}`, env });
    await program.waitForBoot();
    return program;
  }

  p = await restoredView(13);
  // The restored tab opens and refreshes its repository before the view asks for the pull request.
  await waitFor(async () => (await text(".pr-title"))?.startsWith("Change 13"), { timeout: 60_000, what: "the author's pull request" });
  await waitFor(() => exists('[data-testid="pr-actions"]'), { what: "the action bar" });
  const ownActions = await exec(`return [...document.querySelectorAll('[data-testid="pr-actions"] button')].map((b) => b.textContent.trim());`);
  assert.deepEqual(ownActions, ["Decline", "Merge"]);
  await p.stop();

  p = await restoredView(12);
  await waitFor(async () => (await text(".pr-title"))?.startsWith("Change 12"), { timeout: 60_000, what: "the pull request" });
  await clickText('[data-testid="pr-actions"] button', "Approve");
  await waitForToast("Approved.");
  const review = fake.requests.find((r) => r.method === "POST" && r.path === "/repos/acme/tool/pulls/12/reviews");
  assert.deepEqual(JSON.parse(review.body), { event: "APPROVE" });

  await clickText(".pr-tab", "Files (1)");
  await waitFor(() => exists('[data-testid="pr-diff-line"].del .pr-line-comment'), { what: "the removed line" });
  await click('[data-testid="pr-diff-line"].del .pr-line-comment');
  await waitFor(() => exists('[data-testid="pr-line-box"] textarea'), { what: "the line comment box" });
  const box = (await p.client.findElement("css selector", '[data-testid="pr-line-box"] textarea'))["element-6066-11e4-a52e-4f735466cecf"];
  await p.client.elementSendKeys(box, "Why drop two?");
  await clickText('[data-testid="pr-line-box"] button', "Comment");
  await waitForToast("Comment added.");
  const comment = fake.requests.find((r) => r.method === "POST" && r.path === "/repos/acme/tool/pulls/12/comments");
  assert.deepEqual(JSON.parse(comment.body), { body: "Why drop two?", commit_id: "abc123", path: "a.txt", line: 2, side: "LEFT" });
  await waitFor(async () => !(await exists('[data-testid="pr-line-box"]')), { what: "the line box to close" });
});
