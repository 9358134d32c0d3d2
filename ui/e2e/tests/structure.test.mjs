// Worktrees, submodules, Git LFS, sparse checkout and the repository settings in the real program,
// on real temporary repositories.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitRepo, openFromHub } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

let p;

function makeRepo(name) {
  const { base, repo, git, commit } = gitRepo("structure", "Builder", name);
  commit("README.md", "hello\n", "base");
  return { base, repo, git, commit };
}

const { exec, exists, text, texts, toasts, waitForToast, clickText, clickOnScreen, clickTextOnScreen, clearToasts } = pageHelpers(() => p);

/** Clicks `selector` once, as soon as it is there and enabled. */
const click = (selector) =>
  waitFor(() => exec(`const e = document.querySelector(arguments[0]); if (!e || e.disabled) return false; e.click(); return true;`, selector), {
    what: selector,
  });

const setValue = (selector, value) =>
  exec(
    `const e = document.querySelector(arguments[0]);
     const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, "value").set.call(e, arguments[1]);
     e.dispatchEvent(new Event("input", { bubbles: true }));
     return true;`,
    selector,
    value,
  );

const pressEnter = (selector) =>
  exec(`document.querySelector(arguments[0]).dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`, selector);

const dialogTitle = () => text('[role="alertdialog"] h2');
/** A row's text without the line breaks its columns put between the letter and the path. */
const squeeze = (shown) => shown.replace(/\s+/g, "");

async function openRepo(repo) {
  if (await exists('[data-testid="tab-home"]')) await exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await openFromHub(p, repo, ".commit-graph-row", { timeout: 60_000 });
}

/** Shows a main panel from the sidebar's link, going back to the graph first so that it loads anew. */
async function showPanel(label, ready) {
  if (await exists(ready)) await clickText(".sidebar-nav-link", label);
  await clickText(".sidebar-nav-link", label);
  await waitFor(() => exists(ready), { what: ready });
}

async function runPaletteCommand(id) {
  await exec(
    `const t = document.activeElement || document.body;
     t.dispatchEvent(new KeyboardEvent("keydown", { key: "P", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));`,
  );
  await waitFor(() => exists(`[data-command="${id}"]`), { what: `the palette command ${id}` });
  await exec(`document.querySelector(arguments[0]).click();`, `[data-command="${id}"]`);
}

/** Commits what is staged from the commit panel with `summary`. */
async function commitFromPanel(summary) {
  await waitFor(() => exists('section[aria-label="Staged"] .staging-row'), { timeout: 30_000, what: "a staged file" });
  await setValue(".commit-summary", summary);
  await clickText(".commit-button.primary", "Commit");
  await waitForToast("Committed");
}

before(async (t) => {
  p = await t.program({ name: "structure" });
  await p.waitForBoot();
  // Submodules are added from local folders, which git refuses by default.
  appendFileSync(join(dirname(p.home), "gitconfig"), "[protocol \"file\"]\n\tallow = always\n");
});

