import { describe, expect, it } from "vitest";
import { CLOSE_LABEL, canCommitAll, composerFooter } from "./dialog";
import type { ComposerBeginResponse, ComposerCard, ComposerPhase } from "./store";

const card = (id: string): ComposerCard => ({ id, clusterIds: [id], intent: "", message: "m" });
const begin = (pre_commit: boolean, post_commit: boolean) =>
  ({ hooks: { pre_commit, post_commit, prepare_commit_msg: false, commit_msg: false } }) as ComposerBeginResponse;

describe("the composer dialog", () => {
  it.each([
    ["preview", ["panels.composer.cancel", "commitAll*"]],
    ["failed", ["keep", "undoAll*"]],
    ["applied", ["undoAll", "panels.composer.done*"]],
    ["applying", ["panels.composer.stopAfter"]],
    ["idle", ["panels.composer.close"]],
    ["analyzing", ["panels.composer.stop"]],
  ] as [ComposerPhase, string[]][])("offers in %s: %j", (phase, expected) => {
    const shown = composerFooter(phase).map((b) => (b.action === "close" ? CLOSE_LABEL[phase] : b.action) + (b.primary ? "*" : ""));
    expect(shown).toEqual(expected);
  });

  const two = [card("k1"), card("k2")];
  it.each([
    ["every card has its tree, no hooks", { cards: two, trees: ["t1", "t2"], begin: begin(false, false), runWithHooks: false }, true],
    ["a re-plan is pending", { cards: two, trees: [], begin: begin(false, false), runWithHooks: false }, false],
    ["no cards at all", { cards: [], trees: [], begin: begin(false, false), runWithHooks: false }, false],
    ["a post-commit hook not yet accepted", { cards: two, trees: ["t1", "t2"], begin: begin(false, true), runWithHooks: false }, false],
    ["a pre-commit hook accepted", { cards: two, trees: ["t1", "t2"], begin: begin(true, false), runWithHooks: true }, true],
  ])("commit all when %s: %s", (_, s, expected) => {
    expect(canCommitAll({ phase: "preview", ...s })).toBe(expected);
    expect(canCommitAll({ phase: "applying", ...s })).toBe(false);
  });
});
