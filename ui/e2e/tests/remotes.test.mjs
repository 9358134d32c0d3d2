// Fetch, pull and push from the toolbar, the remote manager, cloning, deep links to a clone and the
// branch clean-up's remote deletion, in the real program against local bare repositories and
// loopback servers.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { closedPort, startAuthRequiredServer } from "../lib/fakes.mjs";
import { gitSandbox, openFromHub, showReposTab } from "../lib/repos.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { waitFor } from "../lib/util.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
let p;
const { base, env } = gitSandbox("remotes-", "Remoter");

const git = (cwd, ...args) => execFileSync("git", args, { cwd, env, encoding: "utf8" }).trim();
const write = (dir, file, text) => writeFileSync(join(dir, file), text);
function bare(name) {
  const dir = join(base, `${name}.git`);
  execFileSync("git", ["init", "-q", "--bare", "-b", "main", dir], { env });
  return dir;
}
/** A clone of `origin` with one commit on main (pushed when the origin is empty). */
function workClone(origin, name, files = { "f.txt": "base\n" }) {
  const dir = join(base, name);
  execFileSync("git", ["clone", "-q", origin, dir], { env, stdio: "ignore" });
  if (git(dir, "ls-remote", "--heads", "origin") === "") {
    git(dir, "switch", "-q", "-c", "main");
    for (const [file, text] of Object.entries(files)) write(dir, file, text);
    git(dir, "add", ".");
    git(dir, "commit", "-q", "-m", "Base");
    git(dir, "push", "-q", "-u", "origin", "main");
  }
  return dir;
}
const commitIn = (dir, file, text, message) => {
  write(dir, file, text);
  git(dir, "add", file);
  git(dir, "commit", "-q", "-m", message);
};

const { exec, exists, clearToasts } = pageHelpers(() => p);
const click = (selector) => exec(`document.querySelector(arguments[0]).click();`, selector);
const toasts = () => exec(`return [...document.querySelectorAll(".toast")].map((t) => ({ text: t.querySelector(".toast-message").innerText, action: t.querySelector(".toast-action")?.innerText ?? null }));`);
async function waitToast(match, what) {
  try {
    return await waitFor(async () => (await toasts()).find((t) => (typeof match === "string" ? t.text === match : match.test(t.text))), { timeout: 40_000, what });
  } catch (error) {
    error.message += `; toasts shown: ${JSON.stringify(await toasts())}`;
    throw error;
  }
}
const pressToastAction = (label) => exec(`[...document.querySelectorAll(".toast-action")].find((b) => b.innerText === arguments[0]).click();`, label);
const buttonIn = (scope, label) =>
  exec(`[...document.querySelectorAll(arguments[0] + " button")].find((b) => b.innerText.trim() === arguments[1]).click();`, scope, label);

async function element(selector) {
  return (await p.client.findElement("css selector", selector))[ELEMENT];
}
async function typeInto(selector, text, { replace = false } = {}) {
  const field = await element(selector);
  // Typing over the selected content replaces it, as a user's typing does.
  if (replace) await exec(`document.querySelector(arguments[0]).select();`, selector);
  await p.client.elementSendKeys(field, text);
}
async function open(repo) {
  if (await exists('[data-testid="tab-home"]')) await click('[data-testid="tab-home"]');
  await openFromHub(p, repo, '[data-testid="tb-push"]', { what: "the toolbar's push" });
  await clearToasts();
}
async function runPaletteCommand(id) {
  await exec(
    `(document.activeElement || document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "P", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));`,
  );
  await waitFor(() => exists(`[data-command="${id}"]`), { what: `the palette command ${id}` });
  await click(`[data-command="${id}"]`);
}

before(async (t) => {
  p = await t.program({ name: "remotes" });
  await p.waitForBoot();
});

