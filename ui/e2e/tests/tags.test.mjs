// Tags, commit signing, the commit template and the profile's identity in the real program, on real
// temporary repositories: the TAGS section and the create-tag dialog with a bare "origin", the
// signing page with a throwaway gpg key, the commit panel's template fill, and the identity that
// opening a repository writes into it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { runTmp, waitFor } from "../lib/util.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const ENTER = "\uE007";

let p;
const gnupgHomes = [];

/** A repository with `commits` commits on main. */
function makeRepo(name, commits = 2) {
  const { base, env } = gitSandbox(`tags-${name}-`, "Tagger");
  const repo = join(base, name);
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" }).trim();
  git("init", "-q", "-b", "main");
  for (let n = 1; n <= commits; n++) {
    writeFileSync(join(repo, `c${n}.txt`), `c${n}\n`);
    git("add", `c${n}.txt`);
    git("commit", "-q", "-m", `c${n}`);
  }
  return { base, repo, git, env };
}

/** A private gpg home, holding one throwaway key for `uid` unless `empty`; answers it and the key's fingerprint. */
function gnupgHome(uid, { empty = false } = {}) {
  const home = mkdtempSync(join(runTmp(), "gpg-"));
  gnupgHomes.push(home);
  if (empty) return { home, fingerprint: null };
  const env = { ...process.env, GNUPGHOME: home };
  execFileSync("gpg", ["--batch", "--passphrase", "", "--quick-gen-key", uid, "default", "default", "never"], { env, stdio: "ignore" });
  const listing = execFileSync("gpg", ["--list-secret-keys", "--with-colons"], { env, encoding: "utf8" });
  const fingerprint = listing.split("\n").find((l) => l.startsWith("fpr:")).split(":")[9];
  return { home, fingerprint };
}

const { exec, exists, text, texts, waitForToast, clickText } = pageHelpers(() => p);
const click = (selector) => exec(`document.querySelector(arguments[0]).click();`, selector);
const rightClick = (selector) =>
  waitFor(
    () =>
      exec(
        `const e = document.querySelector(arguments[0]);
         if (!e) return false;
         e.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
         return true;`,
        selector,
      ),
    { what: `the menu of ${selector}` },
  );

async function typeInto(selector, keys) {
  const found = await p.client.findElement("css selector", selector);
  await p.client.elementSendKeys(found[ELEMENT], keys);
}

/** Chooses a value in a drop-down as the user does, so React sees the change. */
const choose = (selector, value) =>
  exec(
    `const e = document.querySelector(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(e, arguments[1]);
     e.dispatchEvent(new Event("change", { bubbles: true }));`,
    selector,
    value,
  );

async function openRepo(repo, ready = ".commit-graph-row") {
  if (await exists('[data-testid="tab-home"]')) await click('[data-testid="tab-home"]');
  await openFromHub(p, repo, ready, { timeout: 60_000 });
}

async function openSettingsPage(page) {
  await click('[data-testid="preferences-button"]');
  await waitFor(() => exists(`.settings-nav[data-page="${page}"]`), { what: "the settings page" });
  await click(`.settings-nav[data-page="${page}"]`);
}

/** Stages `file` with new text and commits it from the commit panel. */
async function commitFromPanel(repo, git, file, summary) {
  writeFileSync(join(repo, file), `${summary}\n`);
  git("add", file);
  await waitFor(async () => (await texts('section[aria-label="Staged"] .staging-path')).includes(file), {
    timeout: 30_000,
    what: `${file} among the staged`,
  });
  // The drafts of a just-opened tab may still be restored after the first keystrokes: type the
  // summary again until it holds.
  await waitFor(
    () =>
      exec(
        `const e = document.querySelector(".commit-summary");
         if (e.value !== arguments[0]) {
           Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(e, arguments[0]);
           e.dispatchEvent(new Event("input", { bubbles: true }));
           return false;
         }
         const b = document.querySelector(".commit-button.primary");
         return !!b && !b.disabled;`,
        summary,
      ),
    { what: "the commit button" },
  );
  await click(".commit-button.primary");
  await waitFor(() => git("log", "-1", "--format=%s") === summary, { timeout: 30_000, what: `the commit "${summary}"` });
}

before(async (t) => {
  p = await t.program({ name: "tags" });
  await p.waitForBoot();
});

after(() => {
  // The agents that signing started in the throwaway homes end with them.
  for (const home of gnupgHomes) execFileSync("gpgconf", ["--kill", "all"], { env: { ...process.env, GNUPGHOME: home }, stdio: "ignore" });
});

