import { describe, expect, it } from "vitest";
import type { JiraCreateField } from "../jira";
import { fieldKind, fieldsToSend, requiredGaps } from "./createFields";

const field = (fieldId: string, schema: Record<string, unknown>, extra: Partial<JiraCreateField> = {}): JiraCreateField => ({
  fieldId,
  name: fieldId,
  required: false,
  hasDefault: false,
  schema,
  ...extra,
});

describe("create-issue fields", () => {
  it.each([
    [field("parent", { type: "issuelink" }), "parent"],
    [field("labels", { type: "array", items: "string" }), "labels"],
    [field("timetracking", { type: "timetracking" }), "estimate"],
    [field("assignee", { type: "user" }), "user"],
    [field("duedate", { type: "date" }), "date"],
    [field("customfield_1", { type: "number" }), "number"],
    [field("customfield_2", { type: "string" }), "text"],
    [field("components", { type: "array" }, { allowedValues: [{ id: "1" }] }), "multi"],
    [field("priority", { type: "priority" }, { allowedValues: [{ id: "3" }] }), "select"],
    [field("customfield_3", { type: "datetime" }), "unsupported"],
    [field("customfield_4", { type: "string" }, { allowedValues: [{ id: "9" }] }), "select"],
  ])("%o is a %s field", (f, kind) => expect(fieldKind(f)).toBe(kind));

  it("finds required fields without a value or a control, and sends each given value in its form", () => {
    const fields = [
      field("priority", { type: "priority" }, { allowedValues: [{ id: "3" }], required: true }),
      field("customfield_9", { type: "datetime" }, { required: true, name: "Go-live" }),
      field("customfield_8", { type: "datetime" }, { required: true, hasDefault: true }),
      field("labels", { type: "array" }),
      field("components", { type: "array" }, { allowedValues: [{ id: "1" }] }),
      field("timetracking", { type: "timetracking" }),
      field("customfield_5", { type: "number" }),
    ];
    expect(requiredGaps(fields, { labels: [] })).toEqual({ missing: ["priority"], unsupported: ["Go-live"] });
    expect(fieldsToSend(fields, { priority: "3", labels: ["a-b"], components: ["1"], timetracking: "2h 30m", customfield_5: "4", customfield_9: "x" })).toEqual({
      priority: { id: "3" },
      labels: ["a-b"],
      components: [{ id: "1" }],
      timetracking: { originalEstimate: "2h 30m" },
      customfield_5: 4,
    });
  });
});