test("worktrees: add one, and a removal asks once, naming the files that go, and asks again only for work added since", async () => {
  const { base, repo, git } = makeRepo("wt-main");
  await openRepo(repo);
  await showPanel("Worktrees", '[data-testid="worktree-panel"]');
  await click('[data-testid="worktree-add-toggle"]');
  await setValue('[data-testid="worktree-path"]', "../wt");
  await setValue('[data-testid="worktree-branch"]', "feat");
  await click('[data-testid="worktree-create"]');
  await waitForToast("Worktree added");
  await waitFor(async () => (await texts('[data-testid="worktree-row"]')).length === 2, { what: "two worktrees" });
  const rows = await exec(
    `return [...document.querySelectorAll('[data-testid="worktree-row"]')].map((r) => [!!r.querySelector('[data-testid="worktree-lock"]'), !!r.querySelector('[data-testid="worktree-remove"]')]);`,
  );
  assert.deepEqual(rows, [
    [false, false],
    [true, true],
  ]);
  assert.ok((await texts('[data-testid="worktree-row"] .repo-row-name')).includes("feat"));

  writeFileSync(join(base, "wt", "scratch.txt"), "unsaved\n");
  const backupsBefore = git("for-each-ref", "--format=%(refname)", "refs/dovrelan/backup");
  const named = () => texts('[role="alertdialog"] [data-testid="removal-change"]');
  await click('[data-testid="worktree-row"]:nth-child(2) [data-testid="worktree-remove"]');
  await waitFor(async () => (await dialogTitle()) === "Remove worktree?", { what: "the removal question" });
  await waitFor(async () => (await named()).length > 0, { what: "the changes named" });
  assert.deepEqual(await named(), ["? scratch.txt"]);
  // New work after the question: the answer does not cover it, so nothing goes and the question comes again.
  writeFileSync(join(base, "wt", "later.txt"), "more\n");
  await clickText('[role="alertdialog"] button', "Remove");
  await waitFor(() => exists('[role="alertdialog"] [data-testid="removal-changed"]'), { what: "the question asked again" });
  assert.equal(await dialogTitle(), "Remove worktree?");
  await waitFor(async () => (await named()).length === 2, { what: "the new file named" });
  assert.deepEqual(await named(), ["? later.txt", "? scratch.txt"]);
  assert.equal(existsSync(join(base, "wt", "later.txt")), true);
  await clickText('[role="alertdialog"] button', "Remove");
  await waitForToast("Worktree removed");
  assert.equal(await dialogTitle(), null, "no second, forced question");
  assert.equal(existsSync(join(base, "wt")), false);
  const backupsAfter = git("for-each-ref", "--format=%(refname)", "refs/dovrelan/backup");
  assert.ok(backupsAfter.split("\n").length > (backupsBefore ? backupsBefore.split("\n").length : 0), backupsAfter);
  const newest = backupsAfter.split("\n").sort().pop();
  assert.equal(git("show", `${newest}:later.txt`), "more");
});

test("submodules: add one, a removal with changes inside is refused, Init only where uninitialised", async () => {
  const lib = makeRepo("sub-lib");
  const other = makeRepo("sub-other");
  const { repo, git } = makeRepo("sub-main");
  await openRepo(repo);
  await showPanel("Submodules", '[data-testid="submodule-panel"]');
  await waitFor(async () => (await text('[data-testid="submodule-panel"] .inspect-empty')) === "No submodules found", { what: "the empty list" });
  await click('[data-testid="submodule-add-toggle"]');
  await setValue('[data-testid="submodule-url"]', lib.repo);
  await setValue('[data-testid="submodule-path"]', "libs/a");
  await click('[data-testid="submodule-add-confirm"]');
  await waitForToast("Submodule libs/a added and staged.");
  assert.match(git("diff", "--cached", "--name-only"), /libs\/a/);

  writeFileSync(join(repo, "libs", "a", "stray.txt"), "x\n");
  await waitFor(() => exists('[data-testid="submodule-row"] [data-testid="submodule-remove"]'), { what: "the row of libs/a" });
  await click('[data-testid="submodule-remove"]');
  await waitFor(async () => (await dialogTitle()) === "Remove submodule?", { what: "the removal question" });
  await clickText('[role="alertdialog"] button', "Remove");
  await waitForToast("submodule has uncommitted changes");
  assert.deepEqual(await texts('[data-testid="submodule-row"] .repo-row-mono'), ["libs/a"]);

  // A second submodule, committed and then taken out of the working tree, is uninitialised.
  execFileSync("rm", ["libs/a/stray.txt"], { cwd: repo });
  git("-c", "protocol.file.allow=always", "submodule", "add", "-q", other.repo, "libs/b");
  git("commit", "-q", "-m", "submodules");
  git("submodule", "deinit", "-q", "-f", "libs/b");
  await showPanel("Submodules", '[data-testid="submodule-panel"]');
  await waitFor(async () => (await texts('[data-testid="submodule-row"]')).length === 2, { what: "two submodules" });
  const rows = await exec(
    `return [...document.querySelectorAll('[data-testid="submodule-row"]')].map((r) => [r.dataset.status, !!r.querySelector('[data-testid="submodule-init"]')]);`,
  );
  assert.deepEqual(rows, [
    ["clean", false],
    ["uninitialized", true],
  ]);
});

