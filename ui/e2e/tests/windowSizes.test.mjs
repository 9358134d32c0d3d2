// The window at its smaller sizes, pressed with the real X pointer: every toolbar button is the one
// under its own centre and does what it says, a scroll bar of the sidebar never takes a click meant
// for a section's buttons, and the panes leave in view what they are there to show.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "../lib/harness.mjs";
import { pageHelpers } from "../lib/page.mjs";
import { gitRepo, openFromHub } from "../lib/repos.mjs";
import { centreOnScreen, clickOnScreen, moveTo, xdotool } from "../lib/screen.mjs";
import { waitFor } from "../lib/util.mjs";

function makeRepo(name) {
  const { repo, git, commit } = gitRepo("sizes", "Sizer", name);
  commit("f.txt", "base\n", "Base");
  return { repo, git, commit };
}

/** Sets the program's window to `width` × `height` and waits until the page has that width. */
async function resize(p, width, height) {
  await p.client.setWindowRect(0, 0, width, height);
  await waitFor(() => p.exec(`return window.innerWidth === arguments[0];`, width), { what: `a page ${width} px wide` });
}

/**
 * Every button the toolbar shows, with what the page finds at its centre: `own` when that is the
 * button itself (or inside it), else the element found.
 */
const toolbarButtons = (p) =>
  p.exec(
    `return [...document.querySelectorAll('[data-testid="toolbar"] button')]
       .filter((b) => b.getClientRects().length > 0)
       .map((b) => {
         const r = b.getBoundingClientRect();
         const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
         const name = b.getAttribute("aria-label") || b.title || b.textContent.trim();
         const own = !!hit && (hit === b || b.contains(hit));
         return { name, own, found: own ? null : hit && (hit.className || hit.tagName), inside: r.left >= 0 && r.right <= innerWidth };
       });`,
  );

/** Whether the names at the toolbar's left end before its first button in the middle begins. */
const namesClear = (p) =>
  p.exec(
    `const names = document.querySelector('[data-testid="toolbar"] .toolbar-breadcrumb').getBoundingClientRect();
     const centre = document.querySelector('[data-testid="toolbar"] .toolbar-center').getBoundingClientRect();
     return names.right <= centre.left;`,
  );

test("at every narrow width each toolbar button is its own, and real clicks on Undo, Redo and Refresh do their work", async (t) => {
  const { repo, git, commit } = makeRepo("toolbar");
  git("branch", "feature");
  commit("g.txt", "main\n", "Main work");
  const p = await t.program({ name: "sizes-toolbar" });
  const { exists, toasts, clearToasts } = pageHelpers(() => p);
  await p.waitForBoot();
  const row = (name) => `[data-testid="local-branches"] .branch-row[data-branch="${name}"]`;
  await openFromHub(p, repo, row("feature"), { what: "the local branches" });
  // A switch made in the program, so that Undo has something to walk back.
  await p.exec(`document.querySelector(arguments[0]).click();`, row("feature"));
  await waitFor(() => git("branch", "--show-current") === "feature", { what: "git on feature" });

  const undo = '[data-testid="toolbar"] button[aria-label="Undo"]';
  const redo = '[data-testid="toolbar"] button[aria-label="Redo"]';
  const listOpen = () => exists(".branch-switcher .branch-combobox-list");
  const enabled = (selector) => p.exec(`const b = document.querySelector(arguments[0]); return !!b && !b.disabled;`, selector);

  for (const width of [900, 1000, 1100, 1200]) {
    await resize(p, width, 700);
    // Laid out again for the new width: every button reached at its centre, none off the window.
    const buttons = await waitFor(async () => {
      const all = await toolbarButtons(p);
      return all.length > 0 && all.every((b) => b.own && b.inside) && (await namesClear(p)) && all;
    }, { what: `every toolbar button its own at ${width} px` }).catch(async (err) => {
      throw new Error(`${err.message}; names clear: ${await namesClear(p)}; ${JSON.stringify((await toolbarButtons(p)).filter((b) => !b.own || !b.inside))}`);
    });
    await p.screenshot(`sizes-toolbar-${width}`);
    const names = buttons.map((b) => b.name);
    for (const name of ["Undo", "Redo", "Refresh", "Pull", "Push"]) assert.ok(names.includes(name), `${name} shown at ${width} px: ${names}`);

    await clearToasts();
    await clickOnScreen(p, '[data-testid="tb-refresh"]');
    await waitFor(async () => (await toasts()).includes("Repository refreshed"), { what: `the refresh at ${width} px` });
    assert.equal(await listOpen(), false, `the branch list stays closed at ${width} px`);

    await waitFor(() => enabled(undo), { what: `Undo enabled at ${width} px` });
    await clickOnScreen(p, undo);
    await waitFor(() => git("branch", "--show-current") === "main", { what: `Undo back on main at ${width} px` });
    assert.equal(await listOpen(), false, `the branch list stays closed after Undo at ${width} px`);
    await waitFor(() => enabled(redo), { what: `Redo enabled at ${width} px` });
    await clickOnScreen(p, redo);
    await waitFor(() => git("branch", "--show-current") === "feature", { what: `Redo on feature again at ${width} px` });
    assert.equal(await listOpen(), false);
  }
});

