import { describe, expect, it } from "vitest";
import { countFilesWithConflictMarkers, hasConflictMarkers, isConflictMarkerLine } from "./conflictMarkers";

describe("isConflictMarkerLine", () => {
  it.each([
    ["<<<<<<< HEAD", true],
    ["<<<<<<<<<< x", true],
    [">>>>>>> feature", true],
    ["=======", true],
    ["=======\r", true],
    ["|||||||", true],
    ["||||||| base", true],
    ["|||||||\tbase", true],
    ["||||||| base\r", true],
    ["==========", false],
    ["======= ", false],
    [" =======", false],
    ["||||||||", false],
    ["|||||||x", false],
    [" <<<<<<< HEAD", false],
    ["<<<<<< six", false],
    ["", false],
  ])("%j is a marker: %s", (line, expected) => {
    expect(isConflictMarkerLine(line)).toBe(expected);
  });
});

describe("hasConflictMarkers", () => {
  it("finds a marker on any line of LF and CR LF text", () => {
    expect(hasConflictMarkers("a\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> b\n")).toBe(true);
    expect(hasConflictMarkers("a\r\n=======\r\nb\r\n")).toBe(true);
    expect(hasConflictMarkers("Title\n==========\nbody\n")).toBe(false);
    expect(hasConflictMarkers("")).toBe(false);
  });
});

describe("countFilesWithConflictMarkers", () => {
  it("counts files with markers and files that cannot be read", async () => {
    const files: Record<string, string> = { "clean.txt": "done\n", "marked.txt": "x\n=======\ny\n" };
    const read = async (path: string) => {
      if (!(path in files)) throw { code: "not_found", message: `${path}: not found` };
      return files[path];
    };
    expect(await countFilesWithConflictMarkers(["clean.txt", "marked.txt", "gone.txt"], read)).toBe(2);
    expect(await countFilesWithConflictMarkers(["clean.txt"], read)).toBe(0);
  });
});
