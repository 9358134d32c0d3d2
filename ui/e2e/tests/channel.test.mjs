// The command channel and events between the pages and the program.
import assert from "node:assert/strict";
import { before, test } from "../lib/harness.mjs";
import { CommandRejected } from "../lib/program.mjs";

// Texts that break naive quoting on the way into a page: quotes, backslashes, newlines, the line
// and paragraph separators that end a JavaScript string, markup, and text beyond ASCII.
const AWKWARD = [
  `double " and single ' quotes, back\\slash`,
  "new\nline, carriage\r\nreturn and\ttab",
  "line\u2028separator and paragraph\u2029separator",
  "</script><script>alert(1)</script> ${not} `a template`",
  "Türkçe ğüşıöç İ, Ελληνικά, 中文, emoji 🎉🧑‍💻",
  "",
];

let p;
before(async (t) => {
  p = await t.program({ name: "channel" });
  await p.waitForBoot();
  await p.collectEvents();
});

const rejection = (text) => (err) => err instanceof CommandRejected && err.message === text;

test("a command and a host operation answer the page", async () => {
  assert.equal(await p.invoke("app_distribution"), "direct");
  assert.equal(await p.invoke("splash_progress", { percent: 5, message: "step" }), null);
  assert.equal(await p.invoke("plugin:app|name"), "Dovrelan v2");
  assert.equal(await p.invoke("plugin:app|version"), "0.4.1");
  assert.equal(await p.invoke("plugin:window|title"), "Dovrelan v2");
});

test("rejections reach the page with the program's own text", async () => {
  await assert.rejects(p.invoke("GIT_LOG", {}), rejection("Command GIT_LOG not found"));
  // Names match exactly: no case folding, no trimming.
  await assert.rejects(p.invoke("App_Distribution"), rejection("Command App_Distribution not found"));
  await assert.rejects(p.invoke(" app_distribution"), rejection("Command  app_distribution not found"));
  await assert.rejects(
    p.invoke("splash_progress", { percent: 300, message: "x" }),
    (err) => err instanceof CommandRejected && err.message.startsWith("invalid args `percent` for command `splash_progress`: "),
  );
  await assert.rejects(
    p.invoke("splash_progress", { percent: 5 }),
    rejection("command splash_progress missing required key message"),
  );
  // A host operation outside every permission set.
  await assert.rejects(p.invoke("plugin:window|set_title", { title: "x" }), rejection("Command set_title not allowed by ACL"));
});

test("a key repeated in a call's arguments refuses the call; the host's application details answer", async () => {
  // The page's JSON writer cannot repeat a key: the call's text is sent as written.
  const raw = (text) =>
    p.execAsync(
      `const [text, done] = arguments;
       const id = "raw-" + Math.random();
       const onReply = (e) => {
         if (typeof e.detail !== "string" || !e.detail.startsWith(id + ":")) return;
         document.removeEventListener("dovrelan:reply", onReply);
         done(e.detail.slice(id.length + 1));
       };
       document.addEventListener("dovrelan:reply", onReply);
       document.dispatchEvent(new CustomEvent("dovrelan:invoke", { detail: id + "\\n" + text }));`,
      text,
    );
  assert.equal(
    await raw(`{"cmd":"git_status","args":{"req":{"repo_id":"a","repo_id":"b"}}}`),
    "0:invalid args `req` for command `git_status`: duplicate field `repo_id`",
  );
  assert.equal(await raw(`{"cmd":"app_distribution","args":{}}`), '1:"direct"');
  assert.equal(await p.invoke("plugin:app|supports_multiple_windows"), true);
  assert.equal(await p.invoke("plugin:app|bundle_type"), null);
  assert.match(await p.invoke("plugin:app|host_version"), /^GTK 3\.\d+\.\d+, WebKitGTK 2\.\d+\.\d+$/);
  assert.equal(await p.invoke("plugin:window-state|filename"), ".window-state.json");
  assert.equal(await p.invoke("plugin:window-state|save_window_state", { flags: 63 }), null);
  assert.equal(await p.invoke("plugin:window-state|restore_state", { label: "main", flags: 63 }), null);
  await assert.rejects(p.invoke("plugin:window-state|restore_state", {}), rejection("restore_state needs a window `label`"));
  await assert.rejects(p.invoke("plugin:path|join", { paths: ["a", "b"] }), rejection("Command plugin:path|join not found"));
});

