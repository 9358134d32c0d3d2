// The create-issue form's rules: which control each field Jira asks for gets, what is sent for it,
// and which required fields are still missing or cannot be filled here.
import type { JiraCreateField } from "../jira";

export const OWN_FIELDS = new Set(["project", "issuetype", "summary", "description", "reporter", "attachment", "issuelinks"]);

export type FieldKind = "parent" | "labels" | "estimate" | "user" | "date" | "number" | "text" | "multi" | "select" | "unsupported";
export type FieldInput = string | string[];

export function fieldKind(field: JiraCreateField): FieldKind {
  const type = field.schema.type;
  const allowed = (field.allowedValues ?? []).length > 0;
  if (field.fieldId === "parent") return "parent";
  if (field.fieldId === "labels") return "labels";
  if (field.fieldId === "timetracking") return "estimate";
  if (type === "user") return "user";
  if (type === "date") return "date";
  if (type === "number") return "number";
  if (type === "string" && !allowed) return "text";
  if (type === "array" && allowed) return "multi";
  if (allowed) return "select";
  return "unsupported";
}

export const isGiven = (value: FieldInput | undefined): boolean => (Array.isArray(value) ? value.length > 0 : !!value?.trim());

/** What Jira receives for a given value of a supported field. */
export function fieldValue(kind: FieldKind, value: FieldInput): unknown {
  const text = Array.isArray(value) ? "" : value;
  const list = Array.isArray(value) ? value : [];
  switch (kind) {
    case "parent":
      return { key: text };
    case "labels":
      return list;
    case "estimate":
      return { originalEstimate: text };
    case "user":
      return { accountId: text };
    case "number":
      return Number(text);
    case "multi":
      return list.map((id) => ({ id }));
    case "select":
      return { id: text };
    default:
      return text;
  }
}

export function requiredGaps(fields: JiraCreateField[], values: Record<string, FieldInput>): { missing: string[]; unsupported: string[] } {
  const needed = fields.filter((f) => f.required && !f.hasDefault);
  return {
    missing: needed.filter((f) => fieldKind(f) !== "unsupported" && !isGiven(values[f.fieldId])).map((f) => f.name),
    unsupported: needed.filter((f) => fieldKind(f) === "unsupported").map((f) => f.name),
  };
}

export function fieldsToSend(fields: JiraCreateField[], values: Record<string, FieldInput>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const f of fields) {
    const kind = fieldKind(f);
    if (kind !== "unsupported" && isGiven(values[f.fieldId])) out[f.fieldId] = fieldValue(kind, values[f.fieldId]);
  }
  return out;
}

/** Blanks in a label become "-". */
export const labelText = (text: string): string => text.trim().replace(/\s+/g, "-");
