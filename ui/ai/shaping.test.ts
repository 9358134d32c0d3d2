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
    ["service-account-ci.json", true], ["src/environment.ts", false], ["id_rsa_backup", true], [".env-example", false], ["my.envrc", false],
    ["id_ecdsa", true], ["keys/id_dsa", true], ["id_ecdsa.pub", true], ["id_ed25519_sk", true], [".aws/credentials", true],
    ["home\\me\\.aws\\credentials", true], ["id_dsa_old", true], [".aws/config", false], ["docs/credentials", false],
  ])("path %s → %s", (path, sensitive) => expect(isSensitivePath(path)).toBe(sensitive));

  // One sample per published format, built from its shape at run time, and the near misses beside it.
  const alnum = (n: number) => "Ab3dE7gH9jK2mN5pQ8sT".repeat(4).slice(0, n);
  const b64 = (n: number) => "wJa/rXUt+FEMI7K7MDENG3bPxRfiCY0ExAMPLeKY".repeat(3).slice(0, n);
  it.each([
    ["GitLab personal token", ["gl", "pat-", alnum(20)], true],
    ["GitLab deploy token", ["gl", "dt-", alnum(20)], true],
    ["GitLab token too short", ["gl", "pat-", alnum(19)], false],
    ["GitHub app token", ["gh", "s_", alnum(36)], true],
    ["GitHub user token", ["gh", "u_", alnum(36)], true],
    ["GitHub refresh token", ["gh", "r_", alnum(36)], true],
    ["an unknown GitHub-like prefix", ["gh", "x_", alnum(36)], false],
    ["OpenAI project key", ["s", "k-proj-", alnum(40), "_", alnum(20), "-", alnum(8)], true],
    ["OpenAI project key too short", ["s", "k-proj-", alnum(12)], false],
    ["Anthropic key", ["s", "k-ant-api03-", alnum(60), "-", alnum(20), "AA"], true],
    ["Anthropic-like word without boundary", ["ta", "sk-ant-api03-", alnum(40)], false],
    ["AWS secret key beside its name", ["aws_secret_access_key = ", b64(40)], true],
    ["AWS secret key in JSON", ['"Secret', 'AccessKey": "', b64(40), '"'], true],
    ["AWS secret key one character short, still a secret by its name", ["aws_secret_access_key = ", b64(39)], true],
    ["AWS-like text without the name", ["checksum = ", b64(40)], false],
    ["temporary AWS key id", ["AS", "IA", alnum(16).toUpperCase()], true],
    ["temporary AWS key id too short", ["AS", "IA", alnum(15).toUpperCase()], false],
    ["PGP private key block", ["-----BEGIN PGP ", "PRIVATE KEY BLOCK-----"], true],
    ["PGP public key block", ["-----BEGIN PGP ", "PUBLIC KEY BLOCK-----"], false],
    ["Google API key", ["AI", "za", alnum(35)], true],
    ["Google API key too short", ["AI", "za", alnum(34)], false],
    ["Google OAuth client secret", ["GOC", "SPX-", alnum(28)], true],
    ["Atlassian API token", ["ATA", "TT3x", alnum(60), "=", "0A1B2C3D"], true],
    ["Azure DevOps token", [alnum(76), "AZ", "DO", alnum(4)], true],
    ["Azure storage key", ["DefaultEndpointsProtocol=https;Account", "Key=", b64(40), b64(40), "=="], true],
    ["Appwrite API key", ["stand", "ard_", "0123456789abcdef".repeat(8)], true],
    ["password in an address", ["https://deploy:", "s3cr3t-Pa55", "@git.example.com/team/repo.git"], true],
    ["user without password", ["https://", "deploy@git.example.com/team/repo.git"], false],
    ["address with a port", ["https://git.example.com:8443/team/", "repo@v2"], false],
    ["ssh address", ["ssh://git@", "git.example.com:22/team/repo.git"], false],
    ["password taken from a variable", ["https://oauth2:", "${TOKEN}@git.example.com/team/repo.git"], false],
  ])("%s", (_name, parts, secret) => expect(hasSecretLine(["plain", (parts as string[]).join("")])).toBe(secret));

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
