// What the issue dialog reads out of a raw issue (with names, schema, rendered fields and changelog):
// attachments, links, sub-tasks, history, time tracking and every other field worth listing.
import { toJiraUser, type JiraUser } from "../jira";
import { parseJiraTime } from "../jiraDisplay";

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export type AttachmentInfo = { id: string; filename: string; mimeType: string; size: number; created: number; author: string; isImage: boolean };
export type IssueRef = { key: string; summary: string; status: { name: string; category: string }; typeName: string };
export type LinkedIssue = IssueRef & { id: string; label: string };
export type HistoryEntry = { id: string; author?: JiraUser; created: number; changes: { field: string; from: string; to: string }[] };
export type TimeTracking = { originalSeconds?: number; remainingSeconds?: number; spentSeconds?: number };
export type FieldValue =
  | { kind: "user"; users: JiraUser[] }
  | { kind: "date"; iso: string; withTime: boolean }
  | { kind: "number"; value: number }
  | { kind: "chips"; items: string[] }
  | { kind: "text"; text: string };
export type OtherField = { id: string; label: string; value: FieldValue };

const SKIPPED_FIELDS = new Set(
  (
    "summary description attachment comment worklog issuelinks subtasks status statusCategory statuscategorychangedate project " +
    "issuetype votes watches progress aggregateprogress aggregatetimespent aggregatetimeestimate aggregatetimeoriginalestimate " +
    "timespent timeestimate timeoriginalestimate timetracking workratio issuerestriction lastViewed thumbnail created updated " +
    "creator assignee reporter priority labels parent environment"
  ).split(" "),
);
const SKIPPED_CUSTOM = new Set([
  "com.pyxis.greenhopper.jira:gh-lexo-rank",
  "com.atlassian.jira.plugins.jira-development-integration-plugin:devsummarycf",
  "com.atlassian.servicedesk:sd-request-feedback-date",
]);

const issueRef = (raw: Json): IssueRef => ({
  key: String(raw?.key ?? ""),
  summary: String(raw?.fields?.summary ?? ""),
  status: { name: String(raw?.fields?.status?.name ?? ""), category: String(raw?.fields?.status?.statusCategory?.key ?? "new") },
  typeName: String(raw?.fields?.issuetype?.name ?? ""),
});

export function attachmentsOf(raw: Json): AttachmentInfo[] {
  const list: Json[] = Array.isArray(raw?.fields?.attachment) ? raw.fields.attachment : [];
  return list.map((a) => {
    const mimeType = String(a.mimeType ?? "");
    return {
      id: String(a.id),
      filename: String(a.filename ?? ""),
      mimeType,
      size: Number(a.size ?? 0) || 0,
      created: parseJiraTime(a.created),
      author: String(a.author?.displayName ?? ""),
      isImage: mimeType.startsWith("image/"),
    };
  });
}

export function linkedIssuesOf(raw: Json): LinkedIssue[] {
  const list: Json[] = Array.isArray(raw?.fields?.issuelinks) ? raw.fields.issuelinks : [];
  return list.flatMap((link) => {
    const other = link.outwardIssue ?? link.inwardIssue;
    if (!other) return [];
    const label = String((link.outwardIssue ? link.type?.outward : link.type?.inward) ?? "");
    return [{ ...issueRef(other), id: String(link.id ?? other.id ?? ""), label }];
  });
}

export function subtasksOf(raw: Json): IssueRef[] {
  return (Array.isArray(raw?.fields?.subtasks) ? raw.fields.subtasks : []).map(issueRef);
}

export function historyOf(raw: Json): HistoryEntry[] {
  const list: Json[] = Array.isArray(raw?.changelog?.histories) ? raw.changelog.histories : [];
  return list
    .map((h) => ({
      id: String(h.id ?? ""),
      author: toJiraUser(h.author),
      created: parseJiraTime(h.created),
      changes: (Array.isArray(h.items) ? h.items : []).map((i: Json) => ({
        field: String(i.field ?? ""),
        from: String(i.fromString ?? ""),
        to: String(i.toString ?? ""),
      })),
    }))
    .sort((a, b) => b.created - a.created);
}

export function timeTrackingOf(raw: Json): TimeTracking | null {
  const tt = raw?.fields?.timetracking ?? {};
  const num = (v: unknown) => (typeof v === "number" ? v : undefined);
  const result = { originalSeconds: num(tt.originalEstimateSeconds), remainingSeconds: num(tt.remainingEstimateSeconds), spentSeconds: num(tt.timeSpentSeconds) };
  return Object.values(result).some((v) => v !== undefined) ? result : null;
}

/** The text of a field value: a select's value, a user's name, a cascading select as "{parent} / {child}". */
export function valueText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  if (!value || typeof value !== "object") return "";
  const o = value as Json;
  const own = [o.value, o.name, o.displayName, o.key, o.title].find((v) => typeof v === "string" && v !== "") ?? "";
  return o.child ? `${own} / ${valueText(o.child)}` : String(own);
}

const isEmpty = (v: unknown) => v === null || v === undefined || v === "" || (Array.isArray(v) && v.length === 0);

export function otherFieldsOf(raw: Json): OtherField[] {
  const fields: Json = raw?.fields ?? {};
  const names: Json = raw?.names ?? {};
  const schemas: Json = raw?.schema ?? {};
  const out: OtherField[] = [];
  for (const [id, value] of Object.entries(fields)) {
    if (SKIPPED_FIELDS.has(id) || isEmpty(value)) continue;
    const schema: Json = schemas[id] ?? {};
    if (SKIPPED_CUSTOM.has(String(schema.custom ?? ""))) continue;
    const converted = convert(value, schema);
    if (converted) out.push({ id, label: String(names[id] ?? id), value: converted });
  }
  return out;
}

function convert(value: unknown, schema: Json): FieldValue | null {
  const users = (list: unknown[]) => list.map(toJiraUser).filter((u): u is JiraUser => !!u?.displayName);
  if (schema.type === "user") {
    const found = users([value]);
    return found.length ? { kind: "user", users: found } : null;
  }
  if (schema.type === "array" && schema.items === "user" && Array.isArray(value)) {
    const found = users(value);
    return found.length ? { kind: "user", users: found } : null;
  }
  if ((schema.type === "date" || schema.type === "datetime") && typeof value === "string") return { kind: "date", iso: value, withTime: schema.type === "datetime" };
  if (schema.type === "number" && typeof value === "number") return { kind: "number", value };
  if (Array.isArray(value)) {
    const items = value.map(valueText).filter(Boolean);
    return items.length ? { kind: "chips", items } : null;
  }
  const text = valueText(value);
  return text ? { kind: "text", text } : null;
}

/** "{n} B" below 1 KiB, whole "{n} KB" below 1 MiB, else "{n.n} MB". */
export function sizeText(bytes: number): string {
  if (bytes < 1_024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.floor(bytes / 1_024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

const ATTACHMENT_SRC = /\/rest\/api\/[23]\/attachment\/(content|thumbnail)\/(\d+)/;

/** Images pointing at Jira attachments lose their address and are marked for loading through the client. */
export function markAttachmentImages(html: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, "text/html");
  for (const img of Array.from(doc.querySelectorAll("img"))) {
    const match = ATTACHMENT_SRC.exec(img.getAttribute("src") ?? "");
    if (!match) continue;
    img.removeAttribute("src");
    img.setAttribute("data-jira-att", `${match[1]}:${match[2]}`);
  }
  return doc.body.innerHTML;
}
