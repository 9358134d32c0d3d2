// The branch sidebar, the create-branch dialog and merging by drag in the real program, on real
// temporary repositories that git changes from outside.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitRepo, gitSandbox, openFromHub } from "../lib/repos.mjs";
import { xdotool } from "../lib/screen.mjs";
import { sleep, waitFor } from "../lib/util.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

let p;

/** main with f.txt; "feature" one commit ahead; "other" changes f.txt so that it conflicts with "clash". */
function makeRepo(name) {
  const { repo, git, commit } = gitRepo("branches", "Brancher", name);
  commit("f.txt", "base\n", "Base");
  git("branch", "other");
  git("branch", "clash");
  git("switch", "-q", "-c", "feature");
  commit("feature.txt", "feature\n", "Feature work");
  git("switch", "-q", "other");
  commit("f.txt", "from other\n", "Other work");
  git("switch", "-q", "clash");
  commit("f.txt", "from clash\n", "Clash work");
  git("switch", "-q", "main");
  commit("main.txt", "main\n", "Main work");
  return { repo, git };
}

const exec = (script, ...args) => p.exec(script, ...args);
const row = (name) => `[data-testid="local-branches"] .branch-row[data-branch="${name}"]`;
const exists = (selector) => exec(`return !!document.querySelector(arguments[0]);`, selector);
const currentRow = () => exec(`const e = document.querySelector('[data-testid="local-branches"] .branch-row.current'); return e ? e.dataset.branch : null;`);

/** The element `selector` finds, once it finds one: a row a test clicks may still be on its way. */
async function element(selector) {
  return waitFor(async () => (await p.client.findElements("css selector", selector))[0]?.[ELEMENT], { what: selector });
}

async function openRepo(repo) {
  if (await exists('[data-testid="tab-home"]')) await exec(`document.querySelector('[data-testid="tab-home"]').click();`);
  await openFromHub(p, repo, row("main"), { what: "the local branches" });
}

const { clickOnScreen, dragOnto: dragBetween } = pageHelpers(() => p);
const dragOnto = (from, to) => dragBetween(row(from), row(to));

before(async (t) => {
  p = await t.program({ name: "branches" });
  await p.waitForBoot();
});

test("clicking a branch that is not checked out switches to it", async () => {
  const { repo, git } = makeRepo("switch");
  await openRepo(repo);
  assert.equal(await currentRow(), "main");
  await p.client.elementClick(await element(row("feature")));
  await waitFor(async () => git("branch", "--show-current") === "feature", { what: "git on feature" });
  await waitFor(async () => (await currentRow()) === "feature", { what: "the feature row marked current" });
  // The current row has no delete button; the others do.
  assert.equal(await exists(`${row("feature")} button[aria-label="Delete branch"]`), false);
  assert.equal(await exists(`${row("main")} button[aria-label="Delete branch"]`), true);
});

test("switching away from a detached HEAD with a commit of its own asks, and can keep the commit on a new branch", async () => {
  const { repo, git } = makeRepo("detached");
  git("switch", "-q", "--detach", "main");
  writeFileSync(join(repo, "lost.txt"), "only here\n");
  git("add", "lost.txt");
  git("commit", "-q", "-m", "Detached work");
  const detached = git("rev-parse", "HEAD");
  await openRepo(repo);
  const dialog = '[data-testid="leave-detached-dialog"]';
  const clickIn = (label) =>
    exec(
      `const b = [...document.querySelectorAll(arguments[0] + " button")].find((x) => x.textContent.trim() === arguments[1]);
       if (b) b.click();
       return !!b;`,
      dialog,
      label,
    );

  await p.client.elementClick(await element(row("feature")));
  const body = await waitFor(() => exec(`const e = document.querySelector(arguments[0] + " p"); return e && e.textContent;`, dialog), {
    what: "the question",
  });
  assert.ok(body.includes("holds 1 commit that no branch holds"), body);
  assert.ok(await clickIn("Cancel"));
  await waitFor(async () => !(await exists(dialog)), { what: "the question to close" });
  assert.equal(git("rev-parse", "HEAD"), detached);
  assert.equal(git("branch", "--show-current"), "");

  await p.client.elementClick(await element(row("feature")));
  await waitFor(() => exists(dialog), { what: "the question again" });
  assert.ok(await clickIn("Create branch first"));
  await waitFor(() => exists('[data-testid="create-branch-name"]'), { what: "the create-branch dialog" });
  await p.client.elementSendKeys(await element('[data-testid="create-branch-name"]'), "rescue");
  await waitFor(() => exec(`return !document.querySelector('[data-testid="create-branch-submit"]').disabled;`), { what: "Create enabled" });
  await p.client.elementClick(await element('[data-testid="create-branch-submit"]'));
  await waitFor(() => git("branch", "--show-current") === "rescue", { what: "the commit kept on rescue" });
  assert.equal(git("rev-parse", "rescue"), detached);

  // On a branch nothing is asked.
  await waitFor(() => exists(row("rescue")), { what: "rescue in the sidebar" });
  await p.client.elementClick(await element(row("feature")));
  await waitFor(() => git("branch", "--show-current") === "feature", { what: "git on feature" });
  assert.equal(await exists(dialog), false);
});

