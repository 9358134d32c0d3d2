// Conversions between text and the Atlassian document format that Jira takes for descriptions,
// comments and worklog comments. Jira refuses a document holding an empty text node, so none is made.

export type AdfMark = { type: "strong" | "code" };
export type AdfNode = {
  type: string;
  text?: string;
  marks?: AdfMark[];
  attrs?: Record<string, unknown>;
  content?: AdfNode[];
};
export type AdfDoc = { type: "doc"; version: 1; content: AdfNode[] };

const textNode = (text: string, mark?: AdfMark["type"]): AdfNode =>
  mark ? { type: "text", text, marks: [{ type: mark }] } : { type: "text", text };

/** Lines of one paragraph, with a hard break between consecutive lines. */
function linesContent(lines: string[], inline: (line: string) => AdfNode[]): AdfNode[] {
  const content: AdfNode[] = [];
  lines.forEach((line, i) => {
    if (i > 0) content.push({ type: "hardBreak" });
    content.push(...inline(line));
  });
  return content;
}

const plainInline = (line: string): AdfNode[] => (line ? [textNode(line)] : []);

export function plainTextToAdf(text: string): AdfDoc {
  const paragraphs = text.replace(/\r\n/g, "\n").split(/\n{2,}/);
  return {
    type: "doc",
    version: 1,
    content: paragraphs.map((p) => ({ type: "paragraph", content: linesContent(p.split("\n"), plainInline) })),
  };
}

const BLOCK_ENDS_WITH_LF = new Set(["paragraph", "heading", "listItem"]);

export function adfToText(node: unknown): string {
  if (!node || typeof node !== "object") return "";
  const n = node as AdfNode;
  if (n.type === "text") return typeof n.text === "string" ? n.text : "";
  if (n.type === "hardBreak") return "\n";
  const inner = Array.isArray(n.content) ? n.content.map(adfToText).join("") : "";
  return BLOCK_ENDS_WITH_LF.has(n.type) ? inner + "\n" : inner;
}

/** Bold (two asterisks) and code (backquotes) stretches; the rest is plain text. */
export function inlineMarkdown(line: string): AdfNode[] {
  const nodes: AdfNode[] = [];
  let last = 0;
  for (const m of line.matchAll(/\*\*([^*]+)\*\*|`([^`]+)`/g)) {
    if (m.index > last) nodes.push(textNode(line.slice(last, m.index)));
    nodes.push(m[1] !== undefined ? textNode(m[1], "strong") : textNode(m[2], "code"));
    last = m.index + m[0].length;
  }
  if (last < line.length) nodes.push(textNode(line.slice(last)));
  return nodes;
}

let localIdCounter = 0;
const nextLocalId = () => `t${++localIdCounter}`;

const FENCE_OPEN = /^```([A-Za-z0-9_]*)\s*$/;
const FENCE_CLOSE = /^```\s*$/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const TASK = /^\s*[-*]\s+\[([ xX])\]\s+(.*)$/;
const BULLET = /^\s*[-*]\s+(.*)$/;
const ORDERED = /^\s*\d+[.)]\s+(.*)$/;

export function markdownToAdf(text: string): AdfDoc {
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const content: AdfNode[] = [];
  let paragraph: string[] = [];
  const closeParagraph = () => {
    if (paragraph.length) content.push({ type: "paragraph", content: linesContent(paragraph, inlineMarkdown) });
    paragraph = [];
  };
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const fence = FENCE_OPEN.exec(line);
    if (fence) {
      closeParagraph();
      const body: string[] = [];
      i++;
      while (i < lines.length && !FENCE_CLOSE.test(lines[i])) body.push(lines[i++]);
      i++; // the closing fence, or past the end
      const code = body.join("\n");
      content.push({
        type: "codeBlock",
        attrs: fence[1] ? { language: fence[1] } : {},
        ...(code ? { content: [textNode(code)] } : {}),
      });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      closeParagraph();
      content.push({
        type: "heading",
        attrs: { level: Math.min(6, heading[1].length + 1) },
        content: inlineMarkdown(heading[2]),
      });
      i++;
      continue;
    }
    if (TASK.test(line)) {
      closeParagraph();
      const listId = nextLocalId();
      const items: AdfNode[] = [];
      while (i < lines.length && TASK.test(lines[i])) {
        const m = TASK.exec(lines[i++])!;
        items.push({
          type: "taskItem",
          attrs: { localId: nextLocalId(), state: m[1] === " " ? "TODO" : "DONE" },
          content: inlineMarkdown(m[2]),
        });
      }
      content.push({ type: "taskList", attrs: { localId: listId }, content: items });
      continue;
    }
    const listPattern = BULLET.test(line) ? BULLET : ORDERED.test(line) ? ORDERED : null;
    if (listPattern) {
      closeParagraph();
      const items: AdfNode[] = [];
      while (i < lines.length && listPattern.test(lines[i]) && !TASK.test(lines[i])) {
        const m = listPattern.exec(lines[i++])!;
        items.push({ type: "listItem", content: [{ type: "paragraph", content: inlineMarkdown(m[1]) }] });
      }
      content.push({ type: listPattern === BULLET ? "bulletList" : "orderedList", content: items });
      continue;
    }
    if (line.trim()) paragraph.push(line);
    else closeParagraph();
    i++;
  }
  closeParagraph();
  return { type: "doc", version: 1, content };
}
