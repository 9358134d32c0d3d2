import { expect, it } from "vitest";
import { addTemplate, GITIGNORE_TEMPLATES } from "./gitignore";

const node = GITIGNORE_TEMPLATES[0].lines;

it.each([
  ["an empty file", "", "node_modules/\ndist/\nbuild/\n.env\n.env.*\n"],
  ["a last line without a break", "*.log", "*.log\nnode_modules/\ndist/\nbuild/\n.env\n.env.*\n"],
  ["trailing blank lines", "*.log\n\n\n", "*.log\nnode_modules/\ndist/\nbuild/\n.env\n.env.*\n"],
  ["lines already present, padded", "  dist/ \nnode_modules/\n", "  dist/ \nnode_modules/\nbuild/\n.env\n.env.*\n"],
])("adds the Node template to %s", (_, before, after) => {
  expect(addTemplate(before, node)).toBe(after);
});

it("adds a template twice only once and leaves a complete text unchanged", () => {
  const once = addTemplate("x\n", node);
  expect(addTemplate(once, node)).toBe(once);
  expect(addTemplate("x", ["x"])).toBe("x");
});
