// Reading commit messages out of model replies, and out of a model's reasoning when the reply
// holds nothing else.
import { t } from "../i18n";
import { sliceJsonObject, stripCodeFence, stripThinkingTags } from "./sizing";

export type CommitMessage = { subject: string; body: string };

export function looksLikeAnalysis(text: string): boolean {
  const lower = text.trim().toLowerCase();
  return (
    /^(title|description):\s/.test(lower) ||
    /^(analysis|reasoning):/m.test(lower) ||
    lower.includes("the user wants me") ||
    lower.includes("i need to analyze") ||
    lower.includes("analysis of changes") ||
    lower.startsWith("ai reasoning-only:")
  );
}

const collapse = (s: string): string => s.replace(/\s+/g, " ").trim();

export function cleanBody(body: string, subject: string): string {
  const cleaned = body
    .replace(/\s*[,;]-\s+/g, "\n- ")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
  return cleaned === subject ? "" : cleaned;
}

function unquote(s: string): string {
  return s.replace(/^["']/, "").replace(/["']$/, "");
}

/** The JSON form of a reply: {summary|subject, description|body}; null when it is not one. */
export function jsonCommitMessage(cleaned: string, limit: number): { subject: string; body: string } | null {
  const slice = sliceJsonObject(cleaned);
  if (!slice.startsWith("{")) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(slice);
  } catch {
    return null;
  }
  if (!parsed || typeof parsed !== "object") return null;
  const o = parsed as Record<string, unknown>;
  const rawSubject = typeof o.summary === "string" ? o.summary : typeof o.subject === "string" ? o.subject : "";
  const rawBody = typeof o.description === "string" ? o.description : typeof o.body === "string" ? o.body : "";
  const subject = collapse(unquote(rawSubject)).slice(0, limit);
  return { subject, body: rawBody };
}

export function parseCommitReply(reply: string, limit: number): CommitMessage {
  if (/^(ai error:|unable to generate|unknown provider)/i.test(reply.trim())) throw new Error(reply.trim());
  const cleaned = stripThinkingTags(stripCodeFence(reply));
  if (!cleaned) return { subject: "", body: "" };
  const json = jsonCommitMessage(cleaned, limit);
  if (json && json.subject) {
    if (looksLikeAnalysis(json.subject)) throw new Error(t("integrations.ai.analysisInstead"));
    return { subject: json.subject, body: cleanBody(json.body, json.subject) };
  }
  if (looksLikeAnalysis(cleaned)) throw new Error(t("integrations.ai.analysisInstead"));
  const lines = cleaned.split("\n");
  const first = lines.findIndex((l) => l.trim() !== "");
  let subject = collapse(lines[first]);
  if (subject.length > limit) {
    subject = subject.slice(0, limit);
    const space = subject.lastIndexOf(" ");
    if (space > 0) subject = subject.slice(0, space);
    subject = subject.trimEnd();
  }
  const body = lines.slice(first + 1).join("\n").trim();
  return { subject, body: cleanBody(body, subject) };
}

const ECHOES = [
  /≤\s*\d+\s*char/i,
  /at most\s*\d+\s*char/i,
  /must be at most/i,
  /imperative mood/i,
  /geniş zaman/i,
  /edilgen/i,
  /completed-action/i,
  /passive[\s\S]*?(form|voice)/i,
  /was done/i,
  /first-person/i,
  /conventional commits?(\s+(format|style))?/i,
  /complete phrase/i,
  /subject line must/i,
  /never truncate/i,
  /^\s*language:\s*\S+\s*$/im,
  /^\s*(format|style|output):/i,
];

const acceptable = (line: string): boolean => !!line.trim() && !looksLikeAnalysis(line) && !ECHOES.some((re) => re.test(line));

const CONVENTIONAL = /^(feat|fix|docs|style|refactor|perf|test|chore|build|ci|revert)(\([^)]*\))?!?:\s+\S/i;
const LOOSE = /^[\w.-]+(\([^)]*\))?:\s+\S/;

function fromLastSubject(lines: string[], shape: RegExp): string | null {
  for (let i = lines.length - 1; i >= 0; i--) {
    const line = lines[i].replace(/^[-*] /, "");
    if (!shape.test(line) || !acceptable(line)) continue;
    const body = lines.slice(i + 1).filter((l) => !/^(title|description):/i.test(l));
    return body.length > 0 ? `${line}\n\n${body.join("\n")}` : line;
  }
  return null;
}

/** A commit message found in reasoning text, or null. */
export function extractCommitMessage(reasoningText: string): string | null {
  const cleaned = stripThinkingTags(stripCodeFence(reasoningText));
  if (!cleaned || looksLikeAnalysis(cleaned)) return null;
  const lines = cleaned.split("\n").map((l) => l.trim()).filter((l) => l !== "");
  const strict = fromLastSubject(lines, CONVENTIONAL);
  if (strict) return strict;
  const marker = /(commit message|final answer|subject line)[:\s]/i.exec(cleaned);
  if (marker) {
    const after = cleaned.slice(marker.index + marker[0].length);
    const line = after.split("\n").map((l) => l.trim()).find((l) => l !== "");
    if (line && acceptable(line)) return line;
  }
  const json = jsonCommitMessage(cleaned, 256);
  if (json && json.subject && acceptable(json.subject)) {
    const body = json.body.trim();
    return body ? `${json.subject}\n\n${body}` : json.subject;
  }
  const loose = fromLastSubject(lines, LOOSE);
  if (loose) return loose;
  if (lines[0] && LOOSE.test(lines[0]) && acceptable(lines[0])) return lines[0];
  return null;
}
