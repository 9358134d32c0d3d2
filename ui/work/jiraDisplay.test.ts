import { describe, expect, it } from "vitest";
import {
  formatDuration,
  groupByCategory,
  initials,
  issueBranchName,
  issueMatches,
  jiraTime,
  labelHue,
  parseDuration,
  parseJiraTime,
  weekStart,
} from "./jiraDisplay";

describe("durations", () => {
  it.each([
    ["2h 30m", 9_000],
    ["45", 162_000],
    ["1.5", 5_400],
    ["1h30m", 5_400],
    ["1w", 144_000],
    ["1d 4h", 43_200],
    [" 1D ", 28_800],
    ["1x", 0],
    ["h", 0],
    ["", 0],
    ["2h abc", 0],
  ])("parseDuration(%j) is %i", (text, seconds) => expect(parseDuration(text)).toBe(seconds));

  it.each([
    [3_599, "1h"],
    [5_400, "1h 30m"],
    [59, "1m"],
    [0, "0m"],
    [29, "0m"],
  ])("formatDuration(%i) is %s", (seconds, text) => expect(formatDuration(seconds)).toBe(text));
});

describe("Jira time", () => {
  it("reads an offset without a colon and writes UTC with +0000", () => {
    const ms = parseJiraTime("2024-05-02T09:00:00.000+0200");
    expect(new Date(ms).toISOString()).toBe("2024-05-02T07:00:00.000Z");
    expect(jiraTime(new Date(ms))).toBe("2024-05-02T07:00:00.000+0000");
    expect(parseJiraTime("not a date")).toBe(0);
  });
});

describe("display rules", () => {
  it.each([
    ["ABC-12", "Fix: Übersicht für Ödeme!", "ABC-12-fix-ubersicht-fur-odeme"],
    ["ABC-12", "?!", "ABC-12"],
    ["ABC-1", "Kayıt ılık", "ABC-1-kayit-ilik"],
    ["ABC-1", "x".repeat(70), `ABC-1-${"x".repeat(54)}`],
    ["ABC-1", `${"a".repeat(53)} bcd`, `ABC-1-${"a".repeat(53)}`],
  ])("issueBranchName(%s, %j)", (key, summary, name) => expect(issueBranchName(key, summary)).toBe(name));

  it("labelHue is FNV-1a modulo the hue list", () => {
    // FNV-1a("") is the offset basis 2166136261, 7 modulo 9; FNV-1a("a") = 0xe40c292c, also 7.
    expect(labelHue("")).toBe(236);
    expect(labelHue("a")).toBe(236);
    // FNV-1a("b") = 0xe70c2de5, 4 modulo 9; read as a signed number it would pick another hue.
    expect(labelHue("b")).toBe(300);
    expect(labelHue("ABC-12")).toBe(labelHue("ABC-12"));
  });

  it("groups issues by category, unknown ones as in progress, empty groups left out", () => {
    const issue = (key: string, category: string) => ({ key, status: { category } });
    const groups = groupByCategory([issue("A", "done"), issue("B", "weird"), issue("C", "indeterminate")]);
    expect(groups.map((g) => [g.category, g.issues.map((i) => i.key)])).toEqual([
      ["indeterminate", ["B", "C"]],
      ["done", ["A"]],
    ]);
  });

  it("initials, filter and week start", () => {
    expect([initials("ada lovelace king"), initials("Ada"), initials("  ")]).toEqual(["AK", "A", "?"]);
    const issue = { key: "ABC-1", summary: "Login page", assignee: { displayName: "Ada" }, labels: ["ui"] };
    expect([issueMatches(issue, " "), issueMatches(issue, "LOGIN"), issueMatches(issue, "ada ui"), issueMatches(issue, "x")]).toEqual([
      true,
      true,
      true,
      false,
    ]);
    const sunday = new Date(2026, 11, 13, 15, 0);
    expect(weekStart(sunday)).toEqual(new Date(2026, 11, 7));
  });
});
