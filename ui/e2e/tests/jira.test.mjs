// Issue trackers in the real program against loopback fakes of Jira, the Atlassian endpoint and the
// cloud back end: connections on the integrations page (keyring, memory only, Atlassian sign-in),
// the board's drag and drop, the search view, the issue dialog with "Start work", and a new issue.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "../lib/harness.mjs";
import { startCloudFake } from "../lib/cloudFake.mjs";
import { closedPort } from "../lib/fakes.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { sharedUserDirs, waitFor } from "../lib/util.mjs";
import { rawIssue, startWorkFake } from "../lib/workFake.mjs";

let p;
let work;
let cloud;
let fileContext;
const { exec, exists, text, texts, toasts, waitForToast, clickText, openSettingsPage, typeInto, choose, dragOnto, clearToasts } = pageHelpers(() => p);
const click = (selector) => exec(`document.querySelector(arguments[0]).click();`, selector);

const config = async (key) => {
  await p.invoke("plugin:store|load", { path: "dovrelan-config.json" });
  const [value] = await p.invoke("plugin:store|get", { path: "dovrelan-config.json", key });
  return value;
};
const configFile = (dirs) => join(dirs.XDG_DATA_HOME, "com.dovrelan.v2", "dovrelan-config.json");

/**
 * User folders whose configuration file starts with `settings`, past the onboarding. With a cloud
 * back end the account step would stay until a cloud account is set up: these users set one up
 * once and were signed out since, which lets the frame show.
 */
function dirsWithConfig(name, settings) {
  const dirs = sharedUserDirs(name);
  const dataDir = join(dirs.XDG_DATA_HOME, "com.dovrelan.v2");
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(configFile(dirs), JSON.stringify(settings), { mode: 0o600 });
  const account = { mode: "none", user: null, wizardComplete: true, sectionMeta: {}, lastSynced: {}, vaultRekeyPendingFor: null, biometricUnlock: false };
  writeFileSync(
    join(dataDir, "dovrelan-persist.json"),
    JSON.stringify({ "dovrelan-onboarding-complete": "true", "dovrelan-account": JSON.stringify({ state: account, version: 0 }) }),
    { mode: 0o600 },
  );
  return dirs;
}

const ATLASSIAN = { accountId: "acc-ann", access: "atl-access-e2e", refresh: "atl-refresh-e2e" };
const SITES = [
  { id: "cloud-a", url: "https://alpha.atlassian.test/", name: "Alpha", scopes: ["read:jira-work", "write:jira-work"] },
  { id: "cloud-b", url: "https://beta.atlassian.test", name: "Beta", scopes: ["read:jira-user"] },
  { id: "cloud-c", url: "https://wiki.atlassian.test", name: "Wiki", scopes: ["read:confluence-content.all"] },
];

/**
 * The Atlassian side of a sign-in: the authorize page consents at once and sends the browser through
 * the relay site to the program's callback; the cloud function trades the code for tokens.
 */
function serveAtlassianSignIn() {
  work.route("GET", "/authorize", (req) => {
    const target = new URL(req.query.get("redirect_uri"));
    target.searchParams.set("code", "atl-code");
    target.searchParams.set("state", req.query.get("state") ?? "");
    return { status: 302, headers: { Location: target.href } };
  });
  // The relay hands the browser to the program's listener, whose port leads the state.
  work.route("GET", "/oauth/callback", (req) => ({
    status: 302,
    headers: { Location: `http://127.0.0.1:${(req.query.get("state") ?? "").split(".")[0]}/callback${new URL(req.url, work.origin).search}` },
  }));
  work.route("GET", "/oauth/done", () => ({ text: "Signed in" }));
  work.route("GET", "/me", () => ({ json: { account_id: ATLASSIAN.accountId, name: "Ann", email: "ann@example.test" } }));
  work.route("GET", "/oauth/token/accessible-resources", () => ({ json: SITES }));
  cloud.setFunction("atlassian-oauth", (body) => {
    const grant = JSON.parse(body);
    return grant.code === "atl-code"
      ? { responseBody: JSON.stringify({ access_token: ATLASSIAN.access, refresh_token: ATLASSIAN.refresh, expires_in: 3600 }) }
      : { responseStatusCode: 400, responseBody: JSON.stringify({ error: "invalid_grant" }) };
  });
}

