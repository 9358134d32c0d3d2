// Only the top document of our own origin talks to the program. A document of another origin in a
// frame (served here on 127.0.0.1, which the test policy lets pages frame) reaches nothing.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "../lib/harness.mjs";
import { sleep } from "../lib/util.mjs";

let server;
let origin;
let p;

before(async (t) => {
  server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end("<!doctype html><title>foreign</title><body>foreign document</body>");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  origin = `http://127.0.0.1:${server.address().port}`;
  // A held boot keeps the interface out of the way: "main" shows only the frame host page.
  p = await t.program({ name: "frames", holdBoot: true, frameOrigin: origin });
  await p.switchToMain();
  await p.open("/__test/frame-host.html");
});

after(async () => {
  await new Promise((r) => server.close(r));
});

test("events wait until the page says it is ready, then arrive in order", async () => {
  await p.collectEvents();
  await p.invoke("plugin:event|emit", { event: "early", payload: 1 });
  await p.invoke("plugin:event|emit", { event: "early", payload: 2 });
  await sleep(300);
  assert.deepEqual(await p.events(), [], "nothing is delivered before the page is ready");
  await p.exec(`document.dispatchEvent(new CustomEvent("dovrelan:ready"))`);
  await p.waitForEvent((e) => e.payload === 2, "the queued events");
  assert.deepEqual(
    (await p.events()).map((e) => e.payload),
    [1, 2],
  );
});

test("a document of another origin in a frame cannot call a command or reach the bridge", async () => {
  await p.collectEvents();
  await p.exec(`document.dispatchEvent(new CustomEvent("dovrelan:ready"))`);
  await p.execAsync(
    `const [src, done] = arguments;
     const frame = document.createElement("iframe");
     frame.id = "foreign";
     frame.onload = () => done(true);
     frame.src = src;
     document.body.appendChild(frame);`,
    `${origin}/frame.html`,
  );
  await p.client.switchToFrame(await p.client.findElement("css selector", "#foreign"));
  assert.equal(await p.exec("return location.href"), `${origin}/frame.html`);

  const seen = await p.execAsync(
    `const done = arguments[arguments.length - 1];
     const out = {
       handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dovrelan),
       bridge: typeof window.__dovrelanBridge,
       replies: [],
     };
     try { out.parentDocument = typeof window.parent.document; } catch (e) { out.parentDocument = e.name; }
     try { out.topBridge = typeof window.top.__dovrelanBridge; } catch (e) { out.topBridge = e.name; }
     document.addEventListener("dovrelan:reply", (e) => out.replies.push(String(e.detail)));
     const call = (cmd, args) =>
       document.dispatchEvent(new CustomEvent("dovrelan:invoke", { detail: "1\\n" + JSON.stringify({ cmd, args }) }));
     call("plugin:event|emit", { event: "from-frame", payload: null });
     call("splash_progress", { percent: 1, message: "from-frame" });
     document.dispatchEvent(new CustomEvent("dovrelan:ready"));
     window.top.postMessage({ cmd: "plugin:event|emit", args: { event: "from-frame" } }, "*");
     setTimeout(() => done(out), 1000);`,
  );
  assert.deepEqual(seen, {
    handler: "undefined",
    bridge: "undefined",
    replies: [],
    parentDocument: "SecurityError",
    topBridge: "SecurityError",
  });

  // The top document's channel still works, and nothing the frame sent got through before it.
  await p.client.switchToParentFrame();
  await p.invoke("plugin:event|emit", { event: "from-top", payload: null });
  await p.waitForEvent((e) => e.event === "from-top", "the top document's event");
  const events = await p.events();
  assert.deepEqual(
    events.filter((e) => e.event === "from-frame" || e.payload?.message === "from-frame"),
    [],
  );
});
