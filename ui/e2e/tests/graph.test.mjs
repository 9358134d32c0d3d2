// The commit graph inside the real frame: a generated 100,000-commit history keeps only the rows in
// view in the page and scrolls to its end, a closed tab's history is collected at once, a scroll
// paints on the canvases and tints it already has, what a long scroll dropped is collected once it
// stops, a hidden branch is named in the filter bar, and a
// tip dated before its parent is drawn above it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "../lib/harness.mjs";
import { colourStats } from "../lib/png.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

const COMMITS = 100_000;
const LOADED = 50_000;
// The graph's page by default.
const COMMITS_SHOWN = 5_000;

async function storedSettings(p) {
  await p.invoke("plugin:store|load", { path: "dovrelan-persist.json" });
  const [text] = await p.invoke("plugin:store|get", { path: "dovrelan-persist.json", key: "dovrelan-settings" });
  return typeof text === "string" ? JSON.parse(text).state : {};
}

function makeRepo(name) {
  const { base, env } = gitSandbox(`${name}-repo-`, "Graph");
  const repo = join(base, `${name}-repo`);
  mkdirSync(repo);
  const git = (args, input, dates = {}) => execFileSync("git", args, { cwd: repo, env: { ...env, ...dates }, encoding: "utf8", input });
  git(["init", "-q", "-b", "main"]);
  return { repo, git };
}

/**
 * A history of `count` commits in one fast-import stream: a main line where every hundredth step is
 * a topic branch of ten commits merged back, and a tag every 5,000 commits, so the layout has lanes
 * to open and close all the way down.
 */
function generatedHistory(git, count) {
  const parts = [];
  let mark = 0;
  const header = (ref, n) => {
    mark += 1;
    const message = `Commit ${n}`;
    parts.push(`commit ${ref}\nmark :${mark}\ncommitter Graph <graph@example.com> ${1704153600 + n * 60} +0000\ndata ${message.length}\n${message}\n`);
  };
  header("refs/heads/main", 1);
  parts.push(`M 644 inline file.txt\ndata 2\n1\n\n`);
  let mainTip = mark;
  let n = 2;
  while (n <= count) {
    if (n % 100 === 0 && n + 11 <= count) {
      const ref = `refs/heads/topic/${n / 100}`;
      for (let k = 0; k < 10; k++, n++) {
        header(ref, n);
        if (k === 0) parts.push(`from :${mainTip}\n`);
      }
      const topicTip = mark;
      header("refs/heads/main", n++);
      parts.push(`from :${mainTip}\nmerge :${topicTip}\n`);
      mainTip = mark;
      continue;
    }
    header("refs/heads/main", n);
    parts.push(`from :${mainTip}\n`);
    mainTip = mark;
    if (n % 5000 === 0) parts.push(`reset refs/tags/v${n / 5000}\nfrom :${mainTip}\n\n`);
    n++;
  }
  git(["fast-import", "--quiet"], parts.join(""));
  git(["reset", "-q", "--hard", "main"]);
}

const exists = (p, selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);

const openRepo = (p, path, timeout = 60_000) => openFromHub(p, path, ".commit-graph-row", { timeout, what: "the graph's rows" });