test("TAGS: the tree, a tag created from the graph, pushed to origin, then deleted after asking", async () => {
  const { base, repo, git } = makeRepo("tree");
  for (const name of ["A", "B/C", "B/D"]) git("tag", name);
  execFileSync("git", ["init", "-q", "--bare", join(base, "origin.git")]);
  git("remote", "add", "origin", join(base, "origin.git"));
  const first = git("rev-parse", "main~1");
  await openRepo(repo);

  const section = '[data-testid="sidebar-section-tags"]';
  await waitFor(async () => (await text(`${section} .sidebar-section-count`)) === "3", { what: "the tag count" });
  await waitFor(() => exists(`${section} .tag-row[data-tag="A"]`), { what: "the row A" });
  assert.equal(await exec(`return document.querySelector(arguments[0]).getAttribute("aria-expanded");`, `${section} [data-folder="B/"]`), "true");
  assert.equal(await text(`${section} [data-folder="B/"] .branch-folder-count`), "2");
  assert.deepEqual(await texts(`${section} .tag-row .branch-name`), ["A", "C", "D"]);

  await rightClick(`.commit-graph-row[data-sha="${first}"]`);
  await clickText('[role="menuitem"]', "Create tag here");
  await waitFor(() => exists('[data-testid="create-tag-name"]'), { what: "the create-tag dialog" });
  assert.equal(await text('[data-testid="create-tag-dialog"] .branch-dialog-line'), `Target: ${first.slice(0, 7)}`);
  await typeInto('[data-testid="create-tag-name"]', "v1.0");
  await typeInto('[data-testid="create-tag-message"]', `Release${ENTER}`);
  await waitForToast("Tag 'v1.0' created");
  assert.equal(git("cat-file", "-t", "v1.0"), "tag");
  assert.equal(git("rev-parse", "v1.0^{commit}"), first);
  await waitFor(async () => !(await exists('[data-testid="create-tag-dialog"]')), { what: "the dialog to close" });

  await click(`${section} button[aria-label="Reload tags"]`);
  await rightClick(`${section} .tag-row[data-tag="v1.0"]`);
  await clickText('[role="menuitem"]', "Push to origin");
  await waitForToast("Tag v1.0 pushed to origin.");
  assert.match(git("ls-remote", "--tags", "origin"), /refs\/tags\/v1\.0$/m);

  await click(`${section} button[aria-label="Delete tag v1.0"]`);
  await waitFor(async () => (await text('[role="alertdialog"] h2')) === "Delete tag?", { what: "the question" });
  await clickText('[role="alertdialog"] button', "Delete");
  await waitFor(() => git("tag", "-l", "v1.0") === "", { what: "the local tag removed" });
  await waitFor(async () => !(await exists(`${section} .tag-row[data-tag="v1.0"]`)), { what: "the row removed" });
});

test("a tag made with the section's \"+\" is listed at once, beside its count", async () => {
  const { repo, git } = makeRepo("plus", 1);
  await openRepo(repo);
  const section = '[data-testid="sidebar-section-tags"]';
  await waitFor(async () => (await text(`${section} .sidebar-empty`)) === "No tags", { what: "the empty list" });

  await click('[data-testid="sidebar-create-tag"]');
  await waitFor(() => exists('[data-testid="create-tag-name"]'), { what: "the create-tag dialog" });
  await typeInto('[data-testid="create-tag-name"]', "v2.0");
  await typeInto('[data-testid="create-tag-message"]', `Second${ENTER}`);
  await waitForToast("Tag 'v2.0' created");
  assert.equal(git("tag", "-l"), "v2.0");
  await waitFor(async () => (await text(`${section} .sidebar-section-count`)) === "1", { what: "the count of one" });
  await waitFor(() => exists(`${section} .tag-row[data-tag="v2.0"]`), { what: "the new tag listed without a reload" });
});

test("after a commit from the commit panel, the empty drafts hold the repository's commit template", async () => {
  const { repo, git } = makeRepo("template", 1);
  await openRepo(repo);
  // Opening a folder again answers the id the program already gave it.
  const { repo_id } = await p.invoke("repo_open", { req: { path: repo } });
  await p.invoke("git_commit_template_set", { req: { repo_id, content: "feat: \n\nWhy:\n" } });
  await commitFromPanel(repo, git, "next.txt", "Next");
  await waitFor(
    async () => JSON.stringify(await exec(`return [document.querySelector(".commit-summary").value, document.querySelector(".commit-description").value];`)) === '["feat:","Why:"]',
    { what: "the drafts filled from the template" },
  );
});