test("once the sidebar scrolls, a real click on the right half of a section's buttons reaches them", async (t) => {
  const { repo, git } = makeRepo("sidebar");
  for (let i = 0; i < 30; i++) {
    git("branch", `topic-${String(i).padStart(2, "0")}`);
    git("tag", `v1.${i}`);
  }
  const p = await t.program({ name: "sizes-sidebar" });
  const { exists } = pageHelpers(() => p);
  await p.waitForBoot();
  await resize(p, 900, 600);
  const plus = '[data-testid="sidebar-create-tag"]';
  await openFromHub(p, repo, plus, { what: "the TAGS section" });
  await waitFor(() => p.exec(`const s = document.querySelector(".sidebar-sections"); return s.scrollHeight > s.clientHeight;`), { what: "a sidebar that scrolls" });
  // Once the lists have come in: a list that arrives later moves the button down.
  const count = (id) => p.exec(`return document.querySelector('[data-testid="sidebar-section-' + arguments[0] + '"] .sidebar-section-count')?.textContent;`, id);
  await waitFor(async () => (await count("local")) === "31" && (await count("tags")) === "30", { what: "the branches and tags counted" });
  await p.exec(`document.querySelector(arguments[0]).scrollIntoView({ block: "center" });`, plus);

  // The right half of the button, where the pointer nears the sidebar's edge and its scroll bar.
  const at = await p.exec(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.floor(r.right - r.width / 4), y: Math.round(r.top + r.height / 2) };`,
    plus,
  );
  await moveTo(p, at.x, at.y);
  assert.ok(await p.exec(`return document.elementFromPoint(arguments[0], arguments[1]) === document.querySelector(arguments[2]);`, at.x, at.y, plus), "the button under the pointer");
  xdotool("click", "1");
  await waitFor(() => exists('[data-testid="create-tag-name"]'), { what: "the Create Tag dialog" }).catch(async (err) => {
    await p.screenshot("sizes-sidebar-failed");
    const found = await p.exec(`const e = document.elementFromPoint(arguments[0], arguments[1]); return e && (e.className || e.tagName) + " " + JSON.stringify(arguments);`, at.x, at.y);
    throw new Error(`${err.message}; at the point: ${found}`);
  });
});

/**
 * Whether every row of pane `tone` that holds `needle` shows it within the pane's visible text, as
 * the pane is scrolled now (rows of a long file that are not drawn do not count).
 */
const shownInPane = (p, tone, needle) =>
  p.exec(
    `const pane = document.querySelector('[data-testid="merge-pane-' + arguments[0] + '"]');
     const view = pane.querySelector(".merge-text").getBoundingClientRect();
     const rows = [...pane.querySelectorAll(".merge-text .merge-row")].filter((r) => r.textContent.includes(arguments[1]));
     if (rows.length === 0) return false;
     return rows.every((row) => {
       const walk = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
       let at = row.textContent.indexOf(arguments[1]);
       for (let node = walk.nextNode(); node; node = walk.nextNode()) {
         if (at < node.length) {
           const range = document.createRange();
           range.setStart(node, at);
           range.setEnd(node, Math.min(node.length, at + 1));
           const r = range.getBoundingClientRect();
           return r.left >= view.left && r.right <= view.right;
         }
         at -= node.length;
       }
       return false;
     });`,
    tone,
    needle,
  );

test("the differing part of a long conflicting line shows in all three panes of the merge editor without scrolling sideways", async (t) => {
  const { repo, git, commit } = makeRepo("wide-merge");
  // Two conflicts far enough apart to stay two: the first differs far along its line, the second near its start.
  const late = (style) => `    const message = formatGreeting(user.firstName, user.lastName, settings.locale, ${style});`;
  const early = (word) => `    return ${word} + formatGreeting(user.firstName, user.lastName, settings.locale, options);`;
  const file = (a, b) => ["start", a, "one", "two", "three", "four", "five", "six", b, "end", ""].join("\n");
  commit("f.txt", file(late("PLAIN_STYLE"), early("plain")), "Base");
  git("checkout", "-q", "-b", "other");
  commit("f.txt", file(late("INCOMING_STYLE"), early("incomingWord")), "Other side");
  git("checkout", "-q", "main");
  commit("f.txt", file(late("CURRENT_STYLE"), early("currentWord")), "Main side");
  assert.throws(() => git("merge", "-q", "other"));

  // The window's first size, where each pane is a third of the middle.
  const p = await t.program({ name: "sizes-merge" });
  await p.waitForBoot();
  assert.equal(await p.exec(`return window.innerWidth;`), 1400);
  await openFromHub(p, repo, '[data-testid="merge-pane-output"] .merge-row', { what: "the merge editor" });
  const seen = (cases) => waitFor(async () => {
    for (const [tone, needle] of cases) if (!(await shownInPane(p, tone, needle))) return false;
    return true;
  }, { what: `the differing part in view: ${JSON.stringify(cases)}` }).catch(async (err) => {
    const state = await p.exec(`return [...document.querySelectorAll(".merge-pane")].map((pane) => {
      const s = pane.querySelector(".merge-scroll, textarea");
      return { pane: pane.dataset.testid, left: s.scrollLeft, top: s.scrollTop, width: s.clientWidth, scrollWidth: s.scrollWidth };
    });`);
    throw new Error(`${err.message}: ${JSON.stringify(state)}`);
  });
  await seen([["incoming", "INCOMING_STYLE"], ["current", "CURRENT_STYLE"], ["output", "INCOMING_STYLE"], ["output", "CURRENT_STYLE"]]);

  // Taking a side moves on to the second conflict, whose difference lies back near the start.
  await p.exec(`[...document.querySelectorAll('[data-testid="merge-pane-incoming"] button')].find((b) => b.textContent.trim() === "Accept Incoming").click();`);
  await seen([["incoming", "incomingWord"], ["current", "currentWord"], ["output", "incomingWord"], ["output", "currentWord"]]);
});

test("at the smallest window the commit graph's message column is in view with the first sizes", async (t) => {
  const { repo, commit } = makeRepo("small-graph");
  commit("g.txt", "second\n", "A subject that tells what changed");
  const p = await t.program({ name: "sizes-graph" });
  await p.waitForBoot();
  await openFromHub(p, repo, ".commit-graph-row", { what: "the commit graph" });
  await resize(p, 900, 600);
  const shown = () =>
    p.exec(
      `const body = document.querySelector(".commit-graph-body").getBoundingClientRect();
       const cell = document.querySelector(".commit-graph-row .graph-cell-message").getBoundingClientRect();
       const visible = Math.min(body.right, cell.right) - Math.max(body.left, cell.left);
       const hit = document.elementFromPoint(cell.left + 10, cell.top + cell.height / 2);
       return { visible, reached: !!hit && !!hit.closest(".graph-cell-message") };`,
    );
  await waitFor(async () => {
    const { visible, reached } = await shown();
    return visible >= 160 && reached;
  }, { what: "the message column in view" }).catch(async (err) => {
    throw new Error(`${err.message}: ${JSON.stringify(await shown())}`);
  });
});

/**
 * The title bar's buttons and tabs with what the page finds at their centres: `own` when that is the
 * element itself (or inside it), `inside` when the element lies within the window, `inStrip` for the
 * repository tabs, which may scroll out of their strip.
 */
const titleBarItems = (p) =>
  p.exec(
    `const bar = document.querySelector('[data-testid="tab-bar"]');
     return [...bar.querySelectorAll('button:not(.tab-close), [role="tab"]')]
       .filter((e) => e.getClientRects().length > 0)
       .map((e) => {
         const r = e.getBoundingClientRect();
         const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
         const own = !!hit && (hit === e || e.contains(hit));
         return {
           name: e.dataset.testid || e.getAttribute("aria-label") || e.title || e.textContent.trim(),
           own,
           found: own ? null : hit && (hit.className || hit.tagName),
           inside: r.left >= 0 && r.right <= innerWidth,
           inStrip: !!e.closest('[data-testid="tab-strip"]'),
           active: e.classList.contains("active"),
         };
       });`,
  );

test("with seven tabs at 1,000 px the tabs shrink and scroll, every title bar button stays in the window for a real click, and the names show whole", async (t) => {
  const names = ["billing-api", "billing-web", "catalog", "checkout", "identity", "inventory", "shipping"];
  const repos = names.map((name) => {
    const { repo, git } = makeRepo(name);
    git("checkout", "-q", "-b", `feature/JIRA-4521-rework-the-${name}-flow-for-single-sign-on`);
    return repo;
  });
  const p = await t.program({ name: "sizes-tabs" });
  const { exists } = pageHelpers(() => p);
  await p.waitForBoot();
  await resize(p, 1000, 700);
  for (const [i, repo] of repos.entries()) {
    if (i > 0) await p.exec(`document.querySelector('[data-testid="tab-home"]').click();`);
    await openFromHub(p, repo, ".commit-graph-row", { what: `repository ${i + 1}` });
    await waitFor(async () => (await p.exec(`return document.querySelectorAll('[data-testid="repo-tab"]').length;`)) === i + 1, { what: `${i + 1} tabs` });
  }
  await waitFor(() => p.exec(`return [...document.querySelectorAll('[data-testid="repo-tab"] .tab-branch')].length === 7;`), { what: "every tab's branch" });

  const items = await waitFor(async () => {
    const all = await titleBarItems(p);
    const fixed = all.filter((x) => !x.inStrip);
    return fixed.length >= 6 && fixed.every((x) => x.own && x.inside) && all.some((x) => x.inStrip && x.active && x.own && x.inside) && all;
  }, { what: "every title bar button its own and in the window" }).catch(async (err) => {
    await p.screenshot("sizes-tabs-failed");
    throw new Error(`${err.message}: ${JSON.stringify(await titleBarItems(p))}`);
  });
  assert.deepEqual(
    items.filter((x) => !x.inStrip).map((x) => x.name),
    ["tab-home", "Open another repository", "notif-bell", "preferences-button", "theme-menu-button", "profile-chip"],
  );
  assert.equal(await p.exec(`const bar = document.querySelector('[data-testid="tab-bar"]'); return bar.scrollWidth <= innerWidth;`), true, "nothing of the bar beyond the window");
  await p.screenshot("sizes-tabs-1000");

  // Every tab drawn shows its repository's name whole; the branch gives up its room first.
  const shown = await p.exec(
    `const strip = document.querySelector('[data-testid="tab-strip"]').getBoundingClientRect();
     return [...document.querySelectorAll('[data-testid="repo-tab"]')]
       .filter((tab) => { const r = tab.getBoundingClientRect(); return r.left >= strip.left && r.right <= strip.right; })
       .map((tab) => { const name = tab.querySelector(".tab-name"); return { name: name.textContent, whole: name.scrollWidth <= name.clientWidth }; });`,
  );
  assert.ok(shown.length >= 3, `tabs drawn: ${JSON.stringify(shown)}`);
  for (const tab of shown) assert.ok(tab.whole, `${tab.name} shown whole: ${JSON.stringify(shown)}`);

  // Real clicks on the buttons at the bar's right.
  await clickOnScreen(p, '[data-testid="profile-chip"]');
  await waitFor(() => p.exec(`return [...document.querySelectorAll('[role="menu"]')].some((m) => m.textContent.includes("Current profile"));`), { what: "the profile menu" });
  xdotool("key", "Escape");
  await waitFor(async () => !(await exists('[role="menu"]')), { what: "the profile menu to close" });
  await clickOnScreen(p, '[data-testid="preferences-button"]');
  await waitFor(() => exists('[data-testid="settings-fullpage"]'), { what: "the settings page" });
  await p.exec(`document.querySelector('[data-testid="settings-exit"]').click();`);
  await waitFor(async () => !(await exists('[data-testid="settings-fullpage"]')), { what: "the settings to close" });

  // The wheel scrolls the strip back to the first tab, which a real click then activates.
  const strip = await centreOnScreen(p, '[data-testid="tab-strip"]');
  await moveTo(p, strip.x, strip.y);
  for (let n = 0; n < 12; n++) xdotool("click", "4");
  await waitFor(() => p.exec(`return document.querySelector('[data-testid="tab-strip"]').scrollLeft === 0;`), { what: "the strip scrolled to its start" });
  // A sideways wheel scrolls it too, and back.
  for (let n = 0; n < 3; n++) xdotool("click", "7");
  await waitFor(() => p.exec(`return document.querySelector('[data-testid="tab-strip"]').scrollLeft > 0;`), { what: "the strip scrolled sideways" });
  for (let n = 0; n < 12; n++) xdotool("click", "6");
  await waitFor(() => p.exec(`return document.querySelector('[data-testid="tab-strip"]').scrollLeft === 0;`), { what: "the strip scrolled back to its start" });
  await clickOnScreen(p, '[data-testid="repo-tab"]');
  await waitFor(() => p.exec(`return document.querySelector('[data-testid="repo-tab"]').classList.contains("active");`), { what: "the first tab active" });
  await waitFor(async () => (await p.exec(`return document.querySelector(".crumb-name")?.textContent;`)) === "billing-api", { what: "billing-api shown" });
});

test("a long branch reads whole in the toolbar while there is room and ends in an ellipsis when not; at 150 % zoom the status bar's texts never run over the branch", async (t) => {
  const { repo, git } = makeRepo("names");
  const branch = "feature/JIRA-4521-rework-the-login-flow-for-single-sign-on";
  git("checkout", "-q", "-b", branch);
  for (const name of ["a.txt", "b.txt", "c.txt"]) writeFileSync(join(repo, name), "new\n");
  git("add", "a.txt");
  writeFileSync(join(repo, "f.txt"), "changed\n");
  const p = await t.program({ name: "sizes-names" });
  await p.waitForBoot();
  await resize(p, 1920, 900);
  await openFromHub(p, repo, '[data-testid="branch-switcher"]', { what: "the toolbar's branch field" });
  const field = () =>
    p.exec(
      `const input = document.querySelector('[data-testid="branch-switcher"]');
       return { value: input.value, whole: input.scrollWidth <= input.clientWidth, overflow: getComputedStyle(input).textOverflow, width: input.clientWidth };`,
    );
  await waitFor(async () => {
    const f = await field();
    return f.value === branch && f.whole;
  }, { what: "the branch whole at 1,920 px" }).catch(async (err) => {
    throw new Error(`${err.message}: ${JSON.stringify(await field())}`);
  });
  await resize(p, 1000, 700);
  await waitFor(async () => (await field()).width < 300, { what: "a narrower field at 1,000 px" });
  const narrow = await field();
  assert.ok(narrow.whole || narrow.overflow === "ellipsis", `cut with an ellipsis: ${JSON.stringify(narrow)}`);
  assert.ok(await namesClear(p), "the names end before the buttons");

  // 150 %, chosen in the status bar as the user does.
  await p.exec(`document.querySelector('[data-testid="zoom-button"]').click();`);
  await p.exec(`[...document.querySelectorAll('.statusbar-zoom-menu button')].find((b) => b.textContent.trim() === "150%").click();`);
  await waitFor(() => p.exec(`return innerWidth < 700;`), { what: "the page zoomed" });
  const bar = () =>
    p.exec(
      `const box = (s) => document.querySelector(s).getBoundingClientRect();
       const [left, centre, right] = [".statusbar-left", ".statusbar-center", ".statusbar-right"].map(box);
       const name = box(".statusbar-branch-name");
       const hit = document.elementFromPoint(name.left + Math.min(name.width / 2, 20), name.top + name.height / 2);
       const changes = document.querySelector('[data-testid="statusbar-changes"]');
       return {
         apart: left.right <= centre.left + 0.5 && centre.right <= right.left + 0.5 && right.right <= innerWidth + 0.5,
         branchReached: !!hit && !!hit.closest(".statusbar-branch"),
         branchShown: name.width > 20,
         changes: changes.textContent,
         changesEnd: Math.min(changes.getBoundingClientRect().right, left.right),
         centreLeft: centre.left,
       };`,
    );
  const seen = await waitFor(async () => {
    const b = await bar();
    return b.changes.includes("staged") && b.apart && b.branchReached && b.branchShown && b.changesEnd <= b.centreLeft && b;
  }, { what: "the status bar's groups apart at 150 %" }).catch(async (err) => {
    await p.screenshot("sizes-names-zoom-failed");
    throw new Error(`${err.message}: ${JSON.stringify(await bar())}`);
  });
  assert.match(seen.changes, /1 staged · 3 unstaged/);
  await p.screenshot("sizes-names-zoom");
});

test("the merge editor at 1,000 px gives its panes the window: a 60-character line reads whole in each", async (t) => {
  const { repo, git, commit } = makeRepo("merge-room");
  const line = (word) => `const ${word} = computeTotals(order.lines, order.discounts, rates);`.padEnd(60, "/").slice(0, 60);
  const file = (word) => ["start", line(word), "end", ""].join("\n");
  commit("f.txt", file("baseline"), "Base");
  git("checkout", "-q", "-b", "other");
  commit("f.txt", file("incoming"), "Other side");
  git("checkout", "-q", "main");
  commit("f.txt", file("currents"), "Main side");
  assert.throws(() => git("merge", "-q", "other"));
  assert.equal(line("incoming").length, 60);

  const p = await t.program({ name: "sizes-merge-room" });
  await p.waitForBoot();
  await resize(p, 1000, 700);
  await openFromHub(p, repo, '[data-testid="merge-pane-output"] .merge-row', { what: "the merge editor" });
  const whole = (tone, text) =>
    p.exec(
      `const pane = document.querySelector('[data-testid="merge-pane-' + arguments[0] + '"]');
       const view = pane.querySelector(".merge-text").getBoundingClientRect();
       const row = [...pane.querySelectorAll(".merge-text .merge-row")].find((r) => r.textContent.includes(arguments[1]));
       if (!row) return false;
       const range = document.createRange();
       range.selectNodeContents(row);
       const r = range.getBoundingClientRect();
       return r.left >= view.left && r.right <= view.right;`,
      tone,
      text,
    );
  await waitFor(async () => (await whole("incoming", line("incoming"))) && (await whole("current", line("currents"))) && (await whole("output", line("incoming"))), {
    what: "each 60-character line whole",
  }).catch(async (err) => {
    await p.screenshot("sizes-merge-room-failed");
    const state = await p.exec(
      `return { arrangement: document.querySelector(".merge-panes").dataset.arrangement, panes: [...document.querySelectorAll(".merge-pane")].map((x) => x.getBoundingClientRect().width) };`,
    );
    throw new Error(`${err.message}: ${JSON.stringify(state)}`);
  });
  // The sidebar and the staging column stepped aside, and come back once the editor is closed.
  const columns = () => p.exec(`return [".app-sidebar", ".app-right-panel"].map((s) => document.querySelector(s)?.getClientRects().length > 0);`);
  assert.deepEqual(await columns(), [false, false]);
  await p.exec(`document.querySelector(".merge-close").click();`);
  await waitFor(async () => (await columns()).every(Boolean), { what: "the columns back" });
});
