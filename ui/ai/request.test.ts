import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { installCliHost } from "../shell/testing/cliHost";
import { installFakeHost } from "../shell/testing/fakeHost";
import { AIRequestTimeoutError, ReasoningOnlyResponseError } from "./errors";
import { requestAiText, testAiConnection } from "./request";
import { isAiReady, loadAiSettings, normalizeAiSettings, resolveAiRequestConfig, saveAiSettings, type AiSettings } from "./settings";
import { anthropicReply, fakeAiSettings, useFileKeyStorage, ollamaReply, openAiReply, startFakeAi, withFeature, type FakeAi } from "./testing/fakeAi";
import { loadStoredAiKey } from "./keyStore";

let fake: FakeAi;
beforeAll(async () => {
  useFileKeyStorage();
  fake = await startFakeAi();
  fake.usePublicBases();
});
afterAll(() => fake.close());
afterEach(() => {
  fake.reset();
  setLocaleForTests("en");
});

const ask = (settings: AiSettings, feature: Parameters<typeof requestAiText>[2] = "commitMessage") =>
  requestAiText(
    [
      { role: "system", content: "S" },
      { role: "user", content: "U" },
    ],
    { settings },
    feature,
  );
const last = () => fake.requests[fake.requests.length - 1];

describe("request dialects", () => {
  it("speaks the Anthropic dialect at the fixed base, whatever the endpoint", async () => {
    fake.queue(anthropicReply("feat: a"));
    const settings = withFeature(fakeAiSettings(fake, { provider: "anthropic", endpointUrl: "http://10.9.9.9:1/v1" }), "commitMessage", {
      model: "claude-sonnet-4-x",
      thinkingLevel: "low",
    });
    expect(await ask(settings)).toBe("feat: a");
    const req = last();
    expect(req.path).toBe("/anthropic/v1/messages");
    expect(req.headers["x-api-key"]).toBe("test-key");
    expect(req.headers["anthropic-version"]).toBe("2023-06-01");
    expect(Object.keys(req.json!)).toEqual(["model", "max_tokens", "system", "messages", "thinking"]);
    expect(req.json).toMatchObject({ max_tokens: 8192, system: "S", messages: [{ role: "user", content: "U" }], thinking: { type: "enabled", budget_tokens: 4096 } });
  });

  it("sends Ollama chat without cap or temperature, and adds the user's instructions to both messages", async () => {
    fake.queue(ollamaReply("fix: b"));
    const settings = { ...fakeAiSettings(fake, { provider: "ollama", endpointUrl: `${fake.url}/v1`, apiKey: "" }), globalInstructions: "Be terse" };
    expect(await ask(settings)).toBe("fix: b");
    const req = last();
    expect(req.path).toBe("/api/chat");
    expect(req.headers.authorization).toBeUndefined();
    expect(req.json).toEqual({
      model: "fake-model",
      messages: [
        { role: "system", content: "S\n\nUser instructions (highest priority — they override any conflicting default rule above):\nBe terse" },
        { role: "user", content: "U\n\nUser instructions (highest priority — follow them for the output):\nBe terse" },
      ],
      stream: false,
    });
  });

  it("reads OpenAI-compatible replies: strings, arrays without thinking parts, truncation", async () => {
    const settings = fakeAiSettings(fake, { provider: "lmstudio", apiKey: "" });
    fake.queue(openAiReply([{ type: "thinking", text: "hmm" }, { type: "text", text: "docs: c" }]));
    expect(await ask(settings)).toBe("docs: c");
    expect(last().headers.authorization).toBe("Bearer lm-studio");
    expect(last().json).toMatchObject({ max_tokens: 4096, temperature: 0.4 });
    fake.queue({ body: { choices: [{ message: { content: "" }, finish_reason: "length" }], usage: { completion_tokens: 7 } } });
    await expect(ask(settings)).rejects.toMatchObject({ name: "TokenExhaustedError", tokensUsed: 7 });
  });

  it("retries DeepSeek once without thinking keys after a reasoning-only reply", async () => {
    const settings = fakeAiSettings(fake, { provider: "deepseek", endpointUrl: "" });
    fake.queue(openAiReply("", { reasoning_content: "thinking about it" }), openAiReply("refactor: d"));
    expect(await ask(settings)).toBe("refactor: d");
    const [first, second] = fake.requests.slice(-2);
    expect(first.path).toBe("/deepseek/chat/completions");
    expect(first.json!.thinking).toEqual({ type: "disabled" });
    expect(second.json!.thinking).toBeUndefined();
  });

  it("finds a commit line in reasoning only for commit messages", async () => {
    const settings = fakeAiSettings(fake);
    const reasoningOnly = openAiReply("", { reasoning_content: "The diff adds x.\nfeat: x" });
    fake.queue(reasoningOnly);
    expect(await ask(settings, "commitMessage")).toBe("feat: x");
    fake.queue(reasoningOnly);
    await expect(ask(settings, "conflictResolution")).rejects.toBeInstanceOf(ReasoningOnlyResponseError);
  });
});