test("a generated 100,000-commit history loads 50,000, keeps only the rows in view and scrolls to its end", async (t) => {
  const { repo, git } = makeRepo("graph-long");
  generatedHistory(git, COMMITS);
  const p = await t.program({ name: "graph-long" });
  await p.waitForBoot();
  // The most the settings allow; stored the way the settings page stores it.
  const settings = { state: { ...(await storedSettings(p)), maxCommitsToLoad: LOADED }, version: 1 };
  await p.invoke("plugin:store|set", { path: "dovrelan-persist.json", key: "dovrelan-settings", value: JSON.stringify(settings) });
  await p.invoke("plugin:store|save", { path: "dovrelan-persist.json" });
  await p.open("/index.html");
  await p.waitForBoot();
  // Each piece of the page reaches the page in a frame of its own: the frame counted when each comes.
  await p.exec(
    `window.__pieceFrames = {}; let frame = 0; const tick = () => { frame++; requestAnimationFrame(tick); }; requestAnimationFrame(tick);
     document.addEventListener("dovrelan:part", (e) => { const id = /^\\["(\\d+)"/.exec(e.detail)?.[1]; (window.__pieceFrames[id] ??= []).push(frame); }, true);`,
  );
  // 50,000 commits through git, the channel and the layout: give a busy machine room.
  await openRepo(p, repo, 180_000);
  await waitFor(() => p.exec(`return [...document.querySelectorAll(".graph-cell-message")].some((c) => c.textContent === "Commit ${COMMITS}");`), {
    timeout: 120_000,
    what: "the newest commit",
  });
  const rowTops = () =>
    p.exec(`return [...document.querySelectorAll(".commit-graph-row:not(.wip-row)")].map((r) => parseFloat(r.style.top)).sort((a, b) => a - b);`);
  const first = await rowTops();
  assert.ok(first.length > 5 && first.length < 200, `rows in the page: ${first.length}`);
  const [top0, top1] = first;
  const height = top1 - top0;
  await p.screenshot("graph-long-start");
  // The columns stand under their headings, with the body's scroll bar beside the rows.
  const edges = await p.exec(
    `const row = document.querySelector(".commit-graph-row:not(.wip-row)");
     return [["refs", "refs"], ["message", "message"], ["author", "author"], ["dateTime", "date"], ["sha", "sha"]]
       .filter(([head]) => document.querySelector(".graph-header-" + head))
       .map(([head, cell]) => {
         const h = document.querySelector(".graph-header-" + head).getBoundingClientRect();
         const c = row.querySelector(".graph-cell-" + cell).getBoundingClientRect();
         return { head, left: Math.round(c.left - h.left), right: Math.round(c.right - h.right) };
       });`,
  );
  assert.ok(edges.length >= 3 && edges.at(-1).head === "sha", `columns shown: ${JSON.stringify(edges)}`);
  for (const e of edges) assert.equal(e.left, 0, `the ${e.head} column under its heading: ${JSON.stringify(edges)}`);
  assert.equal(edges.at(-1).right, 0, `the last column ends under its heading: ${JSON.stringify(edges)}`);
  // The first screen comes from the first commits sent ahead while the rest still comes: scroll to
  // the end again until the last of the loaded commits is drawn there, and still only a window of
  // rows exists.
  const last = await waitFor(
    async () => {
      await p.exec(`const b = document.querySelector(".commit-graph-body"); b.scrollTop = b.scrollHeight;`);
      const tops = await rowTops();
      const index = Math.round((tops[tops.length - 1] - top0) / height);
      return index === LOADED - 1 ? tops : null;
    },
    { timeout: 180_000, what: "the last loaded commit at the end" },
  );
  assert.ok(last.length < 200, `rows after scrolling: ${last.length}`);
  // Joined from pieces, the page holds every commit once and in order: the last row is the 50,000th newest.
  const lastMessage = await p.exec(
    `const rows = [...document.querySelectorAll(".commit-graph-row:not(.wip-row)")].sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top));
     return rows[rows.length - 1].querySelector(".graph-cell-message")?.textContent;`,
  );
  assert.equal(lastMessage, `Commit ${COMMITS - LOADED + 1}`);
  const pieceFrames = Object.values(await p.exec(`return window.__pieceFrames;`)).sort((a, b) => b.length - a.length)[0];
  assert.ok(pieceFrames.length > 4, `pieces: ${pieceFrames.length}`);
  assert.ok(pieceFrames.every((f, i) => i === 0 || f > pieceFrames[i - 1]), `frames of the pieces: ${pieceFrames.join(" ")}`);
  await waitFor(async () => colourStats(await p.screenshot("graph-long-end")).distinct > 8, { timeout: 10_000, what: "the graph on screen" });
}, { timeout: 300_000 });

