// The agent bridge in the real program, reached by the Model Context Protocol SDK's own client over
// loopback. The test page plays the interface: it answers "mcp-request" with mcp_reply once it has
// declared itself ready.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { before, test } from "../lib/harness.mjs";

const TOOLS = [
  {
    name: "dovrelan_context",
    description: "The active profile and its repositories",
    inputSchema: { type: "object", properties: {} },
  },
];

// Answers tool requests as the interface would: the tool list, and an error for any tool call.
const PLAY_INTERFACE = `
  const [tools] = arguments;
  if (!window.__agentAnswers) {
    window.__agentAnswers = true;
    document.addEventListener("dovrelan:event", (e) => {
      const { event, payload } = JSON.parse(e.detail);
      if (event !== "mcp-request") return;
      const result = payload.method === "tools/list"
        ? { result: { tools } }
        : { error: "Unknown tool: " + payload.params?.name };
      window.__e2eCall("mcp_reply", { id: payload.id, result });
    });
  }
`;

let p;
let bridge;

/** A loopback port that is free now; the program takes it or one of the nine after it. */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function connect(token) {
  const client = new Client({ name: "e2e-agent", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(bridge.url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return client;
}

before(async (t) => {
  const base = await freePort();
  p = await t.program({ name: "agents", env: { DOVRELAN_MCP_PORT_BASE: String(base) } });
  await p.waitForBoot();
  await p.installHelpers();
  bridge = await p.invoke("mcp_configure", { enabled: true });
});

test("the bridge runs on loopback with a token kept across calls", async () => {
  assert.match(bridge.token, /^[0-9a-f]{64}$/);
  assert.equal(bridge.url, `http://127.0.0.1:${bridge.port}/mcp`);
  assert.deepEqual(await p.invoke("mcp_configure", { enabled: true }), bridge);
});

test("an agent connects and is told to wait until the interface is ready", async () => {
  const client = await connect(bridge.token);
  try {
    assert.equal(client.getServerVersion().name, "dovrelan");
    assert.equal(client.getServerVersion().title, "Dovrelan");
    assert.match(client.getInstructions(), /^Tools work on Dovrelan's active profile/);
    assert.deepEqual(await client.ping(), {});
    await assert.rejects(client.listTools(), (e) => {
      assert.equal(e.code, -32000);
      assert.match(e.message, /Dovrelan is starting; try again in a moment/);
      return true;
    });

    await p.exec(PLAY_INTERFACE, TOOLS);
    assert.equal(await p.invoke("mcp_window_ready", { ready: true }), null);
    const listed = await client.listTools();
    assert.deepEqual(listed.tools, TOOLS);
    await assert.rejects(client.callTool({ name: "x", arguments: {} }), (e) => {
      assert.equal(e.code, -32602);
      assert.match(e.message, /Unknown tool: x$/);
      return true;
    });
  } finally {
    await client.close();
  }
});

test("a wrong token is refused", async () => {
  await assert.rejects(connect("0".repeat(64)), (e) => {
    assert.equal(e.code, 401);
    return true;
  });
});
