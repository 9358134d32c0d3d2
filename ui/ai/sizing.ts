// Cleaning of model replies and sizing of inputs to the model's input window.

export function stripCodeFence(text: string): string {
  const trimmed = text.trim();
  if (!trimmed.startsWith("```")) return trimmed;
  const newline = trimmed.indexOf("\n");
  const inner = newline < 0 ? "" : trimmed.slice(newline + 1);
  return inner.replace(/```\s*$/, "").trim();
}

export function stripThinkingTags(text: string): string {
  return text.replace(/<(think|thinking|reasoning)>[\s\S]*?<\/\1>/gi, "").trim();
}

export function sliceJsonObject(text: string): string {
  const trimmed = text.trim();
  const start = trimmed.indexOf("{");
  const end = trimmed.lastIndexOf("}");
  return start >= 0 && end > start ? trimmed.slice(start, end + 1) : trimmed;
}

/** Characters that fit the model's input: three quarters of the window at four characters a token. */
export function inputCharBudget(maxInputTokens: number): number {
  const tokens = typeof maxInputTokens === "number" && Number.isFinite(maxInputTokens) && maxInputTokens > 0 ? maxInputTokens : 128_000;
  const budget = Math.floor(Math.max(1, tokens) * 4 * 0.75);
  return Math.min(600_000, Math.max(4_000, budget));
}

export const MAX_LINE = 750;

export function capLine(text: string): string {
  return text.length > MAX_LINE ? `${text.slice(0, MAX_LINE)}…` : text;
}

/** Cuts a block at line ends into pieces within the budget; later pieces start with the header. */
export function splitBlock(text: string, header: string, budget: number): string[] {
  const pieces: string[] = [];
  let current: string | null = null;
  for (const line of text.split("\n")) {
    if (current === null) current = line;
    else if (current.length + 1 + line.length > budget) {
      pieces.push(current);
      current = `${header}\n${line}`;
    } else current += `\n${line}`;
  }
  if (current !== null) pieces.push(current);
  return pieces;
}

/** Packs groups of blocks into chunks within the budget; a group that fits one chunk is never split. */
export function packChunks(groups: string[][], budget: number): string[] {
  const chunks: string[] = [];
  let running = "";
  for (const group of groups) {
    const size = group.reduce((sum, block) => sum + block.length + 2, 0);
    if (running && size <= budget && running.length + size > budget) {
      chunks.push(running);
      running = "";
    }
    for (const block of group) {
      if (!running) running = block;
      else if (running.length + 2 + block.length <= budget) running += `\n\n${block}`;
      else {
        chunks.push(running);
        running = block;
      }
    }
  }
  if (running) chunks.push(running);
  return chunks;
}
