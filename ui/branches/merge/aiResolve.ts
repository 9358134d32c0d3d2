// "Auto-resolve with AI": the conflict regions of a file sent to the model one by one, and the
// answers put into the editor's output. Nothing is written to disk here.
import { isAiReady, resolveConflictsWithAi } from "../../ai";
import { applyBlockReplacements, extractConflictBlocks } from "./conflictModel";

export type AiResolveResult =
  | { kind: "noText" }
  | { kind: "noKey" }
  | { kind: "none" }
  | { kind: "applied"; output: string; done: number; total: number };

/** The loaded file is the source (the output when nothing was loaded); choices made before are not kept. */
export async function autoResolveWithAi(path: string, loadedText: string, output: string, signal: AbortSignal): Promise<AiResolveResult> {
  const text = loadedText || output;
  if (!text.trim()) return { kind: "noText" };
  if (!(await isAiReady())) return { kind: "noKey" };
  const blocks = extractConflictBlocks(text, 4);
  if (blocks.length === 0) return { kind: "noText" };
  const replacements = await resolveConflictsWithAi(path, text, blocks, signal);
  const done = replacements.filter((r) => r !== null).length;
  if (done === 0) return { kind: "none" };
  return { kind: "applied", output: applyBlockReplacements(text, blocks, replacements), done, total: blocks.length };
}
