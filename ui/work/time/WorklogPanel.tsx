// An issue's work log: Tempo worklogs on a connected Tempo site, else Jira's; the user's own rows can
// be edited and deleted, and every write asks the Tempo gate first.
import { Pencil, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { dateLocale, useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { suggestIssueWorklog } from "../fillDay";
import { issueWorklogs, jiraUser, type JiraUser } from "../jira";
import { localDateTime } from "../launchpad";
import { JiraAvatar } from "../jira/pieces";
import { formatDuration } from "../jiraDisplay";
import { listTempoIssueWorklogs } from "../tempo";
import { deleteWeekEntry, saveWeekEntry } from "../tempoSite";
import type { IssueTracker } from "../types";
import { useTimeGate } from "./TempoConnectDialog";
import { WorklogEditor, type WorklogDraft } from "./WorklogEditor";
import type { TempoAccount, WorkAttribute } from "./worklogRules";
import "./time.css";


export type PanelRow = { id: string; author?: JiraUser; started: number; seconds: number; comment: string; attributes: Record<string, string> };

/** A chip's text for an attribute value: an account's name, a list value's display name, else the value. */
export function attributeText(attribute: WorkAttribute, value: string, accounts: TempoAccount[]): string {
  if (attribute.type === "ACCOUNT") return accounts.find((a) => a.key === value)?.name ?? value;
  return attribute.names?.[value] ?? value;
}

export function WorklogPanel(p: { site: IssueTracker; issueKey: string; issueId: string | number; me?: JiraUser | null; onChanged?: () => void }) {
  const { t } = useTranslations();
  const gate = useTimeGate(p.site);
  const { mode, tempo } = gate;
  const token = mode === "tempo" ? tempo.token : null;
  const attributes = (mode === "tempo" ? tempo.attributes : []) as WorkAttribute[];
  const accounts = (mode === "tempo" ? tempo.accounts : []) as TempoAccount[];
  const [rows, setRows] = useState<PanelRow[] | null>(null);
  const [draft, setDraft] = useState<WorklogDraft | null>(null);
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    if (!tempo.loaded) return;
    try {
      let next: PanelRow[];
      if (token) {
        const worklogs = await listTempoIssueWorklogs(token, p.issueId);
        next = await Promise.all(
          worklogs.map(async (w) => ({
            id: String(w.tempoWorklogId),
            author: await jiraUser(p.site, w.authorAccountId),
            started: localDateTime(w.startDate, w.startTime || "00:00:00").getTime(),
            seconds: w.timeSpentSeconds,
            comment: w.description ?? "",
            attributes: Object.fromEntries(w.attributes.map((a) => [a.key, a.value ?? ""])),
          })),
        );
      } else {
        next = (await issueWorklogs(p.site, p.issueKey)).map((w) => ({
          id: w.id,
          author: w.author,
          started: w.started,
          seconds: w.timeSpentSeconds,
          comment: w.comment,
          attributes: {},
        }));
      }
      setRows(next.sort((a, b) => b.started - a.started));
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
      setRows([]);
    }
  }, [p.site, p.issueKey, p.issueId, token, tempo.loaded]);

  useEffect(() => {
    void load();
  }, [load]);

  const entryOf = (d: WorklogDraft) => ({
    id: d.worklogId ?? "",
    issueId: Number(p.issueId),
    issueKey: p.issueKey,
    summary: "",
    typeName: "",
    started: d.started,
    seconds: d.seconds,
    comment: d.comment,
    attributes: d.attributes ?? {},
    source: token ? ("tempo" as const) : ("jira" as const),
  });

  const save = async (d: WorklogDraft) => {
    if (busy) return;
    if (gate.blocked) return gate.explain();
    if (token && !p.me) return toast.error(t("views.tempo.noAccount"));
    setBusy(true);
    try {
      await saveWeekEntry(p.site, p.me ?? { accountId: "", displayName: "" }, token, entryOf(d));
      toast.success(d.worklogId ? t("views.timesheet.workSaved") : t("views.jira.logged", { time: formatDuration(d.seconds) }));
      setDraft(null);
      await load();
      p.onChanged?.();
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (row: PanelRow) => {
    if (busy) return;
    if (gate.blocked) return gate.explain();
    setBusy(true);
    try {
      await deleteWeekEntry(p.site, token, { ...entryOf({ issueKey: p.issueKey, started: new Date(row.started), seconds: row.seconds, comment: "" }), id: row.id });
      toast.success(t("views.jira.worklogDeleted"));
      setDraft(null);
      await load();
      p.onChanged?.();
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  };

  const total = (rows ?? []).reduce((n, r) => n + r.seconds, 0);
  const open = (d: WorklogDraft) => gate.guard(() => setDraft(d));
  const editRow = (row: PanelRow) =>
    open({ issueKey: p.issueKey, started: new Date(row.started), seconds: row.seconds, comment: row.comment, worklogId: row.id, attributes: row.attributes });

  return (
    <div className="time-panel" data-testid="worklog-panel">
      <div className="time-panel-head">
        <span>{t("views.jira.totalLogged", { time: total ? formatDuration(total) : "0m" })}</span>
        <button type="button" className="btn primary" disabled={busy} onClick={() => open({ issueKey: p.issueKey, started: new Date(), seconds: 0, comment: "" })}>
          {t("views.jira.logWork")}
        </button>
      </div>
      {gate.notice}
      {gate.dialog}
      {rows === null ? (
        <div className="time-empty">{t("views.jira.loading")}</div>
      ) : rows.length === 0 ? (
        <div className="time-empty">{t("views.jira.noWorklogs")}</div>
      ) : (
        <ul className="time-panel-rows">
          {rows.map((row) => {
            const own = !!p.me && row.author?.accountId === p.me.accountId;
            return (
              <li key={row.id} className="time-panel-row" data-testid="worklog-row">
                <JiraAvatar user={row.author} size={26} />
                <div className="time-panel-main">
                  <div>
                    <strong>{row.author?.displayName ?? "—"}</strong>{" "}
                    <span className="time-muted">{new Date(row.started).toLocaleString(dateLocale(), { dateStyle: "medium", timeStyle: "short" })}</span>
                  </div>
                  {row.comment && <div className="time-comment">{row.comment}</div>}
                  <div className="time-chips">
                    {attributes
                      .filter((a) => row.attributes[a.key])
                      .map((a) => (
                        <span key={a.key} className="time-chip">
                          {attributeText(a, row.attributes[a.key], accounts)}
                        </span>
                      ))}
                  </div>
                </div>
                <span className="time-duration">{formatDuration(row.seconds)}</span>
                {own && (
                  <>
                    <button type="button" className="icon-btn" aria-label={t("views.timesheet.editWork")} title={t("views.timesheet.editWork")} disabled={busy} onClick={() => editRow(row)}>
                      <Pencil size={13} />
                    </button>
                    <button type="button" className="icon-btn" aria-label={t("views.jira.deleteWorklog")} title={t("views.jira.deleteWorklog")} disabled={busy} onClick={() => void remove(row)}>
                      <Trash2 size={13} />
                    </button>
                  </>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {draft && (
        <WorklogEditor
          key={`${draft.worklogId ?? "new"}|${draft.started.getTime()}`}
          initial={draft}
          fixedIssue
          issues={[{ key: p.issueKey, summary: "", id: String(p.issueId) }]}
          busy={busy}
          attributes={attributes}
          accounts={accounts}
          suggest={(key, date) => suggestIssueWorklog(key, "", date)}
          onSave={(d) => void save(d)}
          onDelete={draft.worklogId ? () => void remove(rows!.find((r) => r.id === draft.worklogId)!) : undefined}
          onClose={() => setDraft(null)}
        />
      )}
    </div>
  );
}