const outsideEnv = (extra = {}) => ({
  DOVRELAN_TEST_OUTSIDE_ADDRESSES: JSON.stringify({
    ...work.outsideAddresses(),
    ...cloud.outsideAddresses(),
    atlassian_auth_origin: work.origin,
    relay_site: work.origin,
    atlassian_client_id: "a".repeat(32),
    ...extra,
  }),
});

const status = (id, name, category) => ({ id, name, statusCategory: { key: category } });
const TO_DO = status("1", "To Do", "new");
const IN_PROGRESS = status("3", "In Progress", "indeterminate");
const ANN = { accountId: "u-ann", displayName: "Ann" };

/** An issue as Jira's search and board lists answer it. */
const issue = (id, key, fields = {}) => rawIssue(id, key, { status: TO_DO, assignee: ANN, ...fields });
const ISSUES = {
  "ABC-1": issue(1, "ABC-1", { summary: "Log in with e-mail" }),
  "ABC-12": issue(12, "ABC-12", { summary: "Fix: Übersicht für Ödeme!" }),
};

/**
 * The Jira the views read: on the token site one kanban board (To Do, In Progress, Done) whose
 * only way on from To Do is transition 21 to In Progress; the Atlassian site Alpha has no board and
 * Beta refuses the board list; a project ABC whose "Release" type needs a date-time field.
 */
function serveJira() {
  work.route("GET", "/rest/api/3/myself", () => ({ json: ANN }));
  work.route("GET", "/rest/agile/1.0/board", (req) => {
    if (req.cloudId === "cloud-b") return { status: 401, json: { message: "Unauthorized; scope does not match" } };
    const values = req.cloudId ? [] : [{ id: 1, name: "ABC board", type: "kanban", location: { projectKey: "ABC", projectName: "Alpha project" } }];
    return { json: { values, isLast: true } };
  });
  work.route("GET", "/rest/agile/1.0/board/1/configuration", () => ({
    json: {
      id: 1,
      name: "ABC board",
      columnConfig: { columns: [{ name: "Backlog", statuses: [] }, ...[TO_DO, IN_PROGRESS, status("10001", "Done", "done")].map((s) => ({ name: s.name, statuses: [{ id: s.id }] }))] },
      ranking: { rankCustomFieldId: 10019 },
    },
  }));
  work.route("GET", "/rest/agile/1.0/board/1/quickfilter", () => ({ json: { values: [], isLast: true } }));
  work.route("GET", "/rest/agile/1.0/board/1/issue", () => ({ json: { issues: Object.values(ISSUES), total: 2, maxResults: 100 } }));
  work.route("GET", "/rest/api/3/issue/{key}/transitions", () => ({
    json: { transitions: [{ id: "21", name: "Start progress", to: IN_PROGRESS }] },
  }));
  work.route("POST", "/rest/api/3/issue/{key}/transitions", () => ({ status: 204 }));
  work.route("POST", "/rest/api/3/search/jql", () => ({
    json: { issues: [issue(21, "ABC-21", { summary: "Write the guide" }), issue(20, "ABC-20", { summary: "Ship the build", status: IN_PROGRESS })] },
  }));
  work.route("GET", "/rest/api/3/issue/{key}", (_req, { key }) => ({
    json: { ...(ISSUES[key] ?? issue(13, key)), names: {}, renderedFields: {}, changelog: { histories: [] } },
  }));
  work.route("GET", "/rest/api/3/issue/{key}/comment", () => ({ json: { comments: [] } }));
  work.route("PUT", "/rest/api/3/issue/{key}", () => ({ status: 204 }));

  work.route("GET", "/rest/api/3/project/search", () => ({ json: { values: [{ id: "100", key: "ABC", name: "Alpha project" }] } }));
  work.route("GET", "/rest/api/3/issue/createmeta/ABC/issuetypes", () => ({
    json: { issueTypes: [{ id: "10002", name: "Release", subtask: false }, { id: "10001", name: "Task", subtask: false }, { id: "10003", name: "Sub-task", subtask: true }] },
  }));
  const field = (fieldId, name, schema, extra = {}) => ({ fieldId, name, required: true, hasDefaultValue: false, schema, ...extra });
  const own = [field("summary", "Summary", { type: "string" }), field("project", "Project", { type: "project" }), field("issuetype", "Issue Type", { type: "issuetype" })];
  const priority = field("priority", "Priority", { type: "priority" }, { hasDefaultValue: true, allowedValues: [{ id: "3", name: "Medium" }] });
  const assignee = field("assignee", "Assignee", { type: "user" }, { required: false });
  const fields = { 10001: [...own, priority, assignee], 10002: [...own, priority, field("customfield_10050", "Go-live", { type: "datetime" })] };
  work.route("GET", "/rest/api/3/user/assignable/search", () => ({ json: [] }));
  work.route("GET", "/rest/api/3/issue/createmeta/ABC/issuetypes/{type}", (_req, { type }) => ({ json: { fields: fields[type], total: fields[type].length } }));
  work.route("POST", "/rest/api/3/issue", () => ({ status: 201, json: { id: "10013", key: "ABC-13" } }));
}