test("opening a repository writes the active profile's identity into it", async (t) => {
  const { repo, git } = makeRepo("identity", 1);
  // The active profile becomes "Ann" <a@x> in the stored profiles; the next start reads it.
  const env = {};
  const user = mkdtempSync(join(runTmp(), "identity-user-"));
  for (const [key, dir] of [["HOME", "home"], ["XDG_CONFIG_HOME", "config"], ["XDG_DATA_HOME", "data"]]) {
    mkdirSync(join(user, dir), { mode: 0o700 });
    env[key] = join(user, dir);
  }
  const first = await t.program({ name: "tags-identity-1", env });
  await first.waitForBoot();
  const store = { path: "dovrelan-persist.json", key: "dovrelan-profiles" };
  const ann = {
    id: "profile-1",
    name: "Ann",
    email: "a@x",
    initials: "A",
    color: "#58a6ff",
    isDefault: false,
    sshConfig: { profileId: "profile-1", hosts: [], createdAt: 0, updatedAt: 0 },
    repoPaths: [],
  };
  const profiles = { state: { profiles: [ann], activeProfileId: ann.id, profileWorkspaces: {} }, version: 0 };
  await first.invoke("plugin:store|set", { ...store, value: JSON.stringify(profiles) });
  await first.invoke("plugin:store|save", { path: store.path });
  await first.stop();

  const second = await t.program({ name: "tags-identity-2", env });
  await second.waitForBoot();
  await openFromHub(second, repo, ".commit-graph-row", { timeout: 60_000 });
  const localConfig = (key) => {
    try {
      return git("config", "--local", key);
    } catch {
      return null;
    }
  };
  await waitFor(() => localConfig("dovrelan.profileId") !== null, { what: "the profile id in the repository" });
  assert.deepEqual(
    ["dovrelan.profileId", "user.name", "user.email"].map(localConfig),
    [ann.id, "Ann", "a@x"],
  );
});

test("Commit Signing: a gpg key is offered, applied and signs commits; switched off it is removed", async (t) => {
  const { home, fingerprint } = gnupgHome("Ann Example <ann@example.com>");
  const keyId = fingerprint.slice(-16);
  const signer = await t.program({ name: "tags-signing", env: { GNUPGHOME: home } });
  await signer.waitForBoot();
  const previous = p;
  p = signer;
  try {
    const { repo, git, env } = makeRepo("signed", 1);
    await openRepo(repo);
    await openSettingsPage("signing");
    await click('button[aria-label="Sign Commits (GPG)"]');
    await waitFor(() => exists('[data-testid="signing-key-list"]'), { what: "the key list" });
    assert.deepEqual(await texts('[data-testid="signing-key-list"] option'), ["— pick a key —", `Ann Example <ann@example.com> (${keyId})`]);
    await choose('[data-testid="signing-key-list"]', keyId);
    await clickText('[data-testid="signing-apply"]', "Apply to Active Repo");
    await waitForToast(`GPG signing enabled (key ${keyId.slice(0, 8)})`);
    assert.equal(git("config", "--local", "commit.gpgsign"), "true");

    await click('[data-testid="settings-exit"]');
    await commitFromPanel(repo, git, "signed.txt", "Signed");
    const verify = execFileSync("git", ["log", "-1", "--format=%G?"], { cwd: repo, env: { ...env, GNUPGHOME: home }, encoding: "utf8" }).trim();
    assert.equal(verify, "G");

    await openSettingsPage("signing");
    await click('button[aria-label="Sign Commits (GPG)"]');
    await clickText('[data-testid="signing-apply"]', "Apply to Active Repo");
    await waitForToast("GPG signing disabled for this repo");
    assert.throws(() => git("config", "--local", "commit.gpgsign"));
    await click('[data-testid="settings-exit"]');
  } finally {
    p = previous;
  }
});

test("Commit Signing without gpg keys offers the key field", async (t) => {
  const { home } = gnupgHome("", { empty: true });
  const bare = await t.program({ name: "tags-nokeys", env: { GNUPGHOME: home } });
  await bare.waitForBoot();
  const previous = p;
  p = bare;
  try {
    await openSettingsPage("signing");
    await click('button[aria-label="Sign Commits (GPG)"]');
    await waitFor(() => exists('[data-testid="signing-key-field"]'), { what: "the key field" });
    assert.equal(await exec(`return document.querySelector('[data-testid="signing-key-field"]').placeholder;`), "ABCDEF01 (no GPG keys found on system)");
    assert.equal(await exists('[data-testid="signing-apply"]'), false);
  } finally {
    p = previous;
  }
});
