// What the composer dialog offers in each phase, kept apart from the view so it can be checked alone.
import type { ComposerFields, ComposerPhase } from "./store";

export type ComposerFooterButton = { action: "close" | "commitAll" | "keep" | "undoAll"; primary?: boolean };

const FOOTERS: Record<ComposerPhase, ComposerFooterButton[]> = {
  preview: [{ action: "close" }, { action: "commitAll", primary: true }],
  failed: [{ action: "keep" }, { action: "undoAll", primary: true }],
  applied: [{ action: "undoAll" }, { action: "close", primary: true }],
  applying: [{ action: "close" }],
  idle: [{ action: "close" }],
  analyzing: [{ action: "close" }],
};

export const composerFooter = (phase: ComposerPhase): ComposerFooterButton[] => FOOTERS[phase];

/** The close button's label: what closing means in this phase. */
export const CLOSE_LABEL: Record<ComposerPhase, string> = {
  preview: "panels.composer.cancel",
  failed: "panels.composer.close",
  applied: "panels.composer.done",
  applying: "panels.composer.stopAfter",
  idle: "panels.composer.close",
  analyzing: "panels.composer.stop",
};

export const hasComposerHooks = (s: Pick<ComposerFields, "begin">): boolean =>
  !!s.begin && (s.begin.hooks.pre_commit || s.begin.hooks.post_commit);

/** A plan can be committed once every card has its tree and the hooks, if any, were accepted. */
export function canCommitAll(s: Pick<ComposerFields, "phase" | "cards" | "trees" | "begin" | "runWithHooks">): boolean {
  if (s.phase !== "preview" || s.cards.length === 0 || s.trees.length !== s.cards.length) return false;
  return !hasComposerHooks(s) || s.runWithHooks;
}