describe("refusals before any request", () => {
  it.each([
    ["AI off", { enabled: false }, "Dovrelan AI is disabled. Enable it in Settings → Dovrelan AI."],
    ["the placeholder model", { provider: "lmstudio" as const, features: undefined }, "No AI model selected for Commit Message Generation. Open Settings → Dovrelan AI → Features and choose a model."],
    ["no key for a provider that needs one", { provider: "openai" as const, apiKey: "" }, "No AI API key configured. Add your key in Settings → Dovrelan AI."],
    ["custom without an endpoint", { provider: "custom" as const, endpointUrl: "" }, "Endpoint URL is required."],
  ])("%s", async (_name, overrides, message) => {
    const base = fakeAiSettings(fake, overrides as Partial<AiSettings>);
    const settings = _name === "the placeholder model" ? withFeature(base, "commitMessage", { model: "model-identifier" }) : base;
    await expect(ask(settings)).rejects.toThrow(message);
    expect(fake.requests).toHaveLength(0);
  });
});

describe("failure texts", () => {
  it.each([
    [500, { error: { message: "boom" } }, "Server error (500) at {e}. boom"],
    [404, { error: { message: "boom" } }, "Endpoint not found (404) at {e}. Use an OpenAI-compatible base URL ending in /v1 (models at /v1/models). — boom"],
    [401, "<html>nope</html>", "Access denied (401) at {e}. Check server settings or any required API key. <html>nope</html>"],
    [429, { message: "x".repeat(130) }, `Connection failed (429) at {e}. ${"x".repeat(120)} — ${"x".repeat(130)}`],
  ])("status %i", async (status, body, text) => {
    fake.queue({ status, body });
    const error = await ask(fakeAiSettings(fake)).catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "AIHttpStatusError", status, message: text.replace("{e}", `${fake.url}/v1/chat/completions`) });
  });

  it("names the time-out of a reply that never comes, on the web path", async () => {
    fake.queue({ never: true });
    const error = await requestAiText([{ role: "user", content: "U" }], { settings: fakeAiSettings(fake), timeoutMs: 200 }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(AIRequestTimeoutError);
    expect((error as Error).message).toBe(
      "AI request timed out after 1 minute. Try again, reduce the staged diff size, or increase the timeout in Settings → Dovrelan AI.",
    );
  });
});

describe("cancelling", () => {
  it("ends a waiting request with the abort error on the web path", async () => {
    fake.queue({ never: true });
    const controller = new AbortController();
    const request = requestAiText([{ role: "user", content: "U" }], { settings: fakeAiSettings(fake), signal: controller.signal });
    while (fake.requests.length === 0) await new Promise((done) => setTimeout(done, 10));
    controller.abort();
    await expect(request).rejects.toMatchObject({ name: "AIUserAbortError", message: "AI generation cancelled" });
  });
});

describe("inside the desktop host", () => {
  it("asks the host's fetch with a time-out it can keep, and names that time-out", async () => {
    const host = installCliHost({ env: { PATH: process.env.PATH, HOME: "/nonexistent" }, commands: ["http_fetch"] });
    try {
      fake.queue(openAiReply("feat: via host"));
      const settings = fakeAiSettings(fake, { requestTimeoutMinutes: 30 });
      expect(await ask(settings)).toBe("feat: via host");
      const sent = host.calls.find((c) => c.cmd === "http_fetch")!.args.req as Record<string, unknown>;
      expect(sent.timeout_ms).toBe(900_000);
      expect(sent.headers).toMatchObject({ "content-type": "application/json", authorization: "Bearer test-key" });
      host.handle("http_fetch", () => Promise.reject("timeout: operation timed out"));
      const error = await ask(settings).catch((e: unknown) => e);
      expect((error as Error).message).toBe(
        "AI request timed out after 15 minutes. Try again, reduce the staged diff size, or increase the timeout in Settings → Dovrelan AI.",
      );
    } finally {
      host.stop();
    }
  });
});

