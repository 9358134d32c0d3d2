// Time tracking in the real program against the work services' loopback fake: a Jira site with or
// without Tempo, connecting Tempo, logging, moving and deleting worklogs, filling a day from a real
// repository's reflog, submitting an approval period, and the launchpad's Timesheet tab.
// The profile's work calendar is every day, 00:00–24:00, and Tempo's schedule makes every day a
// working day of 8 hours, so that today is always a working day.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { sharedUserDirs, waitFor } from "../lib/util.mjs";
import { rawIssue, startWorkFake } from "../lib/workFake.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const TEMPO_TOKEN = "tempo-e2e-token";
const SITE_ID = "acme-jira";
const ME = { accountId: "acc-ann", displayName: "Ann Lee", emailAddress: "ann@example.test" };
const USERS = [ME, { accountId: "acc-bo", displayName: "Bo Kim" }, { accountId: "rev-1", displayName: "Rita Reviewer" }, { accountId: "rev-2", displayName: "Ravi Reviewer" }];
const ISSUES = [1, 2, 3, 4, 5].map((n) => rawIssue(n, `ABC-${n}`));

let fake;
let p;
const { exec, exists, text, texts, waitForToast, clickText, typeInto, mouse } = pageHelpers(() => p);
const click = (selector) => exec(`document.querySelector(arguments[0]).click();`, selector);

const pad = (n) => String(n).padStart(2, "0");
const ymd = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const today = ymd(new Date());
const todayAt = (hours, minutes = 0) => {
  const d = new Date();
  d.setHours(hours, minutes, 0, 0);
  return d;
};

before(async () => {
  fake = await startWorkFake({ tempoToken: TEMPO_TOKEN, tempoRefusal: "Bad token" });
});
after(() => fake?.stop());

/** The issues a JQL text asks for: by key list, single key or id list; any other query finds them all. */
function search(jql) {
  const keys = /\bkey in \(([^)]*)\)/.exec(jql)?.[1].split(",") ?? /\bkey = (\S+)/.exec(jql)?.slice(1);
  if (keys) return ISSUES.filter((i) => keys.some((k) => k.trim() === i.key));
  const ids = /\bid in \(([^)]*)\)/.exec(jql)?.[1].split(",").map((s) => s.trim());
  return ids ? ISSUES.filter((i) => ids.includes(i.id)) : ISSUES;
}

/** Jira's side: the user, the issues, plain worklogs, an issue's detail, and a field list with or without Tempo's fields. */
function serveJira({ tempo }) {
  const fields = [{ id: "summary", key: "summary", schema: { type: "string", system: "summary" } }];
  if (tempo) fields.push({ id: "customfield_10200", key: "io.tempo.jira__account", schema: { type: "option2", custom: "io.tempo.jira__account" } });
  fake.route("GET", "/rest/api/3/myself", () => ({ json: ME }));
  fake.route("GET", "/rest/api/3/user", (req) => ({ json: USERS.find((u) => u.accountId === req.query.get("accountId")) ?? {} }));
  fake.route("GET", "/rest/api/3/field", () => ({ json: fields }));
  fake.route("POST", "/rest/api/3/search/jql", (req) => ({ json: { issues: search(req.json().jql) } }));
  fake.route("GET", "/rest/api/3/issue/{key}", (_, { key }) => ({
    json: { ...ISSUES.find((i) => i.key === key), names: {}, schema: {}, renderedFields: {}, changelog: { histories: [] } },
  }));
  fake.route("GET", "/rest/api/3/issue/{key}/transitions", () => ({ json: { transitions: [] } }));
  fake.route("GET", "/rest/api/3/issue/{key}/comment", () => ({ json: { comments: [], total: 0 } }));
  fake.route("GET", "/rest/api/3/issue/{key}/worklog", () => ({ json: { worklogs: [], total: 0 } }));
  fake.route("POST", "/rest/api/3/issue/{key}/worklog", (req) => ({ status: 201, json: { id: "9001", ...req.json() } }));
}

