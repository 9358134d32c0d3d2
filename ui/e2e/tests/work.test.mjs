// Desktop notices after git work, in the real program: the page is granted notices by the host and
// a fetch from a local bare remote sends one.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

let p;
const { base, env } = gitSandbox("work-", "Worker");
const git = (cwd, ...args) => execFileSync("git", args, { cwd, env, encoding: "utf8" }).trim();
const exec = (script, ...args) => p.exec(script, ...args);
const exists = (selector) => exec(`return !!document.querySelector(arguments[0]);`, selector);
const click = (selector) => exec(`document.querySelector(arguments[0]).click();`, selector);

before(async (t) => {
  p = await t.program({ name: "work" });
  await p.waitForBoot();
});

test("after a fetch from a local bare remote one desktop notice reaches the page", async () => {
  const origin = join(base, "origin.git");
  execFileSync("git", ["init", "-q", "--bare", "-b", "main", origin], { env });
  const work = join(base, "work");
  execFileSync("git", ["clone", "-q", origin, work], { env, stdio: "ignore" });
  git(work, "switch", "-q", "-c", "main");
  writeFileSync(join(work, "f.txt"), "base\n");
  git(work, "add", ".");
  git(work, "commit", "-q", "-m", "Base");
  git(work, "push", "-q", "-u", "origin", "main");

  // The shell asks once when it is first shown; the host grants our own pages.
  await waitFor(async () => (await exec(`return Notification.permission;`)) === "granted", { what: "the notice permission" });
  await exec(`
    const Real = window.Notification;
    window.__notices = [];
    window.Notification = class extends Real {
      constructor(title, options) {
        super(title, options);
        window.__notices.push({ title, body: options?.body ?? null });
      }
    };
  `);
  await openFromHub(p, work, '[data-testid="tb-pull-options"]', { what: "the toolbar" });
  await click('[data-testid="tb-pull-options"]');
  await waitFor(() => exists('[data-testid="tb-fetch-all"]'), { what: "the pull options" });
  await click('[data-testid="tb-fetch-all"]');
  await waitFor(async () => (await exec(`return window.__notices.length;`)) > 0, { timeout: 40_000, what: "the fetch notice" });
  assert.deepEqual(await exec(`return window.__notices;`), [{ title: "Fetch Complete", body: "Remote refs updated" }]);
});
