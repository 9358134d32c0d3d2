// How the program serves its pages: types, policy, fallbacks, and what the engine makes of them.
import assert from "node:assert/strict";
import { before, test } from "../lib/harness.mjs";

let p;
before(async (t) => {
  p = await t.program({ name: "pages" });
  await p.waitForBoot();
});

/** Fetches a path of our origin from the page: status, type, policy and the start of the body. */
function fetchFromPage(path) {
  return p.execAsync(
    `const [path, done] = arguments;
     fetch(path).then(
       async (r) => done({ status: r.status, type: r.headers.get("content-type"),
                           policy: r.headers.get("content-security-policy"), body: (await r.text()).slice(0, 200) }),
       (e) => done({ error: String(e) }));`,
    path,
  );
}

test("module scripts are served as text/javascript", async () => {
  const src = await p.exec(`return document.querySelector('script[type="module"]').getAttribute("src")`);
  const script = await fetchFromPage(src);
  assert.equal(script.status, 200);
  assert.match(script.type, /^text\/javascript/);
  // Our own files answer fetch as CORS responses: page code reads only the safelisted headers.
  assert.equal(script.policy, null);
});

test("a missing path falls back to path.html, then to the index page", async () => {
  const splash = await fetchFromPage("/splashscreen");
  assert.equal(splash.status, 200);
  assert.match(splash.body, /<title>Dovrelan v2<\/title>/);
  assert.equal(splash.body, (await fetchFromPage("/splashscreen.html")).body);
  const missing = await fetchFromPage("/no/such/page");
  assert.equal(missing.status, 200);
  assert.equal(missing.body, (await fetchFromPage("/index.html")).body);
});

test("the engine enforces the policy: no injected inline script, no eval, no frames", async () => {
  const r = await p.execAsync(`
    const done = arguments[arguments.length - 1];
    const violations = [];
    let policy = "";
    document.addEventListener("securitypolicyviolation", (e) => {
      violations.push(e.violatedDirective);
      policy = e.originalPolicy;
    });
    const s = document.createElement("script");
    s.textContent = "window.__e2eInlineRan = true";
    document.body.appendChild(s);
    let evalRan = false;
    try { evalRan = (0, eval)("true"); } catch (e) { evalRan = e.name; }
    const frame = document.createElement("iframe");
    frame.src = "/splashscreen.html";
    document.body.appendChild(frame);
    setTimeout(() => {
      frame.remove();
      done({ inline: window.__e2eInlineRan === true, evalRan, violations, policy,
             secure: window.isSecureContext, subtle: typeof crypto.subtle });
    }, 500);`);
  assert.equal(r.inline, false, "an injected inline script ran");
  assert.equal(r.evalRan, "EvalError");
  assert.ok(r.violations.some((v) => v.startsWith("script-src")), JSON.stringify(r.violations));
  assert.ok(r.violations.some((v) => v.startsWith("frame-src")), JSON.stringify(r.violations));
  assert.equal(r.secure, true);
  assert.equal(r.subtle, "object");

  // The policy the engine applied, as the page saw it.
  const directives = Object.fromEntries(r.policy.split("; ").map((d) => [d.split(" ")[0], d.split(" ").slice(1)]));
  const scripts = directives["script-src"];
  assert.equal(scripts[0], "'self'");
  assert.ok(!scripts.includes("'unsafe-inline'") && !scripts.includes("'unsafe-eval'"), r.policy);
  // The boot page's own inline script runs because its hash is listed.
  assert.ok(scripts.slice(1).every((s) => /^'sha256-[A-Za-z0-9+/]+=*'$/.test(s)) && scripts.length > 1, r.policy);
  assert.deepEqual(directives["frame-src"], ["'none'"]);
  assert.deepEqual(directives["object-src"], ["'none'"]);
});