function datesBetween(from, to) {
  const out = [];
  for (let d = new Date(`${from}T12:00:00Z`); d.toISOString().slice(0, 10) <= to; d.setUTCDate(d.getUTCDate() + 1)) out.push(d.toISOString().slice(0, 10));
  return out;
}

/**
 * Tempo's side: worklogs kept in memory (`worklogs`, in Tempo's reply shape), every day a working day
 * of 8 hours, no plans, teams or accounts. `refuseCreate(n)` answers the n-th create with a 500 page.
 */
function serveTempo({ worklogs = [], refuseCreate = () => false } = {}) {
  let next = 500;
  let creates = 0;
  const shaped = (body, id, issueId) => ({
    tempoWorklogId: id,
    issue: { id: issueId },
    author: { accountId: body.authorAccountId },
    startDate: body.startDate,
    startTime: body.startTime,
    timeSpentSeconds: body.timeSpentSeconds,
    description: body.description ?? "",
    attributes: { values: body.attributes ?? [] },
  });
  const index = (id) => worklogs.findIndex((w) => String(w.tempoWorklogId) === id);
  fake.route("GET", "/4/work-attributes", () => ({ json: { results: [] } }));
  fake.route("GET", "/4/user-schedule", (req) => ({
    json: { results: datesBetween(req.query.get("from"), req.query.get("to")).map((date) => ({ date, requiredSeconds: 28_800, type: "WORKING_DAY" })) },
  }));
  fake.route("GET", "/4/worklogs/user/{accountId}", (req, { accountId }) => ({
    json: { results: worklogs.filter((w) => w.author.accountId === accountId && w.startDate >= req.query.get("from") && w.startDate <= req.query.get("to")) },
  }));
  fake.route("GET", "/4/worklogs/issue/{id}", (_, { id }) => ({ json: { results: worklogs.filter((w) => String(w.issue.id) === id) } }));
  fake.route("POST", "/4/worklogs", (req) => {
    if (refuseCreate(++creates)) return { status: 500, text: "<html><body><h1>Internal Server Error</h1></body></html>", headers: { "Content-Type": "text/html" } };
    const body = req.json();
    const worklog = shaped(body, next++, body.issueId);
    worklogs.push(worklog);
    return { json: worklog };
  });
  fake.route("PUT", "/4/worklogs/{id}", (req, { id }) => {
    const i = index(id);
    worklogs[i] = shaped(req.json(), worklogs[i].tempoWorklogId, worklogs[i].issue.id);
    return { json: worklogs[i] };
  });
  fake.route("DELETE", "/4/worklogs/{id}", (_, { id }) => {
    worklogs.splice(index(id), 1);
    return { status: 204 };
  });
  fake.route("GET", "/4/plans/user/{accountId}", () => ({ json: { results: [] } }));
  for (const list of ["/4/teams", "/4/accounts"]) fake.route("GET", list, () => ({ json: { results: [] } }));
  return worklogs;
}

/**
 * Starts the program with the Jira site, the calendar and the credential-helper choice written into
 * its configuration file; a Tempo token given here is already stored there (helper "store").
 */
async function startWith(t, name, { helper = "store", tempoToken = null } = {}) {
  const dirs = sharedUserDirs(name);
  const dataDir = join(dirs.XDG_DATA_HOME, "com.dovrelan.v2");
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const site = { id: SITE_ID, provider: "jira", name: "Acme", baseUrl: fake.origin, email: ME.emailAddress, token: "jira-e2e-token", enabled: true, profileId: "default", profileSource: "user" };
  const config = {
    credentialHelper: helper,
    issueTrackers: [site],
    "workCalendar.default": { start: 0, end: 1440, days: [0, 1, 2, 3, 4, 5, 6], countries: [] },
    ...(tempoToken ? { [`secrets.account.tempo_token_${SITE_ID}`]: tempoToken } : {}),
  };
  writeFileSync(join(dataDir, "dovrelan-config.json"), JSON.stringify(config), { mode: 0o600 });
  p = await t.program({ name, env: { ...dirs, DOVRELAN_TEST_OUTSIDE_ADDRESSES: JSON.stringify(fake.outsideAddresses()) } });
  await p.waitForBoot();
  // Room for a drag from the morning to the end of the day in one column.
  await p.client.setWindowRect(0, 0, 1600, 1080);
}