test("Create Branch stays disabled for a name with a blank and creates a valid one", async () => {
  const { repo, git } = makeRepo("create");
  await openRepo(repo);
  await exec(`document.querySelector('[data-testid="sidebar-new-branch"]').click();`);
  await waitFor(() => exists('[data-testid="create-branch-name"]'), { what: "the create-branch dialog" });
  const based = await exec(`return document.querySelector('[data-testid="create-branch-dialog"] code').textContent;`);
  assert.equal(based, "main");
  const submit = '[data-testid="create-branch-submit"]';
  const disabled = () => exec(`return document.querySelector(arguments[0]).disabled;`, submit);
  assert.equal(await disabled(), true);
  const field = await element('[data-testid="create-branch-name"]');
  await p.client.elementSendKeys(field, "a b");
  assert.equal(await exec(`return document.querySelector('[data-testid="create-branch-name"]').value;`), "a b");
  assert.equal(await disabled(), true);
  await p.client.elementClear(field);
  await p.client.elementSendKeys(field, "topic/new-thing");
  await waitFor(async () => !(await disabled()), { what: "the button enabled for a valid name" });
  await p.client.elementClick(await element(submit));
  await waitFor(async () => git("branch", "--show-current") === "topic/new-thing", { what: "the new branch checked out" });
  await waitFor(() => exists(row("topic/new-thing")), { what: "the new branch in the sidebar" });
  assert.equal(await exists('[data-testid="create-branch-dialog"]'), false);
});

test("a refused switch names the files that would be overwritten", async () => {
  const { repo, git } = makeRepo("refused");
  writeFileSync(join(repo, "f.txt"), "local edit\n");
  await openRepo(repo);
  await p.client.elementClick(await element(row("other")));
  const shown = await waitFor(
    () => exec(`return document.body.innerText.split("\\n").find((l) => l.includes("would be overwritten by checkout:")) || null;`),
    { what: "git's refusal" },
  );
  assert.ok(shown.includes("overwritten by checkout: f.txt"), shown);
  assert.equal(git("branch", "--show-current"), "main");
});

