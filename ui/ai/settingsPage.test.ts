import { describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { defaultAiSettings, type AiSettings } from "./settings";
import { connectionKey, filterModels, modelOptions, noteParts, shownModel, statusLine, typedEndpoint, withModel, withProvider } from "./settingsPage";

setLocaleForTests("en");
const record = (over: Partial<AiSettings> = {}): AiSettings => ({ ...defaultAiSettings(), ...over });

describe("statusLine", () => {
  it.each([
    ["AI off wins over a test", record(), { state: "ok", message: "" }, "disabled", "AI disabled — enable to use commit messages, PR generation, and conflict resolution."],
    ["testing", record({ enabled: true }), { state: "testing", message: "" }, "testing", "Testing connection…"],
    ["a failure with its message", record({ enabled: true }), { state: "error", message: "Refused." }, "error", "Refused."],
    ["a failure without one", record({ enabled: true }), { state: "error", message: "" }, "error", "Connection failed — check provider settings."],
    ["connected, with the provider's default model", record({ enabled: true }), { state: "ok", message: "" }, "ok", "Connected · OpenAI · gpt-4o-mini"],
    ["not tested", record({ enabled: true, provider: "custom" }), { state: "idle", message: "" }, "idle", "Not tested · Custom URL — run Test Connection on the Connection tab."],
  ] as const)("%s", (_name, settings, status, tone, text) => {
    expect(statusLine(settings, status)).toEqual({ tone, text });
  });
});

describe("provider and endpoint edits", () => {
  it.each([
    ["the old default follows the provider", "https://api.openai.com/v1", "ollama", "http://localhost:11434"],
    ["a blank endpoint takes the new default", "", "ollama", "http://localhost:11434"],
    ["a typed endpoint stays, normalised", "gpu-box:8080", "ollama", "https://gpu-box:8080"],
    ["a local typed endpoint gets http", "192.168.1.9:1234/v1/", "lmstudio", "http://192.168.1.9:1234/v1"],
  ] as const)("%s", (_name, endpointUrl, provider, expected) => {
    const next = withProvider(record({ endpointUrl, useOwnApiKey: false }), provider);
    expect(next).toMatchObject({ provider, endpointUrl: expected, useOwnApiKey: true });
  });

  it.each([
    ["a host typed letter by letter keeps no scheme", "api.exam", "api.exam"],
    ["a port gives one at once", "localhost:8", "http://localhost:8"],
    ["a path gives one at once", "example.com/v", "https://example.com/v"],
    ["a scheme still being typed stays", "http:/", "http:/"],
    ["the scheme's slashes stay", "http://", "http://"],
    ["a trailing slash stays while typing", "http://127.0.0.1:4000/", "http://127.0.0.1:4000/"],
    ["blank is empty", "   ", ""],
  ])("%s", (_name, typed, expected) => {
    expect(typedEndpoint(typed)).toBe(expected);
  });

  it("typing an address key by key ends in that address", () => {
    const url = "http://127.0.0.1:41234/v1";
    let field = "";
    for (const ch of url) field = typedEndpoint(field + ch);
    expect(field).toBe(url);
  });

  it("sees a changed provider, endpoint or key, but not a normalisation", () => {
    const base = record({ provider: "custom", endpointUrl: "http://127.0.0.1:1/v1", apiKey: "k" });
    expect(connectionKey({ ...base, endpointUrl: "http://127.0.0.1:1/v1/" })).toBe(connectionKey(base));
    for (const change of [{ provider: "ollama" as const }, { endpointUrl: "http://127.0.0.1:2/v1" }, { apiKey: "k2" }]) {
      expect(connectionKey({ ...base, ...change })).not.toBe(connectionKey(base));
    }
  });
});

describe("models", () => {
  it("filters by every term ignoring case, and offers the provider default only unfiltered", () => {
    const models = ["gpt-4o-mini", "GPT-5", "o3-mini", "llama3"];
    expect(filterModels(models, "")).toEqual(["", ...models]);
    expect(filterModels(models, "gpt MINI")).toEqual(["gpt-4o-mini"]);
    expect(filterModels(models, "  5 ")).toEqual(["GPT-5"]);
    expect(filterModels(models, "zzz")).toEqual([]);
  });

  it("puts a current model the provider did not list first", () => {
    expect(modelOptions(["a", "b"], "mine")).toEqual(["mine", "a", "b"]);
    expect(modelOptions(["a", "b"], "b")).toEqual(["a", "b"]);
    expect(modelOptions(["a"], " ")).toEqual(["a"]);
    // The stand-in of a provider with no model chosen yet is neither listed nor shown.
    expect(modelOptions(["a"], "model-identifier")).toEqual(["a"]);
    expect(shownModel("model-identifier")).toBe("");
  });

  it.each([
    ["openai, a model without reasoning", "gpt-4o-mini", "openai", "off"],
    ["openai, a reasoning model", "o3-mini", "openai", "high"],
    ["custom keeps the control for any model", "plain-model", "custom", "high"],
    ["a blank model", "", "custom", "off"],
  ])("a new model keeps the thinking level only where the control shows: %s", (_name, model, provider, level) => {
    expect(withModel({ model: "x", customInstructions: "", thinkingLevel: "high" }, model, provider).thinkingLevel).toBe(level);
  });
});

it("splits a note into text, code and bold", () => {
  expect(noteParts("Use `http://` or **not**.")).toEqual([
    { kind: "text", text: "Use " },
    { kind: "code", text: "http://" },
    { kind: "text", text: " or " },
    { kind: "bold", text: "not" },
    { kind: "text", text: "." },
  ]);
});
