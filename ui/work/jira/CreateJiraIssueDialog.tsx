// Creating a Jira issue: the fields the chosen project and type ask for, the ones this form can fill,
// and an optional AI draft from a note and the open branch's changes.
import { useEffect, useState } from "react";
import { ModalButton, ModalFrame } from "../../accounts/modal";
import { openExternal } from "../../accounts/links";
import { isSensitiveText } from "../../ai/filter";
import { useAiEnabled } from "../../ai/settings";
import { draftTask } from "../../ai/texts";
import { t, useTranslations } from "../../i18n";
import { gitDiffBranches } from "../../shell/commands";
import { safeLocalStorage } from "../../shell/persist";
import { useRepoStore } from "../../shell/stores/repo";
import { toast } from "../../shell/toast";
import {
  assignableUsers,
  createFields,
  createIssue,
  listProjects,
  projectIssueTypes,
  searchIssues,
  type JiraCreateField,
  type JiraIssue,
  type JiraIssueType,
  type JiraProject,
  type JiraUser,
} from "../jira";
import type { IssueTracker } from "../types";
import { fieldKind, fieldsToSend, labelText, OWN_FIELDS, requiredGaps, type FieldInput } from "./createFields";
import { SiteSelect } from "./pieces";
import { errorText } from "../errorText";

export const CREATE_PROJECT_KEY = "dovrelan.jira.createProject";
// By full name: a tag named like one of these would otherwise be compared instead.
const DIFF_BASES = ["refs/remotes/origin/development", "refs/remotes/origin/main", "refs/remotes/origin/master", "refs/heads/main", "refs/heads/master"];

const optionName = (v: Record<string, unknown>) => String(v.name ?? v.value ?? v.id ?? "");

/** The open branch's changes against the first base that gives any; failures count as none. */
async function branchChanges(repoId: string): Promise<string> {
  for (const base of DIFF_BASES) {
    const diff = await gitDiffBranches(repoId, base, "HEAD").catch(() => "");
    if (diff) return diff;
  }
  return "";
}

