// A loopback stand-in for an OpenAI-style AI provider: a real HTTP server on 127.0.0.1 that lists two
// models and answers chat requests by the system prompt it receives, recording every request.
import { createServer } from "node:http";

const systemOf = (json) => (json?.messages ?? []).find((m) => m.role === "system")?.content ?? "";
const userOf = (json) => (json?.messages ?? []).filter((m) => m.role === "user").map((m) => m.content).join("\n");

/** One commit per cluster named in the planning prompt, in the order given. */
function planEveryCluster(prompt) {
  const ids = [...prompt.matchAll(/^## (c\d+)$/gm)].map((m) => m[1]);
  return JSON.stringify({ commits: [...new Set(ids)].map((id) => ({ clusterIds: [id], intent: `change ${id}` })) });
}

/**
 * `answers` maps a kind of request ("plan", "commit", "conflict", "other") to a function of the
 * request giving the reply text; a test replaces entries as it needs. `hold` delays chat replies.
 */
export async function startAiFake() {
  const requests = [];
  let commits = 0;
  const fake = {
    requests,
    answers: {
      plan: (r) => planEveryCluster(userOf(r.json)),
      commit: () => `chore: step ${++commits}`,
      conflict: () => "",
      other: () => "ok",
    },
    chats: () => requests.filter((r) => r.path.endsWith("/chat/completions")),
    reset() {
      requests.length = 0;
      commits = 0;
    },
  };
  const kind = (system) =>
    system.startsWith("You split staged git changes")
      ? "plan"
      : system.startsWith("You write ultra-compressed Git commit messages")
        ? "commit"
        : /conflict/i.test(system)
          ? "conflict"
          : "other";
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      let json = null;
      try {
        json = body ? JSON.parse(body) : null;
      } catch {
        json = null;
      }
      const request = { method: req.method, path: req.url ?? "", headers: req.headers, json };
      requests.push(request);
      res.writeHead(200, { "Content-Type": "application/json" });
      if (request.path.endsWith("/models")) {
        res.end(JSON.stringify({ object: "list", data: [{ id: "fake-small" }, { id: "fake-large" }] }));
        return;
      }
      const content = fake.answers[kind(systemOf(json))](request);
      res.end(JSON.stringify({ choices: [{ message: { role: "assistant", content }, finish_reason: "stop" }] }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  fake.url = `http://127.0.0.1:${server.address().port}/v1`;
  fake.close = () => new Promise((resolve) => server.close(resolve));
  return fake;
}

/** Stores AI settings in the program's configuration: on, provider "custom" (or `provider`) at `url`, one model for every feature. */
export async function useAiFake(p, url, { enabled = true, provider = "custom" } = {}) {
  const model = { model: "fake-small", customInstructions: "", thinkingLevel: "off" };
  const features = Object.fromEntries(
    ["commitMessage", "explainChanges", "stashMessage", "pullRequest", "conflictResolution", "commitComposer", "worklogDraft", "issueDraft"].map((id) => [id, model]),
  );
  const ai = { version: 2, enabled, useOwnApiKey: true, provider, endpointUrl: url, apiKey: "", maxInputTokens: 128000, requestTimeoutMinutes: 15, maxChunksPerRun: 20, globalInstructions: "", features };
  await p.invoke("plugin:store|load", { path: "dovrelan-config.json" });
  await p.invoke("plugin:store|set", { path: "dovrelan-config.json", key: "ai", value: ai });
  await p.invoke("plugin:store|save", { path: "dovrelan-config.json" });
}