// A program showing a generated history of COMMITS_SHOWN commits, its newest one drawn.
async function programWithGeneratedHistory(t, name) {
  const { repo, git } = makeRepo(name);
  generatedHistory(git, COMMITS_SHOWN);
  const p = await t.program({ name });
  await p.waitForBoot();
  await openRepo(p, repo);
  await waitFor(() => p.exec(`return [...document.querySelectorAll(".graph-cell-message")].some((c) => c.textContent === "Commit ${COMMITS_SHOWN}");`), {
    what: "the newest commit",
  });
  return p;
}

test("a closed tab's history is collected once the tab is gone, not held until the page has allocated as much again", async (t) => {
  const p = await programWithGeneratedHistory(t, "graph-closed");
  // The page's list of the history's commits, found from a drawn row through the view's own
  // records of what it draws, and held by nothing but the view once the tab is gone. The first rows
  // come from the first commits sent ahead: the whole list is there once the rest has come.
  const found = () => p.exec(
    `const row = document.querySelector(".commit-graph-row:not(.wip-row)");
     let fiber = row[Object.keys(row).find((k) => k.startsWith("__reactFiber"))];
     const isHistory = (v) => Array.isArray(v) && v.length === arguments[0] && typeof v[0]?.sha === "string";
     for (; fiber; fiber = fiber.return) {
       const values = Object.values(fiber.memoizedProps ?? {});
       for (let hook = fiber.memoizedState; hook && typeof hook === "object" && "next" in hook; hook = hook.next) values.push(hook.memoizedState);
       const history = values.find(isHistory);
       if (history) { window.__closedHistory = new WeakRef(history); return true; }
     }
     return false;`,
    COMMITS_SHOWN,
  );
  await waitFor(found, { what: "the graph's list of commits" });
  await p.exec(`document.querySelector('[data-testid="repo-tab"] .tab-close').click();`);
  await waitFor(() => p.exec(`return !document.querySelector('[data-testid="repo-tab"]');`), { what: "the tab to close" });
  // The engine left to itself collects it only after several seconds, or once the page allocates.
  await waitFor(() => p.exec(`return window.__closedHistory.deref() === undefined;`), {
    timeout: 5_000,
    interval: 500,
    what: "the closed tab's history to be collected",
  });
});

test("scrolling the graph paints on the canvases it has, and rows painted before need no new tints", async (t) => {
  const p = await programWithGeneratedHistory(t, "graph-scroll-paint");
  await waitFor(() => exists(p, ".commit-graph-drawing:not([hidden])"), { what: "the drawing" });
  // Every canvas the page gives up keeps its bitmap until the engine's next full collection, and every
  // gradient its shader: a long scroll that made new ones held tens of megabytes.
  await p.exec(
    `const seen = (window.__paint = { drawings: 0, tints: 0 });
     new MutationObserver((list) => { for (const m of list) seen.drawings += m.addedNodes.length + m.removedNodes.length; })
       .observe(document.querySelector(".commit-graph-lane-area"), { childList: true });
     const make = CanvasRenderingContext2D.prototype.createLinearGradient;
     CanvasRenderingContext2D.prototype.createLinearGradient = function (...args) { seen.tints++; return make.apply(this, args); };`,
  );
  // Ten rows a frame, down through 600 rows and back up over the same rows.
  const scroll = (rows) =>
    p.execAsync(
      `const [rows, done] = arguments;
       const body = document.querySelector(".commit-graph-body");
       let left = Math.abs(rows) / 10;
       const step = () => { body.scrollTop += Math.sign(rows) * 280; if (--left > 0) requestAnimationFrame(step); else requestAnimationFrame(() => requestAnimationFrame(() => done(window.__paint))); };
       requestAnimationFrame(step);`,
      rows,
    );
  const down = { ...(await scroll(600)) };
  assert.equal(down.drawings, 0, "canvases added or removed while scrolling down");
  assert.ok(down.tints > 0, "tints painted on the way down");
  const back = await scroll(-600);
  assert.equal(back.drawings, 0, "canvases added or removed while scrolling back");
  assert.equal(back.tints, down.tints, "new tints on the way back over rows painted before");
});