async function openTimesheet() {
  await waitFor(() => exists('[data-testid="launchpad-tab-timesheet"]'), { what: "the Timesheet tab" });
  await click('[data-testid="launchpad-tab-timesheet"]');
  await waitFor(() => exists('[data-testid="week-calendar"]'), { timeout: 30_000, what: "the week's calendar" });
}

const badge = () => text('[data-testid="tempo-badge"]');
const sections = () => texts('[data-testid="tempo-page"] nav.time-tabs button');
const dayButton = (label) => `[data-day="${today}"] button[aria-label="${label}"]`;
const writes = () => fake.requests.filter((r) => r.method !== "GET" && (r.path.startsWith("/4/worklogs") || /\/worklog/.test(r.path)));

/** The viewport point of a minute in today's column, once `minute` has been scrolled near the top. */
async function pointAt(minute, scrollTo) {
  if (scrollTo !== undefined) await exec(`document.querySelector(".time-cal-scroll").scrollTop = arguments[0];`, (scrollTo / 60) * 48);
  return exec(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + (arguments[1] / 60) * 48) + 2 };`,
    `[data-testid="day-${today}"]`,
    minute,
  );
}

/** A real press, move and release of the mouse's primary button. */
async function drag(from, to) {
  await mouse(
    { type: "pointerMove", x: from.x, y: from.y, duration: 0 },
    { type: "pointerDown", button: 0 },
    { type: "pointerMove", x: to.x, y: Math.round((from.y + to.y) / 2), duration: 100 },
    { type: "pointerMove", x: to.x, y: to.y, duration: 100 },
    { type: "pointerUp", button: 0 },
  );
}

test("a site without Tempo logs a calendar selection as a Jira worklog", async (t) => {
  fake.reset();
  serveJira({ tempo: false });
  await startWith(t, "tempo-jira-only");
  await openTimesheet();
  await waitFor(async () => (await badge()) === "Jira worklogs", { what: "the Jira worklogs badge" });
  assert.deepEqual(await sections(), ["My Work", "Reports"]);
  assert.equal(await exists(dayButton("Plan time")), false);

  await drag(await pointAt(9 * 60, 8 * 60), await pointAt(10 * 60 + 30));
  await waitFor(() => exists('[data-testid="worklog-editor"]'), { what: "the worklog editor" });
  assert.equal(await exec(`return document.querySelector('[data-testid="worklog-spent"]').value;`), "1h 30m");
  assert.equal(await exec(`return document.querySelector('[data-testid="worklog-start"]').value;`), "09:00");
  await typeInto("#lw-issue", "ABC-1");
  await click('[data-testid="worklog-save"]');
  await waitForToast("Logged 1h 30m.");
  const [sent] = fake.requestsTo("/rest/api/3/issue/ABC-1/worklog", "POST");
  const body = sent.json();
  assert.equal(body.timeSpentSeconds, 5400);
  assert.ok(body.started.startsWith(`${today}T09:00:00`) && body.started.endsWith("+0000"), body.started);
}, { timeout: 120_000 });

for (const [helper, ending, keptInFile] of [
  ["", "Dovrelan keeps it only until you quit.", false],
  ["store", "Dovrelan stores it in its settings file.", true],
]) {
  test(`a Tempo site without a token writes nothing until Tempo is connected (credential helper "${helper}")`, async (t) => {
    fake.reset();
    serveJira({ tempo: true });
    serveTempo();
    await startWith(t, `tempo-connect-${helper || "none"}`, { helper });
    await openTimesheet();
    await waitFor(
      async () =>
        (await text('[data-testid="tempo-notice"] span')) ===
        "This site uses Tempo, which requires fields such as Worklog Type. Connect Tempo to log time from Dovrelan.",
      { what: "the connect notice" },
    );

    await click(dayButton("Log work"));
    await waitFor(() => exists('[data-testid="tempo-connect"]'), { what: "the connect dialog" });
    assert.equal(await text('[data-testid="tempo-connect"] .modal-kit-title'), "Connect Tempo");
    const body = await waitFor(async () => (await text('[data-testid="tempo-connect-body"]')) || null, { what: "the dialog's body" });
    assert.ok(body.startsWith("Tempo keeps its own worklog data (work types, accounts, approvals).") && body.endsWith(ending), body);
    assert.equal(await exists('[data-testid="worklog-editor"]'), false);
    assert.deepEqual(writes(), []);

    await typeInto('[data-testid="tempo-token"]', "not-the-token");
    await click('[data-testid="tempo-connect"] .modal-kit-footer button[type="submit"]');
    await waitForToast("Tempo did not accept the token: Bad token");
    await typeInto('[data-testid="tempo-token"]', TEMPO_TOKEN, { replace: true });
    await click('[data-testid="tempo-connect"] .modal-kit-footer button[type="submit"]');
    await waitForToast("Tempo connected.");
    await waitFor(async () => (await badge()) === "Tempo", { what: "the Tempo badge" });
    assert.deepEqual(await sections(), ["My Work", "Reports", "Teams", "Accounts"]);
    assert.equal(await exists('[data-testid="tempo-notice"]'), false);

    // The dialog's last clause told the truth about where the token went.
    await p.invoke("plugin:store|load", { path: "dovrelan-config.json" });
    const [inFile] = await p.invoke("plugin:store|get", { path: "dovrelan-config.json", key: `secrets.account.tempo_token_${SITE_ID}` });
    if (keptInFile) assert.equal(inFile, TEMPO_TOKEN);
    else assert.ok(!inFile, `the settings file holds ${JSON.stringify(inFile)}`);
  }, { timeout: 120_000 });
}

test("with a Tempo token: an unknown key is refused, a new worklog goes to Tempo, and its block dragged to 23:55 starts at 23:45", async (t) => {
  fake.reset();
  serveJira({ tempo: true });
  const worklogs = serveTempo();
  await startWith(t, "tempo-write", { tempoToken: TEMPO_TOKEN });
  await openTimesheet();
  await waitFor(async () => (await badge()) === "Tempo", { what: "the Tempo badge" });

  await click(dayButton("Log work"));
  await waitFor(() => exists('[data-testid="worklog-editor"]'), { what: "the worklog editor" });
  await typeInto("#lw-issue", "zz-9");
  await typeInto('[data-testid="worklog-spent"]', "1h");
  await click('[data-testid="worklog-save"]');
  await waitForToast("ZZ-9 was not found; pick it from the list.");
  assert.deepEqual(writes(), []);

  await typeInto("#lw-issue", "ABC-1", { replace: true });
  await click('[data-testid="worklog-save"]');
  await waitForToast("Logged 1h.");
  const [created] = fake.requestsTo("/4/worklogs", "POST");
  assert.deepEqual(created.json(), { issueId: 1, authorAccountId: ME.accountId, startDate: today, startTime: "09:00:00", timeSpentSeconds: 3600, attributes: [] });

  const block = '[data-testid="worklog-block"][data-key="ABC-1"]';
  await waitFor(async () => !(await exists('[data-testid="worklog-editor"]')) && (await exists(block)), { what: "the new block" });
  // Pressed at its top, the block keeps that grab point; 23:55 is past the last start of the day.
  await drag(await pointAt(9 * 60, 8 * 60 + 45), await pointAt(23 * 60 + 55));
  await waitForToast("Work log saved.");
  const [moved] = fake.requestsTo(`/4/worklogs/${worklogs[0].tempoWorklogId}`, "PUT");
  const body = moved.json();
  assert.equal("issueId" in body, false);
  assert.equal(body.startTime, "23:45:00");
  assert.equal(body.startDate, today);
  assert.equal(body.timeSpentSeconds, 3600);
}, { timeout: 120_000 });

test("filling today from five branches of an open repository saves two of five rows when Tempo fails on the third", async (t) => {
  const { base, env } = gitSandbox("tempo-fill-", "Filler");
  const repo = join(base, "shop");
  mkdirSync(repo);
  const git = (at, ...args) => execFileSync("git", args, { cwd: repo, env: at ? { ...env, GIT_COMMITTER_DATE: at.toISOString(), GIT_AUTHOR_DATE: at.toISOString() } : env });
  git(null, "init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "0\n");
  git(null, "add", ".");
  git(null, "commit", "-q", "-m", "Start");
  for (let n = 1; n <= 5; n++) {
    git(todayAt(8 + n), "switch", "-q", "-c", `ABC-${n}`);
    writeFileSync(join(repo, "a.txt"), `${n}\n`);
    git(todayAt(8 + n, 30), "commit", "-q", "-am", `Work on ${n}`);
  }

  fake.reset();
  serveJira({ tempo: true });
  serveTempo({ refuseCreate: (n) => n === 3 });
  await startWith(t, "tempo-fill", { tempoToken: TEMPO_TOKEN });
  await openFromHub(p, repo, '[data-testid="center-panel"]');
  await click('[data-testid="tab-home"]');
  await openTimesheet();
  await waitFor(() => exists(dayButton("Fill with AI")), { what: "today's Fill with AI" });
  await click(dayButton("Fill with AI"));

  const rows = () =>
    exec(`return [...document.querySelectorAll('[data-testid="fill-day-row"]')].map((r) => [...r.querySelectorAll("input:not([type=checkbox])")].map((i) => i.value).join(" "));`);
  await waitFor(async () => (await rows()).length === 5, { timeout: 30_000, what: "five rows" });
  assert.deepEqual(await rows(), [1, 2, 3, 4, 5].map((n) => `ABC-${n} ${pad(8 + n)}:00 1h`));
  await waitFor(() => exec(`return !document.querySelector('[data-testid="fill-day-save"]').disabled;`), { what: "Save enabled" });
  assert.equal(await text('[data-testid="fill-day-save"]'), "Save 5 worklogs");
  await click('[data-testid="fill-day-save"]');
  await waitForToast("2 of 5 worklogs saved, then: Tempo returned 500. The saved ones were removed from the list.");
  assert.deepEqual(await rows(), [3, 4, 5].map((n) => `ABC-${n} ${pad(8 + n)}:00 1h`));
  assert.deepEqual(
    fake.requestsTo("/4/worklogs", "POST").map((r) => [r.json().issueId, r.json().startTime]),
    [1, 2, 3].map((n) => [n, `${pad(8 + n)}:00:00`]),
  );
}, { timeout: 150_000 });

test("the issue dialog's work log lists the issue's Tempo worklogs; only the user's own can be changed, and one is deleted", async (t) => {
  fake.reset();
  serveJira({ tempo: true });
  const worklog = (id, accountId, startTime) => ({
    tempoWorklogId: id,
    issue: { id: 1 },
    author: { accountId },
    startDate: today,
    startTime,
    timeSpentSeconds: 1800,
    description: `Notes of ${accountId}`,
    attributes: { values: [] },
  });
  serveTempo({ worklogs: [worklog(71, ME.accountId, "09:00:00"), worklog(72, "acc-bo", "11:00:00")] });
  await startWith(t, "tempo-issue", { tempoToken: TEMPO_TOKEN });

  const row = '[data-testid="today-issues"] button.today-row';
  await waitFor(() => exec(`return [...document.querySelectorAll(arguments[0])].some((b) => b.textContent.includes("ABC-1") && !b.disabled);`, row), {
    timeout: 30_000,
    what: "ABC-1 among today's issues",
  });
  await exec(`[...document.querySelectorAll(arguments[0])].find((b) => b.querySelector(".today-key")?.textContent === "ABC-1").click();`, row);
  await waitFor(() => exists('[data-testid="issue-dialog"]'), { what: "the issue dialog" });
  await clickText('[data-testid="issue-dialog"] [role="tab"]', "Work log");

  const shown = () =>
    exec(
      `return [...document.querySelectorAll('[data-testid="worklog-row"]')].map((r) => [r.querySelector("strong")?.textContent, r.querySelectorAll("button").length]);`,
    );
  await waitFor(async () => (await shown()).length === 2, { timeout: 30_000, what: "two worklog rows" });
  assert.deepEqual(await shown(), [
    ["Bo Kim", 0],
    ["Ann Lee", 2],
  ]);
  await exec(`document.querySelectorAll('[data-testid="worklog-row"]')[1].querySelector('button[aria-label="Delete this worklog"]').click();`);
  await waitForToast("Worklog deleted.");
  assert.equal(fake.requestsTo("/4/worklogs/71", "DELETE").length, 1);
  await waitFor(async () => (await shown()).length === 1, { what: "the deleted row gone" });
}, { timeout: 120_000 });

test("Today's Tempo card opens the Timesheet tab, whose approval chip submits the month to the chosen reviewer", async (t) => {
  fake.reset();
  serveJira({ tempo: true });
  serveTempo();
  const now = new Date();
  const from = ymd(new Date(now.getFullYear(), now.getMonth(), 1));
  const to = ymd(new Date(now.getFullYear(), now.getMonth() + 1, 0));
  fake.route("GET", "/4/timesheet-approvals/user/{accountId}", () => ({
    json: { period: { from, to }, status: { key: "OPEN" }, actions: { submit: {} }, timeSpentSeconds: 0, requiredSeconds: 576_000 },
  }));
  fake.route("GET", "/4/timesheet-approvals/user/{accountId}/reviewers", () => ({ json: { results: [{ accountId: "rev-1" }, { accountId: "rev-2" }] } }));
  fake.route("POST", "/4/timesheet-approvals/user/{accountId}/submit", () => ({ json: { period: { from, to }, status: { key: "IN_REVIEW" } } }));
  await startWith(t, "tempo-approval", { tempoToken: TEMPO_TOKEN });

  await waitFor(() => exists('[data-testid="launchpad-tab-today"][aria-selected="true"]'), { what: "the launchpad on Today" });
  assert.ok((await texts('[data-testid="launchpad"] [role="tab"]')).includes("Timesheet"));
  await clickText('[data-testid="today-tempo"] button', "Timesheet");
  await waitFor(() => exists('[data-testid="launchpad-tab-timesheet"][aria-selected="true"]'), { what: "the Timesheet tab chosen" });
  await waitFor(() => exists('[data-testid="tempo-page"]'), { what: "the Tempo page" });

  await waitFor(async () => (await text('[data-testid="approval-chip"] .time-approval-state')) === "Open", { timeout: 30_000, what: "the open approval chip" });
  await click('[data-testid="approval-chip"]');
  await waitFor(() => exists('[data-testid="approval-dialog"] select'), { what: "the reviewer choice" });
  assert.ok((await texts('[data-testid="approval-dialog"] .time-notice')).includes("Tempo approves this period as a whole; it is not the same as the week on screen."));
  const option = (await p.client.findElement("css selector", '[data-testid="approval-dialog"] select option[value="rev-2"]'))[ELEMENT];
  await p.client.elementClick(option);
  await waitFor(async () => (await exec(`return document.querySelector('[data-testid="approval-dialog"] select').value;`)) === "rev-2", { what: "the chosen reviewer" });

  const period = await text('[data-testid="approval-period"]');
  assert.equal(await text('[data-testid="approval-submit"]'), `Submit ${period}`);
  await click('[data-testid="approval-submit"]');
  await waitForToast(`${period} submitted for approval.`);
  const [submit] = fake.requestsTo(`/4/timesheet-approvals/user/${ME.accountId}/submit`, "POST");
  assert.equal(submit.query.get("from"), from);
  assert.equal(submit.query.get("to"), to);
  assert.deepEqual(submit.json(), { reviewerAccountId: "rev-2" });
}, { timeout: 120_000 });
