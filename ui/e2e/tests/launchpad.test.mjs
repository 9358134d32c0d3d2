// The home screen in the real program: the launchpad's tabs, their empty states without connections,
// the remembered tab across a restart, and Today's Git activity read from a real repository's reflog.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "../lib/harness.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { sharedUserDirs, waitFor } from "../lib/util.mjs";

const exists = (p, selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);
const text = (p, selector) => p.exec(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, selector);
const LAUNCHPAD_TAB_KEY = "dovrelan.launchpad.tab";
const persisted = (env) => JSON.parse(readFileSync(join(env.XDG_DATA_HOME, "com.dovrelan.v2", "dovrelan-persist.json"), "utf8"));
const tabLabels = (p) => p.exec(`return [...document.querySelectorAll('[data-testid="launchpad"] [role="tab"]')].map((b) => b.innerText.trim());`);

test("a fresh start opens on Today with the home tabs and says what to connect; a chosen tab is kept across a restart", async (t) => {
  const env = sharedUserDirs("launchpad-fresh");
  const first = await t.program({ name: "launchpad-fresh-1", env });
  await first.waitForBoot();
  await waitFor(() => exists(first, '[data-testid="launchpad-tab-today"][aria-selected="true"]'), { what: "the launchpad on Today" });
  // Timesheet comes with the time-tracking views and is offered once they are registered.
  const labels = await tabLabels(first);
  assert.deepEqual(
    labels.filter((l) => l !== "Timesheet"),
    ["Today", "Repos", "Pull Requests", "Issues", "Jira"],
  );
  await waitFor(async () => (await text(first, '[data-testid="today-issues"]'))?.includes("No Jira site connected for this profile."), {
    what: "Today's issues card without a Jira site",
  });

  await first.exec(`document.querySelector('[data-testid="launchpad-tab-jira"]').click();`);
  await waitFor(
    async () =>
      (await text(first, '[data-testid="jira-no-sites"]')) ===
      "Connect Jira in Settings → Integrations → Issue trackers (Connect with Atlassian) to see your issues here.",
    { what: "the Jira tab without a site" },
  );
  await first.stop();
  assert.equal(persisted(env)[LAUNCHPAD_TAB_KEY], "jira", "the chosen tab is in the settings file");

  const second = await t.program({ name: "launchpad-fresh-2", env });
  await second.waitForBoot();
  await waitFor(() => exists(second, '[data-testid="launchpad-tab-jira"][aria-selected="true"]'), { what: "the launchpad on Jira after the restart" });
}, { timeout: 150_000 });

// What the interface saves goes to the host after the change, several calls each way: a quit right
// after a choice waits for them, however late the host takes them up. Quit as a user quits: the
// window closed, or Quit from the menu (a driver's end of session kills the program instead).
test("a tab chosen right before the quit is in the settings file after it, also when the host takes up the save late", async (t) => {
  for (const how of ["close", "quit"]) {
    const env = sharedUserDirs(`launchpad-${how}`);
    const first = await t.program({ name: `launchpad-${how}-1`, env: { ...env, DOVRELAN_TEST_STORE_DELAY_MS: "400" } });
    await first.waitForBoot();
    await waitFor(() => exists(first, '[data-testid="launchpad-tab-prs"]'), { what: "the launchpad" });
    await first.exec(`document.querySelector('[data-testid="launchpad-tab-prs"]').click();`);
    if (how === "quit") {
      execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+q"], { env: process.env });
    } else {
      // Asked after the script has answered: a window gone before then loses the driver its answer.
      await first.exec(`setTimeout(() => document.dispatchEvent(new CustomEvent("dovrelan:invoke",
        { detail: "e2e-close\\n" + JSON.stringify({ cmd: "plugin:window|close", args: {} }) })), 0)`);
    }
    await waitFor(() => !first.processes().some((q) => q.name === "dovrelan"), { timeout: 20_000, what: `the program to end (${how})` });
    await first.stop();
    assert.equal(persisted(env)[LAUNCHPAD_TAB_KEY], "prs", `the tab in the settings file (${how}, store calls 400 ms late)`);

    // Without the web view's own copy only the file can bring it back.
    rmSync(join(env.XDG_DATA_HOME, "com.dovrelan.v2", "webview"), { recursive: true, force: true });
    const second = await t.program({ name: `launchpad-${how}-2`, env });
    await second.waitForBoot();
    await waitFor(() => exists(second, '[data-testid="launchpad-tab-prs"][aria-selected="true"]'), {
      what: `the launchpad on Pull Requests after the restart (${how})`,
    });
    await second.stop();
  }
}, { timeout: 240_000 });

test("Today lists the day's branch switch and commit of a repository and its recent branch with the issue key", async (t) => {
  const { base, env } = gitSandbox("launchpad-today-", "Dana");
  // Reflog times follow the committer date: today, an hour before now (never before midnight).
  const now = new Date();
  const at = new Date(Math.max(new Date(now).setHours(0, 5, 0, 0), now.getTime() - 3_600_000));
  const today = { ...env, GIT_COMMITTER_DATE: at.toISOString(), GIT_AUTHOR_DATE: at.toISOString() };
  const repo = join(base, "shop");
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env: today, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "a.txt"), "one\n");
  git("add", ".");
  git("commit", "-q", "-m", "Start");
  git("switch", "-q", "-c", "ABC-7-login");
  writeFileSync(join(repo, "a.txt"), "two\n");
  git("commit", "-q", "-am", "Log in with e-mail");

  const p = await t.program({ name: "launchpad-today" });
  await p.waitForBoot();
  await openFromHub(p, repo, '[data-testid="center-panel"]');
  await p.exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await waitFor(() => exists(p, '[data-testid="launchpad-tab-today"]'), { what: "the launchpad" });
  await p.exec(`document.querySelector('[data-testid="launchpad-tab-today"]').click();`);
  await p.exec(`document.querySelector('[data-testid="today-refresh"]').click();`);
  const did = await waitFor(
    async () => {
      const shown = await text(p, '[data-testid="today-did"]');
      return shown?.includes("Switched to ABC-7-login") && shown.includes("Log in with e-mail") ? shown : null;
    },
    { timeout: 30_000, what: "today's Git events" },
  );
  assert.match(did, /Log in with e-mail\s*shop · ABC-7-login/);
  const branches = await text(p, '[data-testid="today-branches"]');
  assert.match(branches, /ABC-7-login\s*shop\s*ABC-7/);
}, { timeout: 120_000 });
