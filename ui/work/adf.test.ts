import { describe, expect, it } from "vitest";
import { adfToText, markdownToAdf, plainTextToAdf, type AdfNode } from "./adf";

const text = (t: string, mark?: string): AdfNode => (mark ? { type: "text", text: t, marks: [{ type: mark as "strong" }] } : { type: "text", text: t });
const para = (...content: AdfNode[]): AdfNode => ({ type: "paragraph", content });
const br: AdfNode = { type: "hardBreak" };

/** Every text node of a document, to prove that none is empty. */
function texts(node: AdfNode): string[] {
  return [...(node.type === "text" ? [node.text ?? ""] : []), ...(node.content ?? []).flatMap(texts)];
}

describe("plain text to ADF", () => {
  it.each([
    ["one", [para(text("one"))]],
    ["a\r\nb", [para(text("a"), br, text("b"))]],
    ["a\n\n\nb", [para(text("a")), para(text("b"))]],
    ["", [para()]],
  ])("%j", (input, content) => expect(plainTextToAdf(input)).toEqual({ type: "doc", version: 1, content }));
});

describe("ADF to text", () => {
  it("joins text, breaks and block ends", () => {
    const doc = {
      type: "doc",
      content: [
        { type: "heading", content: [text("Title")] },
        para(text("a"), br, text("b")),
        { type: "bulletList", content: [{ type: "listItem", content: [text("item")] }] },
        "junk",
      ],
    };
    expect(adfToText(doc)).toBe("Title\na\nb\nitem\n");
    expect(adfToText(null)).toBe("");
  });
});

describe("Markdown to ADF", () => {
  it.each<[string, string, AdfNode[]]>([
    ["heading of one sign is level 2", "# Title", [{ type: "heading", attrs: { level: 2 }, content: [text("Title")] }]],
    ["six signs stay level 6", "###### Deep", [{ type: "heading", attrs: { level: 6 }, content: [text("Deep")] }]],
    ["two lines are one paragraph", "one\ntwo", [para(text("one"), br, text("two"))]],
    ["a blank line ends a paragraph", "one\n  \ntwo", [para(text("one")), para(text("two"))]],
    [
      "bold and code marks",
      "a **b** `c` d",
      [para(text("a "), text("b", "strong"), text(" "), text("c", "code"), text(" d"))],
    ],
    [
      "1) and 2. make one ordered list",
      "1) first\n2. second",
      [
        {
          type: "orderedList",
          content: [
            { type: "listItem", content: [para(text("first"))] },
            { type: "listItem", content: [para(text("second"))] },
          ],
        },
      ],
    ],
    [
      "a bullet run ends at another kind of line",
      "- a\n* b\n1. c",
      [
        {
          type: "bulletList",
          content: [
            { type: "listItem", content: [para(text("a"))] },
            { type: "listItem", content: [para(text("b"))] },
          ],
        },
        { type: "orderedList", content: [{ type: "listItem", content: [para(text("c"))] }] },
      ],
    ],
    [
      "fenced code keeps its lines and language",
      "```ts\nconst a = 1;\n\nb()\n```\nafter",
      [
        { type: "codeBlock", attrs: { language: "ts" }, content: [text("const a = 1;\n\nb()")] },
        para(text("after")),
      ],
    ],
    ["an empty code block has no text node", "```\n\n```", [{ type: "codeBlock", attrs: {} }]],
    ["an unclosed fence runs to the end", "```\nx", [{ type: "codeBlock", attrs: {}, content: [text("x")] }]],
  ])("%s", (_, input, content) => expect(markdownToAdf(input)).toEqual({ type: "doc", version: 1, content }));

  it("task items: blank box TODO, x or X DONE, with fresh local ids", () => {
    const doc = markdownToAdf("- [ ] open\n* [X] shut\n- plain");
    const [tasks, bullets] = doc.content;
    expect(tasks.type).toBe("taskList");
    expect(tasks.content!.map((i) => [i.type, i.attrs!.state, i.content])).toEqual([
      ["taskItem", "TODO", [text("open")]],
      ["taskItem", "DONE", [text("shut")]],
    ]);
    const ids = [tasks.attrs!.localId, ...tasks.content!.map((i) => i.attrs!.localId)] as string[];
    expect(new Set(ids).size).toBe(3);
    for (const id of ids) expect(id).toMatch(/^t\d+$/);
    expect(bullets.type).toBe("bulletList");
  });

  it("makes no empty text node from any input", () => {
    for (const input of ["****", "``", "# ", "-  \n1. ", "**a**", "`x``y`", "\n\n\n"]) {
      const doc = markdownToAdf(input);
      expect(texts(doc as AdfNode).filter((t) => t === "")).toEqual([]);
    }
  });
});
