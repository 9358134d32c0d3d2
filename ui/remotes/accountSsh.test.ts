// A hosting account's SSH rules, and adding a key against a REST server on 127.0.0.1.
import { createServer, type IncomingMessage, type Server } from "node:http";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { addPublicKeyToProvider, findWorkingSshKey, parseOpenSshPublicKey, samePublicKey, suggestSshKeys, type DetectedKey } from "./accountSsh";
import { registerHostingServices, type HostingAccount } from "./hosting";

setLocaleForTests("en");

const key = (name: string, publicKey: string | null = null): DetectedKey => ({ name, path: `/home/u/.ssh/${name}`, hasPublicKey: !!publicKey, publicKey });

describe("suggestSshKeys", () => {
  const keys = [
    key("id_ed25519_github_work", "ssh-ed25519 AAAA me@work.test"),
    key("id_rsa", "ssh-rsa BBBB me@work.test"),
    key("id_other", "ssh-ed25519 CCCC other@x.test"),
    key("linked_key"),
  ];

  it("scores e-mail, platform, profile and public key, and offers only linked keys and e-mail matches", () => {
    const s = suggestSshKeys(keys, "ME@work.test", "github", "work", null);
    expect(s.map((x) => [x.name, x.score, x.label])).toEqual([
      ["id_ed25519_github_work", 105, "id_ed25519_github_work (email match)"],
      ["id_rsa", 55, "id_rsa (email match)"],
    ]);
  });

  it("without an e-mail offers only the linked key, found by its file name too", () => {
    expect(suggestSshKeys(keys, " ", "gitlab", "default", "C:\\keys\\linked_key").map((x) => [x.name, x.reason, x.label])).toEqual([
      ["linked_key", "profile-host", "linked_key (profile)"],
    ]);
  });
});

describe("findWorkingSshKey", () => {
  const answer = (success: boolean, applicable = true) => ({ success, applicable, message: success ? "Hi" : "Permission denied", host: "h" });
  it("stops at the first key that works, skips HTTPS, and says when none does", async () => {
    const tried: string[] = [];
    const found = await findWorkingSshKey("h", [{ path: "/a" }, { path: "/b" }, { path: "/c" }], async (_h, p) => {
      tried.push(p);
      return answer(p === "/b");
    });
    expect(found).toMatchObject({ status: "linked", keyPath: "/b" });
    expect(tried).toEqual(["/a", "/b"]);
    expect(await findWorkingSshKey("h", [{ path: "/a" }], async () => answer(false, false))).toMatchObject({ status: "skipped" });
    expect(await findWorkingSshKey("h", [{ path: "/a" }], async () => answer(false))).toEqual({
      status: "none",
      message: "No local SSH key authenticates to h — HTTPS still works via API",
    });
    expect(await findWorkingSshKey("h", [], async () => answer(true))).toEqual({ status: "none", message: "No local SSH keys to try for h" });
    expect(await findWorkingSshKey("h", [{ path: "/a" }], async () => Promise.reject("SSH test timed out after 10s"))).toBeNull();
  });
});

describe("parseOpenSshPublicKey", () => {
  it.each([
    ["\uFEFFssh-ed25519 AAAAC3 me@x  \n", { type: "ssh-ed25519", body: "AAAAC3", comment: "me@x", normalized: "ssh-ed25519 AAAAC3" }],
    ["---- BEGIN SSH2 PUBLIC KEY ----\n\nsk-ssh-ed25519@openssh.com AAAA", { type: "sk-ssh-ed25519@openssh.com", body: "AAAA", comment: "", normalized: "sk-ssh-ed25519@openssh.com AAAA" }],
    ["ssh-foo AAAA", null],
    ["ssh-rsa", null],
    ["", null],
  ])("%j", (text, expected) => expect(parseOpenSshPublicKey(text)).toEqual(expected));

  it("matches keys whatever their comments", () => {
    expect(samePublicKey("ssh-rsa AAAA one", "ssh-rsa   AAAA two words")).toBe(true);
    expect(samePublicKey("ssh-rsa AAAA", "ssh-ed25519 AAAA")).toBe(false);
  });
});

