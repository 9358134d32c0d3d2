// A loopback stand-in for the hosting services' REST APIs: the GitHub user and e-mails, the GitLab
// user, the Bitbucket Cloud user and e-mails, and Azure DevOps connection data, all on one origin. Tokens are accepted
// when the test registered them; every request is recorded.
import { createServer } from "node:http";

/**
 * `users` maps a token to the profile it answers for, e.g.
 * { "ghp_good": { login: "octo", email: "octo@example.test" } }.
 * Bitbucket requests also need the Basic user named in the profile's `bbUser` (or bearer with
 * "x-token-auth" when it has none).
 */
export async function startHostingFake(options = {}) {
  // `cors: false` answers without any Access-Control header, as many real service endpoints do.
  const cors = options.cors === false ? {} : { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "Authorization, Accept, Content-Type" };
  const users = new Map();
  const requests = [];
  // Further service paths a test serves: "METHOD /path?query" → a handler (req, url, body) → {status, body, headers}.
  const routes = new Map();
  // Sign-in: the GitHub device flow is approved when the browser visits the verification page
  // (unless the test holds it); GitLab's consent is given at once.
  const device = { approved: false, hold: false, token: "gho_device" };
  const gitlab = { token: "glo_relay", refresh: "glr_relay", expiresIn: 7200, forms: [] };
  const json = (res, status, body) => {
    res.writeHead(status, { "Content-Type": "application/json", ...cors });
    res.end(JSON.stringify(body));
  };
  const credentials = (req) => {
    const header = req.headers.authorization ?? "";
    if (header.startsWith("Bearer ")) return { user: null, token: header.slice(7) };
    if (header.startsWith("Basic ")) {
      const text = Buffer.from(header.slice(6), "base64").toString("utf8");
      const colon = text.indexOf(":");
      return { user: text.slice(0, colon), token: text.slice(colon + 1) };
    }
    return { user: null, token: "" };
  };
  const redirect = (res, location) => {
    res.writeHead(302, { Location: location, "Content-Length": "0" });
    res.end();
  };
  const signIn = (req, res, url) => {
    const path = url.pathname;
    if (path === "/login/device/code") {
      device.approved = false;
      return json(res, 200, { device_code: "dev-123", user_code: "WDJB-MJHT", verification_uri: `${base}/login/device`, interval: 1, expires_in: 900 });
    }
    if (path === "/login/device") {
      if (!device.hold) device.approved = true;
      res.writeHead(200, { "Content-Type": "text/html" });
      return res.end("<h1>Device activated</h1>");
    }
    if (path === "/login/oauth/access_token") {
      return json(res, 200, device.approved ? { access_token: device.token, token_type: "bearer" } : { error: "authorization_pending" });
    }
    if (path === "/oauth/authorize") {
      const target = new URL(url.searchParams.get("redirect_uri"));
      target.searchParams.set("code", "gl-code");
      target.searchParams.set("state", url.searchParams.get("state") ?? "");
      return redirect(res, target.href);
    }
    if (path === "/oauth/token") {
      gitlab.forms.push(Object.fromEntries(new URLSearchParams(req.body ?? "")));
      return json(res, 200, { access_token: gitlab.token, refresh_token: gitlab.refresh, expires_in: gitlab.expiresIn, token_type: "Bearer" });
    }
    if (path === "/oauth/callback") {
      // The relay site sends the browser on to the program's listener, whose port leads the state.
      const state = url.searchParams.get("state") ?? "";
      const port = state.split(".")[0];
      return redirect(res, `http://127.0.0.1:${port}/callback${url.search}`);
    }
    if (path === "/oauth/done") {
      res.writeHead(200, { "Content-Type": "text/html" });
      return res.end("<h1>Signed in</h1>");
    }
    return false;
  };
  // A route may answer later (a promise): tests hold an answer to make a response arrive late.
  const answerRoute = async (res, pending) => {
    const answer = (await pending) ?? {};
    const status = answer.status ?? 200;
    if (typeof answer.text === "string") {
      res.writeHead(status, { "Content-Type": "text/plain", ...cors });
      return res.end(answer.text);
    }
    if (status === 204) {
      res.writeHead(204, cors);
      return res.end();
    }
    return json(res, status, answer.body ?? {});
  };
  let base = "";
  const handle = (req, res) => {
    if (req.method === "OPTIONS") return json(res, 204, {});
    const url = new URL(req.url, "http://127.0.0.1");
    if (signIn(req, res, url) !== false) {
      requests.push({ method: req.method, path: url.pathname, user: null, token: "" });
      return;
    }
    const who = credentials(req);
    requests.push({ method: req.method, path: url.pathname, query: url.search, body: req.body, accept: req.headers.accept, ...who });
    const profile = users.get(who.token);
    const path = url.pathname;
    const route = routes.get(`${req.method} ${path}${url.search}`) ?? routes.get(`${req.method} ${path}`);
    if (route) return answerRoute(res, route(req, url, req.body ? JSON.parse(req.body) : undefined));
    if (path === "/user" || path === "/user/emails") {
      if (!profile || who.user !== null) return json(res, 401, { message: "Bad credentials" });
      if (path.endsWith("/emails")) return json(res, 200, [{ email: profile.email, primary: true }]);
      return json(res, 200, { login: profile.login, avatar_url: profile.avatar ?? null, email: null });
    }
    if (path === "/api/v4/user") {
      if (!profile || who.user !== null) return json(res, 401, { message: "401 Unauthorized" });
      return json(res, 200, { username: profile.login, email: profile.email });
    }
    if (path === "/2.0/user" || path === "/2.0/user/emails") {
      const expected = profile?.bbUser ?? null;
      if (!profile || who.user !== expected) return json(res, 401, { error: { message: "Authentication required (401)" } });
      if (path.endsWith("/emails")) return json(res, 200, { values: [{ email: profile.email, is_primary: true }] });
      return json(res, 200, { username: profile.login, display_name: profile.login });
    }
    const azure = path.match(/^\/([^/]+)\/_apis\/connectionData$/);
    if (azure) {
      if (!profile || who.user !== "") return json(res, 401, { message: "TF400813: not authorized" });
      return json(res, 200, { authenticatedUser: { providerDisplayName: profile.login, properties: { Mail: { $value: profile.email } } } });
    }
    json(res, 404, { message: "Not Found" });
  };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      req.body = chunks.length ? Buffer.concat(chunks).toString("utf8") : undefined;
      handle(req, res);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    // One origin serves every service: their paths do not overlap.
    gitlabApi: `${base}/api/v4`,
    bitbucketApi: `${base}/2.0`,
    azureOrg: (org) => `${base}/${org}`,
    accept: (token, profile) => users.set(token, profile),
    refuse: (token) => users.delete(token),
    requests,
    /** Serves `key` ("GET /path" or "GET /path?query") with a handler or a fixed JSON body. */
    route: (key, answer) => routes.set(key, typeof answer === "function" ? answer : () => ({ body: answer })),
    clearRoutes: () => routes.clear(),
    device,
    gitlab,
    /** The build configuration's addresses, all pointing here. */
    outsideAddresses: () => ({
      github_web_origin: base,
      github_api_origin: base,
      gitlab_origin: base,
      bitbucket_web_origin: base,
      bitbucket_api_origin: base,
      atlassian_auth_origin: base,
      relay_site: base,
    }),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
