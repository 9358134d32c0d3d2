// The diff viewer in the real program: one line staged from the working-tree diff, image and
// Markdown previews read from real blobs, a diff git cannot produce shown as its error, and the
// colours and fonts of picked lines, code and the Commit button in every theme.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { join } from "node:path";
import { before, test } from "../lib/harness.mjs";
import { gitSandbox, openFromHub } from "../lib/repos.mjs";
import { waitFor } from "../lib/util.mjs";

let p;

function makeRepo(name, files) {
  const { base, env } = gitSandbox(`${name}-`, "Diff");
  const repo = join(base, name);
  mkdirSync(repo);
  const git = (...args) => execFileSync("git", args, { cwd: repo, env, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  for (const [path, content] of Object.entries(files)) writeFileSync(join(repo, path), content);
  git("add", ".");
  git("commit", "-q", "-m", "First commit");
  return { repo, git };
}

/** A small PNG of one colour, so that before and after differ in their bytes. */
function png(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", pixels), chunk("IEND", Buffer.alloc(0))]);
}

/** A silent mono 8-bit WAV of `seconds` at 8,000 samples a second. */
function wav(seconds) {
  const samples = 8000 * seconds;
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + samples, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(8000, 24);
  header.writeUInt32LE(8000, 28);
  header.writeUInt16LE(1, 32);
  header.writeUInt16LE(8, 34);
  header.write("data", 36);
  header.writeUInt32LE(samples, 40);
  return Buffer.concat([header, Buffer.alloc(samples, 128)]);
}

const exists = (selector) => p.exec(`return !!document.querySelector(arguments[0]);`, selector);
const text = (selector) => p.exec(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, selector);

async function open(repo) {
  await p.exec(`document.querySelector('[data-testid="tab-home"]')?.click();`);
  await openFromHub(p, repo, '[data-testid="center-panel"]', { timeout: 30_000 });
}

/** Clicks a file of the staging view's unstaged section and waits for its diff. */
async function showUnstaged(path) {
  await waitFor(
    () =>
      p.exec(
        `const row = [...document.querySelectorAll('section[aria-label="Unstaged"] .staging-row')]
           .find((r) => r.querySelector(".staging-path")?.textContent === arguments[0]);
         if (!row) return false;
         row.click();
         return true;`,
        path,
      ),
    { timeout: 30_000, what: `${path} among the unstaged files` },
  );
  await waitFor(async () => (await text('[data-testid="diff-header"] .diff-path')) === path, { what: `the diff of ${path}` });
}

/** Picks the diff line of `kind` ("diff-add" or "diff-del") whose text is `lineText`. */
async function pickLine(lineText, kind) {
  const key = await waitFor(
    () =>
      p.exec(
        `const row = [...document.querySelectorAll('[data-testid="diff-line"]')].find((r) => r.querySelector(".diff-text")?.textContent === arguments[0] && r.classList.contains(arguments[1]));
         return row ? row.dataset.line : null;`,
        lineText,
        kind,
      ),
    { what: `the line ${lineText}` },
  );
  await p.exec(`document.querySelector('[data-line="' + arguments[0] + '"]').click();`, key);
  await waitFor(async () => (await text('[data-testid="diff-stage-selection"]')) === "Stage (1)", { what: "one picked line" });
}

before(async (t) => {
  p = await t.program({ name: "diff" });
  await p.waitForBoot();
});

test("staging one line from the working-tree diff stages exactly that line", async () => {
  const lines = ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"];
  const { repo, git } = makeRepo("lines-repo", { "list.txt": lines.join("\n") + "\n" });
  const changed = [...lines.slice(0, 2), "X", ...lines.slice(2, 8), "Y", ...lines.slice(8)];
  writeFileSync(join(repo, "list.txt"), changed.join("\n") + "\n");
  await open(repo);
  await showUnstaged("list.txt");

  await pickLine("X", "diff-add");
  await p.exec(`document.querySelector('[data-testid="diff-stage-selection"]').click();`);
  await waitFor(() => git("diff", "--cached", "--name-only").trim() === "list.txt", { what: "the staged line" });

  const staged = git("diff", "--cached", "-U0").split("\n").filter((l) => /^[+-](?![+-])/.test(l));
  assert.deepEqual(staged, ["+X"]);
  const unstaged = git("diff", "-U0").split("\n").filter((l) => /^[+-](?![+-])/.test(l));
  assert.deepEqual(unstaged, ["+Y"]);
  // The viewer follows the refresh: only Y is left to stage.
  await waitFor(
    () => p.exec(`return [...document.querySelectorAll('[data-testid="diff-line"].diff-add')].map((r) => r.querySelector(".diff-text").textContent).join(",") === "Y";`),
    { what: "the unstaged diff without X" },
  );
});

test("a change of only the line endings or the final newline is marked on its lines", async () => {
  const { repo } = makeRepo("eol-repo", { "crlf.txt": "a\nb\n", "final.txt": "x\ny" });
  writeFileSync(join(repo, "crlf.txt"), "a\r\nb\r\n");
  writeFileSync(join(repo, "final.txt"), "x\ny\n");
  await open(repo);
  const marked = () =>
    p.exec(
      // A carriage return the line still carries is invisible on screen, so it is left out here.
      `return [...document.querySelectorAll('[data-testid="diff-line"]')].map((r) => (r.querySelector(".diff-prefix").textContent + r.querySelector(".diff-text").textContent).replace("\\r", ""));`,
    );
  await showUnstaged("crlf.txt");
  await waitFor(async () => (await marked()).length === 4, { what: "the four changed lines" });
  assert.deepEqual(await marked(), ["-aline ending only", "-bline ending only", "+aline ending only", "+bline ending only"]);
  await showUnstaged("final.txt");
  await waitFor(async () => (await marked()).includes("+yline ending only"), { what: "the marked last line" });
  assert.deepEqual(await marked(), [" x", "-yline ending only", "+yline ending only"]);
});

test("a modified PNG shows its before and after images", async () => {
  const { repo } = makeRepo("image-repo", { "pixel.png": png(4, 4, [255, 0, 0]) });
  writeFileSync(join(repo, "pixel.png"), png(6, 3, [0, 0, 255]));
  await open(repo);
  await showUnstaged("pixel.png");
  await waitFor(() => exists('[data-testid="image-preview"] [data-testid="preview-before"] img'), { what: "the before image" });
  const sides = await waitFor(
    () =>
      p.exec(
        `const img = (side) => document.querySelector('[data-testid="preview-' + side + '"] img');
         const [b, a] = [img("before"), img("after")];
         if (!b || !a || !b.complete || !a.complete || !b.naturalWidth || !a.naturalWidth) return null;
         return { labels: [...document.querySelectorAll('[data-testid="image-preview"] .diff-preview-label')].map((e) => e.textContent),
                  before: [b.naturalWidth, b.naturalHeight, b.src.slice(0, 22)], after: [a.naturalWidth, a.naturalHeight, a.src.slice(0, 22)] };`,
      ),
    { what: "both images decoded" },
  );
  assert.deepEqual(sides, {
    labels: ["Before", "After"],
    before: [4, 4, "data:image/png;base64,"],
    after: [6, 3, "data:image/png;base64,"],
  });
});

test("unstaged audio takes its working-tree side from the file itself, its index side from the blob", async () => {
  const { repo } = makeRepo("audio-repo", { "sound.wav": wav(1) });
  writeFileSync(join(repo, "sound.wav"), wav(2));
  await open(repo);
  await showUnstaged("sound.wav");
  // Both players must read their metadata: the working-tree one plays from the host's media server.
  const players = await waitFor(
    () =>
      p.exec(
        `const audio = (side) => document.querySelector('[data-testid="media-preview"] [data-testid="preview-' + side + '"] audio');
         const [b, a] = [audio("before"), audio("after")];
         if (!b || !a || b.readyState < 1 || a.readyState < 1) return null;
         return { before: [b.src.slice(0, 21), Math.round(b.duration)], after: [a.src, Math.round(a.duration)] };`,
      ),
    { what: "both players with their metadata" },
  );
  assert.deepEqual(players.before, ["data:audio/wav;base64", 1]);
  const [src, duration] = players.after;
  assert.equal(duration, 2);
  const base = src.match(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\//)?.[0];
  assert.ok(base, `not the media server's address: ${src}`);
  assert.equal(src, base + encodeURIComponent(join(realpathSync(repo), "sound.wav")));
});

test("a Markdown file with a script tag previews without it", async () => {
  const { repo } = makeRepo("markdown-repo", { "README.md": "# Title\n\nOld text.\n" });
  writeFileSync(
    join(repo, "README.md"),
    `# Title\n\nNew text.\n\n<script>window.__markdownRan = true</script>\n\n<img src="x.png" onerror="window.__markdownRan = true">\n\n[file](http://asset.localhost/etc/passwd) [site](https://example.com/)\n`,
  );
  await open(repo);
  await showUnstaged("README.md");
  const after = '[data-testid="markdown-preview"] [data-testid="preview-after"]';
  await waitFor(async () => (await text(after))?.includes("New text."), { what: "the rendered after side" });
  assert.ok((await text('[data-testid="markdown-preview"] [data-testid="preview-before"]')).includes("Old text."));
  const found = await p.exec(
    `const side = document.querySelector(arguments[0]);
     return { scripts: side.querySelectorAll("script, [onerror]").length, ran: window.__markdownRan === true,
              links: [...side.querySelectorAll("a")].map((a) => a.getAttribute("href")) };`,
    after,
  );
  assert.deepEqual(found, { scripts: 0, ran: false, links: [null, "https://example.com/"] });
  // The diff of the text is shown below the preview.
  assert.ok(await exists('section[aria-label="Preview and diff for README.md"] [data-testid="diff-line"]'));
});

test("the working-tree diff shows why git could not produce it", async () => {
  const { repo, git } = makeRepo("broken-repo", { "a.txt": "one\n", "b.txt": "b\n" });
  writeFileSync(join(repo, "a.txt"), "two\n");
  // Without the committed blob `git diff` fails while the status still reads.
  const blob = git("rev-parse", "HEAD:a.txt").trim();
  rmSync(join(repo, ".git", "objects", blob.slice(0, 2), blob.slice(2)));
  await open(repo);
  await showUnstaged("a.txt");
  const shown = await waitFor(() => text('[data-testid="diff-viewer"] [data-testid="diff-error"]'), { what: "the diff error" });
  assert.match(shown, new RegExp(`unable to read ${blob}`));
  assert.equal(await exists('[data-testid="diff-line"]'), false);
});

test("staging only the removed half of a changed line stages exactly that removal", async () => {
  const lines = ["line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "line 7", "line 8"];
  const { repo, git } = makeRepo("removal-repo", { "five.txt": lines.join("\n") + "\n" });
  writeFileSync(join(repo, "five.txt"), lines.map((l) => (l === "line 5" ? "line five" : l)).join("\n") + "\n");
  await open(repo);
  await showUnstaged("five.txt");

  await pickLine("line 5", "diff-del");
  await p.exec(`document.querySelector('[data-testid="diff-stage-selection"]').click();`);
  await waitFor(() => git("diff", "--cached", "--name-only").trim() === "five.txt", { what: "the staged removal" });

  const staged = git("diff", "--cached", "-U0").split("\n").filter((l) => /^[+-](?![+-])/.test(l));
  assert.deepEqual(staged, ["-line 5"]);
  const unstaged = git("diff", "-U0").split("\n").filter((l) => /^[+-](?![+-])/.test(l));
  assert.deepEqual(unstaged, ["+line five"]);
});

test("a staged rename shows as a rename of its old file, not as a new file", async () => {
  const { repo, git } = makeRepo("rename-repo", { "before.txt": "one\ntwo\nthree\n" });
  git("mv", "before.txt", "after.txt");
  await open(repo);
  await waitFor(
    () =>
      p.exec(
        `const row = [...document.querySelectorAll('section[aria-label="Staged"] .staging-row')]
           .find((r) => r.querySelector(".staging-path")?.textContent === "after.txt");
         if (!row) return false;
         row.click();
         return true;`,
      ),
    { timeout: 30_000, what: "after.txt among the staged files" },
  );
  await waitFor(async () => (await text('[data-testid="diff-header"] .diff-path')) === "after.txt", { what: "the diff of after.txt" });
  await waitFor(async () => (await text('[data-testid="diff-renamed"]')) === "renamed from before.txt", { what: "the old name" });
  await waitFor(async () => (await text('[data-testid="diff-stats"]'))?.includes("+0"), { what: "no added lines" });
  assert.equal(await exists('[data-testid="diff-line"]'), false);
});

/** Hue in degrees of an [r, g, b] colour. */
function hue([r, g, b]) {
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  if (d === 0) return 0;
  const h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return (h * 60 + 360) % 360;
}

/** WCAG contrast ratio of two [r, g, b] colours. */
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test("in every theme a picked line is not drawn in the red of deletions, the Commit label stands out, and code has no ligatures", async () => {
  const { repo, git } = makeRepo("colours-repo", { "arrow.ts": "const f = (a) => a;\nold -> line\n" });
  writeFileSync(join(repo, "arrow.ts"), "const f = (a) => a;\nnew -> line\n");
  // A staged file, so that the commit panel offers Commit.
  writeFileSync(join(repo, "ready.txt"), "ready\n");
  git("add", "ready.txt");
  await open(repo);
  await showUnstaged("arrow.ts");
  await pickLine("old -> line", "diff-del");
  // A summary makes Commit live: a disabled one is drawn muted on purpose.
  const summary = await p.client.findElement("css selector", ".commit-summary");
  await p.client.elementSendKeys(summary["element-6066-11e4-a52e-4f735466cecf"], "Ready");
  await waitFor(() => p.exec(`return document.querySelector(".commit-button.primary")?.disabled === false;`), { what: "a live Commit button" });
  const before = await p.exec("return document.documentElement.dataset.theme");
  for (const theme of ["dark", "light", "dracula", "nord", "solarized", "monokai"]) {
    const seen = await p.exec(
      `document.documentElement.dataset.theme = arguments[0];
       const rgb = (el, prop) => getComputedStyle(el)[prop].match(/[\\d.]+/g).slice(0, 3).map(Number);
       const probe = document.createElement("span");
       probe.style.color = "var(--danger)";
       document.body.append(probe);
       const danger = rgb(probe, "color");
       probe.remove();
       const picked = document.querySelector('[data-testid="diff-line"].picked');
       const button = document.querySelector(".commit-button.primary");
       if (!picked || !button) return { missing: [picked ? "" : "picked line", button ? "" : "Commit button"].join(" ") };
       return {
         picked: rgb(picked, "backgroundColor"),
         danger,
         label: rgb(button, "color"),
         face: rgb(button, "backgroundColor"),
         ligatures: getComputedStyle(picked.querySelector(".diff-text")).fontVariantLigatures,
       };`,
      theme,
    );
    assert.equal(seen.missing, undefined);
    const apart = Math.abs(hue(seen.picked) - hue(seen.danger));
    assert.ok(Math.min(apart, 360 - apart) > 30, `${theme}: picked ${seen.picked} beside deletion ${seen.danger}`);
    assert.ok(contrast(seen.label, seen.face) >= 3, `${theme}: Commit label ${seen.label} on ${seen.face}`);
    assert.equal(seen.ligatures, "none", theme);
    if (theme === "dark") assert.deepEqual(seen.label, [255, 255, 255]);
  }
  await p.exec("document.documentElement.dataset.theme = arguments[0];", before);
});
