import { describe, expect, it } from "vitest";
import type { RepoSummary } from "../repoSummary";
import { summaryState } from "./RepoSummaryParts";

const summary = (changes: number, ahead: number, behind: number): RepoSummary =>
  ({ repoId: "r", branch: "main", changes, ahead, behind, hasUpstream: true, stashes: [], commits: [] }) as RepoSummary;
const state = (value: RepoSummary | null, error: string | null = null) => ({ path: "/r", value, error });

describe("a repository row's state", () => {
  it.each([
    ["a missing folder", true, state(summary(0, 0, 0)), "Folder missing"],
    ["a summary still loading", false, null, null],
    ["a failed summary", false, state(null, "boom"), "Unreadable"],
    ["changes before anything else", false, state(summary(2, 1, 1)), "2 changes"],
    ["behind before ahead", false, state(summary(0, 1, 3)), "3 behind"],
    ["ahead", false, state(summary(0, 4, 0)), "4 ahead"],
    ["clean", false, state(summary(0, 0, 0)), "Clean"],
  ])("%s", (_, isMissing, s, text) => {
    expect(summaryState({ isMissing } as never, s)).toBe(text);
  });
});
