import { describe, expect, it } from "vitest";
import { composeCommitMessage, isValidCoAuthor, splitCommitTemplate } from "./commitMessage";

describe("composeCommitMessage", () => {
  it.each([
    ["  Fix it  ", "  Why.  ", "Fix it\n\nWhy."],
    ["Fix it", "   ", "Fix it"],
    ["Fix it", "a\n\nb\n", "Fix it\n\na\n\nb"],
  ])("%j + %j", (summary, description, message) => {
    expect(composeCommitMessage(summary, description)).toBe(message);
  });
});

describe("isValidCoAuthor", () => {
  it.each([
    ["Ada Lovelace <ada@example.com>", true],
    ["Ada <a@b>", true],
    [" Ada <ada@example.com>", false],
    ["Ada <@example.com>", false],
    ["Ada <ada@>", false],
    ["Ada  <ada@x>", false],
    ["<ada@x>", false],
    ["Ada <ada@x> ", false],
    ["Ada <a b@x>", false],
  ])("%j → %s", (text, ok) => {
    expect(isValidCoAuthor(text)).toBe(ok);
  });
});

describe("splitCommitTemplate", () => {
  it("drops comment lines and splits summary from description", () => {
    expect(splitCommitTemplate("# hint\r\nArea: \r\n\r\n\r\nWhy:\r\n# more\r\n\r\n")).toEqual({
      summary: "Area:",
      description: "Why:",
    });
  });
});
