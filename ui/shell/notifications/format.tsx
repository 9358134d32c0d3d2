// The small formatter of notices written in Markdown: a handful of forms, text nodes only.
import type { ReactNode } from "react";
import { sanitizeNoticeHtml } from "./sanitize";

export type Inline = { kind: "text" | "bold" | "code"; text: string } | { kind: "link"; text: string; href: string };
export type Block =
  | { kind: "heading"; level: 3 | 4 | 5; inline: Inline[] }
  | { kind: "paragraph" | "quote"; inline: Inline[] }
  | { kind: "list"; items: Inline[][] }
  | { kind: "code"; text: string };

const INLINE = /\*\*(.+?)\*\*|`([^`]+)`|\[([^\]]*)\]\(([^)\s]*)\)/g;

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let last = 0;
  for (const m of text.matchAll(INLINE)) {
    if (m.index > last) out.push({ kind: "text", text: text.slice(last, m.index) });
    if (m[1] !== undefined) out.push({ kind: "bold", text: m[1] });
    else if (m[2] !== undefined) out.push({ kind: "code", text: m[2] });
    else if (/^https?:\/\//i.test(m[4])) out.push({ kind: "link", text: m[3], href: m[4] });
    else out.push({ kind: "text", text: m[3] });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ kind: "text", text: text.slice(last) });
  return out;
}

export function parseMarkdown(source: string): Block[] {
  const blocks: Block[] = [];
  let paragraph: string[] | null = null;
  let list: Inline[][] | null = null;
  let code: string[] | null = null;
  const endText = () => {
    if (paragraph) blocks.push({ kind: "paragraph", inline: parseInline(paragraph.join(" ")) });
    if (list) blocks.push({ kind: "list", items: list });
    paragraph = null;
    list = null;
  };
  for (const line of source.replace(/\r\n?/g, "\n").split("\n")) {
    const trimmed = line.trim();
    if (code) {
      if (trimmed.startsWith("```")) {
        blocks.push({ kind: "code", text: code.join("\n") });
        code = null;
      } else code.push(line);
      continue;
    }
    if (trimmed.startsWith("```")) {
      endText();
      code = [];
      continue;
    }
    if (trimmed === "") {
      endText();
      continue;
    }
    const heading = /^(#{1,3}) (.*)$/.exec(line);
    if (heading) {
      endText();
      blocks.push({ kind: "heading", level: (heading[1].length + 2) as 3 | 4 | 5, inline: parseInline(heading[2]) });
    } else if (line.startsWith("> ")) {
      endText();
      blocks.push({ kind: "quote", inline: parseInline(line.slice(2)) });
    } else if (line.startsWith("- ") || line.startsWith("* ")) {
      if (paragraph) {
        blocks.push({ kind: "paragraph", inline: parseInline((paragraph as string[]).join(" ")) });
        paragraph = null;
      }
      (list ??= []).push(parseInline(line.slice(2)));
    } else {
      if (list) {
        blocks.push({ kind: "list", items: list });
        list = null;
      }
      (paragraph ??= []).push(trimmed);
    }
  }
  endText();
  // A block left open at the end is still shown.
  if (code) blocks.push({ kind: "code", text: (code as string[]).join("\n") });
  return blocks;
}

function renderInline(parts: Inline[]): ReactNode[] {
  return parts.map((p, i) => {
    if (p.kind === "bold") return <strong key={i}>{p.text}</strong>;
    if (p.kind === "code") return <code key={i}>{p.text}</code>;
    if (p.kind === "link")
      return (
        <a key={i} href={p.href} target="_blank" rel="noopener noreferrer">
          {p.text}
        </a>
      );
    return p.text;
  });
}

export function MarkdownText({ source }: { source: string }) {
  return (
    <div className="notice-md">
      {parseMarkdown(source).map((b, i) => {
        switch (b.kind) {
          case "heading": {
            const H = `h${b.level}` as "h3" | "h4" | "h5";
            return <H key={i}>{renderInline(b.inline)}</H>;
          }
          case "paragraph":
            return <p key={i}>{renderInline(b.inline)}</p>;
          case "quote":
            return <blockquote key={i}>{renderInline(b.inline)}</blockquote>;
          case "list":
            return (
              <ul key={i}>
                {b.items.map((item, j) => (
                  <li key={j}>{renderInline(item)}</li>
                ))}
              </ul>
            );
          case "code":
            return (
              <pre key={i}>
                <code>{b.text}</code>
              </pre>
            );
        }
      })}
    </div>
  );
}

/** A notice in its own format; HTML is cleaned and never passes through the Markdown formatter. */
export function FormattedContent({ content, format }: { content: string; format: "md" | "html" }) {
  if (format === "html") return <div className="notice-html" dangerouslySetInnerHTML={{ __html: sanitizeNoticeHtml(content) }} />;
  return <MarkdownText source={content} />;
}