describe("addPublicKeyToProvider", () => {
  type Seen = { method: string; url: string; auth: string; body: unknown };
  let server: Server;
  let base: string;
  let seen: Seen[];
  let reply: (seen: Seen) => [number, unknown];
  const read = (req: IncomingMessage) =>
    new Promise<string>((resolve) => {
      let text = "";
      req.on("data", (c) => (text += c));
      req.on("end", () => resolve(text));
    });

  beforeAll(async () => {
    server = createServer(async (req, res) => {
      const text = await read(req);
      const entry = { method: req.method ?? "", url: req.url ?? "", auth: String(req.headers.authorization ?? ""), body: text ? JSON.parse(text) : null };
      seen.push(entry);
      const [status, body] = reply(entry);
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(body));
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const address = server.address() as { port: number };
    base = `http://127.0.0.1:${address.port}/api`;
  });
  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
  beforeEach(() => {
    seen = [];
    registerHostingServices({ readToken: async () => "tok" });
  });

  const account = (platform: string, more: Partial<HostingAccount> = {}): HostingAccount => ({ id: "a", profileId: "default", platform, apiUrl: base, ...more });

  it("GitHub: 201 adds, 422 'already in use' counts as there, 403 names the permission", async () => {
    reply = () => [201, { id: 1 }];
    expect(await addPublicKeyToProvider(account("github"), " ssh-ed25519 AAAA me\n", "Laptop")).toEqual({ ok: true, alreadyAdded: false });
    expect(seen[0]).toEqual({ method: "POST", url: "/api/user/keys", auth: "Bearer tok", body: { title: "Laptop", key: "ssh-ed25519 AAAA me" } });

    reply = () => [422, { message: "Validation Failed", errors: [{ message: "key is already in use" }] }];
    expect(await addPublicKeyToProvider(account("github"), "ssh-ed25519 AAAA", "t")).toEqual({ ok: true, alreadyAdded: true });

    reply = () => [403, { message: "Resource not accessible by integration" }];
    expect(await addPublicKeyToProvider(account("github"), "ssh-ed25519 AAAA", "t")).toEqual({
      ok: false,
      error: 'GitHub refused: the connection needs the "write:public_key" permission. Reconnect GitHub to grant it.',
      unsupported: false,
    });
    reply = () => [500, {}];
    expect(await addPublicKeyToProvider(account("gitlab"), "ssh-ed25519 AAAA", "t")).toMatchObject({ ok: false, error: "GitLab API error 500" });
  });

  it("Bitbucket: reads the user's uuid, then posts to that user's keys", async () => {
    reply = (s) => (s.url === "/api/user" ? [200, { uuid: "{u-1}" }] : [201, {}]);
    expect(await addPublicKeyToProvider(account("bitbucket", { authMethod: "oauth" }), "ssh-rsa BBBB", "T")).toEqual({ ok: true, alreadyAdded: false });
    expect(seen.map((s) => [s.method, s.url, s.auth])).toEqual([
      ["GET", "/api/user", "Bearer tok"],
      ["POST", "/api/users/%7Bu-1%7D/ssh-keys", "Bearer tok"],
    ]);
    expect(seen[1].body).toEqual({ key: "ssh-rsa BBBB", label: "T" });

    seen = [];
    reply = () => [200, {}];
    const refused = await addPublicKeyToProvider(account("bitbucket", { email: "me@x.test", authMethod: "api_token" }), "ssh-rsa BBBB", "T");
    expect(seen[0].auth).toBe(`Basic ${btoa("me@x.test:tok")}`);
    expect(refused).toMatchObject({ ok: false, error: 'Bitbucket refused: the connection needs the "write:ssh-key:bitbucket" permission. Reconnect Bitbucket to grant it.' });
  });

  it("refuses without a token, and Azure DevOps has no such interface", async () => {
    registerHostingServices({ readToken: async () => null });
    expect(await addPublicKeyToProvider(account("github"), "k", "t")).toMatchObject({ ok: false, error: "The connection has no token; reconnect to add keys from Dovrelan" });
    expect(await addPublicKeyToProvider(account("azure"), "k", "t")).toMatchObject({ ok: false, unsupported: true });
    expect(seen).toHaveLength(0);
  });
});
