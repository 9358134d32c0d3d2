import { describe, expect, it } from "vitest";
import type { DiffHunk, DiffLine } from "../../shell/commands";
import { buildInlineRows, buildSplitRows, eolOnlyLines, hunkWordSegments, lineNumberDigits, rowWindow, wordSegments } from "./rows";

const line = (spec: string): DiffLine => ({
  type: spec[0] === "+" ? "add" : spec[0] === "-" ? "del" : "context",
  content: spec.slice(1),
});
const hunk = (oldStart: number, newStart: number, ...lines: string[]): DiffHunk => ({
  header: `@@ -${oldStart} +${newStart} @@`,
  old_start: oldStart,
  old_lines: 0,
  new_start: newStart,
  new_lines: 0,
  lines: lines.map(line),
});
const show = (segs: { text: string; changed: boolean }[] | undefined) => segs?.map((s) => (s.changed ? `[${s.text}]` : s.text)).join("");

describe("word marks", () => {
  it("split a pair into prefix, changed middle and suffix", () => {
    const cases: [string, string, string | undefined, string | undefined][] = [
      ["const a = 1;", "const a = 2;", "const a = [1];", "const a = [2];"],
      ["value", "valuE", "valu[e]", "valu[E]"],
      ["same", "same", "same", "same"],
      ["abc", "abXbc", "abc", "ab[Xb]c"],
      ["", "new", "", "[new]"],
      ["aa", "aaa", "aa", "aa[a]"],
      ["x\u00e9y", "x\u00e8y", "x[\u00e9]y", "x[\u00e8]y"],
    ];
    for (const [a, b, old, now] of cases) {
      const segs = wordSegments(a, b);
      expect([show(segs.old), show(segs.new)], `${a} → ${b}`).toEqual([old, now]);
    }
    // Identical texts give only a prefix; a change in the last character leaves no suffix.
    expect(wordSegments("same", "same").old).toEqual([{ text: "same", changed: false }]);
    expect(wordSegments("value", "valuE").new).toEqual([
      { text: "valu", changed: false },
      { text: "E", changed: true },
    ]);
  });

  it("pair deleted and added runs line by line up to the shorter run", () => {
    const lines = ["-one", "-two", "-three", "+ONE", " ctx", "+lone", "-x", "+y", "+z"].map(line);
    const marks = hunkWordSegments(lines);
    expect([...marks.keys()].sort()).toEqual([0, 3, 6, 7]);
    expect(show(marks.get(0))).toBe("[one]");
    expect(show(marks.get(3))).toBe("[ONE]");
  });
});

describe("line-ending changes", () => {
  it("mark a deleted and added pair that differ only in their line ending, in both layouts", () => {
    const cases: [string, string[], number[]][] = [
      ["CR LF to LF: the records carry the same text", ["-a", "-b", "+a", "+b"], [0, 1, 2, 3]],
      ["a final newline added, after context", [" x", "-y", "+y"], [1, 2]],
      ["a CR kept in the text counts as line ending", ["-a\r", "+a"], [0, 1]],
      ["a real change is not marked", ["-a", "+A"], []],
      ["only the same texts of a run are marked", ["-a", "-b", "+a", "+B"], [0, 2]],
      ["unpaired lines are not compared", ["-a", " ctx", "+a"], []],
      ["an empty line that lost its CR", ["-\r", "+"], [0, 1]],
    ];
    for (const [what, lines, marked] of cases) {
      expect([...eolOnlyLines(lines.map(line))].sort(), what).toEqual(marked);
    }
    const inline = buildInlineRows([hunk(1, 1, " x", "-y", "+y")]);
    expect(inline.map((r) => r.kind === "line" && r.eolOnly)).toEqual([false, false, true, true]);
    const split = buildSplitRows([hunk(1, 1, "-y", "+y")]).filter((r) => r.kind === "line");
    expect(split.map((r) => [r.left.eolOnly, r.right.eolOnly])).toEqual([[true, true]]);
  });
});