test("a refused switch shows in its own repository's LOCAL section only, until dismissed or until the next action there succeeds", async () => {
  const a = makeRepo("err-a");
  const b = makeRepo("err-b");
  writeFileSync(join(a.repo, "f.txt"), "local edit\n");
  await openRepo(a.repo);
  const banner = () => exec(`return document.querySelector('[data-testid="local-branches"] .sidebar-banner-text')?.textContent ?? "";`);
  const refuse = async () => {
    await p.client.elementClick(await element(row("other")));
    await waitFor(async () => /would be overwritten/.test(await banner()), { what: "git's refusal in the banner" });
  };
  await refuse();

  await openRepo(b.repo);
  await waitFor(() => exists(row("feature")), { what: "the second repository's branches" });
  assert.equal(await banner(), "", "another tab's repository shows no error of the first");
  const showTab = async (name) => {
    await exec(`[...document.querySelectorAll('[data-testid="repo-tab"]')].find((t) => t.querySelector(".tab-name").textContent === arguments[0]).click();`, name);
    await waitFor(() => exec(`return document.querySelector('[data-testid="repo-tab"][aria-selected="true"] .tab-name')?.textContent === arguments[0];`, name), { what: `the tab ${name}` });
  };
  await showTab("err-a");
  await waitFor(async () => /would be overwritten/.test(await banner()), { what: "the first repository's error back with its tab" });
  await exec(`document.querySelector('[data-testid="local-branches"] .sidebar-banner-dismiss').click();`);
  await waitFor(async () => (await banner()) === "", { what: "the error dismissed" });

  await refuse();
  await waitFor(
    () => exec(`const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === "Stage all" && !x.disabled); b?.click(); return !!b;`),
    { what: "Stage all" },
  );
  await waitFor(async () => a.git("diff", "--cached", "--name-only") === "f.txt", { what: "f.txt staged" });
  await waitFor(async () => (await banner()) === "", { what: "the error gone after the next action there succeeded" });
});

test("Create Branch says why a name is refused", async () => {
  const { repo } = makeRepo("names");
  await openRepo(repo);
  await exec(`document.querySelector('[data-testid="sidebar-new-branch"]').click();`);
  await waitFor(() => exists('[data-testid="create-branch-name"]'), { what: "the create-branch dialog" });
  const field = await element('[data-testid="create-branch-name"]');
  const state = () =>
    exec(
      `const why = document.querySelector('[data-testid="branch-name-problem"]');
       return { disabled: document.querySelector('[data-testid="create-branch-submit"]').disabled, why: why && why.textContent };`,
    );
  for (const [name, why] of [
    ["-dash", "A branch name cannot start with “-”."],
    ["a..b", "A branch name cannot contain “..”."],
    ["HEAD", "“HEAD” cannot be a branch name."],
    ["trailing.", "A branch name cannot end with “.”."],
    ["özellik/ğüş", "Use only the letters A–Z and a–z, digits, “.”, “_”, “/” and “-”."],
    ["feature", "A branch with this name exists already."],
  ]) {
    await p.client.elementClear(field);
    await p.client.elementSendKeys(field, name);
    await waitFor(async () => (await state()).why === why, { what: `the reason for ${name}` });
    assert.equal((await state()).disabled, true, name);
  }
  await p.client.elementClear(field);
  await p.client.elementSendKeys(field, "feature-two");
  await waitFor(async () => !(await state()).disabled, { what: "a valid name accepted" });
  assert.equal((await state()).why, null);
});

test("dragging a branch onto another asks to check that one out and merge, and merges", async () => {
  const { repo, git } = makeRepo("drag");
  await openRepo(repo);
  await exec(`document.querySelector('${row("feature")}').click();`);
  await waitFor(async () => (await currentRow()) === "feature", { what: "feature checked out" });

  await dragOnto("other", "other");
  assert.equal(await exists('[data-testid="branch-merge-confirm"]'), false, "dropping a branch on itself asks nothing");

  await dragOnto("other", "main");
  await waitFor(() => exists('[data-testid="branch-merge-body"]'), { what: "the merge question" });
  assert.equal(await exec(`return document.querySelector('[data-testid="branch-merge-body"]').textContent;`), "Checkout main and merge other into it?");
  await exec(
    `[...document.querySelectorAll('[data-testid="branch-merge-confirm"] button')].find((b) => b.textContent === "Merge").click();`,
  );
  await waitFor(async () => !(await exists('[data-testid="branch-merge-confirm"]')), { what: "the question closed" });
  assert.equal(git("branch", "--show-current"), "main");
  git("merge-base", "--is-ancestor", "other", "main");
  await waitFor(async () => (await currentRow()) === "main", { what: "main marked current" });
});