export function CreateJiraIssueDialog({
  sites,
  siteId,
  me,
  onClose,
  onCreated,
}: {
  sites: IssueTracker[];
  siteId: string;
  me?: JiraUser | null;
  onClose: () => void;
  onCreated: (key: string) => void;
}) {
  useTranslations();
  const [chosenSite, setChosenSite] = useState(siteId);
  const site = sites.find((s) => s.id === chosenSite) ?? sites[0];
  const aiEnabled = useAiEnabled();
  const repoId = useRepoStore((s) => s.repoId);
  const [projects, setProjects] = useState<JiraProject[]>([]);
  const [project, setProject] = useState("");
  const [types, setTypes] = useState<JiraIssueType[]>([]);
  const [typeId, setTypeId] = useState("");
  const [fields, setFields] = useState<JiraCreateField[] | null>(null);
  const [values, setValues] = useState<Record<string, FieldInput>>({});
  const [summary, setSummary] = useState("");
  const [description, setDescription] = useState("");
  const [users, setUsers] = useState<JiraUser[]>([]);
  const [userQuery, setUserQuery] = useState("");
  const [parents, setParents] = useState<JiraIssue[]>([]);
  const [another, setAnother] = useState(false);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState("");
  const [withChanges, setWithChanges] = useState(false);
  const [drafting, setDrafting] = useState(false);

  useEffect(() => {
    listProjects(site).then(
      (list) => {
        setProjects(list);
        const remembered = safeLocalStorage.getItem(CREATE_PROJECT_KEY);
        setProject(list.find((p) => p.key === remembered)?.key ?? list[0]?.key ?? "");
      },
      (error) => toast.error(errorText(error)),
    );
  }, [site]);

  useEffect(() => {
    if (!project) return;
    safeLocalStorage.setItem(CREATE_PROJECT_KEY, project);
    projectIssueTypes(site, project).then(
      (list) => {
        const usable = list.filter((x) => !x.subtask);
        setTypes(usable);
        setTypeId((current) => (usable.some((x) => x.id === current) ? current : (usable.find((x) => /task|görev/i.test(x.name)) ?? usable[0])?.id ?? ""));
      },
      (error) => toast.error(errorText(error)),
    );
  }, [site, project]);

  useEffect(() => {
    if (!project || !typeId) return;
    setFields(null);
    // A reply for a type chosen before must not replace the fields of the one chosen since.
    let current = true;
    createFields(site, project, typeId).then(
      (list) => {
        if (!current) return;
        const extra = list.filter((f) => !OWN_FIELDS.has(f.fieldId));
        setFields(extra);
        if (me && extra.some((f) => f.fieldId === "assignee")) setValues((v) => (v.assignee ? v : { ...v, assignee: me.accountId }));
      },
      (error) => {
        if (!current) return;
        setFields([]);
        toast.error(errorText(error));
      },
    );
    return () => {
      current = false;
    };
  }, [site, project, typeId, me]);

  const hasUserField = (fields ?? []).some((f) => fieldKind(f) === "user");
  useEffect(() => {
    if (!hasUserField || !project) return;
    const timer = setTimeout(() => assignableUsers(site, project, userQuery).then(setUsers, () => setUsers([])), 250);
    return () => clearTimeout(timer);
  }, [site, project, userQuery, hasUserField, fields]);

  const hasParent = (fields ?? []).some((f) => f.fieldId === "parent");
  useEffect(() => {
    if (!hasParent || !project) return;
    searchIssues(site, `project = "${project}" AND statusCategory != Done AND issuetype in standardIssueTypes() ORDER BY updated DESC`, 50).then(setParents, () => setParents([]));
  }, [site, project, hasParent]);

  const gaps = requiredGaps(fields ?? [], values);
  const canSubmit = !!project && !!typeId && !!summary.trim() && fields !== null && gaps.missing.length === 0 && gaps.unsupported.length === 0 && !busy;
  const setValue = (id: string, value: FieldInput) => setValues((v) => ({ ...v, [id]: value }));

  const submit = async () => {
    if (!canSubmit || !fields) return;
    setBusy(true);
    try {
      const key = await createIssue(site, { projectKey: project, issueTypeId: typeId, summary: summary.trim(), description, fields: fieldsToSend(fields, values) });
      toast.success(t("views.jira.createdIssue", { key }));
      if (another) {
        setSummary("");
        setDescription("");
        setNote("");
      } else onCreated(key);
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const priorityField = (fields ?? []).find((f) => f.fieldId === "priority");
  const draft = async () => {
    if (!fields) return;
    setDrafting(true);
    try {
      let changes: string | undefined;
      if (withChanges && repoId) {
        const diff = await branchChanges(repoId);
        if (diff && isSensitiveText("branch.diff", diff)) toast.error(t("views.createIssue.sensitive"));
        else if (diff) changes = diff;
      }
      const projectInfo = projects.find((p) => p.key === project);
      const priorities = (priorityField?.allowedValues ?? []).map((v) => optionName(v as Record<string, unknown>));
      const answer = await draftTask({ note, projectName: projectInfo?.name || project, types: types.map((x) => x.name), priorities, changes });
      setSummary(answer.summary);
      setDescription(answer.description);
      const type = types.find((x) => x.name.toLowerCase() === answer.type?.toLowerCase());
      if (type) setTypeId(type.id);
      const priority = (priorityField?.allowedValues ?? []).find((v) => optionName(v as Record<string, unknown>).toLowerCase() === answer.priority?.toLowerCase()) as
        | Record<string, unknown>
        | undefined;
      if (priority) setValue("priority", String(priority.id));
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setDrafting(false);
    }
  };

  return (
    <ModalFrame
      title={t("views.jira.create")}
      width={720}
      onClose={onClose}
      onSubmit={() => void submit()}
      testId="jira-create-dialog"
      footer={
        <>
          <label className="jira-label">
            <input type="checkbox" checked={another} onChange={(e) => setAnother(e.target.checked)} /> {t("views.createIssue.another")}
          </label>
          <ModalButton onClick={onClose}>{t("shared.cancel")}</ModalButton>
          <span title={gaps.missing.length ? t("views.createIssue.missing", { fields: gaps.missing.join(", ") }) : undefined}>
            <ModalButton variant="primary" type="submit" disabled={!canSubmit} testId="jira-create-submit">
              {t("views.jira.create")}
            </ModalButton>
          </span>
        </>
      }
    >
      <div className="create-issue">
        <section className={aiEnabled ? "create-ai" : "create-ai off"} data-testid="create-ai">
          <h4>{t("views.createIssue.aiTitle")}</h4>
          <p className="jira-when">{aiEnabled === false ? t("views.fillDay.aiOff") : t("views.createIssue.aiHint")}</p>
          <textarea className="jira-input" rows={2} value={note} disabled={aiEnabled !== true} placeholder={t("views.createIssue.notePlaceholder")} onChange={(e) => setNote(e.target.value)} />
          <label className="jira-label" title={!repoId ? t("views.createIssue.noRepo") : undefined}>
            <input type="checkbox" checked={withChanges} disabled={!repoId || aiEnabled !== true} onChange={(e) => setWithChanges(e.target.checked)} /> {t("views.createIssue.withChanges")}
          </label>
          <button type="button" className="jira-button" disabled={aiEnabled !== true || !note.trim() || fields === null || drafting} onClick={() => void draft()}>
            {t("views.createIssue.draft")}
          </button>
        </section>
        <div className="create-grid">
          {sites.length > 1 && <SiteSelect sites={sites} value={site.id} onChange={setChosenSite} />}
          <label>
            {t("views.jira.project")}
            <select className="jira-select" value={project} onChange={(e) => setProject(e.target.value)}>
              {projects.map((p) => (
                <option key={p.key} value={p.key}>
                  {p.name} ({p.key})
                </option>
              ))}
            </select>
          </label>
          <label>
            {t("views.jira.issueType")}
            <select className="jira-select" value={typeId} onChange={(e) => setTypeId(e.target.value)} data-testid="create-type">
              {types.map((x) => (
                <option key={x.id} value={x.id}>
                  {x.name}
                </option>
              ))}
            </select>
          </label>
          <label className="wide">
            {t("views.jira.summary")} *
            <input className="jira-input" autoFocus required maxLength={255} value={summary} onChange={(e) => setSummary(e.target.value)} data-testid="create-summary" />
          </label>
          <label className="wide">
            {t("views.jira.description")}
            <textarea className="jira-input" rows={7} value={description} placeholder={t("views.createIssue.descPlaceholder")} onChange={(e) => setDescription(e.target.value)} data-testid="create-description" />
            <span className="jira-when">{t("views.createIssue.markdownHint")}</span>
          </label>
          {fields === null ? (
            <p className="jira-when wide">{t("views.createIssue.loadingFields")}</p>
          ) : (
            fields.map((f) => (
              <FieldControl
                key={f.fieldId}
                field={f}
                value={values[f.fieldId]}
                onChange={(v) => setValue(f.fieldId, v)}
                users={users}
                me={me ?? null}
                onUserQuery={setUserQuery}
                parents={parents}
              />
            ))
          )}
        </div>
        {gaps.unsupported.length > 0 && (
          <div className="jira-notice" data-testid="create-unsupported">
            <span>{t("views.createIssue.unsupported", { fields: gaps.unsupported.join(", ") })}</span>
            <button type="button" className="jira-button" onClick={() => openExternal(`${(site.baseUrl ?? "").replace(/\/$/, "")}/secure/CreateIssue!default.jspa`)}>
              {t("views.createIssue.openInJira")}
            </button>
          </div>
        )}
      </div>
    </ModalFrame>
  );
}

function FieldControl({
  field,
  value,
  onChange,
  users,
  me,
  onUserQuery,
  parents,
}: {
  field: JiraCreateField;
  value: FieldInput | undefined;
  onChange: (value: FieldInput) => void;
  users: JiraUser[];
  me: JiraUser | null;
  onUserQuery: (text: string) => void;
  parents: JiraIssue[];
}) {
  const kind = fieldKind(field);
  const [labelDraft, setLabelDraft] = useState("");
  if (kind === "unsupported") return null;
  const label = `${field.name}${field.required && !field.hasDefault ? " *" : ""}`;
  const text = typeof value === "string" ? value : "";
  const list = Array.isArray(value) ? value : [];
  const allowed = (field.allowedValues ?? []) as Record<string, unknown>[];
  let control;
  switch (kind) {
    case "select":
      control = (
        <select className="jira-select" value={text} onChange={(e) => onChange(e.target.value)}>
          <option value="" disabled={field.required}>
            {field.required ? t("views.tempo.choose") : t("views.createIssue.none")}
          </option>
          {allowed.map((v) => (
            <option key={String(v.id)} value={String(v.id)}>
              {optionName(v)}
            </option>
          ))}
        </select>
      );
      break;
    case "multi":
      control = (
        <span className="create-chips">
          {allowed.map((v) => {
            const id = String(v.id);
            const on = list.includes(id);
            return (
              <button key={id} type="button" className="jira-tab" aria-pressed={on} onClick={() => onChange(on ? list.filter((x) => x !== id) : [...list, id])}>
                {optionName(v)}
              </button>
            );
          })}
        </span>
      );
      break;
    case "user":
      control = (
        <span className="create-user">
          <input className="jira-input" placeholder={t("views.jira.assignee")} onChange={(e) => onUserQuery(e.target.value)} />
          <select className="jira-select" value={text} onChange={(e) => onChange(e.target.value)}>
            {!field.required && <option value="">{t("views.jira.unassigned")}</option>}
            {me && (
              <option value={me.accountId}>
                {me.displayName} ({t("views.createIssue.me")})
              </option>
            )}
            {users
              .filter((u) => u.accountId !== me?.accountId)
              .map((u) => (
                <option key={u.accountId} value={u.accountId}>
                  {u.displayName}
                </option>
              ))}
          </select>
        </span>
      );
      break;
    case "labels":
      control = (
        <span className="create-chips">
          {list.map((l) => (
            <button key={l} type="button" className="jira-chip" aria-label={t("views.createIssue.removeLabel", { label: l })} onClick={() => onChange(list.filter((x) => x !== l))}>
              {l} ×
            </button>
          ))}
          <input
            className="jira-input"
            value={labelDraft}
            placeholder={t("views.createIssue.addLabel")}
            onChange={(e) => setLabelDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter" && e.key !== ",") return;
              e.preventDefault();
              const next = labelText(labelDraft);
              if (next && !list.includes(next)) onChange([...list, next]);
              setLabelDraft("");
            }}
          />
        </span>
      );
      break;
    case "parent":
      control = (
        <select className="jira-select" value={text} onChange={(e) => onChange(e.target.value)}>
          <option value="">{t("views.createIssue.noParent")}</option>
          {parents.map((p) => (
            <option key={p.key} value={p.key}>
              {p.key} {p.summary}
            </option>
          ))}
        </select>
      );
      break;
    case "date":
      control = <input className="jira-input" type="date" value={text} onChange={(e) => onChange(e.target.value)} />;
      break;
    case "estimate":
      control = <input className="jira-input" placeholder="2h 30m" value={text} onChange={(e) => onChange(e.target.value)} />;
      break;
    case "number":
      control = <input className="jira-input" type="number" value={text} onChange={(e) => onChange(e.target.value)} />;
      break;
    default:
      control = <input className="jira-input" value={text} onChange={(e) => onChange(e.target.value)} />;
  }
  return (
    <label className={kind === "multi" || kind === "labels" ? "wide" : undefined}>
      {label}
      {control}
    </label>
  );
}
