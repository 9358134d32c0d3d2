// A loopback stand-in for the outside services of the work area: Jira (REST 3 and agile 1.0, also
// under "/ex/jira/{cloudId}"), the Atlassian endpoint, Tempo ("/4/…" with the bearer checked),
// Trello and the public-holiday service. It records every request, answers what the test routes, and
// like the real services sends no CORS headers (a preflight gets 405).
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export type FakeRequest = {
  method: string;
  /** Path and query as sent. */
  url: string;
  /** The path without the query and without a leading "/ex/jira/{cloudId}". */
  path: string;
  query: URLSearchParams;
  cloudId: string | null;
  headers: IncomingMessage["headers"];
  body: string;
  json: () => any; // eslint-disable-line @typescript-eslint/no-explicit-any
};
export type FakeReply = { status?: number; json?: unknown; text?: string; headers?: Record<string, string> };
export type FakeRoute = (req: FakeRequest, params: Record<string, string>) => FakeReply | Promise<FakeReply>;

export type WorkFake = {
  origin: string;
  requests: FakeRequest[];
  /** Adds a route; `pattern` is a path with "{name}" placeholders, or "*" for any path; method "*" is any. Later routes win. */
  route: (method: string, pattern: string, handler: FakeRoute) => void;
  /** Requests whose path (without query) equals `path`, optionally of one method. */
  requestsTo: (path: string, method?: string) => FakeRequest[];
  /** Tempo paths answer 401 unless the bearer is this token. */
  tempoToken: string;
  reset: () => void;
  stop: () => Promise<void>;
};

type Route = { method: string; regex: RegExp; names: string[]; handler: FakeRoute };

function compile(pattern: string): { regex: RegExp; names: string[] } {
  if (pattern === "*") return { regex: /^/, names: [] };
  const names: string[] = [];
  const source = pattern.replace(/[.*+?^$()|[\]\\]/g, "\\$&").replace(/\{(\w+)\}/g, (_, name: string) => {
    names.push(name);
    return "([^/]+)";
  });
  return { regex: new RegExp(`^${source}$`), names };
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((done) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => done(Buffer.concat(chunks).toString("utf8")));
  });
}

export async function startWorkFake(options: { tempoToken?: string } = {}): Promise<WorkFake> {
  let routes: Route[] = [];
  const requests: FakeRequest[] = [];
  const fake = { tempoToken: options.tempoToken ?? "tempo-secret" } as WorkFake;

  const server: Server = createServer(async (req, res) => {
    const body = await readBody(req);
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const ex = /^\/ex\/jira\/([^/]+)(\/.*)$/.exec(url.pathname);
    const record: FakeRequest = {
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
    const send = (reply: FakeReply) => {
      const status = reply.status ?? 200;
      const text = reply.text ?? (reply.json === undefined ? "" : JSON.stringify(reply.json));
      const headers: Record<string, string> = { ...reply.headers };
      if (reply.json !== undefined && !headers["Content-Type"]) headers["Content-Type"] = "application/json";
      res.writeHead(status, headers);
      res.end(status === 204 ? undefined : text);
    };
    if (record.method === "OPTIONS") return send({ status: 405 });
    if (record.path.startsWith("/4/") && req.headers.authorization !== `Bearer ${fake.tempoToken}`) {
      return send({ status: 401, json: { errors: [{ message: "The token is not valid" }] } });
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
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;

  return Object.assign(fake, {
    origin: `http://127.0.0.1:${port}`,
    requests,
    route: (method: string, pattern: string, handler: FakeRoute) => {
      routes.push({ method, ...compile(pattern), handler });
    },
    requestsTo: (path: string, method?: string) =>
      requests.filter((r) => r.path === path && (!method || r.method === method)),
    reset: () => {
      routes = [];
      requests.length = 0;
    },
    stop: () => new Promise<void>((done) => server.close(() => done())),
  });
}

/** A raw Jira issue as the search answers it, with the fields the client reads. */
export function rawIssue(
  id: number,
  key: string,
  fields: Record<string, unknown> = {},
): { id: string; key: string; fields: Record<string, unknown> } {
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