test("a merge that stops on conflicts closes the question and brings up the merge editor", async () => {
  const { repo, git } = makeRepo("conflict");
  git("merge", "-q", "--no-edit", "other");
  await openRepo(repo);
  await dragOnto("clash", "main");
  await waitFor(() => exists('[data-testid="branch-merge-body"]'), { what: "the merge question" });
  await exec(
    `[...document.querySelectorAll('[data-testid="branch-merge-confirm"] button')].find((b) => b.textContent === "Merge").click();`,
  );
  await waitFor(async () => !(await exists('[data-testid="branch-merge-confirm"]')), { what: "the question closed" });
  assert.match(git("status", "--porcelain"), /^UU f\.txt$/m);
  await waitFor(
    () => exec(`return document.querySelector('[data-testid="center-panel"]').innerText.includes("Incoming (clash)");`),
    { timeout: 30_000, what: "the merge editor" },
  );
  assert.equal(await exec(`return document.body.innerText.includes("Merge failed");`), false);
});

test("cleaning up deletes the ticked branches one by one, forcing only the unmerged one, and stays open on a failure", async () => {
  const { repo, git } = makeRepo("cleanup");
  git("branch", "done", "main~1");
  git("branch", "busy", "main~1");
  // A branch checked out in another worktree is one git refuses to delete.
  git("worktree", "add", "-q", join(repo, "..", "busy-tree"), "busy");
  await openRepo(repo);
  await exec(
    `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 40 }));`,
    row("main"),
  );
  await exec(`[...document.querySelectorAll('.branch-menu button')].find((b) => b.textContent === "Clean up local branches…").click();`);
  const rows = () => exec(`return [...document.querySelectorAll('[data-testid="cleanup-table"] tbody tr')].map((r) => r.dataset.branch);`);
  // The default filter lists merged branches only; the base and the current branch are never offered.
  await waitFor(async () => (await rows())?.join() === "busy,done", { what: "the merged candidates" });
  await exec(
    `const select = [...document.querySelectorAll('[data-testid="branch-cleanup-dialog"] select')].find((s) => s.getAttribute("aria-label") === "Merge status");
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, "any");
     select.dispatchEvent(new Event("change", { bubbles: true }));`,
  );
  await waitFor(async () => (await rows())?.length === 5, { what: "every candidate" });
  for (const name of ["busy", "done", "other"]) {
    await exec(`document.querySelector('[data-testid="cleanup-table"] tr[data-branch="${name}"] input').click();`);
  }
  const note = () => exec(`return document.querySelector('[data-testid="branch-cleanup-dialog"] .branch-warning')?.textContent ?? null;`);
  await waitFor(async () => (await note()) === "1 selected branch is not merged. Dovrelan saves its commits to a backup before deleting it.", {
    what: "the backup note",
  });
  const other = git("rev-parse", "other");
  await exec(`document.querySelector('[data-testid="cleanup-delete"]').click();`);
  await waitFor(async () => !git("branch", "--list", "done", "other"), { what: "done and other deleted" });
  assert.equal(git("branch", "--list", "busy").replace(/^[+* ]+/, ""), "busy");
  // The unmerged branch was forced, and a backup ref still reaches its tip.
  assert.ok(git("rev-list", "--all").split("\n").includes(other));
  await waitFor(
    () => exec(`return [...document.querySelectorAll(".toast-message")].some((e) => e.textContent.startsWith("busy: "));`),
    { what: "the failure named by branch" },
  );
  await waitFor(async () => (await rows())?.join() === "busy,clash,feature", { what: "a fresh list in the open dialog" });
  await exec(`[...document.querySelectorAll('[data-testid="branch-cleanup-dialog"] button')].find((b) => b.textContent === "Cancel").click();`);
  await waitFor(async () => !(await exists('[data-testid="branch-cleanup-dialog"]')), { what: "the dialog closed" });
});