test("removals: the question names the ignored folders deleted with no backup before it can be confirmed", async () => {
  const { base, repo, git } = makeRepo("ignored-main");
  const lib = makeRepo("ignored-lib");
  git("worktree", "add", "-q", "-b", "feat", join(base, "wt"));
  git("-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.repo, "libs/a");
  git("commit", "-q", "-m", "lib");
  // The same ignored files in both: small notes kept by the backup, a dependency folder that is not.
  const fill = (folder) => {
    appendFileSync(resolve(folder, git("-C", folder, "rev-parse", "--git-path", "info/exclude")), "build/\nnode_modules/\n");
    mkdirSync(join(folder, "build"), { recursive: true });
    writeFileSync(join(folder, "build", "notes.md"), "remember the flag\n");
    for (let i = 0; i < 40; i++) {
      mkdirSync(join(folder, "node_modules", `pkg${i}`), { recursive: true });
      writeFileSync(join(folder, "node_modules", `pkg${i}`, "index.js"), "x\n");
    }
  };
  fill(join(base, "wt"));
  fill(join(repo, "libs", "a"));
  await openRepo(repo);
  const lost = () => texts('[role="alertdialog"] [data-testid="removal-ignored-entry"]');

  await showPanel("Worktrees", '[data-testid="worktree-panel"]');
  await waitFor(async () => (await texts('[data-testid="worktree-row"]')).length === 2, { what: "two worktrees" });
  await click('[data-testid="worktree-row"]:nth-child(2) [data-testid="worktree-remove"]');
  await waitFor(async () => (await dialogTitle()) === "Remove worktree?", { what: "the removal question" });
  await waitFor(async () => (await lost()).length > 0, { what: "the ignored folders named" });
  assert.deepEqual(await lost(), ["node_modules/: 40 files, 80 B, downloaded or generated files (such as node_modules or build output), which the backup does not keep"]);
  assert.match(await text('[role="alertdialog"] [data-testid="removal-ignored-lost"]'), /deleted with no backup/);
  await clearToasts();
  await clickText('[role="alertdialog"] button', "Remove");
  const seen = new Set();
  await waitFor(
    async () => {
      // The message as written, line breaks included.
      for (const x of await exec(`return [...document.querySelectorAll(".toast-message")].map((e) => e.textContent);`)) seen.add(x);
      return seen.has("Worktree removed") && [...seen].some((x) => x.startsWith("40 ignored files"));
    },
    { what: "the removal's notices" },
  );
  // Small files, yet gone: the notice says why (a generated folder), not that they were too large.
  assert.ok(seen.has(
    "40 ignored files were deleted without a backup:\n• node_modules/: 40 files, 80 B, downloaded or generated files (such as node_modules or build output), which the backup does not keep\nThe backup keeps 1 ignored file."),
    JSON.stringify([...seen]),
  );
  const worktreeBackup = git("for-each-ref", "--format=%(refname)", "refs/dovrelan/backup");
  assert.equal(git("show", `${worktreeBackup}:build/notes.md`), "remember the flag");

  await showPanel("Submodules", '[data-testid="submodule-panel"]');
  await click('[data-testid="submodule-remove"]');
  await waitFor(async () => (await dialogTitle()) === "Remove submodule?", { what: "the submodule's removal question" });
  await waitFor(async () => (await lost()).length > 0, { what: "the submodule's ignored folders named" });
  assert.deepEqual(await lost(), ["node_modules/: 40 files, 80 B, downloaded or generated files (such as node_modules or build output), which the backup does not keep"]);
  // Asked again after the folder went, the question looks again and names nothing.
  await clickText('[role="alertdialog"] button', "Cancel");
  rmSync(join(repo, "libs", "a", "node_modules"), { recursive: true });
  await click('[data-testid="submodule-remove"]');
  await waitFor(async () => (await dialogTitle()) === "Remove submodule?", { what: "the question asked again" });
  await waitFor(() => exec(`return !document.querySelector('[data-testid="removal-ignored-checking"]');`), { what: "the look done" });
  assert.deepEqual(await lost(), []);
  await clickText('[role="alertdialog"] button', "Remove");
  await waitForToast("Submodule libs/a removed. Commit to finish.");
  assert.equal(existsSync(join(repo, "libs", "a")), false);
});

test("submodules: a removal's backup is in the parent's backup list, and restoring it brings the ignored .env back", async () => {
  const lib = makeRepo("restore-lib");
  const { repo, git } = makeRepo("restore-main");
  git("-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.repo, "libs/a");
  git("commit", "-q", "-m", "lib");
  const folder = join(repo, "libs", "a");
  appendFileSync(resolve(folder, git("-C", folder, "rev-parse", "--git-path", "info/exclude")), ".env\n");
  writeFileSync(join(folder, ".env"), "TOKEN=secret\n");
  const head = git("-C", folder, "rev-parse", "HEAD");
  await openRepo(repo);
  await showPanel("Submodules", '[data-testid="submodule-panel"]');
  await click('[data-testid="submodule-remove"]');
  await waitFor(async () => (await dialogTitle()) === "Remove submodule?", { what: "the removal question" });
  await clearToasts();
  await clickText('[role="alertdialog"] button', "Remove");
  await waitForToast("Submodule libs/a removed. Commit to finish.");
  await waitFor(() => !existsSync(join(folder, ".env")), { what: "the submodule's folder removed" });

  const { repo_id } = await p.invoke("repo_open", { req: { path: repo } });
  const { backups } = await p.invoke("git_backup_list", { req: { repo_id } });
  const backup = backups.find((b) => b.submodule === "libs/a");
  assert.ok(backup, JSON.stringify(backups));
  assert.equal(backup.reason, "submodule-remove");
  assert.deepEqual(backup.files, [{ status: "A", path: ".env" }]);
  assert.equal(backup.parent, head);
  // Found and restored where the user looks: the backups panel of the parent repository.
  await showPanel("Backups", '[data-testid="backups-panel"]');
  const row = `[data-testid="backup-row"][data-ref="${backup.ref_name}"]`;
  await waitFor(() => exists(row), { what: "the submodule's backup" });
  assert.match(await text(`${row} .backup-submodule`), /^submodule libs\/a$/);
  await clickOnScreen(`${row} .backup-summary`);
  await waitFor(async () => (await texts(`${row} [data-testid="backup-file"]`)).map(squeeze).join("|") === "A.env", { what: "the backup's .env" });
  await clickOnScreen(`${row} [data-testid="backup-restore"]`);
  await waitFor(async () => (await dialogTitle()) === `Restore the backup "Removed submodule${backup.branch ? ` on ${backup.branch}` : ""}"?`, { what: "the restore question" });
  assert.match(await text('[role="alertdialog"]'), /The folder .*libs\/a of submodule libs\/a comes back/);
  await clickTextOnScreen('[role="alertdialog"] button', "Restore");
  await waitForToast("Backup restored");
  assert.equal(readFileSync(join(folder, ".env"), "utf8"), "TOKEN=secret\n");
  assert.equal(readFileSync(join(folder, "README.md"), "utf8"), "hello\n");
});

test("backups: a discarded change is found from the sidebar's Backups link, shown, and restored into the work tree", async () => {
  const { repo, git, commit } = makeRepo("backups-main");
  await openRepo(repo);
  await showPanel("Backups", '[data-testid="backups-panel"]');
  await waitFor(() => exists('[data-testid="backups-empty"]'), { what: "the empty list" });
  assert.match(await text('[data-testid="backups-empty"]'), /^No backups yet\./);

  // The open list follows the repository: the discard's backup shows once the program sees the change.
  writeFileSync(join(repo, "README.md"), "hello\nmy unsaved line\n");
  const { repo_id } = await p.invoke("repo_open", { req: { path: repo } });
  await p.invoke("git_discard", { req: { repo_id, paths: ["README.md"], confirm: true } });
  assert.equal(git("status", "--porcelain"), "");
  const row = '[data-testid="backup-row"]';
  // Titled by what was done and on which branch; the stored label stays in its tooltip.
  const listed = async () => (await texts(`${row} .repo-row-name`)).join("|") === "Discarded changes on main";
  await waitFor(listed, { timeout: 30_000, what: "the discard's backup in the open list" });

  await clickOnScreen('[data-testid="panel-close"]');
  await waitFor(async () => !(await exists('[data-testid="backups-panel"]')), { what: "the panel closed" });
  await clickTextOnScreen(".sidebar-nav-link", "Backups");
  await waitFor(listed, { what: "the discard's backup" });
  assert.match(await text(`${row} .backup-summary`), /work tree\s+1 file/);
  assert.equal(await exec(`return document.querySelector(arguments[0]).title;`, `${row} .repo-row-name`), "discard");
  await clickOnScreen(`${row} .backup-summary`);
  await waitFor(async () => (await texts('[data-testid="backup-file"]')).map(squeeze).join("|") === "MREADME.md", { what: "the backup's file" });
  await clickOnScreen('[data-testid="backup-file"]');
  await waitFor(async () => (await exists('[data-testid="backups-file"]')) && (await text('[data-testid="backups-file"]')).includes("my unsaved line"), {
    what: "the file as the backup holds it",
  });

  // A commit made since: the question says HEAD goes back, and the commit stays in a backup.
  const takenOn = git("rev-parse", "HEAD");
  commit("later.txt", "later\n", "later");
  const later = git("rev-parse", "HEAD");
  await clickOnScreen('[data-testid="backup-restore"]');
  await waitFor(async () => (await dialogTitle()) === 'Restore the backup "Discarded changes on main"?', { what: "the restore question" });
  assert.match(await text('[role="alertdialog"]'), /backed up first/);
  await waitFor(() => exists('[data-testid="backup-head-move"]'), { timeout: 30_000, what: "HEAD's move named" });
  assert.equal(
    await text('[data-testid="backup-head-move"]'),
    `HEAD moves back from ${later.slice(0, 7)} to ${takenOn.slice(0, 7)}, the commit the backup was taken on; the commits made since are kept in a backup.`,
  );
  await clearToasts();
  await clickTextOnScreen('[role="alertdialog"] button', "Restore");
  await waitForToast("Backup restored");
  assert.equal(git("status", "--porcelain"), "M README.md");
  assert.equal(readFileSync(join(repo, "README.md"), "utf8"), "hello\nmy unsaved line\n");
  assert.equal(git("rev-parse", "HEAD"), takenOn);
  const kept = git("for-each-ref", "--format=%(objectname)", "refs/dovrelan/backup/*-restore-backup");
  assert.equal(kept, later);
});

test("submodules: a local path that git blocks is explained, with the one command that allows it, which works", async () => {
  // This test alone runs with git's default: no local clones for submodules.
  const gitconfig = join(dirname(p.home), "gitconfig");
  const saved = readFileSync(gitconfig, "utf8");
  writeFileSync(gitconfig, saved.replace('[protocol "file"]\n\tallow = always\n', ""));
  try {
    const lib = makeRepo("blocked-lib");
    const { repo, git } = makeRepo("blocked-main");
    await openRepo(repo);
    await showPanel("Submodules", '[data-testid="submodule-panel"]');
    await click('[data-testid="submodule-add-toggle"]');
    await setValue('[data-testid="submodule-url"]', lib.repo);
    await setValue('[data-testid="submodule-path"]', "libs/a");
    await click('[data-testid="submodule-add-confirm"]');
    const command = `git -c protocol.file.allow=always submodule add -- ${lib.repo} libs/a`;
    await waitForToast(
      `git blocks cloning a submodule from a local path, a guard (protocol.file.allow) against repositories that pull in files from your disk; to allow it for this one submodule, run in this repository: ${command}`,
    );
    assert.ok(!(await toasts()).some((shown) => shown.includes("transport 'file' not allowed")));
    git(...command.split(" ").slice(1));
    assert.match(git("diff", "--cached", "--name-only"), /libs\/a/);
  } finally {
    writeFileSync(gitconfig, saved);
  }
});

test("the submodule and large-file panels follow what the terminal adds; Stage all right after Track takes .gitattributes", async () => {
  const lib = makeRepo("follow-lib");
  const { repo, git } = makeRepo("follow-main");
  git("lfs", "install", "--local");
  await openRepo(repo);
  await showPanel("Submodules", '[data-testid="submodule-panel"]');
  await waitFor(async () => (await text('[data-testid="submodule-panel"] .inspect-empty')) === "No submodules found", { what: "the empty list" });
  git("-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.repo, "libs/lib");
  await waitFor(async () => (await texts('[data-testid="submodule-row"] .repo-row-mono')).includes("libs/lib"), { what: "the submodule added in the terminal" });
  git("commit", "-q", "-m", "Add lib");

  await showPanel("Git LFS", '[data-testid="lfs-panel"][data-view="full"]');
  await waitFor(async () => (await text('[data-testid="lfs-panel"]')).includes("No LFS files tracked"), { what: "no large files yet" });
  await setValue('[data-testid="lfs-pattern"]', "*.bin");
  await pressEnter('[data-testid="lfs-pattern"]');
  await waitForToast("Now tracking: *.bin");
  await clickText("button", "Stage all");
  await waitFor(async () => git("diff", "--cached", "--name-only") === ".gitattributes", { what: ".gitattributes staged" });
  git("commit", "-q", "-m", "Track bin");

  writeFileSync(join(repo, "blob.bin"), "large\n".repeat(100));
  git("add", "blob.bin");
  git("commit", "-q", "-m", "Add blob");
  await waitFor(async () => (await text('[data-testid="lfs-panel"]')).includes("blob.bin"), { what: "the large file committed in the terminal" });
});

test("large files and sparse checkout: set up LFS, track a pattern, and turn sparse checkout on and off", async () => {
  const { repo, git, commit } = makeRepo("lfs-sparse");
  commit("src/main.c", "int main;\n", "src");
  commit("docs/guide.md", "guide\n", "docs");
  await openRepo(repo);
  await showPanel("Git LFS", '[data-testid="lfs-panel"][data-view="setUp"]');
  assert.ok((await text('[data-testid="lfs-panel"]')).includes("Git LFS is not set up in this repository"));
  await click('[data-testid="lfs-initialize"]');
  await waitForToast("Git LFS initialized");
  await waitFor(() => exists('[data-testid="lfs-panel"][data-view="full"]'), { what: "the full view" });
  await setValue('[data-testid="lfs-pattern"]', " *.zip ");
  await pressEnter('[data-testid="lfs-pattern"]');
  await waitForToast("Now tracking: *.zip");
  await waitFor(async () => (await texts('[data-testid="lfs-pattern-row"]')).includes("*.zip"), { what: "the tracked pattern" });
  assert.equal(await exec(`return document.querySelector('[data-testid="lfs-pattern"]').value;`), "");

  await runPaletteCommand("repo.sparseCheckout");
  await waitFor(async () => (await text('[data-testid="sparse-state"]')) === "Sparse checkout is off: every file is checked out.", {
    what: "the off state",
  });
  // The primary button waits for the status, which fills the field.
  await waitFor(() => exec(`return document.querySelector('[data-testid="sparse-save"]').disabled === false;`), { what: "the loaded status" });
  await setValue('[data-testid="sparse-paths"]', "src");
  await clickText('[data-testid="sparse-checkout-dialog"] button', "Enable");
  await waitForToast("Sparse checkout updated.");
  await waitFor(async () => !(await exists('[data-testid="sparse-checkout-dialog"]')), { what: "the dialog closed" });
  assert.equal(git("sparse-checkout", "list"), "src");

  await runPaletteCommand("repo.sparseCheckout");
  await waitFor(async () => (await exec(`const e = document.querySelector('[data-testid="sparse-paths"]'); return e && e.value;`)) === "src", {
    what: "the listed folder",
  });
  await setValue('[data-testid="sparse-paths"]', "/abs");
  await clickText('[data-testid="sparse-checkout-dialog"] button', "Update folders");
  await waitForToast("invalid sparse checkout path: /abs");
  assert.ok(await exists('[data-testid="sparse-checkout-dialog"]'));
  await clickText('[data-testid="sparse-checkout-dialog"] button', "Disable");
  await waitForToast("Sparse checkout disabled. All files are back.");
  assert.ok(existsSync(join(repo, "docs", "guide.md")));
});

test("repository settings: a hook turned off does not run, and a saved template can be removed", async () => {
  const { repo, git } = makeRepo("settings");
  const marker = join(repo, "..", "hook-ran");
  const hook = join(repo, ".git", "hooks", "pre-commit");
  writeFileSync(hook, `#!/bin/sh\ntouch '${marker}'\n`);
  chmodSync(hook, 0o755);
  await openRepo(repo);
  await runPaletteCommand("repo.settings");
  await waitFor(async () => (await texts('[data-testid="repo-settings-hook"]')).includes("pre-commit"), { what: "the pre-commit hook" });
  await click('[data-testid="repo-settings-hook"] input');
  await waitForToast("pre-commit turned off.");
  await waitFor(() => exec(`return document.querySelector('[data-testid="repo-settings-hook"] input').checked === false;`), { what: "the hook unchecked" });

  await setValue('[data-testid="repo-settings-template"]', "feat: \n\nWhy:\n");
  await click('[data-testid="repo-settings-save-template"]');
  await waitForToast("Commit template saved.");
  await waitFor(() => exists('[data-testid="repo-settings-remove-template"]'), { what: "Remove template" });
  await clickText('[data-testid="repo-settings-dialog"] button', "Done");

  writeFileSync(join(repo, "new.txt"), "new\n");
  git("add", "new.txt");
  await commitFromPanel("Add new");
  assert.equal(git("log", "-1", "--format=%s"), "Add new");
  assert.equal(existsSync(marker), false);
});

test("dialogs opened from the palette close on Escape pressed on the page body, and leave no backdrop", async () => {
  const { repo, git, commit } = makeRepo("escape");
  git("branch", "feature");
  git("switch", "-q", "--detach");
  commit("lost.txt", "only here\n", "Detached work");
  await openRepo(repo);
  const escapeOnBody = () =>
    exec(
      `if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
       document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
       return document.activeElement === document.body;`,
    );
  for (const [command, dialog] of [
    ["repo.gitFlow", "git-flow-dialog"],
    ["checkout.feature", "leave-detached-dialog"],
    ["repo.settings", "repo-settings-dialog"],
    ["repo.sparseCheckout", "sparse-checkout-dialog"],
  ]) {
    await runPaletteCommand(command);
    const selector = `[data-testid="${dialog}"]`;
    await waitFor(() => exists(selector), { what: `the dialog of ${command}` });
    await waitFor(() => exec(`return document.querySelector(arguments[0]).contains(document.activeElement);`, selector), {
      what: `the focus in the dialog of ${command}`,
    });
    assert.ok(await escapeOnBody(), "the key comes from the page body");
    await waitFor(async () => !(await exists(selector)), { what: `Escape to close the dialog of ${command}` });
    assert.equal(await exists(".frame-backdrop"), false, `no backdrop left after ${command}`);
  }
  assert.equal(git("branch", "--show-current"), "", "the question's Escape switched nothing");
});
