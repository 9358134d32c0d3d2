import { describe, expect, it } from "vitest";
import { hasSecretLine, isSensitiveDiffFile, isSensitivePath } from "./filter";
import { appendPreset, presetKey } from "./presets";
import { endpointHost, isLocalHost, isReasoningModel, normalizeEndpoint, thinkingParams } from "./settings";
import { capLine, inputCharBudget, packChunks, sliceJsonObject, splitBlock, stripCodeFence, stripThinkingTags } from "./sizing";

import { AWS_KEY_SAMPLE as AWS_KEY, PEM_HEADER_SAMPLE as PEM } from "./testing/secrets";

describe("sensitive-content filter", () => {
  it.each([
    [".env", true], ["config/.env.local", true], [".envrc", true], ["certs\\server.PEM", true], ["infra/prod.tfvars", true],
    ["id_ed25519.pub", true], ["id_rsa", true], [".npmrc", true], ["credentials-prod.JSON", true], ["secrets.yaml", true],
    ["service-account-ci.json", true], ["src/environment.ts", false], ["id_rsa_backup", false], [".env-example", false], ["my.envrc", false],
  ])("path %s → %s", (path, sensitive) => expect(isSensitivePath(path)).toBe(sensitive));

  it.each([
    [PEM, true],
    ["-----BEGIN PRIVATE KEY-----", true],
    [`key = "${AWS_KEY}"`, true],
    [["gh", "p_", "a".repeat(20)].join(""), true],
    [["gh", "p_", "a".repeat(19)].join(""), false],
    [["github", "_pat_", "A1_b2C3d"].join(""), true],
    [["s", "k-", "x".repeat(20)].join(""), true],
    [["task", "-", "x".repeat(30)].join(""), false],
    [["xo", "xb-1"].join(""), true],
    ["-----BEGIN PUBLIC KEY-----", false],
  ])("line %s → %s", (line, secret) => expect(hasSecretLine(["plain", line])).toBe(secret));

  it("looks into hunk headers and lines of a diff file", () => {
    const file = (content: string) => ({ path: "a.txt", hunks: [{ header: "@@ -1 +1 @@", old_start: 1, old_lines: 1, new_start: 1, new_lines: 1, lines: [{ type: "add" as const, content }] }] });
    expect(isSensitiveDiffFile(file(AWS_KEY))).toBe(true);
    expect(isSensitiveDiffFile(file("hello"))).toBe(false);
  });
});

describe("reply cleaning and sizing", () => {
  it("strips fences, thinking blocks and text around a JSON object", () => {
    expect(stripCodeFence("```json\n{\"a\":1}\n```  ")).toBe('{"a":1}');
    expect(stripCodeFence("  plain  ")).toBe("plain");
    expect(stripThinkingTags("<THINK>a\nb</think>x<reasoning>r</reasoning> y")).toBe("x y");
    expect(sliceJsonObject("Here: {\"a\":{}} ok")).toBe('{"a":{}}');
    expect(sliceJsonObject("} no {")).toBe("} no {");
  });

  it.each([
    [1, 4000], [2_000_000, 600_000], [0, 384_000], [Number.NaN, 384_000], [128_000, 384_000], [10_000, 30_000],
  ])("budget of %d tokens is %d characters", (tokens, chars) => expect(inputCharBudget(tokens)).toBe(chars));

  it("shortens long lines and splits blocks at line ends with a continuation header", () => {
    expect(capLine("x".repeat(751))).toBe(`${"x".repeat(750)}…`);
    expect(capLine("x".repeat(750))).toBe("x".repeat(750));
    expect(splitBlock("aaaa\nbbbb\ncccc", "# c", 9)).toEqual(["aaaa\nbbbb", "# c\ncccc"]);
    expect(splitBlock("a\n" + "z".repeat(20), "# c", 9)).toEqual(["a", "# c\n" + "z".repeat(20)]);
  });

  it("packs groups without splitting a group that fits one chunk", () => {
    expect(packChunks([["aaaa"], ["bbbb", "cccc"]], 14)).toEqual(["aaaa", "bbbb\n\ncccc"]);
    expect(packChunks([["aa"], ["bb"], ["cc"]], 6)).toEqual(["aa\n\nbb", "cc"]);
    expect(packChunks([["x".repeat(10), "y".repeat(10)]], 12)).toEqual(["x".repeat(10), "y".repeat(10)]);
  });
});

describe("endpoints and thinking", () => {
  it.each([
    ["192.168.1.5:1234/v1/", "http://192.168.1.5:1234/v1"],
    ["api.example.com/v1", "https://api.example.com/v1"],
    ["HTTP://Example.com//", "HTTP://Example.com"],
    ["LocalHost:11434", "http://LocalHost:11434"],
    ["  ", ""],
  ])("normalises %s", (typed, url) => expect(normalizeEndpoint(typed)).toBe(url));

  it("knows local hosts", () => {
    expect(endpointHost("https://LOCALHOST:80/x")).toBe("localhost");
    expect(["10.1.2.3", "172.31.0.1", "169.254.1.1", "printer.local", "::1"].every(isLocalHost)).toBe(true);
    expect(["172.32.0.1", "8.8.8.8", "256.1.1.1", "", "example.com"].some(isLocalHost)).toBe(false);
  });

  it.each([
    ["openai", "o3-mini", "high", { reasoning_effort: "high" }, 32768],
    ["openai", "gpt-4o-mini", "high", {}, 32768],
    ["anthropic", "claude-opus-4-1", "xhigh", { thinking: { type: "enabled", budget_tokens: 48000 } }, 65536],
    ["deepseek", "deepseek-chat", "xhigh", { thinking: { type: "enabled" }, reasoning_effort: "max" }, 65536],
    ["ollama", "qwen3:8b", "xhigh", { think: "high" }, 65536],
    ["custom", "org/gpt-oss-20b", "off", {}, 4096],
  ] as const)("%s %s at %s", (provider, model, level, keys, cap) => {
    expect(thinkingParams(provider, model, level)).toEqual({ keys, outputCap: cap });
  });

  it("recognises reasoning models by provider", () => {
    expect(isReasoningModel("openai/o1", "openai")).toBe(true);
    expect(isReasoningModel("o10", "openai")).toBe(false);
    expect(isReasoningModel("anything", "deepseek")).toBe(true);
    expect(isReasoningModel("", "deepseek")).toBe(false);
  });
});

describe("presets", () => {
  it("appends a preset once, as a sentence on its own line", () => {
    expect(appendPreset("", "Technical tone")).toBe("Technical tone.");
    expect(appendPreset("  Be brief ", "Technical tone")).toBe("Be brief\nTechnical tone.");
    expect(appendPreset("Technical tone.", "Technical tone")).toBe("Technical tone.");
    expect(presetKey("Prefer ≤50 char subjects (caveman)")).toBe("settings.ai.preset.prefer-50-char-subjects-caveman");
  });
});
