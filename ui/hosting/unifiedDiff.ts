// A pull request's diff text as files of numbered lines, for the view's Files tab and line comments.
export type DiffLineType = "add" | "del" | "context";
export type ParsedDiffLine = { type: DiffLineType; oldLine?: number; newLine?: number; text: string };
export type ParsedHunk = { header: string; lines: ParsedDiffLine[] };
export type ParsedDiffFile = { path: string; oldPath: string; binary: boolean; hunks: ParsedHunk[]; additions: number; deletions: number };

const FILE_START = /^diff --git a\/(.*?) b\/(.*)$/;
const HUNK_START = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;

export function parseUnifiedDiff(text: string): Map<string, ParsedDiffFile> {
  const files = new Map<string, ParsedDiffFile>();
  let file: ParsedDiffFile | null = null;
  let hunk: ParsedHunk | null = null;
  let oldLine = 0;
  let newLine = 0;
  for (const line of text.replace(/\r\n/g, "\n").split("\n")) {
    const start = FILE_START.exec(line);
    if (start) {
      file = { path: start[2], oldPath: start[1], binary: false, hunks: [], additions: 0, deletions: 0 };
      files.set(file.path, file);
      hunk = null;
      continue;
    }
    if (!file) continue;
    if (line.startsWith("Binary files ") || line.startsWith("GIT binary patch")) {
      file.binary = true;
      continue;
    }
    const header = HUNK_START.exec(line);
    if (header) {
      hunk = { header: line, lines: [] };
      file.hunks.push(hunk);
      oldLine = Number(header[1]);
      newLine = Number(header[2]);
      continue;
    }
    if (!hunk) {
      if (line.startsWith("+++ ")) {
        const named = line.slice(4).replace(/^b\//, "");
        // The "+++ " line names the file as it ends up; a deletion keeps the "diff --git" name.
        if (named !== "/dev/null" && named !== file.path) {
          files.delete(file.path);
          file.path = named;
          files.set(named, file);
        }
      }
      continue;
    }
    if (line.startsWith("+")) {
      hunk.lines.push({ type: "add", newLine: newLine++, text: line.slice(1) });
      file.additions++;
    } else if (line.startsWith("-")) {
      hunk.lines.push({ type: "del", oldLine: oldLine++, text: line.slice(1) });
      file.deletions++;
    } else if (line.startsWith(" ")) {
      hunk.lines.push({ type: "context", oldLine: oldLine++, newLine: newLine++, text: line.slice(1) });
    }
  }
  return files;
}