test("favouring a remote branch creates it locally; once deleted it shows missing and one click restores it", async () => {
  const { repo: upstream } = makeRepo("upstream");
  const { base, env } = gitSandbox("branches-clone-", "Brancher");
  const repo = join(base, "clone");
  execFileSync("git", ["clone", "-q", upstream, repo], { env });
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" }).trim();
  await openRepo(repo);
  const remoteRow = '[data-testid="remote-branches"] .branch-row[data-tip="origin/feature"]';
  await waitFor(() => exists(remoteRow), { what: "origin/feature in the remote section" });
  await exec(`document.querySelector(arguments[0] + " .branch-star").click();`, remoteRow);
  await waitFor(async () => git("branch", "--show-current") === "feature", { what: "a local feature checked out" });
  const favorite = '[data-testid="favorite-branches"] .branch-row';
  await waitFor(async () => (await exec(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, `${favorite} .branch-name`)).join() === "feature", {
    what: "feature among the favourites",
  });

  git("switch", "-q", "main");
  git("branch", "-D", "-q", "feature");
  await waitFor(() => exists(`${favorite}.missing button[aria-label="Restore from remote"]`), { timeout: 30_000, what: "the favourite marked missing" });
  assert.equal(
    await exec(`return document.querySelector(arguments[0]).dataset.tip;`, `${favorite}.missing`),
    "feature (missing — restore from remote)",
  );
  await exec(`document.querySelector(arguments[0]).click();`, `${favorite}.missing button[aria-label="Restore from remote"]`);
  await waitFor(async () => git("branch", "--show-current") === "feature", { what: "feature restored and checked out" });
  assert.equal(git("rev-parse", "feature"), git("rev-parse", "origin/feature"));
  await waitFor(async () => !(await exists(`${favorite}.missing`)), { what: "the favourite present again" });
});

test("deleting from the sidebar never forces, renaming keeps the branch, and the title bar switches", async () => {
  const { repo, git } = makeRepo("edit");
  await openRepo(repo);
  await exec(`document.querySelector(arguments[0]).click();`, `${row("other")} button[aria-label="Delete branch"]`);
  await waitFor(() => exists('[data-testid="branch-delete-confirm"]'), { what: "the delete question" });
  assert.equal(await exec(`return document.querySelector('[data-testid="branch-delete-confirm"] strong').textContent;`), "other");
  await exec(`[...document.querySelectorAll('[data-testid="branch-delete-confirm"] button')].find((b) => b.textContent === "Delete").click();`);
  const banner = () => exec(`return document.querySelector('[data-testid="local-branches"] .sidebar-banner')?.textContent ?? "";`);
  await waitFor(async () => /not fully merged/.test(await banner()), { what: "git's refusal in the banner" });
  assert.equal(git("branch", "--list", "other"), "other");

  await exec(`document.querySelector('[data-testid="branch-delete-confirm"] button').click();`);
  await exec(`document.querySelector(arguments[0]).click();`, `${row("other")} button[aria-label="Rename branch"]`);
  const field = await element('[data-testid="rename-branch-name"]');
  const submit = '[data-testid="rename-branch-submit"]';
  assert.equal(await exec(`return document.querySelector(arguments[0]).disabled;`, submit), true, "the same name is not offered");
  await p.client.elementClear(field);
  await p.client.elementSendKeys(field, "renamed");
  await p.client.elementClick(await element(submit));
  await waitFor(() => exists(row("renamed")), { what: "the renamed branch in the sidebar" });
  assert.equal(git("branch", "--list", "other"), "");

  const switcher = await element('[data-testid="branch-switcher"]');
  // The field shows the current branch's name, selected once a click focuses it: typing replaces it.
  await clickOnScreen('[data-testid="branch-switcher"]');
  xdotool("type", "--delay", "60", "rena");
  assert.equal(await exec(`return document.querySelector('[data-testid="branch-switcher"]').value;`), "rena");
  await waitFor(
    () => exec(`return [...document.querySelectorAll('.branch-switcher [role="option"]')].map((o) => o.textContent).join() === "renamed";`),
    { what: "the switcher offering the renamed branch" },
  );
  await p.client.elementSendKeys(switcher, "\uE007");
  await waitFor(async () => git("branch", "--show-current") === "renamed", { what: "the title bar switching" });
  await waitFor(
    () => exec(`return [...document.querySelectorAll(".toast-message")].some((e) => e.textContent === "Switched to renamed");`),
    { what: "the switch reported" },
  );
});

