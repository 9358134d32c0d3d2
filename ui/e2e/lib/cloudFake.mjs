// A loopback stand-in for the cloud back end's HTTP API under "/v1", as its web client calls it:
// account sessions (kept through the fallback-cookie header the client stores), documents with
// per-user permissions, function runs answered from a table the test sets, and realtime events
// over a WebSocket. Every request is recorded; helpers seed and read users and documents.
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { WebSocketServer } from "ws";

const ALLOWED_ORIGINS = new Set(["app://localhost", "http://localhost:3000", "http://localhost"]);

const newId = () => randomBytes(10).toString("hex");

/**
 * Options: `project` (the project id the client must send, default "dovrelan-test").
 * Failure switches: `fake.outage` = {status, type, message} answers every API request with that
 * failure; `fake.down` = true drops every connection; `fake.refuseOrdered` = true refuses list
 * requests that ask for an order.
 */
export async function startCloudFake({ project = "dovrelan-test" } = {}) {
  const users = new Map(); // id → user record with its password
  const sessions = new Map(); // secret → user id
  const collections = new Map(); // "db/collection" → documents in creation order
  const functions = new Map(); // function id → (body, request) → {status, responseStatusCode, responseBody}
  const requests = [];
  const verifications = [];
  const sockets = new Set();
  let sequence = 0;

  const cookieName = `a_session_${project}`;
  const now = () => new Date().toISOString();
  const docsOf = (db, collection) => {
    const key = `${db}/${collection}`;
    if (!collections.has(key)) collections.set(key, []);
    return collections.get(key);
  };
  const publicUser = (u) => {
    const { password: _password, ...rest } = u;
    return rest;
  };
  const failure = (status, type, message) => ({ status, body: { message, code: status, type, version: "fake" } });
  const unauthorized = () => failure(401, "general_unauthorized_scope", "User (role: guests) missing scope (account)");

  const makeUser = ({ id, email = "", password = "", name = "" } = {}) => {
    const time = now();
    const user = {
      $id: id ?? newId(),
      $createdAt: time,
      $updatedAt: time,
      name,
      registration: time,
      status: true,
      labels: [],
      passwordUpdate: password ? time : "",
      email,
      phone: "",
      emailVerification: false,
      phoneVerification: false,
      mfa: false,
      prefs: {},
      targets: [],
      accessedAt: time,
      password,
    };
    users.set(user.$id, user);
    return user;
  };
  const openSession = (user) => {
    const secret = randomBytes(24).toString("hex");
    sessions.set(secret, user.$id);
    return {
      headers: { "X-Fallback-Cookies": JSON.stringify({ [cookieName]: secret }) },
      body: { $id: newId(), $createdAt: now(), userId: user.$id, secret: "", provider: user.email ? "email" : "anonymous", current: true },
    };
  };
  const sessionOf = (req) => {
    let secret = "";
    const fallback = req.headers["x-fallback-cookies"];
    if (typeof fallback === "string" && fallback) {
      try {
        secret = JSON.parse(fallback)[cookieName] ?? "";
      } catch {
        secret = "";
      }
    }
    const userId = secret ? sessions.get(secret) : undefined;
    return userId && users.has(userId) ? { secret, user: users.get(userId) } : null;
  };

  // Permissions are texts such as `read("user:ID")`; "any" reads for everyone.
  const allows = (doc, action, user) =>
    doc.$permissions.some((p) => p === `${action}("any")` || (user && p === `${action}("user:${user.$id}")`));
  const ownerOnly = (permissions, user) =>
    Array.isArray(permissions) && permissions.length > 0 && permissions.every((p) => typeof p === "string" && p.endsWith(`("user:${user.$id}")`));

  const channelOf = (db, collection) => `databases.${db}.collections.${collection}.documents`;
  const broadcast = (db, collection, doc, action) => {
    const channel = channelOf(db, collection);
    const base = `databases.${db}.collections.${collection}.documents.${doc.$id}`;
    for (const socket of sockets) {
      const subs = [...socket.subscriptions.entries()].filter(([, channels]) => channels.includes(channel)).map(([id]) => id);
      if (!subs.length || !allows(doc, "read", socket.user)) continue;
      socket.ws.send(
        JSON.stringify({
          type: "event",
          data: {
            events: [`${base}.${action}`, `databases.*.collections.*.documents.*.${action}`],
            channels: [channel, "documents"],
            timestamp: now(),
            payload: doc,
            subscriptions: subs,
          },
        }),
      );
    }
  };

  const insert = (db, collection, id, data, permissions) => {
    const time = now();
    const doc = {
      ...data,
      $id: id,
      $sequence: String(++sequence),
      $collectionId: collection,
      $databaseId: db,
      $createdAt: data.$createdAt ?? time,
      $updatedAt: time,
      $permissions: permissions,
    };
    docsOf(db, collection).push(doc);
    broadcast(db, collection, doc, "create");
    return doc;
  };

  const listDocuments = (db, collection, queries, user) => {
    let docs = docsOf(db, collection).filter((d) => allows(d, "read", user));
    let limit = 25;
    let cursor = null;
    let order = null;
    for (const text of queries) {
      const q = JSON.parse(text);
      if (q.method === "equal") docs = docs.filter((d) => q.values.some((v) => d[q.attribute] === v));
      else if (q.method === "limit") limit = q.values[0];
      else if (q.method === "cursorAfter") cursor = q.values[0];
      else if (q.method === "orderDesc" || q.method === "orderAsc") order = q;
      else return failure(400, "general_query_invalid", `Invalid query method: ${q.method}`);
    }
    if (order) {
      if (fake.refuseOrdered) return failure(400, "general_query_invalid", `Index not found: ${order.attribute}`);
      const sign = order.method === "orderDesc" ? -1 : 1;
      docs = [...docs].sort((a, b) => sign * String(a[order.attribute] ?? "").localeCompare(String(b[order.attribute] ?? "")));
    }
    if (cursor !== null) {
      const at = docs.findIndex((d) => d.$id === cursor);
      if (at < 0) return failure(400, "document_not_found", `Cursor document ${cursor} not found`);
      docs = docs.slice(at + 1);
    }
    return { status: 200, body: { total: docs.length, documents: docs.slice(0, limit) } };
  };

  const route = (req, url, body) => {
    const path = url.pathname.replace(/^\/v1/, "");
    const method = req.method;
    const session = sessionOf(req);
    const user = session?.user ?? null;
    if (req.headers["x-appwrite-project"] !== project) return failure(404, "project_not_found", "Project not found");

    if (path === "/account" && method === "GET") return user ? { status: 200, body: publicUser(user) } : unauthorized();
    if (path === "/account/sessions/anonymous" && method === "POST") {
      if (user) return failure(401, "user_session_already_exists", "Creation of a session is prohibited when a session is active.");
      const opened = openSession(makeUser());
      return { status: 201, ...opened };
    }
    if (path === "/account/sessions/email" && method === "POST") {
      if (user) return failure(401, "user_session_already_exists", "Creation of a session is prohibited when a session is active.");
      const match = [...users.values()].find((u) => u.email && u.email === body.email && u.password === body.password);
      if (!match) return failure(401, "user_invalid_credentials", "Invalid credentials. Please check the email and password.");
      return { status: 201, ...openSession(match) };
    }
    if (path.startsWith("/account/sessions/") && method === "DELETE") {
      if (!session) return unauthorized();
      sessions.delete(session.secret);
      return { status: 204, body: null };
    }
    if (!user && path.startsWith("/account")) return unauthorized();
    if (path === "/account/email" && method === "PATCH") {
      const email = String(body.email ?? "");
      if ([...users.values()].some((u) => u !== user && u.email === email)) {
        return failure(409, "user_already_exists", "A user with the same id, email, or phone already exists in this project.");
      }
      if (user.password && user.password !== body.password) return failure(401, "user_invalid_credentials", "Invalid credentials.");
      if (!user.password) {
        user.password = String(body.password ?? "");
        user.passwordUpdate = now();
      }
      user.email = email;
      user.$updatedAt = now();
      return { status: 200, body: publicUser(user) };
    }
    if (path === "/account/password" && method === "PATCH") {
      if (user.password && user.password !== body.oldPassword) return failure(401, "user_invalid_credentials", "Invalid credentials.");
      user.password = String(body.password ?? "");
      user.passwordUpdate = now();
      return { status: 200, body: publicUser(user) };
    }
    if (path === "/account/verifications/email" && method === "POST") {
      verifications.push({ userId: user.$id, url: body.url, locale: req.headers["x-appwrite-locale"] ?? "" });
      return { status: 201, body: { $id: newId(), userId: user.$id, secret: "", expire: now() } };
    }

    const docs = path.match(/^\/databases\/([^/]+)\/collections\/([^/]+)\/documents(?:\/([^/]+))?$/);
    if (docs) {
      const [, db, collection, id] = docs.map((p) => (p === undefined ? p : decodeURIComponent(p)));
      if (!id && method === "GET") {
        const queries = [];
        for (const [key, value] of url.searchParams) if (key.startsWith("queries[")) queries.push(value);
        return listDocuments(db, collection, queries, user);
      }
      if (!user) return unauthorized();
      if (!id && method === "POST") {
        if (collection === "announcements") return failure(401, "user_unauthorized", "The current user is not authorized to perform the requested action.");
        if (!ownerOnly(body.permissions, user)) return failure(401, "user_unauthorized", "Permissions must name only the current user.");
        const docId = !body.documentId || body.documentId === "unique()" ? newId() : body.documentId;
        if (docsOf(db, collection).some((d) => d.$id === docId)) return failure(409, "document_already_exists", "Document with the requested ID already exists.");
        return { status: 201, body: insert(db, collection, docId, body.data ?? {}, body.permissions) };
      }
      const doc = id ? docsOf(db, collection).find((d) => d.$id === id) : undefined;
      if (!doc || !allows(doc, "read", user)) return failure(404, "document_not_found", "Document with the requested ID could not be found.");
      if (method === "PATCH") {
        if (!allows(doc, "update", user)) return failure(401, "user_unauthorized", "The current user is not authorized to perform the requested action.");
        Object.assign(doc, body.data ?? {}, { $updatedAt: now() });
        broadcast(db, collection, doc, "update");
        return { status: 200, body: doc };
      }
      if (method === "GET") return { status: 200, body: doc };
    }

    const run = path.match(/^\/functions\/([^/]+)\/executions$/);
    if (run && method === "POST") {
      const handler = functions.get(decodeURIComponent(run[1]));
      if (!handler) return failure(404, "function_not_found", "Function with the requested ID could not be found.");
      const answer = handler(body.body ?? "", body);
      return {
        status: 201,
        body: {
          $id: newId(),
          functionId: run[1],
          trigger: "http",
          status: answer.status ?? "completed",
          requestMethod: body.method ?? "POST",
          requestPath: body.path ?? "/",
          responseStatusCode: answer.responseStatusCode ?? 200,
          responseBody: answer.responseBody ?? "",
          logs: "",
          errors: "",
          duration: 0.01,
        },
      };
    }
    return failure(404, "general_route_not_found", "The requested route was not found.");
  };

  const cors = (req) => {
    const origin = req.headers.origin;
    if (!origin || !ALLOWED_ORIGINS.has(origin)) return {};
    return {
      "Access-Control-Allow-Origin": origin,
      "Access-Control-Allow-Credentials": "true",
      "Access-Control-Expose-Headers": "X-Fallback-Cookies",
    };
  };

  const server = createServer((req, res) => {
    if (fake.down) return req.socket.destroy();
    if (req.method === "OPTIONS") {
      res.writeHead(204, {
        ...cors(req),
        "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE",
        "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "",
        "Access-Control-Max-Age": "600",
      });
      return res.end();
    }
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const url = new URL(req.url, base);
      const text = Buffer.concat(chunks).toString("utf8");
      let body = {};
      try {
        body = text ? JSON.parse(text) : {};
      } catch {
        body = {};
      }
      const user = sessionOf(req)?.user ?? null;
      requests.push({ method: req.method, path: url.pathname, query: url.search, body, userId: user?.$id ?? null });
      let answer;
      if (fake.outage) answer = failure(fake.outage.status ?? 503, fake.outage.type ?? "general_server_error", fake.outage.message ?? "Service unavailable");
      else if (!url.pathname.startsWith("/v1/")) answer = failure(404, "general_route_not_found", "Not found");
      else answer = route(req, url, body);
      const type = answer.body === null ? {} : { "Content-Type": "application/json" };
      res.writeHead(answer.status, { ...type, ...cors(req), ...(answer.headers ?? {}) });
      res.end(answer.body === null ? "" : JSON.stringify(answer.body));
    });
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url, base);
    if (url.pathname !== "/v1/realtime" || url.searchParams.get("project") !== project || fake.down) return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => {
      const entry = { ws, user: null, subscriptions: new Map() };
      sockets.add(entry);
      ws.on("close", () => sockets.delete(entry));
      ws.on("message", (raw) => {
        let message;
        try {
          message = JSON.parse(String(raw));
        } catch {
          return;
        }
        if (message.type === "authentication") {
          const userId = sessions.get(message.data?.session ?? "");
          entry.user = userId ? (users.get(userId) ?? null) : null;
        } else if (message.type === "subscribe") {
          for (const row of message.data ?? []) entry.subscriptions.set(row.subscriptionId, row.channels ?? []);
          ws.send(JSON.stringify({ type: "response", data: { to: "subscribe", success: true } }));
        } else if (message.type === "ping") {
          ws.send(JSON.stringify({ type: "pong" }));
        }
      });
      ws.send(JSON.stringify({ type: "connected", data: { channels: [], user: null } }));
    });
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;

  const fake = {
    base,
    endpoint: `${base}/v1`,
    project,
    requests,
    verifications,
    outage: null,
    down: false,
    refuseOrdered: false,
    /** The address pair the program takes under automation. */
    outsideAddresses: () => ({ cloud_endpoint: `${base}/v1`, cloud_project_id: project }),
    /** A user with an e-mail and password, as if registered elsewhere. */
    seedUser: ({ email, password, name = "" }) => publicUser(makeUser({ email, password, name })),
    user: (id) => (users.has(id) ? publicUser(users.get(id)) : null),
    users: () => [...users.values()].map(publicUser),
    /** The password changes elsewhere: the user's sessions stay, `passwordUpdate` moves on. */
    changePassword: (id, password) => {
      const u = users.get(id);
      u.password = password;
      u.passwordUpdate = new Date(Date.now() + 1000).toISOString();
    },
    /** Every session of the user ends, as after a sign-out elsewhere. */
    endSessions: (id) => {
      for (const [secret, owner] of sessions) if (owner === id) sessions.delete(secret);
    },
    /** Documents of a collection, in creation order (all owners). */
    documents: (collection, db = "dovrelanv2_db") => docsOf(db, collection),
    /** A document written as the service would; `permissions` default to public read. */
    seedDocument: (collection, data, { id = newId(), permissions = ['read("any")'], db = "dovrelanv2_db" } = {}) =>
      insert(db, collection, id, data, permissions),
    /** Changes fields of a stored document and tells realtime subscribers. */
    patchDocument: (collection, id, data, db = "dovrelanv2_db") => {
      const doc = docsOf(db, collection).find((d) => d.$id === id);
      Object.assign(doc, data, { $updatedAt: now() });
      broadcast(db, collection, doc, "update");
      return doc;
    },
    /** Sets how a function answers: (body text, request) → {status, responseStatusCode, responseBody}. */
    setFunction: (id, handler) => functions.set(id, handler),
    close: async () => {
      for (const s of sockets) s.ws.terminate();
      wss.close();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
  return fake;
}
