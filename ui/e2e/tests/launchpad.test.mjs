// The home screen in the real program: the launchpad's tabs, their empty states without connections,
// the remembered tab across a restart, and Today's Git activity read from a real repository's reflog.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "../lib/harness.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { sharedUserDirs, waitFor } from "../lib/util.mjs";

const exists = (p, selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);
const text = (p, selector) => p.exec(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, selector);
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

  const second = await t.program({ name: "launchpad-fresh-2", env });
  await second.waitForBoot();
  await waitFor(() => exists(second, '[data-testid="launchpad-tab-jira"][aria-selected="true"]'), { what: "the launchpad on Jira after the restart" });
}, { timeout: 150_000 });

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