test("Push publishes a new branch to origin only; a diverged branch is refused with the pull-first sentence", async () => {
  const origin = bare("origin");
  const fork = bare("fork");
  const work = workClone(origin, "push-work");
  git(work, "remote", "add", "fork", fork);
  git(work, "switch", "-q", "-c", "feature");
  commitIn(work, "g.txt", "feature\n", "Feature work");
  await open(work);

  await click('[data-testid="tb-push"]');
  await waitToast("Pushed", "the push toast");
  assert.equal(git(work, "ls-remote", "--heads", "origin", "feature").split(/\s/)[0], git(work, "rev-parse", "feature"));
  assert.equal(git(work, "ls-remote", "--heads", "fork"), "");

  const other = join(base, "push-other");
  execFileSync("git", ["clone", "-q", "-b", "feature", origin, other], { env, stdio: "ignore" });
  commitIn(other, "g.txt", "theirs\n", "Theirs");
  git(other, "push", "-q", "origin", "feature");
  commitIn(work, "h.txt", "mine\n", "Mine");
  await clearToasts();
  await click('[data-testid="tb-push"]');
  const refused = await waitToast(/^Push rejected: the remote has newer commits\. Pull first, then push again\./, "the rejection");
  assert.equal(refused.action, null);
});

test("a push a server hook refuses shows the hook's policy line without a guessed cause, and the notification centre keeps git's whole text", async () => {
  const origin = bare("policy-origin");
  const work = workClone(origin, "policy-work");
  const hook = join(origin, "hooks", "pre-receive");
  writeFileSync(
    hook,
    `#!/bin/sh\nprintf 'Scanning 1/3\\rScanning 3/3\\n' >&2\necho 'error: policy: commit message must reference a ticket (ABC-123)' >&2\nexit 1\n`,
  );
  chmodSync(hook, 0o755);
  commitIn(work, "g.txt", "more\n", "No ticket here");
  await open(work);
  await click('[data-testid="tb-push"]');
  const refused = await waitToast(/^The remote refused the push\./, "the refusal");
  assert.match(refused.text, /^The remote refused the push\.\s+Git: remote: error: policy: commit message must reference a ticket \(ABC-123\)$/);

  await exec(`[...document.querySelectorAll(".toast")].find((t) => t.innerText.includes("policy")).querySelector(".toast-details").click();`);
  await waitFor(() => exists('[data-testid="notif-panel"] .notif-output'), { what: "git's output in the notification centre" });
  const output = await exec(`return document.querySelector('[data-testid="notif-panel"] .notif-output').innerText;`);
  assert.match(output, /remote: error: policy: commit message must reference a ticket \(ABC-123\)/);
  assert.match(output, /\[remote rejected\] main -> main \(pre-receive hook declined\)/);
  await exec(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
  await waitFor(async () => !(await exists('[data-testid="notif-panel"]')), { what: "the notification centre closed" });
});

test("a pull blocked by local edits stashes, pulls and puts them back; a clashing edit is kept in Stashes", async () => {
  const lines = Array.from({ length: 10 }, (_, i) => `line ${i + 1}`);
  const origin = bare("pull-origin");
  const work = workClone(origin, "pull-work", { "f.txt": `${lines.join("\n")}\n` });
  const other = workClone(origin, "pull-other");
  commitIn(other, "f.txt", `${["line 1 from them", ...lines.slice(1)].join("\n")}\n`, "Theirs at the top");
  git(other, "push", "-q", "origin", "main");
  write(work, "f.txt", `${[...lines.slice(0, 9), "line 10 mine"].join("\n")}\n`);
  await open(work);

  await click('[data-testid="tb-pull"]');
  await waitFor(() => exists('[data-testid="pull-blocked-dialog"]'), { timeout: 60_000, what: "the pull-blocked question" });
  assert.equal(await exec(`return document.querySelector('[data-testid="pull-blocked-dialog"] h2').innerText;`), "Local changes block the pull");
  await click('[data-choice="reapply"]');
  await waitToast("Pulled and your changes are back.", "the reapplied toast");
  const text = readFileSync(join(work, "f.txt"), "utf8");
  assert.match(text, /^line 1 from them\n/);
  assert.match(text, /line 10 mine\n$/);

  git(other, "pull", "-q");
  commitIn(other, "f.txt", `${["line 1 from them", ...lines.slice(1, 9), "line 10 theirs"].join("\n")}\n`, "Theirs at the end");
  git(other, "push", "-q", "origin", "main");
  await clearToasts();
  await click('[data-testid="tb-pull"]');
  await waitFor(() => exists('[data-testid="pull-blocked-dialog"]'), { timeout: 60_000, what: "the question again" });
  await click('[data-choice="reapply"]');
  await waitToast(
    "Pulled, but your changes conflict with it. Resolve the conflicts; your changes are kept in Stashes until you do.",
    "the conflict warning",
  );
  assert.match(git(work, "stash", "list"), /Dovrelan: changes set aside for a pull/);
  assert.equal(git(work, "log", "-1", "--format=%s", "origin/main"), "Theirs at the end");
});

test("a pull that stops on conflicts is told as a stop with the count and the way on, merging and rebasing, and opens the editor", async () => {
  const origin = bare("stop-origin");
  const seed = workClone(origin, "stop-seed", { "f.txt": "top\nmiddle\n" });
  const merging = workClone(origin, "stop-merge");
  const rebasing = workClone(origin, "stop-rebase");
  commitIn(seed, "f.txt", "Theirs top\nmiddle\n", "Theirs top");
  git(seed, "push", "-q", "origin", "main");
  for (const work of [merging, rebasing]) commitIn(work, "f.txt", "Ours top\nmiddle\n", "Ours top");

  const cases = [
    [merging, "Pull (merge)", "The pull stopped on 1 conflicted file. Resolve it in the conflict editor, then complete the merge.", "Incoming"],
    [rebasing, "Pull (rebase)", "The pull stopped on 1 conflicted file while replaying your commits. Resolve it in the conflict editor, then continue the rebase.", "Commit being replayed"],
  ];
  for (const [work, entry, told, incoming] of cases) {
    await open(work);
    await click('[data-testid="tb-pull-options"]');
    await waitFor(() => exists('[data-testid="pull-options-menu"]'), { what: "the pull options" });
    await buttonIn('[data-testid="pull-options-menu"]', entry);
    await waitToast(told, `the stop of ${entry}`);
    // git's own progress and its "could not apply" line are not the message, nor is any failure.
    for (const shown of await toasts()) assert.doesNotMatch(shown.text, /failed|Rebasing \(|could not apply/i, shown.text);
    const title = await waitFor(() => exec(`return document.querySelector('[data-testid="merge-pane-incoming"]')?.innerText;`), { what: "the merge editor" });
    assert.ok(title.startsWith(incoming), title);
    assert.match(git(work, "diff", "--name-only", "--diff-filter=U"), /^f\.txt$/);
  }
});

test("a closed port offers Retry; a host asking for a password leads to SSH & Auth and, once it closes, to a retry", async () => {
  const origin = bare("net-origin");
  const work = workClone(origin, "net-work");
  git(work, "remote", "set-url", "origin", `http://127.0.0.1:${await closedPort()}/r.git`);
  await open(work);
  const fetchAll = async () => {
    await click('[data-testid="tb-pull-options"]');
    await waitFor(() => exists('[data-testid="tb-fetch-all"]'), { what: "the pull options" });
    await click('[data-testid="tb-fetch-all"]');
  };

  await fetchAll();
  const offline = await waitToast(/^Connection to the remote failed\. Check your network and try again\./, "the connection failure");
  assert.equal(offline.action, "Retry");
  await clearToasts();

  const server = await startAuthRequiredServer();
  try {
    git(work, "remote", "set-url", "origin", `${server.url}/r.git`);
    await fetchAll();
    const auth = await waitToast(/^Remote uses HTTPS and Git cannot prompt for a password\. /, "the password failure");
    assert.equal(auth.action, "Open SSH & Auth");
    await pressToastAction("Open SSH & Auth");
    await waitFor(() => exists('[data-testid="auth-settings"]'), { what: "the SSH & Auth page" });
    assert.equal(await exec(`return document.querySelector(".settings-nav.active").innerText.trim();`), "SSH & Auth");
    await click('[data-testid="settings-exit"]');
    const again = await waitToast("Credentials changed? Retry the fetch.", "the retry offer");
    assert.equal(again.action, "Retry fetch");
  } finally {
    await server.close();
  }
});

test("the remote manager adds a name typed with blanks as trimmed and removes it after asking; the clone dialog clones into the picked parent and opens it", async () => {
  const origin = bare("manage-origin");
  const work = workClone(origin, "manage-work");
  const up = bare("up");
  await open(work);

  await runPaletteCommand("repo.remotes");
  await waitFor(() => exists('[data-testid="remote-manager"] [data-remote="origin"]'), { what: "the remote list" });
  await click('[data-testid="remote-add-new"]');
  await typeInto('[data-testid="remote-name"]', " up ", { replace: true });
  await typeInto('[data-testid="remote-url"]', up);
  await click('[data-testid="remote-add"]');
  await waitToast("Remote ' up ' added", "the added toast");
  assert.equal(git(work, "remote", "get-url", "up"), up);
  await waitFor(() => exists('[data-remote="up"] [data-testid="remote-remove"]:not(:disabled)'), { what: "the manager to be free again" });
  await click('[data-remote="up"] [data-testid="remote-remove"]');
  await waitFor(() => exists('[data-testid="remote-remove-confirm"]'), { what: "the removal question" });
  assert.equal(await exec(`return document.querySelector('[data-testid="remote-remove-confirm"] h2').innerText;`), "Remove remote 'up'?");
  await buttonIn('[data-testid="remote-remove-confirm"]', "Remove");
  await waitToast("Remote 'up' removed", "the removed toast");
  assert.equal(git(work, "remote"), "origin");
  await buttonIn('[data-testid="remote-manager"]', "Done");

  const app = bare("app");
  workClone(app, "app-seed");
  const parent = join(base, "clones");
  mkdirSync(parent);
  await click('[data-testid="tab-home"]');
  await showReposTab(p);
  await waitFor(() => exists('[data-testid="hub-clone"]'), { what: "the Clone button" });
  await click('[data-testid="hub-clone"]');
  await waitFor(() => exists('[data-testid="clone-url"]'), { what: "the clone dialog" });
  await typeInto('[data-testid="clone-url"]', app);
  p.answerDialogs(parent);
  await click('[data-testid="clone-start"]');
  await waitToast(`Cloned to ${parent}/app`, "the cloned toast");
  assert.ok(existsSync(join(parent, "app", "f.txt")));
  await waitFor(async () => (await exec(`return document.querySelector(".tab-repo.active .tab-name")?.innerText ?? null;`)) === "app", {
    what: "the clone opened in its tab",
  });
});

test("a link to a remote no clone uses offers Clone…, which fills the clone dialog; a link to a known remote opens its clone", async () => {
  const emit = (url) => p.invoke("plugin:event|emit", { event: "deep-link://new-url", payload: [url] });
  const remote = "https://example.invalid/team/linked.git";
  const origin = bare("linked-origin");
  const work = workClone(origin, "linked");
  git(work, "remote", "set-url", "origin", remote);
  await open(work);
  await click('[data-testid="tab-home"]');

  await emit(`dovrelan://repo/branch/main?url=${encodeURIComponent("https://example.invalid/team/elsewhere.git")}`);
  await waitFor(() => exists('[data-testid="deep-link-repo-not-found"]'), { what: "the not-found question" });
  await buttonIn('[data-testid="deep-link-repo-not-found"]', "Clone…");
  await waitFor(() => exists('[data-testid="clone-url"]'), { what: "the clone dialog" });
  assert.equal(await exec(`return document.querySelector('[data-testid="clone-url"]').value;`), "https://example.invalid/team/elsewhere.git");
  await buttonIn('[data-testid="clone-dialog"]', "Cancel");

  await emit(`dovrelan://repo/branch/main?url=${encodeURIComponent(remote)}`);
  await waitFor(async () => (await exec(`return document.querySelector(".tab-repo.active .tab-name")?.innerText ?? null;`)) === "linked" && !(await exists('[data-testid="tab-home"].active')), {
    what: "the linked clone opened",
  });
});

test("clean-up with Also delete removes the branch from origin too and keeps its tip in a backup", async () => {
  const origin = bare("cleanup-origin");
  const work = workClone(origin, "cleanup-work");
  git(work, "switch", "-q", "-c", "x");
  commitIn(work, "x.txt", "x\n", "X work");
  git(work, "push", "-q", "-u", "origin", "x");
  git(work, "switch", "-q", "main");
  git(work, "merge", "-q", "--ff-only", "x");
  const tip = git(work, "rev-parse", "x");
  await open(work);

  await runPaletteCommand("branch.cleanup");
  await waitFor(() => exists('[data-testid="cleanup-table"] tr[data-branch="x"]'), { what: "the candidate x" });
  await exec(`document.querySelector('tr[data-branch="x"] input[aria-label="x"]').click();`);
  await exec(`document.querySelector('tr[data-branch="x"] .cleanup-also-remote input').click();`);
  assert.equal(await exec(`return document.querySelector('tr[data-branch="x"] .cleanup-also-remote').innerText.trim();`), "Also delete origin/x");
  await click('[data-testid="cleanup-delete"]');
  await waitToast("1 branch deleted.", "the deleted toast");
  assert.equal(git(work, "ls-remote", "--heads", "origin", "x"), "");
  const backups = git(work, "for-each-ref", "--format=%(refname) %(objectname)", "refs/dovrelan/backup").split("\n");
  assert.ok(backups.some((line) => line.includes("remote-branch-delete") && line.endsWith(tip)), backups.join("\n"));
});

test("SSH & Auth maps a host to a detected key into the managed block, and generates a key for the profile", async () => {
  const sshDir = join(p.home, ".ssh");
  mkdirSync(sshDir, { recursive: true, mode: 0o700 });
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "me@gitsrv.test", "-f", join(sshDir, "id_gitsrv")], { env });
  await exec(`document.querySelector('[data-testid="preferences-button"]').click();`);
  await waitFor(() => exists('.settings-nav[data-page="auth"]'), { what: "the settings page" });
  await click('.settings-nav[data-page="auth"]');
  await waitFor(() => exists('[data-testid="auth-host"]'), { what: "the SSH & Auth page" });
  await waitFor(async () => (await exec(`return document.querySelector('[data-testid="auth-identity"]').value;`)).endsWith("id_gitsrv"), {
    what: "the detected key chosen",
  });
  await typeInto('[data-testid="auth-host"]', "gitsrv.test", { replace: true });
  await click('[data-testid="auth-add-host"]');
  await waitFor(() => exists('[data-testid="auth-hosts"] [data-host="gitsrv.test"]'), { what: "the host in the list" });
  await click('[data-testid="auth-save"]');
  await waitToast("SSH profile config saved", "the saved toast");
  const config = readFileSync(join(sshDir, "config"), "utf8");
  assert.match(config, /# BEGIN dovrelan-active[\s\S]*Host gitsrv\.test[\s\S]*# END dovrelan-active/);

  await click('[data-testid="auth-generate-toggle"]');
  await typeInto('[data-testid="auth-email"]', "me@example.test", { replace: true });
  await click('[data-testid="auth-generate-run"]');
  await waitToast("Key generated — public key copied", "the generated toast");
  assert.ok(existsSync(join(sshDir, "id_ed25519_default")));
  await click('[data-testid="settings-exit"]');
});