test("a closed section moves by a long press and its open state is kept per repository", async () => {
  const { repo } = makeRepo("layout");
  await openRepo(repo);
  // The branch sections; the areas' own sections (stashes) keep their places among them.
  const order = () =>
    exec(
      `return [...document.querySelectorAll(".sidebar-section")].map((s) => s.dataset.section).filter((id) => ["favoriteBranches", "local", "remote"].includes(id)).join();`,
    );
  assert.equal(await order(), "favoriteBranches,local,remote");
  const header = (id) => `[data-testid="sidebar-section-${id}"] .sidebar-section-header`;
  await exec(`document.querySelector(arguments[0]).click();`, header("favoriteBranches"));
  await waitFor(async () => (await exec(`return document.querySelector(arguments[0]).getAttribute("aria-expanded");`, header("favoriteBranches"))) === "false", {
    what: "favourites closed",
  });
  const rect = (selector) => exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2), bottom: Math.round(r.bottom) };`, selector);
  const from = await rect(header("favoriteBranches"));
  const below = await rect('[data-testid="sidebar-section-remote"]');
  await p.client.performActions([
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", x: from.x, y: from.y, duration: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pause", duration: 800 },
        { type: "pointerMove", x: from.x, y: below.bottom - 2, duration: 200 },
        { type: "pointerUp", button: 0 },
      ],
    },
  ]);
  await p.client.releaseActions();
  await waitFor(async () => (await order()) === "local,remote,favoriteBranches", { what: "favourites moved last" });
  // The press that ended the move did not open the section again.
  assert.equal(await exec(`return document.querySelector(arguments[0]).getAttribute("aria-expanded");`, header("favoriteBranches")), "false");

  const stored = JSON.parse(await exec(`return localStorage.getItem("dovrelan-sidebar-repo-layout");`));
  const entry = Object.values(stored)[0];
  // Sections without a view here keep their stored places; the three shown ones are in the new order.
  assert.deepEqual(entry.order.filter((id) => ["favoriteBranches", "local", "remote"].includes(id)), ["local", "remote", "favoriteBranches"]);
  assert.equal(entry.open.favoriteBranches, false);
});

test("a merge whose switch to the target fails warns of the uncommitted file, shows git's refusal and merges nothing", async () => {
  const { repo, git } = makeRepo("dirty");
  git("switch", "-q", "feature");
  writeFileSync(join(repo, "f.txt"), "uncommitted\n");
  await openRepo(repo);
  const before = git("rev-parse", "other");
  await dragOnto("clash", "other");
  const dialog = '[data-testid="branch-merge-confirm"]';
  await waitFor(
    () => exec(`return document.querySelector(arguments[0])?.querySelector(".branch-warning")?.textContent ?? "";`, dialog).then((w) => w !== ""),
    { what: "the overlap warning" },
  );
  assert.equal(
    await exec(`return document.querySelector(arguments[0]).querySelector(".branch-warning").textContent;`, dialog),
    "⚠ Overlap warning: 1 uncommitted file may conflict with clash: f.txt. Consider committing or stashing first.",
  );
  await exec(`[...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent === "Merge").click();`, dialog);
  const banner = () => exec(`return document.querySelector('[data-testid="local-branches"] .sidebar-banner')?.textContent ?? "";`);
  await waitFor(async () => /overwritten/.test(await banner()), { what: "git's refusal to switch in the banner" });
  assert.equal(await exists(dialog), true, "the question stays");
  assert.equal(git("branch", "--show-current"), "feature");
  assert.equal(git("rev-parse", "other"), before);
});

test("the checked-out branch cannot be hidden in the graph unless it is hidden already", async () => {
  const { repo } = makeRepo("hide");
  await openRepo(repo);
  const menuItem = async (branch, label) => {
    await exec(
      `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 40, clientY: 40 }));`,
      row(branch),
    );
    return exec(
      `const b = [...document.querySelectorAll(".branch-menu button")].find((x) => x.textContent === arguments[0]);
       return b ? { disabled: b.disabled } : null;`,
      label,
    );
  };
  const click = (label) => exec(`[...document.querySelectorAll(".branch-menu button")].find((x) => x.textContent === arguments[0]).click();`, label);
  const graphHas = (message) => exec(`return [...document.querySelectorAll(".graph-cell-message")].some((c) => c.textContent === arguments[0]);`, message);
  const closeMenu = () => exec(`document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));`);

  assert.deepEqual(await menuItem("main", "Hide in graph"), { disabled: true });
  await closeMenu();
  await waitFor(() => graphHas("Feature work"), { what: "feature's commit in the graph" });
  assert.deepEqual(await menuItem("feature", "Hide in graph"), { disabled: false });
  await click("Hide in graph");
  await waitFor(async () => !(await graphHas("Feature work")), { what: "feature's commit hidden" });

  await exec(`document.querySelector(arguments[0]).click();`, row("feature"));
  await waitFor(async () => (await currentRow()) === "feature", { what: "feature checked out" });
  assert.deepEqual(await menuItem("feature", "Show in graph"), { disabled: false });
  await click("Show in graph");
  await waitFor(() => graphHas("Feature work"), { what: "feature's commit shown again" });
});

test("a branch created from a commit of the graph starts at that commit", async () => {
  const { repo, git } = makeRepo("from-commit");
  await openRepo(repo);
  const base = git("rev-parse", "main~1");
  const commitRow = `.commit-graph-row[data-sha="${base}"]`;
  await waitFor(() => exists(commitRow), { what: "the base commit in the graph" });
  await exec(
    `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 300, clientY: 200 }));`,
    commitRow,
  );
  await exec(`[...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === "Create branch here").click();`);
  await waitFor(() => exists('[data-testid="create-branch-name"]'), { what: "the create-branch dialog" });
  assert.equal(await exec(`return document.querySelector('[data-testid="create-branch-dialog"] code').textContent;`), base);
  await exec(`[...document.querySelectorAll('[data-testid="create-branch-dialog"] label')].find((l) => l.textContent === "Checkout after creation").querySelector("input").click();`);
  await p.client.elementSendKeys(await element('[data-testid="create-branch-name"]'), "at-base\uE007");
  await waitFor(() => exists(row("at-base")), { what: "the new branch in the sidebar" });
  assert.equal(git("rev-parse", "at-base"), base);
  assert.equal(git("branch", "--show-current"), "main");
});

test("a squash merge onto the current branch stages the changes and drafts the commit message", async () => {
  const { repo, git } = makeRepo("squash");
  await openRepo(repo);
  const head = git("rev-parse", "HEAD");
  await dragOnto("other", "main");
  const dialog = '[data-testid="branch-merge-confirm"]';
  await waitFor(() => exists(dialog), { what: "the merge question" });
  assert.equal(await exec(`return document.querySelector('[data-testid="branch-merge-body"]').textContent;`), "Checkout main and merge other into it?");
  await exec(`document.querySelector(arguments[0] + ' input[type="checkbox"]').click();`, dialog);
  await exec(`[...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent === "Merge").click();`, dialog);
  await waitFor(async () => (await exec(`return document.querySelector(".commit-summary").value;`)) === "Squash merge other", {
    what: "the drafted summary",
  });
  const description = await exec(`return document.querySelector(".commit-description").value;`);
  assert.ok(description.includes("Other work") && !/^#/m.test(description), description);
  assert.equal(git("rev-parse", "HEAD"), head, "nothing is committed");
  assert.match(git("status", "--porcelain"), /^M  f\.txt$/m);
  await waitFor(
    () => exec(`return [...document.querySelectorAll(".toast-message")].some((e) => e.textContent === "Changes staged as one set. Review the message and commit.");`),
    { what: "the squash notice" },
  );
});

test("a branch row's tip goes when its menu opens, and a remote row's tip goes when the pointer leaves for the graph", async () => {
  const { repo: upstream } = makeRepo("tips-upstream");
  const { base, env } = gitSandbox("branches-tips-", "Brancher");
  const repo = join(base, "clone");
  execFileSync("git", ["clone", "-q", upstream, repo], { env });
  await openRepo(repo);
  const remoteRow = '[data-testid="remote-branches"] .branch-row[data-tip="origin/feature"]';
  await waitFor(() => exists(remoteRow), { what: "origin/feature in the remote section" });
  const centre = (selector) =>
    exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + Math.min(40, r.width / 2)), y: Math.round(r.top + r.height / 2) };`, selector);
  const pointer = async (...actions) => {
    await p.client.performActions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }]);
    await p.client.releaseActions();
  };
  const tip = () => exec(`const e = document.querySelector('.hover-tip[role="tooltip"]'); return e ? e.textContent : null;`);
  // The desktop draws a title's tip above the page, over the row's own menu: the rows carry none.
  assert.equal(await exec(`return document.querySelector(arguments[0]).hasAttribute("title");`, row("main")), false);

  const main = await centre(row("main"));
  await pointer({ type: "pointerMove", x: main.x, y: main.y, duration: 0 });
  await waitFor(async () => (await tip()) === "main", { what: "the tip of main" });
  // The driver presses the right button but sends no context menu event; the page is given it.
  await pointer({ type: "pointerDown", button: 2 }, { type: "pointerUp", button: 2 });
  await exec(
    `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: arguments[1], clientY: arguments[2] }));`,
    row("main"),
    main.x,
    main.y,
  );
  await waitFor(() => exists('.branch-menu[role="menu"]'), { what: "the menu of main" });
  assert.equal(await tip(), null, "the tip stays over the menu");
  await exec(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
  await waitFor(async () => !(await exists('.branch-menu[role="menu"]')), { what: "the menu closed" });

  const remote = await centre(remoteRow);
  await pointer({ type: "pointerMove", x: remote.x, y: remote.y, duration: 0 });
  await waitFor(async () => (await tip()) === "origin/feature", { what: "the tip of origin/feature" });
  const graph = await centre(".commit-graph-row");
  await pointer({ type: "pointerMove", x: graph.x + 200, y: graph.y, duration: 100 });
  await waitFor(async () => (await tip()) === null, { what: "the tip gone with the pointer" });

  // The same remote branch as a name in the graph: the page's tip, gone once the pointer leaves it.
  const badge = await waitFor(
    () =>
      exec(
        `const b = [...document.querySelectorAll(".commit-graph-row .ref-badge")].find((e) => (e.dataset.tip || "").includes("origin/feature"));
         if (!b) return null;
         const r = b.getBoundingClientRect();
         return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), title: b.hasAttribute("title") };`,
      ),
    { what: "the origin/feature name in the graph" },
  );
  assert.equal(badge.title, false);
  const graphTip = () => exec(`const e = document.querySelector(".graph-tooltip-text"); return e ? e.textContent : null;`);
  await pointer({ type: "pointerMove", x: badge.x, y: badge.y, duration: 0 });
  await waitFor(async () => ((await graphTip()) ?? "").includes("origin/feature"), { what: "the tip of the name in the graph" });
  await pointer({ type: "pointerMove", x: remote.x, y: remote.y, duration: 100 });
  await waitFor(async () => (await graphTip()) === null, { what: "the graph's tip gone with the pointer" });
});

