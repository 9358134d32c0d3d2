// The commit message as the panel composes it, the co-author check and the commit template split.

export const SUMMARY_SOFT_LIMIT = 50;

export function composeCommitMessage(summary: string, description: string): string {
  const s = summary.trim();
  const d = description.trim();
  return d ? `${s}\n\n${d}` : s;
}

// "Name <local@domain>": the name ends in a visible character, the address has text on both sides of "@".
const CO_AUTHOR = /^[^<>\r\n]*[^<>\s] <[^<>\s]+@[^<>\s]+>$/;

export function isValidCoAuthor(text: string): boolean {
  return !/^\s/.test(text) && CO_AUTHOR.test(text);
}

export function splitCommitTemplate(content: string): { summary: string; description: string } {
  const lines = content.replace(/\r\n/g, "\n").split("\n").filter((l) => !l.startsWith("#"));
  const summary = (lines[0] ?? "").trimEnd();
  const rest = lines.slice(1);
  while (rest.length > 0 && rest[0].trim() === "") rest.shift();
  return { summary, description: rest.join("\n").trimEnd() };
}