test("a long scroll's dropped rows are collected once the scroll stops, not while it goes on or after a short one", async (t) => {
  const p = await programWithGeneratedHistory(t, "graph-scroll-collect");
  const asked = () => readFileSync(p.logPath, "utf8").split("main calls plugin:webview|collect_recent_garbage").length - 1;
  // Ten rows a frame; every frame also makes an object that nothing keeps, as the rows' re-render does.
  const scroll = (rows) =>
    p.execAsync(
      `const [rows, done] = arguments;
       const body = document.querySelector(".commit-graph-body");
       let left = rows / 10;
       const step = () => {
         body.scrollTop += 280;
         window.__dropped = new WeakRef({ frame: left });
         if (--left > 0) requestAnimationFrame(step);
         else done();
       };
       requestAnimationFrame(step);`,
      rows,
    );
  const before = asked();
  await scroll(1_500);
  assert.equal(asked(), before, "no collection while the scroll goes on");
  await waitFor(() => asked() === before + 1, { timeout: 5_000, what: "the page to ask for a collection once the scroll stopped" });
  // The engine left to itself collects it only once the page has allocated much more.
  await waitFor(() => p.exec(`return window.__dropped.deref() === undefined;`), {
    timeout: 2_000,
    interval: 100,
    what: "what the scroll dropped to be collected",
  });
  // A short scroll leaves too little to stop the page for.
  await scroll(200);
  await new Promise((r) => setTimeout(r, 2_000));
  assert.equal(asked(), before + 1, "no collection after a short scroll");
});

test("a hidden branch is named in the filter bar", async (t) => {
  const { repo, git } = makeRepo("graph-hidden");
  writeFileSync(join(repo, "a.txt"), "a\n");
  git(["add", "a.txt"]);
  git(["commit", "-q", "-m", "Base"]);
  git(["checkout", "-q", "-b", "feature"]);
  writeFileSync(join(repo, "b.txt"), "b\n");
  git(["add", "b.txt"]);
  git(["commit", "-q", "-m", "Feature work"]);
  git(["checkout", "-q", "main"]);

  const p = await t.program({ name: "graph-hidden" });
  await p.waitForBoot();
  const filters = { state: { byRepo: { [repo]: { hidden: ["refs/heads/feature"], solo: [] } } }, version: 0 };
  await p.invoke("plugin:store|load", { path: "dovrelan-persist.json" });
  await p.invoke("plugin:store|set", { path: "dovrelan-persist.json", key: "dovrelan-graph-filters", value: JSON.stringify(filters) });
  await p.invoke("plugin:store|save", { path: "dovrelan-persist.json" });
  await p.open("/index.html");
  await p.waitForBoot();
  await openRepo(p, repo);
  const hidden = await waitFor(() => p.exec(`const e = document.querySelector(".graph-filter-hidden"); return e && e.textContent;`), {
    what: "the filter bar",
  });
  assert.equal(hidden, "1 hidden");
  const messages = await p.exec(`return [...document.querySelectorAll(".graph-cell-message")].map((c) => c.textContent);`);
  assert.ok(!messages.includes("Feature work"), `shown: ${messages.join(", ")}`);
  await p.screenshot("graph-hidden-ref");
});

