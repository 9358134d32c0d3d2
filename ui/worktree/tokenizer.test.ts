import { beforeEach, describe, expect, it } from "vitest";
import {
  cachedTokens,
  clearTokenCache,
  isTokenCached,
  restoreLineEndings,
  syntaxKeywords,
  syntaxTypes,
  tokenizeLine,
  type TokenType,
} from "./tokenizer";

const pairs = (line: string) => tokenizeLine(line).map((t) => [t.type, t.text]);

describe("tokenizeLine", () => {
  it("splits the sample line into the exact tokens", () => {
    expect(pairs("const x = foo(1, 'a\\'b'); // done")).toEqual([
      ["keyword", "const"],
      ["plain", " "],
      ["plain", "x"],
      ["plain", " "],
      ["operator", "="],
      ["plain", " "],
      ["function", "foo"],
      ["operator", "("],
      ["number", "1"],
      ["operator", ","],
      ["plain", " "],
      ["string", "'a\\'b'"],
      ["operator", ")"],
      ["operator", ";"],
      ["plain", " "],
      ["comment", "// done"],
    ]);
  });

  it.each<[string, [TokenType, string][]]>([
    ["  #include", [["plain", "  "], ["comment", "#include"]]],
    ["color: #fff; x", [["plain", "color"], ["operator", ":"], ["plain", " "], ["comment", "#fff; x"]]],
    ['s = "open', [["plain", "s"], ["plain", " "], ["operator", "="], ["plain", " "], ["string", '"open']]],
    ["x1", [["plain", "x1"]]],
    ["1x2", [["number", "1x2"]]],
    ["0x1f", [["number", "0x1"], ["plain", "f"]]],
    ["Promise string", [["type", "Promise"], ["plain", " "], ["keyword", "string"]]],
    ["print(", [["function", "print"], ["operator", "("]]],
    ["print (", [["plain", "print"], ["plain", " "], ["operator", "("]]],
    ["a /* b */", [["plain", "a"], ["plain", " "], ["operator", "/"], ["operator", "*"], ["plain", " "], ["plain", "b"], ["plain", " "], ["operator", "*"], ["operator", "/"]]],
    ["@x ~ ç", [["plain", "@"], ["plain", "x"], ["plain", " ~ ç"]]],
  ])("%j", (line, expected) => {
    expect(pairs(line)).toEqual(expected);
  });

  it("gives the line back when its tokens are joined", () => {
    for (const line of ["", "  a\\b `x${1}` 'q\\", "if (a && b) { return 2.5e3; } # note", "é→ 42%"]) {
      expect(tokenizeLine(line).map((t) => t.text).join("")).toBe(line);
    }
  });

  it("has the fixed vocabulary", () => {
    expect(syntaxKeywords.size).toBe(81);
    expect(syntaxTypes.size).toBe(21);
  });
});

describe("cachedTokens", () => {
  beforeEach(clearTokenCache);

  it("drops the line inserted first once 800 are held, and a hit does not renew it", () => {
    const lines = Array.from({ length: 801 }, (_, i) => `line ${i}`);
    cachedTokens(lines[0]);
    for (const line of lines.slice(1, 800)) cachedTokens(line);
    expect(cachedTokens(lines[0])).toBe(cachedTokens(lines[0]));
    cachedTokens(lines[800]);
    expect(isTokenCached(lines[0])).toBe(false);
    expect(isTokenCached(lines[1])).toBe(true);
    cachedTokens(lines[0]);
    expect(isTokenCached(lines[0])).toBe(true);
    expect(isTokenCached(lines[1])).toBe(false);
  });
});

describe("restoreLineEndings", () => {
  it.each([
    ["CR LF throughout, lines added", "a\r\nb\r\n", "a\nnew\r\nb\n", "a\r\nnew\r\nb\r\n"],
    ["one LF among CR LF", "a\r\nb\nc\r\n", "a\nb\n", "a\nb\n"],
    ["no line break at all", "abc", "abc\ndef", "abc\ndef"],
    ["LF file", "a\nb\n", "a\r\nb\n", "a\r\nb\n"],
  ])("%s", (_name, opened, edited, saved) => {
    expect(restoreLineEndings(opened, edited)).toBe(saved);
  });
});