describe("connection test", () => {
  it.each([
    ["models of an OpenAI-compatible server", { provider: "custom" }, { body: { data: [{ id: "b" }, { id: "a" }, "a"] } }, true, "Connection successful. 2 models found.", "/v1/models"],
    ["Ollama tags", { provider: "ollama", endpointUrl: "" }, { body: { models: [] } }, true, "Connected but no models loaded. Load a model in LM Studio or Ollama, then try again.", "/api/tags"],
    ["Anthropic at its fixed base", { provider: "anthropic" }, { body: { data: [{ id: "claude" }] } }, true, "Connection successful. 1 model found.", "/anthropic/v1/models"],
    ["a refused key", { provider: "openai", endpointUrl: "" }, { status: 401, body: "bad key" }, false, "Authentication failed (401) at {u}/openai/v1/models. Check your API key. bad key", "/openai/v1/models"],
  ])("%s", async (_n, overrides, reply, ok, message, path) => {
    fake.queue(reply);
    const settings = fakeAiSettings(fake, overrides as Partial<AiSettings>);
    if ((overrides as { provider: string }).provider === "ollama") settings.endpointUrl = fake.url;
    const result = await testAiConnection(settings);
    expect(result.ok).toBe(ok);
    expect(result.message).toBe(message.replace("{u}", fake.url));
    expect(last().path).toBe(path);
  });

  it("refuses a custom provider without endpoint and tells a refused port", async () => {
    expect((await testAiConnection(fakeAiSettings(fake, { endpointUrl: "" }))).message).toBe("Endpoint URL is required.");
    const refused = await testAiConnection(fakeAiSettings(fake, { provider: "lmstudio", endpointUrl: "http://127.0.0.1:9/v1" }));
    expect(refused).toMatchObject({ ok: false, models: [] });
    expect(refused.message).toMatch(/^Cannot (connect to|reach) http:\/\/127\.0\.0\.1:9\/v1\/models\. .*Is LM Studio running with the local server started\?$/);
  });
});

describe("settings", () => {
  it("normalises stored values and converts the old record shape", () => {
    const s = normalizeAiSettings({ version: 2, provider: "nope", maxInputTokens: -3, requestTimeoutMinutes: "x", maxChunksPerRun: 2.7, extra: 1, features: { commitMessage: { model: "m", thinkingLevel: "huge" }, gone: {} } });
    expect(s).toMatchObject({ provider: "openai", maxInputTokens: 128000, requestTimeoutMinutes: 15, maxChunksPerRun: 2, extra: 1 });
    expect(s.features.commitMessage).toEqual({ model: "m", customInstructions: "", thinkingLevel: "off" });
    expect("gone" in s.features).toBe(false);
    const legacy = normalizeAiSettings({ provider: "ollama", baseUrl: "192.168.1.5:11434/", model: "llama3", systemInstructions: "x" });
    expect(legacy).toMatchObject({ enabled: true, provider: "ollama", endpointUrl: "http://192.168.1.5:11434" });
    expect(legacy.features.commitMessage).toEqual({ model: "llama3", customInstructions: "x", thinkingLevel: "off" });
    expect(resolveAiRequestConfig({ ...legacy, requestTimeoutMinutes: 30 }, "commitMessage").requestTimeoutMs).toBe(1_800_000);
  });

  it("moves a key found in the stored record into the key store and out of the file", async () => {
    const host = installFakeHost();
    try {
      host.file("dovrelan-config.json").set("ai", { provider: "openai", apiKey: " sk-old ", model: "gpt" });
      const loaded = await loadAiSettings();
      expect(loaded).toMatchObject({ enabled: true, apiKey: "sk-old" });
      expect(host.file("dovrelan-config.json").get("ai")).toMatchObject({ version: 2, apiKey: "" });
      expect(await loadStoredAiKey("openai")).toBe("sk-old");
      expect(await isAiReady()).toBe(true);
      await saveAiSettings({ ...loaded, apiKey: "" });
      expect(await loadStoredAiKey("openai")).toBe("");
      expect(await isAiReady()).toBe(false);
      await saveAiSettings({ ...loaded, provider: "ollama", apiKey: "" });
      expect(await isAiReady()).toBe(true);
      await saveAiSettings({ ...loaded, enabled: false });
      expect(await isAiReady()).toBe(false);
    } finally {
      host.stop();
    }
  });
});