test("lanes beyond the graph column are counted at its edge and brought into view from there", async (t) => {
  const { repo, git } = makeRepo("graph-lanes");
  // Twelve branches side by side, their commits interleaved in time: twelve lanes, far more than
  // the 140-pixel column holds.
  const parts = [];
  let mark = 0;
  const commit = (ref, parent, n) => {
    mark += 1;
    const message = `${ref.split("/").pop()} ${n}`;
    parts.push(`commit ${ref}\nmark :${mark}\ncommitter Graph <graph@example.com> ${1704153600 + mark * 60} +0000\ndata ${message.length}\n${message}\n`);
    if (parent) parts.push(`from :${parent}\n`);
    return mark;
  };
  const root = commit("refs/heads/main", null, 0);
  const tips = Array.from({ length: 12 }, () => root);
  for (let n = 1; n <= 6; n++) for (let b = 0; b < 12; b++) tips[b] = commit(b === 0 ? "refs/heads/main" : `refs/heads/b${b}`, tips[b], n);
  git(["fast-import", "--quiet"], parts.join(""));
  git(["reset", "-q", "--hard", "main"]);

  const p = await t.program({ name: "graph-lanes" });
  await p.waitForBoot();
  await openRepo(p, repo);
  const right = await waitFor(() => p.exec(`const b = document.querySelector('[data-testid="graph-lanes-hidden-right"]'); return b && b.textContent;`), {
    what: "the count of lanes hidden on the right",
  });
  assert.match(right, /^\d+›$/);
  assert.ok(Number.parseInt(right, 10) >= 6, `hidden on the right: ${right}`);
  const offset = () => p.exec(`return document.querySelector(".commit-graph-lane-area").style.transform;`);
  assert.equal(await offset(), "translateX(0px)");
  await p.exec(`document.querySelector('[data-testid="graph-lanes-hidden-right"]').click();`);
  await waitFor(async () => (await offset()) !== "translateX(0px)", { what: "the lanes to move into view" });
  await waitFor(() => exists(p, '[data-testid="graph-lanes-hidden-left"]'), { what: "the count of lanes now hidden on the left" });
  await p.screenshot("graph-lanes-hidden");
  // The step moved the pixels still in view and painted only the lanes that came in: the drawing is
  // the one painted whole, which a change of window size asks for, but where translucent lines cross
  // (the lines of one colour are stroked together, and which ones are in view groups them).
  const pixels = `return [...document.querySelectorAll(".commit-graph-drawing")].map((c) => c.getContext("2d").getImageData(0, 0, c.width, c.height));`;
  await p.exec(`window.__movedDrawing = (() => { ${pixels} })();`);
  await p.exec(`window.dispatchEvent(new Event("resize"));`);
  const [count, differing, furthest] = await p.exec(`
    return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const whole = (() => { ${pixels} })();
      const moved = window.__movedDrawing;
      let differing = 0, furthest = 0, total = 0;
      whole.forEach((image, i) => {
        const a = image.data, b = moved[i]?.data ?? [];
        total += a.length / 4;
        for (let k = 0; k < a.length; k += 4) {
          const d = Math.max(...[0, 1, 2, 3].map((c) => Math.abs(a[k + c] - (b[k + c] ?? -255))));
          if (d > 0) differing++;
          furthest = Math.max(furthest, d);
        }
      });
      done([whole.length === moved.length ? total : -1, differing, furthest]);
    })));`);
  assert.ok(count > 0, "the drawing's tiles stayed");
  assert.ok(differing < count / 100 && furthest <= 64, `moved drawing against whole: ${differing} of ${count} pixels differ, by up to ${furthest}`);
});

test("a tip whose committer date is older than its parent's is drawn above that parent", async (t) => {
  const { repo, git } = makeRepo("graph-skew");
  const commitAt = (message, seconds) => {
    writeFileSync(join(repo, "f.txt"), `${message}\n`);
    git(["add", "f.txt"]);
    const date = `${seconds} +0000`;
    git(["commit", "-q", "-m", message], undefined, { GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date });
  };
  commitAt("Root", 1704200000);
  commitAt("Parent", 1704300000);
  // A second ref on the parent puts it first in a walk by date alone, before the skewed tip.
  git(["branch", "published"]);
  commitAt("Tip from a slow clock", 1704100000);

  const p = await t.program({ name: "graph-skew" });
  await p.waitForBoot();
  await openRepo(p, repo);
  const rows = await waitFor(
    () =>
      p.exec(`
        const rows = [...document.querySelectorAll(".commit-graph-row:not(.wip-row)")];
        const top = (m) => rows.find((r) => r.querySelector(".graph-cell-message")?.textContent === m)?.style.top;
        const tops = ["Tip from a slow clock", "Parent", "Root"].map(top);
        return tops.every(Boolean) ? tops.map(parseFloat) : null;`),
    { what: "the three commits in the graph" },
  );
  await p.screenshot("graph-skewed-tip");
  assert.deepEqual([...rows].sort((a, b) => a - b), rows, `row tops tip, parent, root: ${rows.join(", ")}`);
});