test("opening a repository lists its branches once, and each refresh once more", async () => {
  const { repo, git } = makeRepo("listed-once");
  // Every view that shows branches reads one listing per refresh; note which repository the page
  // asks for (the home view's cards list the branches of other repositories).
  await exec(
    `window.__branchLists = [];
     if (!window.__branchListCounter) {
       window.__branchListCounter = true;
       document.addEventListener("dovrelan:invoke", (e) => {
         const text = String(e.detail);
         const { cmd, args } = JSON.parse(text.slice(text.indexOf("\\n") + 1));
         if (cmd === "git_branch_list") window.__branchLists.push(args?.req?.repo_id);
       });
     }`,
  );
  let repoId = null;
  const lists = () => exec(`return window.__branchLists.filter((id) => id === arguments[0]).length;`, repoId);
  await openRepo(repo);
  // Whatever the opening still does (its refresh, the watcher's start) has a few seconds to ask again.
  await sleep(4_000);
  ({ repo_id: repoId } = await p.invoke("repo_open", { req: { path: repo } }));
  assert.equal(await lists(), 1);
  git("branch", "made-outside");
  await waitFor(() => exists(row("made-outside")), { timeout: 30_000, what: "the branch made outside in the sidebar" });
  await sleep(4_000);
  assert.equal(await lists(), 2);
});
