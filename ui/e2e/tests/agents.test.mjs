// The agent bridge in the real program, reached by the Model Context Protocol SDK's own client over
// loopback, answered by the interface's own handler: the access mode is set on the "AI agents"
// settings page, tools run on a real repository and changes wait for the approval dialog.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { freePort } from "../lib/program.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

const READ_TOOLS = [
  "dovrelan_context", "dovrelan_status", "dovrelan_log", "dovrelan_diff", "dovrelan_branches",
  "dovrelan_today", "dovrelan_jira_search", "dovrelan_jira_issue", "dovrelan_tempo_worklogs", "dovrelan_pull_requests",
];
const DIALOG = '[data-testid="agent-approval"]';

let p;
let bridge;
let repo;
let git;
const { exec, text, clickText, waitForToast, keys, clipboardText } = pageHelpers(() => p);

async function connect(token = bridge.token) {
  const client = new Client({ name: "e2e-agent", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(bridge.url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return client;
}

/** Chooses the access mode on the settings page, as the user does. */
async function chooseMode(mode) {
  await exec(
    `const select = document.querySelector('[data-testid="agents-mode"]');
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, arguments[0]);
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
    mode,
  );
}

const dialogShown = () => exec(`return !!document.querySelector(arguments[0]);`, DIALOG);
const waitForDialog = () => waitFor(dialogShown, { what: "the approval dialog" });
const approve = () => clickText(`${DIALOG} button`, "Approve");

before(async (t) => {
  const sandbox = gitSandbox("agents-", "Agent");
  repo = join(sandbox.base, "agent-repo");
  mkdirSync(repo);
  git = (...args) => execFileSync("git", args, { cwd: repo, env: sandbox.env, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "one\n");
  git("add", "a.txt");
  git("commit", "-q", "-m", "First commit");
  git("branch", "topic");

  const base = await freePort();
  p = await t.program({ name: "agents", env: { DOVRELAN_MCP_PORT_BASE: String(base) } });
  await p.waitForBoot();
  await p.installHelpers();
  await openFromHub(p, repo, ".staging-view");
  await keys("\uE009", ",");
  await clickText(".settings-nav", "AI agents");
  await chooseMode("read");
  await waitFor(() => exec(`return !!document.querySelector(".agents-snippet");`), { what: "the connection section" });
  // The handler has started the server; asking again only reads what it runs.
  bridge = await p.invoke("mcp_configure", { enabled: true });
});

test("the bridge runs on loopback with a token kept across calls", async () => {
  assert.match(bridge.token, /^[0-9a-f]{64}$/);
  assert.equal(bridge.url, `http://127.0.0.1:${bridge.port}/mcp`);
  assert.deepEqual(await p.invoke("mcp_configure", { enabled: true }), bridge);
});

test("in read mode an agent lists the ten read tools and cannot call a write tool", async () => {
  const client = await connect();
  try {
    assert.equal(client.getServerVersion().name, "dovrelan");
    assert.match(client.getInstructions(), /^Tools work on Dovrelan's active profile/);
    const listed = await client.listTools();
    assert.deepEqual(listed.tools.map((tool) => tool.name), READ_TOOLS);
    assert.ok(listed.tools.every((tool) => tool.annotations.readOnlyHint === true));
    await assert.rejects(client.callTool({ name: "dovrelan_commit", arguments: { repo: "agent-repo", message: "x" } }), (e) => {
      assert.equal(e.code, -32602);
      assert.match(e.message, /Unknown tool: dovrelan_commit$/);
      return true;
    });
    const context = JSON.parse((await client.callTool({ name: "dovrelan_context", arguments: {} })).content[0].text);
    assert.deepEqual(context.repositories, [
      { name: "agent-repo", path: repo, open: true, branch: "main", changes: 0, ahead: 0, behind: 0, upstream: null },
    ]);
    assert.deepEqual([context.jiraSites, context.accounts], [[], []]);
    const status = await client.callTool({ name: "dovrelan_status", arguments: { repo: "agent-repo" } });
    assert.deepEqual(JSON.parse(status.content[0].text), { repo: "agent-repo", branch: "main", files: [] });
  } finally {
    await client.close();
  }
});

test("an agent is told to wait while the window is not ready", async () => {
  const client = await connect();
  try {
    assert.equal(await p.invoke("mcp_window_ready", { ready: false }), null);
    await assert.rejects(client.listTools(), (e) => {
      assert.equal(e.code, -32000);
      assert.match(e.message, /Dovrelan is starting; try again in a moment/);
      return true;
    });
    await p.invoke("mcp_window_ready", { ready: true });
    assert.equal((await client.listTools()).tools.length, 10);
  } finally {
    await client.close();
  }
});

test("in write mode changes wait for the dialog: approved ones are made, declined ones are not", async () => {
  await chooseMode("write");
  const client = await connect();
  try {
    await waitFor(async () => (await client.listTools()).tools.length === 20, { what: "twenty tools" });
    writeFileSync(join(repo, "a.txt"), "two\n");

    const checkout = await client.callTool({ name: "dovrelan_checkout", arguments: { repo: "agent-repo", branch: "topic" } });
    assert.equal(checkout.isError, true);
    assert.match(checkout.content[0].text, /1 uncommitted change\(s\); switching branches only runs on a clean working tree/);
    assert.equal(await dialogShown(), false);

    const staging = client.callTool({ name: "dovrelan_stage", arguments: { repo: "agent-repo", paths: ["a.txt"] } });
    await waitForDialog();
    assert.match(await text(DIALOG), /Stage 1 file in agent-repo/);
    await approve();
    assert.deepEqual(JSON.parse((await staging).content[0].text), { staged: ["a.txt"] });

    const committing = client.callTool({ name: "dovrelan_commit", arguments: { repo: "agent-repo", message: "Agent change" } });
    await waitForDialog();
    assert.equal(await text(`${DIALOG} h2`), "An AI agent wants to make a change");
    assert.equal(await text(`${DIALOG} .agent-approval-title`), "Commit 1 file to main in agent-repo");
    await approve();
    const committed = await committing;
    assert.equal(committed.isError, undefined);
    assert.equal(git("log", "-1", "--format=%s").trim(), "Agent change");

    writeFileSync(join(repo, "a.txt"), "three\n");
    git("add", "a.txt");
    const declined = client.callTool({ name: "dovrelan_commit", arguments: { repo: "agent-repo", message: "Not wanted" } });
    await waitForDialog();
    await exec(`document.querySelector(arguments[0] + " .frame-dialog-close").click();`, DIALOG);
    const answer = await declined;
    assert.equal(answer.isError, true);
    assert.equal(answer.content[0].text, "The user declined this change in Dovrelan.");
    assert.equal(git("log", "-1", "--format=%s").trim(), "Agent change");
  } finally {
    await client.close();
  }
});

test("lowering the mode to read closes an open dialog and declines its change", async () => {
  const client = await connect();
  try {
    const committing = client.callTool({ name: "dovrelan_commit", arguments: { repo: "agent-repo", message: "Too late" } });
    await waitForDialog();
    await chooseMode("read");
    const answer = await committing;
    assert.equal(answer.isError, true);
    assert.equal(answer.content[0].text, "The user declined this change in Dovrelan.");
    await waitFor(async () => !(await dialogShown()), { what: "the dialog closed" });
    assert.equal(git("log", "-1", "--format=%s").trim(), "Agent change");
  } finally {
    await client.close();
  }
});

test("the agents page shows the connection line with the token cut short, copies it whole and renews the key", async () => {
  await chooseMode("write");
  const line = `claude mcp add --transport http dovrelan ${bridge.url} --header "Authorization: Bearer ${bridge.token.slice(0, 6)}…"`;
  await waitFor(async () => (await exec(`return [...document.querySelectorAll(".agents-snippet-body")].map((e) => e.textContent);`)).includes(line), {
    what: "the Claude Code line",
  });
  // A real click: the page may write the clipboard only from the user's own input.
  const copy = await p.client.findElement("css selector", ".agents-snippet button");
  await p.client.elementClick(Object.values(copy)[0]);
  await waitForToast("Copied");
  assert.equal(await clipboardText(), `claude mcp add --transport http dovrelan ${bridge.url} --header "Authorization: Bearer ${bridge.token}"`);

  await exec(`document.querySelector('[data-testid="agents-renew"]').click();`);
  await waitForToast("New key created; set up your agents again");
  await assert.rejects(connect(bridge.token), (e) => {
    assert.equal(e.code, 401);
    return true;
  });
  const renewed = await p.invoke("mcp_configure", { enabled: true });
  assert.notEqual(renewed.token, bridge.token);
  const client = await connect(renewed.token);
  await client.close();
});

/** How often the program has brought its window forward: once for every change an agent asks for. */
const windowForwarded = () => readFileSync(p.logPath, "utf8").split("main calls plugin:window|set_focus").length - 1;

test("a change whose target moved while its dialog was open is not made, and both the agent and the user are told", async () => {
  await chooseMode("write");
  const { token } = await p.invoke("mcp_configure", { enabled: true });
  git("reset", "-q");
  writeFileSync(join(repo, "b.txt"), "b one\n");
  git("add", "b.txt");
  git("commit", "-q", "-m", "Add b");
  writeFileSync(join(repo, "a.txt"), "four\n");
  git("add", "a.txt");
  writeFileSync(join(repo, "b.txt"), "b two\n");
  const head = git("rev-parse", "HEAD").trim();
  const client = await connect(token);
  try {
    await waitFor(async () => (await client.listTools()).tools.length === 20, { what: "twenty tools" });
    // The agent stages b.txt and, while that is being asked, commits: the commit's dialog lists
    // what is staged when it asks, a.txt alone.
    const forwarded = windowForwarded();
    const staging = client.callTool({ name: "dovrelan_stage", arguments: { repo: "agent-repo", paths: ["b.txt"] } });
    await waitForDialog();
    const committing = client.callTool({ name: "dovrelan_commit", arguments: { repo: "agent-repo", message: "only a" } });
    await waitFor(() => windowForwarded() >= forwarded + 2, { what: "the commit asked for" });
    await approve();
    assert.deepEqual(JSON.parse((await staging).content[0].text), { staged: ["a.txt", "b.txt"] });
    await waitFor(async () => (await text(`${DIALOG} .agent-approval-title`)) === "Commit 1 file to main in agent-repo", {
      what: "the commit's dialog",
    });
    assert.equal(await text(`${DIALOG} .agent-approval-message-text`), "only a");
    assert.equal(await text(`${DIALOG} .agent-approval-lines`), "a.txt");
    await approve();
    const answer = await committing;
    assert.equal(answer.isError, true);
    assert.equal(
      answer.content[0].text,
      "The staged files changed while the user was asked: the approval listed 1 file(s), 2 are staged now; nothing was changed; call the tool again to ask the user about the current state",
    );
    await waitForToast("Not committed: the staged files changed while you were deciding (1 listed, 2 staged now). The agent was told to ask again.");
    assert.equal(git("rev-parse", "HEAD").trim(), head);
    assert.equal(git("diff", "--cached", "--name-only"), "a.txt\nb.txt\n");

    // A push asked for main is not made once the user has switched to another branch.
    git("commit", "-q", "-m", "Both");
    const pushing = client.callTool({ name: "dovrelan_push", arguments: { repo: "agent-repo" } });
    await waitForDialog();
    assert.equal(await text(`${DIALOG} .agent-approval-title`), "Push main of agent-repo");
    git("checkout", "-q", "topic");
    await approve();
    const pushed = await pushing;
    assert.equal(pushed.isError, true);
    assert.match(pushed.content[0].text, /^agent-repo is on topic now, not on main as the user was shown; nothing was changed/);
    await waitForToast("Not done: agent-repo is on topic now, not on main as when you were asked. The agent was told to ask again.");
  } finally {
    await client.close();
  }
});


/** A repository named `name` under `parent` with one staged file, in its own sandbox. */
function stagedRepo(parent, name, file) {
  const sandbox = gitSandbox(`agents-${parent}-`, "Agent");
  const dir = join(sandbox.base, parent, name);
  mkdirSync(dir, { recursive: true });
  const run = (...args) => execFileSync("git", args, { cwd: dir, env: sandbox.env, encoding: "utf8" });
  run("init", "-q", "-b", "main");
  writeFileSync(join(dir, "README"), "start\n");
  run("add", "README");
  run("commit", "-q", "-m", "start");
  writeFileSync(join(dir, file), "change\n");
  run("add", file);
  return dir;
}

/** Where an element lies on the screen, and whether it lies wholly inside the dialog's visible body and the window. */
const placement = (selector) =>
  exec(
    `const el = document.querySelector(arguments[0]);
     const body = el.closest(".frame-dialog-body").getBoundingClientRect();
     const r = el.getBoundingClientRect();
     const inside = r.height > 0 && r.top >= body.top && r.bottom <= body.bottom && r.bottom <= window.innerHeight;
     const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height, 20) / 2);
     return { inside, onTop: !!hit && el.contains(hit) };`,
    selector,
  );

test("two repositories of the same folder name are told apart, and a long message leaves the files in view", async () => {
  const client = stagedRepo("client", "app", "client.txt");
  const infra = stagedRepo("prod-infra", "app", "infra.txt");
  await chooseMode("write");
  await exec(`document.querySelector(".settings-exit")?.click();`);
  for (const dir of [client, infra]) {
    await exec(`document.querySelector('[data-testid="tab-home"]')?.click();`);
    await openFromHub(p, dir, ".staging-view");
  }
  const { token } = await p.invoke("mcp_configure", { enabled: true });
  const agent = await connect(token);
  try {
    await waitFor(async () => (await agent.listTools()).tools.length === 20, { what: "twenty tools" });
    const message = `Deploy the new cluster\n\nWith its settings.${"\n".repeat(40)}Signed-off-by: Agent`;
    const committing = agent.callTool({ name: "dovrelan_commit", arguments: { repo: infra, message } });
    await waitForDialog();
    assert.equal(await text(`${DIALOG} .agent-approval-title`), "Commit 1 file to main in prod-infra/app");
    assert.equal(await text(`${DIALOG} .agent-approval-repo`), `Repository: ${infra}`);
    assert.equal(await text(`${DIALOG} .agent-approval-lines`), "infra.txt");
    assert.deepEqual(await placement(`${DIALOG} .agent-approval-lines`), { inside: true, onTop: true });
    // The message is clipped; its whole text is one click away and keeps the files in view.
    assert.equal(await exec(`const m = document.querySelector(arguments[0]); return m.scrollHeight > m.clientHeight;`, `${DIALOG} .agent-approval-message-text`), true);
    const toggle = await p.client.findElement("css selector", `${DIALOG} .agent-approval-message-toggle`);
    assert.equal(await text(`${DIALOG} .agent-approval-message-toggle`), "Show the whole text");
    await p.client.elementClick(Object.values(toggle)[0]);
    await waitFor(() => exec(`return !!document.querySelector(arguments[0]);`, `${DIALOG} .agent-approval-message-text.whole`), { what: "the whole message" });
    assert.equal(await text(`${DIALOG} .agent-approval-message-text`), message);
    assert.deepEqual(await placement(`${DIALOG} .agent-approval-lines`), { inside: true, onTop: true });
    await exec(`document.querySelector(arguments[0] + " .frame-dialog-close").click();`, DIALOG);
    assert.equal((await committing).content[0].text, "The user declined this change in Dovrelan.");

    // The other one, by the end of its path that tells it apart.
    const fetching = agent.callTool({ name: "dovrelan_fetch", arguments: { repo: client } });
    await waitForDialog();
    assert.equal(await text(`${DIALOG} .agent-approval-title`), "Fetch client/app");
    await exec(`document.querySelector(arguments[0] + " .frame-dialog-close").click();`, DIALOG);
    await fetching;
  } finally {
    await agent.close();
  }
});
