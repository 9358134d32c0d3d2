// A loopback stand-in for the outside services of the work area: Jira (REST 3 and agile 1.0, also
// under "/ex/jira/{cloudId}"), the Atlassian endpoint, Tempo ("/4/…" with the bearer checked),
// Trello and the public-holiday service. It records every request, answers what the test routes, and
// like the real services sends no CORS headers (a preflight gets 405). Shared by the interface tests
// and the end-to-end tests, which point the program at it through `outsideAddresses()`.
import { createServer } from "node:http";

function compile(pattern) {
  if (pattern === "*") return { regex: /^/, names: [] };
  const names = [];
  const source = pattern.replace(/[.*+?^$()|[\]\\]/g, "\\$&").replace(/\{(\w+)\}/g, (_, name) => {
    names.push(name);
    return "([^/]+)";
  });
  return { regex: new RegExp(`^${source}$`), names };
}

function readBody(req) {
  return new Promise((done) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => done(Buffer.concat(chunks).toString("utf8")));
  });
}

export async function startWorkFake(options = {}) {
  let routes = [];
  const requests = [];
  const fake = { tempoToken: options.tempoToken ?? "tempo-secret", tempoRefusal: options.tempoRefusal ?? "The token is not valid" };

  const server = createServer(async (req, res) => {
    const body = await readBody(req);
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const ex = /^\/ex\/jira\/([^/]+)(\/.*)$/.exec(url.pathname);
    const record = {
      method: req.method ?? "GET",
      url: req.url ?? "/",
      path: ex ? ex[2] : url.pathname,
      query: url.searchParams,
      cloudId: ex ? ex[1] : null,
      headers: req.headers,
      body,
      json: () => JSON.parse(body),
    };
    requests.push(record);
    const send = (reply) => {
      const status = reply.status ?? 200;
      const text = reply.text ?? (reply.json === undefined ? "" : JSON.stringify(reply.json));
      const headers = { ...reply.headers };
      if (reply.json !== undefined && !headers["Content-Type"]) headers["Content-Type"] = "application/json";
      res.writeHead(status, headers);
      res.end(status === 204 ? undefined : text);
    };
    if (record.method === "OPTIONS") return send({ status: 405 });
    if (record.path.startsWith("/4/") && req.headers.authorization !== `Bearer ${fake.tempoToken}`) {
      return send({ status: 401, json: { errors: [{ message: fake.tempoRefusal }] } });
    }
    for (let i = routes.length - 1; i >= 0; i--) {
      const r = routes[i];
      const m = r.method === record.method || r.method === "*" ? r.regex.exec(record.path) : null;
      if (!m) continue;
      const params = Object.fromEntries(r.names.map((n, k) => [n, decodeURIComponent(m[k + 1])]));
      try {
        return send(await r.handler(record, params));
      } catch (error) {
        return send({ status: 500, text: String(error) });
      }
    }
    send({ status: 404, json: { errorMessages: [`No route for ${record.method} ${record.path}`] } });
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  const origin = `http://127.0.0.1:${port}`;

  return Object.assign(fake, {
    origin,
    requests,
    route: (method, pattern, handler) => {
      routes.push({ method, ...compile(pattern), handler });
    },
    requestsTo: (path, method) => requests.filter((r) => r.path === path && (!method || r.method === method)),
    reset: () => {
      routes = [];
      requests.length = 0;
    },
    // Every work service at this one origin, in the form the program's test addresses take.
    outsideAddresses: () => ({
      atlassian_api_origin: origin,
      tempo_api_origin: origin,
      trello_api_origin: origin,
      holiday_api_origin: origin,
    }),
    stop: () => new Promise((done) => server.close(() => done())),
  });
}

/** A raw Jira issue as the search answers it, with the fields the client reads. */
export function rawIssue(id, key, fields = {}) {
  return {
    id: String(id),
    key,
    fields: {
      summary: `Summary of ${key}`,
      status: { id: "3", name: "In Progress", statusCategory: { key: "indeterminate", colorName: "yellow" } },
      issuetype: { name: "Task" },
      project: { key: key.split("-")[0], name: "Project" },
      updated: "2026-12-01T10:00:00.000+0000",
      created: "2026-11-01T10:00:00.000+0000",
      labels: [],
      ...fields,
    },
  };
}