test("event payloads with quotes, newlines, U+2028 and non-ASCII arrive intact", async () => {
  for (const [i, message] of AWKWARD.entries()) {
    await p.invoke("splash_progress", { percent: 10 + i, message });
    const got = await p.waitForEvent(
      (e) => e.event === "splash-progress" && e.payload?.percent === 10 + i,
      `splash-progress ${10 + i}`,
    );
    assert.deepEqual(got.payload, { percent: 10 + i, message });
  }
  // Through the page's own emit: keys and nested values are as awkward as the texts.
  const payload = { texts: AWKWARD, [AWKWARD[0]]: { [AWKWARD[2]]: AWKWARD[4] }, n: -1.5, ok: false, none: null };
  await p.invoke("plugin:event|emit", { event: "e2e-awkward \" \u2028 ğ", payload });
  const got = await p.waitForEvent((e) => e.event === "e2e-awkward \" \u2028 ğ", "the emitted event");
  assert.deepEqual(got.payload, payload);
});

test("answers with text beyond ASCII arrive intact, mostly ASCII ones and others alike", async () => {
  const mostlyAscii = `${"plain words ".repeat(40)}é, ğ, 中 and 🎉 at the end`;
  for (const value of [...AWKWARD, mostlyAscii, { [AWKWARD[4]]: [mostlyAscii, AWKWARD[2]] }]) {
    await p.invoke("plugin:store|set", { path: "channel.json", key: "k", value });
    assert.deepEqual(await p.invoke("plugin:store|get", { path: "channel.json", key: "k" }), [value, true]);
  }
});

test("a message nested far deeper than any request is refused and the program answers on", async () => {
  // Written as text: the page's own JSON writer gives up long before such depths.
  await p.installHelpers();
  const r = await p.execAsync(
    `const done = arguments[0];
     const deep = "[".repeat(100_000) + "]".repeat(100_000);
     const onReply = (e) => {
       if (typeof e.detail !== "string" || !e.detail.startsWith("e2e-deep:")) return;
       document.removeEventListener("dovrelan:reply", onReply);
       done(e.detail.slice("e2e-deep:".length));
     };
     document.addEventListener("dovrelan:reply", onReply);
     const call = '{"cmd":"git_stage","args":{"req":' + deep + "}}";
     document.dispatchEvent(new CustomEvent("dovrelan:invoke", { detail: "e2e-deep\\n" + call }));`,
  );
  assert.equal(r, "0:malformed command call");
  assert.equal(await p.invoke("app_distribution"), "direct");
});

test("a large result arrives whole", async () => {
  // A store value of about 3.5 MB, written and read back through the key-value store service. The
  // value is made and compared in the page, so only the channel carries it.
  const path = "e2e-large.json";
  await p.invoke("plugin:store|load", { path });
  const made = await p.exec(`window.__e2eBig = "ü\u2028\\"x".repeat(500_000); return window.__e2eBig.length`);
  assert.equal(made, 2_000_000);
  await p.installHelpers();
  const r = await p.execAsync(
    `const [path, done] = arguments;
     window.__e2eCall("plugin:store|set", { path, key: "big", value: window.__e2eBig })
       .then(() => window.__e2eCall("plugin:store|get", { path, key: "big" }))
       .then((text) => done({ ok: text[0] === "1", same: text[0] === "1" && JSON.parse(text.slice(2))[0] === window.__e2eBig }));`,
    path,
  );
  assert.deepEqual(r, { ok: true, same: true });
});

test("many large replies at once leave the program standing", async () => {
  // Replies of 16 MB, three at a time: made in a script context of their own, they once brought
  // the program down within a few rounds.
  const path = "e2e-many-large.json";
  await p.invoke("plugin:store|load", { path });
  await p.exec(`window.__e2eHuge = "abcdefgh".repeat(2_000_000); return 1`);
  await p.installHelpers();
  await p.execAsync(
    `const [path, done] = arguments;
     window.__e2eCall("plugin:store|set", { path, key: "huge", value: window.__e2eHuge }).then(() => done(1));`,
    path,
  );
  for (let round = 0; round < 15; round++) {
    const whole = await p.execAsync(
      `const [path, done] = arguments;
       Promise.all([1, 2, 3].map(() => window.__e2eCall("plugin:store|get", { path, key: "huge" })))
         .then((texts) => done(texts.every((t) => t[0] === "1" && t.length > 16_000_000)));`,
      path,
    );
    assert.equal(whole, true, `round ${round}`);
  }
}, { timeout: 180_000 });