describe("inline rows", () => {
  it("number old and new lines and mark only paired lines", () => {
    const rows = buildInlineRows([hunk(10, 20, " a", "-b", "+B", "+c", " d")]);
    expect(rows.map((r) => (r.kind === "header" ? r.text : `${r.prefix}${r.oldLn ?? "_"}/${r.newLn ?? "_"}:${show(r.segments ?? undefined) ?? r.content}`))).toEqual([
      "@@ -10 +20 @@",
      " 10/20:a",
      "-11/_:[b]",
      "+_/21:[B]",
      "+_/22:c",
      " 12/23:d",
    ]);
    expect(buildInlineRows([hunk(1, 1, "-b", "+B")], false).every((r) => r.kind === "header" || r.segments === null)).toBe(true);
  });
});

describe("split rows", () => {
  it("put a deleted run beside the added run, with empty cells where a run ends", () => {
    const rows = buildSplitRows([hunk(5, 5, " c", "-d1", "-d2", "-d3", "+a1", "+x", " e")]);
    const cell = (c: { ln: number | null; text: string; kind: string }) => (c.kind === "empty" ? "·" : `${c.kind}${c.ln}:${c.text}`);
    expect(rows.map((r) => (r.kind === "header" ? `H ${r.left.text}|${r.right.kind}` : `${r.sourceIdx} ${cell(r.left)}|${cell(r.right)}`))).toEqual([
      "H @@ -5 +5 @@|empty",
      "0 context5:c|context5:c",
      "1 del6:d1|add6:a1",
      "2 del7:d2|add7:x",
      "3 del8:d3|·",
      "6 context9:e|context8:e",
    ]);
  });

  it("give three rows for three deletions and one addition, each carrying its deleted line", () => {
    const rows = buildSplitRows([hunk(1, 1, "-a", "-b", "-c", "+A")]);
    const lines = rows.filter((r) => r.kind === "line");
    expect(lines.map((r) => [r.sourceIdx, r.left.kind, r.right.kind])).toEqual([
      [0, "del", "add"],
      [1, "del", "empty"],
      [2, "del", "empty"],
    ]);
    const onlyAdded = buildSplitRows([hunk(3, 3, " k", "+n")]).filter((r) => r.kind === "line");
    expect(onlyAdded.map((r) => [r.sourceIdx, r.left.kind, r.right.kind])).toEqual([
      [0, "context", "context"],
      [1, "empty", "add"],
    ]);
  });
});

describe("line-number gutter", () => {
  it("is as wide as the largest number either side shows", () => {
    const span = (oldStart: number, oldLines: number, newStart: number, newLines: number): DiffHunk => ({
      ...hunk(oldStart, newStart),
      old_lines: oldLines,
      new_lines: newLines,
    });
    const cases: [string, DiffHunk[], number][] = [
      ["no hunks", [], 1],
      ["a new file", [span(0, 0, 1, 9)], 1],
      ["ends at line 99,999", [span(99_990, 10, 99_990, 10)], 5],
      ["reaches line 100,000 on the new side only", [span(99_990, 10, 99_991, 10)], 6],
      ["the widest of several hunks", [span(1, 3, 1, 3), span(123_456, 2, 123_456, 1)], 6],
    ];
    for (const [what, hunks, digits] of cases) expect(lineNumberDigits(hunks), what).toBe(digits);
  });
});

describe("row window", () => {
  it("draws the visible rows with the overscan, clamped to the list", () => {
    expect(rowWindow(1000, 20, 600, 0, 15)).toEqual({ first: 0, last: 45, offset: 0, visible: 30 });
    expect(rowWindow(1000, 20, 600, 2010, 15)).toEqual({ first: 85, last: 145, offset: 1700, visible: 30 });
    expect(rowWindow(50, 20, 600, 600, 8)).toEqual({ first: 22, last: 49, offset: 440, visible: 30 });
    expect(rowWindow(0, 20, 600, 0, 8)).toBeNull();
    expect(rowWindow(10, 0, 600, 0, 8)).toBeNull();
  });
});