before(async (t) => {
  fileContext = t;
  [work, cloud] = await Promise.all([startWorkFake(), startCloudFake()]);
  serveJira();
  serveAtlassianSignIn();
});
after(() => Promise.all([work?.stop(), cloud?.close()]));

test("a Jira tracker needs every field; once added its token is in the keyring and the file only says it has one", async (t) => {
  p = await t.program({ name: "jira-keyring" });
  await p.waitForBoot();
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

test("without a credential helper secrets stay in memory; one Atlassian sign-in adds every Jira site once", async (t) => {
  const dirs = dirsWithConfig("jira-session", { credentialHelper: "" });
  p = await t.program({ name: "jira-session", env: { ...dirs, ...outsideEnv() } });
  await p.waitForBoot();
  await openSettingsPage("integrations");
  await waitFor(() => exists('[data-testid="tracker-add-token"]'), { what: "the issue-tracker section" });
  await click('[data-testid="tracker-add-token"]');
  await typeInto('[data-testid="tracker-name"]', "Acme");
  await typeInto('[data-testid="tracker-base-url"]', work.origin);
  await typeInto('[data-testid="tracker-email"]', "ann@example.test");
  await typeInto('[data-testid="tracker-token"] input, input[data-testid="tracker-token"]', "jira-session-secret");
  await click('[data-testid="tracker-submit"]');
  await waitForToast("Issue tracker added");
  assert.deepEqual(await texts('[data-testid="tracker-detail"]'), [`jira · ${work.origin}`]);

  for (const round of [1, 2]) {
    await clearToasts();
    await click('[data-testid="tracker-connect-atlassian"]');
    await waitForToast("Connected as Ann: 2 Jira sites.");
    assert.deepEqual(
      await texts('[data-testid="tracker-detail"]'),
      [`jira · ${work.origin}`, "jira · https://alpha.atlassian.test · connected with Atlassian", "jira · https://beta.atlassian.test · connected with Atlassian"],
      `the rows after sign-in ${round}`,
    );
  }
  const grants = cloud.requests.filter((r) => r.path === "/v1/functions/atlassian-oauth/executions").map((r) => JSON.parse(r.body.body));
  assert.equal(grants.length, 2);
  assert.deepEqual(grants[0], { grant_type: "authorization_code", code: "atl-code", redirect_uri: `${work.origin}/oauth/callback` });
  assert.equal(work.requestsTo("/me")[0].headers.authorization, `Bearer ${ATLASSIAN.access}`);

  // What reached the file: the three connections, not one secret.
  const file = await waitFor(
    () => {
      const saved = JSON.parse(readFileSync(configFile(dirs), "utf8"));
      return saved.issueTrackers?.length === 3 ? saved : null;
    },
    { what: "the connections in the configuration file" },
  );
  assert.deepEqual(file.issueTrackers.map((r) => r.token), ["", "", ""]);
  assert.equal(file.issueTrackers[0].hasToken, true);
  for (const secret of ["jira-session-secret", ATLASSIAN.access, ATLASSIAN.refresh]) {
    assert.ok(!readFileSync(configFile(dirs), "utf8").includes(secret), `the file holds ${secret}`);
  }
}, { timeout: 120_000 });

/**
 * The program the board, search, dialog and create tests share, started by the first of them: the
 * token site of the fake and the Atlassian sites Alpha and Beta with a live session, all in the
 * configuration file (the "store" credential helper).
 */
let seeded;
function jiraProgram() {
  const site = (cloudId, name) => ({
    id: `jira-default-${cloudId}`, provider: "jira", name, baseUrl: `https://${name.toLowerCase()}.atlassian.test`, email: "ann@example.test",
    token: "", enabled: true, authMethod: "oauth", cloudId, atlassianAccountId: ATLASSIAN.accountId, profileId: "default", profileSource: "user",
  });
  const session = (kind, value) => [`secrets.account.atlassian_${kind}_${ATLASSIAN.accountId}`, value];
  seeded ??= (async () => {
    const dirs = dirsWithConfig("jira-views", {
      credentialHelper: "store",
      issueTrackers: [
        { id: "jira-1", provider: "jira", name: "Acme", baseUrl: work.origin, email: "ann@example.test", token: "jira-views-secret", enabled: true, profileId: "default", profileSource: "user" },
        site("cloud-a", "Alpha"),
        site("cloud-b", "Beta"),
      ],
      ...Object.fromEntries([session("access", ATLASSIAN.access), session("refresh", ATLASSIAN.refresh), session("expires", String(Date.now() + 86_400_000))]),
    });
    const program = await fileContext.program({ name: "jira-views", env: { ...dirs, ...outsideEnv() } });
    await program.waitForBoot();
    return program;
  })();
  return seeded;
}

/** The home screen's Jira tab on one site. */
async function showJira(siteId) {
  p = await jiraProgram();
  if (await exists('[data-testid="tab-home"]')) await click('[data-testid="tab-home"]');
  await waitFor(() => exists('[data-testid="launchpad-tab-jira"]'), { what: "the launchpad" });
  await click('[data-testid="launchpad-tab-jira"]');
  await waitFor(() => exists('[data-testid="jira-page"] select[aria-label="Site"]'), { what: "the site select" });
  await choose('[data-testid="jira-page"] select[aria-label="Site"]', siteId);
  await clearToasts();
}

const card = (key) => `[data-testid="jira-card"][data-key="${key}"]`;
const column = (name) => `[data-testid="jira-column"][data-column="${name}"]`;

test("the board moves a card through the transition that reaches its column, and names a column none reaches", async () => {
  await showJira("jira-1");
  await waitFor(() => exists(`${column("To Do")} ${card("ABC-1")}`), { what: "ABC-1 in To Do" });
  assert.deepEqual(await exec(`return [...document.querySelectorAll('[data-testid="jira-column"]')].map((c) => c.dataset.column);`), ["To Do", "In Progress", "Done"]);

  await dragOnto(card("ABC-1"), column("In Progress"));
  await waitForToast("Moved to In Progress.");
  const moves = work.requestsTo("/rest/api/3/issue/ABC-1/transitions", "POST");
  assert.deepEqual(moves.map((r) => r.json()), [{ transition: { id: "21" } }]);
  assert.equal(moves[0].headers.authorization, `Basic ${Buffer.from("ann@example.test:jira-views-secret").toString("base64")}`);

  await dragOnto(card("ABC-1"), column("Done"));
  await waitForToast("ABC-1 can't move to Done from its current status.");
  assert.equal(work.requestsTo("/rest/api/3/issue/ABC-1/transitions", "POST").length, 1);
}, { timeout: 120_000 });

test("an Atlassian site without boards opens the search on Assigned to me; one refusing the board list asks to reconnect", async () => {
  await showJira("jira-default-cloud-a");
  await waitFor(() => exists('[data-testid="jira-search"] [data-testid="jira-issue-row"]'), { what: "the search results" });
  assert.equal(await text('[data-testid="jira-search"] [role="tab"][aria-selected="true"]'), "Assigned to me");
  const groups = await exec(
    `return [...document.querySelectorAll('[data-testid="jira-search"] .jira-group')].map((g) =>
       [g.querySelector(".jira-group-head").firstChild.nextSibling.textContent, [...g.querySelectorAll('[data-testid="jira-issue-row"]')].map((r) => r.dataset.key)]);`,
  );
  assert.deepEqual(groups, [["In progress", ["ABC-20"]], ["To do", ["ABC-21"]]]);
  const assigned = "assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC";
  const search = work.requests.find((r) => r.cloudId === "cloud-a" && r.path === "/rest/api/3/search/jql" && r.json().jql === assigned && r.json().maxResults === 50);
  assert.equal(search?.headers.authorization, `Bearer ${ATLASSIAN.access}`);

  await showJira("jira-default-cloud-b");
  await waitFor(
    async () => (await text('[data-testid="jira-reconnect"]'))?.startsWith("Boards need new Jira permissions. Reconnect Atlassian once to grant them."),
    { what: "the reconnect notice" },
  );
  assert.ok(!(await toasts()).some((t) => t.includes("Unauthorized")), "the refusal is the notice, not a toast");
}, { timeout: 120_000 });

test("a new issue needs every required field this form can fill; without the one it can't, it is created with its Markdown as ADF", async () => {
  await showJira("jira-1");
  await click('[data-testid="jira-create"]');
  await waitFor(() => exists('[data-testid="jira-create-dialog"] [data-testid="create-summary"]'), { what: "the create dialog" });
  await waitFor(async () => (await exec(`return document.querySelector('[data-testid="create-type"]').value;`)) === "10001", { what: "Task chosen first" });
  // The signed-in user arrives on its own and becomes the assignee the created issue is checked for;
  // under load it came after the type was picked, and a pick in the instant the page took it in was
  // lost. So the type is picked once the form holds the user.
  await waitFor(async () => (await exec(`return document.querySelector('[data-testid="jira-create-dialog"] .create-user select')?.value;`)) === ANN.accountId, {
    what: "the signed-in user as the assignee",
  });

  await choose('[data-testid="create-type"]', "10002");
  // In full runs under load the pick was now and then lost: the list went back to Task and the page
  // never asked for the Release fields. A user would pick again; so does the test, and should the
  // notice still not come, the error says what the dialog held and what it asked the fake for.
  await waitFor(
    async () => {
      if ((await exec(`return document.querySelector('[data-testid="create-type"]').value;`)) !== "10002") await choose('[data-testid="create-type"]', "10002");
      return exists('[data-testid="create-unsupported"]');
    },
    { what: "the unsupported notice" },
  ).catch(async (error) => {
    const dialog = await exec(
      `const type = document.querySelector('[data-testid="create-type"]');
       return JSON.stringify({ type: type?.value, types: [...(type?.options ?? [])].map((o) => o.value), text: document.querySelector('[data-testid="jira-create-dialog"]')?.innerText.slice(0, 600) });`,
    );
    const asked = work.requests.filter((r) => r.path.includes("createmeta")).map((r) => r.path);
    throw new Error(`${error.message}; dialog ${dialog}; toasts ${JSON.stringify(await toasts())}; field requests ${JSON.stringify(asked)}`);
  });
  assert.equal(await text('[data-testid="create-unsupported"] span'), "Jira requires fields this form can't fill: Go-live.");
  await typeInto('[data-testid="create-summary"]', "Release 2.0");
  assert.equal(await exec(`return document.querySelector('[data-testid="jira-create-submit"]').disabled;`), true);
  await clickText('[data-testid="create-unsupported"] button', "Create in Jira");
  await waitFor(() => p.browserVisits().includes(`${work.origin}/secure/CreateIssue!default.jspa`), { what: "Jira's own create page in the browser" });

  await choose('[data-testid="create-type"]', "10001");
  await waitFor(async () => !(await exists('[data-testid="create-unsupported"]')), { what: "the notice to go" });
  await typeInto('[data-testid="create-description"]', "Ship **fast**");
  await waitFor(async () => !(await exec(`return document.querySelector('[data-testid="jira-create-submit"]').disabled;`)), { what: "Create enabled" });
  await click('[data-testid="jira-create-submit"]');
  await waitForToast("Created ABC-13.");
  const [created] = work.requestsTo("/rest/api/3/issue", "POST").map((r) => r.json());
  assert.deepEqual(created.fields.description, {
    type: "doc",
    version: 1,
    content: [{ type: "paragraph", content: [{ type: "text", text: "Ship " }, { type: "text", text: "fast", marks: [{ type: "strong" }] }] }],
  });
  assert.deepEqual([created.fields.project, created.fields.issuetype, created.fields.summary], [{ key: "ABC" }, { id: "10001" }, "Release 2.0"]);
  // The signed-in user is the assignee unless the form says otherwise.
  assert.deepEqual(created.fields.assignee, { accountId: ANN.accountId });
  assert.equal("customfield_10050" in created.fields, false);
  // The new issue opens in the issue dialog.
  await waitFor(async () => (await text('[data-testid="issue-dialog"] .issue-key')) === "ABC-13", { what: "the new issue's dialog" });
  await exec(`document.querySelector('[data-testid="issue-dialog"] [aria-label="Close"]').click();`);
}, { timeout: 120_000 });

test("the issue dialog saves only a real change of the summary, and Start work checks out the issue's branch", async () => {
  const { base, env } = gitSandbox("jira-repo-", "Ann");
  const repo = join(base, "shop");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" }).trim();
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "one\n");
  git("add", ".");
  git("commit", "-q", "-m", "Start");

  p = await jiraProgram();
  await openFromHub(p, repo, '[data-testid="app-layout"]');
  await showJira("jira-1");
  await waitFor(() => exists(card("ABC-12")), { what: "ABC-12 on the board" });
  await click(card("ABC-12"));
  const summary = '[data-testid="issue-dialog"] [data-testid="issue-summary"]';
  await waitFor(() => exists(summary), { what: "the issue dialog" });
  const blur = () => exec(`document.querySelector(arguments[0]).blur();`, summary);

  await typeInto(summary, "  Fix: Übersicht für Ödeme!  ", { replace: true });
  await blur();
  await typeInto(summary, "Fix: Übersicht für alle", { replace: true });
  await blur();
  await waitForToast("Saved.");
  assert.deepEqual(work.requestsTo("/rest/api/3/issue/ABC-12", "PUT").map((r) => r.json()), [{ fields: { summary: "Fix: Übersicht für alle" } }]);

  await waitFor(() => exec(`return !document.querySelector('[data-testid="issue-start-work"]').disabled;`), { what: "Start work enabled" });
  await click('[data-testid="issue-start-work"]');
  await waitForToast("Created and checked out ABC-12-fix-ubersicht-fur-odeme.");
  assert.equal(git("branch", "--show-current"), "ABC-12-fix-ubersicht-fur-odeme");
}, { timeout: 120_000 });
