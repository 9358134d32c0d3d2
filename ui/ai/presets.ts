// Short instruction texts the settings page offers to append to the user's instructions.
import type { AiFeatureId } from "./providers";

export const GLOBAL_PRESETS = ["Respond in Turkish", "Keep responses concise", "Use imperative mood", "Technical tone", "Casual tone"];

export const FEATURE_PRESETS: Record<AiFeatureId, string[]> = {
  commitMessage: ["Conventional commits format", "Prefer ≤50 char subjects (caveman)", "Include issue numbers", "No body descriptions", "Focus on 'what' and 'why'", "Use imperative mood"],
  explainChanges: ["Explain business impact", "Use bullet points", "Include affected components", "Beginner-friendly language"],
  stashMessage: ["Include current task context", "Use action verbs", "Include branch name"],
  pullRequest: ["Include testing instructions", "Add screenshots for UI changes", "List breaking changes", "Add reviewer guidance"],
  conflictResolution: ["Explain resolution strategy", "Summarize both sides", "Use conflict markers language"],
  commitComposer: ["Atomic commits only", "Separate refactoring from features", "Sequential logical order"],
  worklogDraft: ["Write descriptions in Turkish", "One short sentence per worklog", "Mention the customer-visible outcome", "No commit hashes or file names"],
  issueDraft: ["Write in Turkish", "Acceptance criteria as a checklist", "Keep the title under 80 characters", "Add a test plan"],
};

/** The translation key a preset is shown under. */
export function presetKey(preset: string): string {
  const slug = preset.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  return `settings.ai.preset.${slug}`;
}

export function appendPreset(instructions: string, preset: string): string {
  const trimmed = instructions.trim();
  if (trimmed.includes(preset)) return instructions;
  return trimmed ? `${trimmed}\n${preset}.` : `${preset}.`;
}
