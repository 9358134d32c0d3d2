// Logging or editing time on one issue: date, start, end and time spent kept in step, the
// description (which the day's Git work can write), and Tempo's work attributes where they apply.
import { Sparkles } from "lucide-react";
import { useState } from "react";
import { ModalButton, ModalFrame } from "../../accounts/modal";
import { useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import type { Suggestion } from "../fillDay";
import { formatDuration, parseDuration } from "../jiraDisplay";
import { tempoDate } from "../tempoDates";
import { IssuePicker } from "./IssuePicker";
import { clock, minutesOfDay } from "./weekGeometry";
import { WorkAttributeFields } from "./WorkAttributeFields";
import { canSaveWorklog, editorEndTime, isIssueKey, normalKey, spentAfterEnd, type PickerIssue, type TempoAccount, type WorkAttribute } from "./worklogRules";

export type WorklogDraft = {
  issueKey: string;
  started: Date;
  seconds: number;
  comment: string;
  worklogId?: string;
  attributes?: Record<string, string>;
  /** The issue id the opener already knew (a dropped or picked item). */
  issueId?: number;
};

export type WorklogEditorProps = {
  initial: WorklogDraft;
  fixedIssue?: boolean;
  issues: PickerIssue[];
  busy: boolean;
  onSave: (draft: WorklogDraft) => void;
  onDelete?: () => void;
  onClose: () => void;
  attributes?: WorkAttribute[];
  accounts?: TempoAccount[];
  suggest?: (issueKey: string, date: Date) => Promise<Suggestion>;
  recentIssues?: PickerIssue[];
  favorites?: string[];
  onToggleFavorite?: (key: string) => void;
  onLookup?: (text: string) => Promise<PickerIssue[]>;
};

export function WorklogEditor(p: WorklogEditorProps) {
  const { t } = useTranslations();
  const editing = !!p.initial.worklogId;
  const [key, setKey] = useState(p.initial.issueKey);
  const [issueId, setIssueId] = useState(p.initial.issueId);
  const [date, setDate] = useState(tempoDate(p.initial.started));
  const [start, setStart] = useState(clock(minutesOfDay(p.initial.started)));
  const [spent, setSpent] = useState(p.initial.seconds > 0 ? formatDuration(p.initial.seconds) : "");
  const [comment, setComment] = useState(p.initial.comment);
  const [values, setValues] = useState<Record<string, string>>(p.initial.attributes ?? {});
  const [suggesting, setSuggesting] = useState(false);
  const [gitSeconds, setGitSeconds] = useState<number | null>(null);
  const attributes = p.attributes ?? [];
  const seconds = parseDuration(spent);
  const end = editorEndTime(start, seconds);
  const valid = canSaveWorklog({ busy: p.busy, issueKey: key, spent, attributes, values });
  const known = p.issues.find((i) => i.key === normalKey(key));

  const save = () => {
    if (!valid) return;
    const [y, m, d] = date.split("-").map(Number);
    const [hh, mm] = start.split(":").map(Number);
    p.onSave({
      issueKey: normalKey(key),
      issueId,
      started: new Date(y, m - 1, d, hh || 0, mm || 0),
      seconds,
      comment,
      worklogId: p.initial.worklogId,
      attributes: values,
    });
  };

  const write = async () => {
    if (!p.suggest || !isIssueKey(key)) return;
    const [y, m, d] = date.split("-").map(Number);
    setSuggesting(true);
    try {
      const answer = await p.suggest(normalKey(key), new Date(y, m - 1, d));
      setComment(answer.description);
      if (answer.seconds) {
        if (!parseDuration(spent)) setSpent(formatDuration(answer.seconds));
        else setGitSeconds(answer.seconds);
      }
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      setSuggesting(false);
    }
  };

  const title = editing ? t("views.timesheet.editWork") : t("views.jira.logWork");
  return (
    <ModalFrame
      title={title}
      width={640}
      onClose={p.onClose}
      onSubmit={save}
      testId="worklog-editor"
      footer={
        <>
          {p.onDelete && (
            <ModalButton variant="danger" disabled={p.busy} onClick={p.onDelete}>
              {t("views.jira.deleteWorklog")}
            </ModalButton>
          )}
          <ModalButton onClick={p.onClose}>{t("views.jira.cancel")}</ModalButton>
          <ModalButton type="submit" variant="primary" disabled={!valid} testId="worklog-save">
            {editing ? t("views.timesheet.saveWork") : t("views.jira.logWork")}
          </ModalButton>
        </>
      }
    >
      <div className="modal-kit-field">
        <span className="modal-kit-label">{t("views.timesheet.issue")}</span>
        {p.fixedIssue ? (
          <div className="time-fixed-issue">
            <span className="time-key">{key}</span> {known?.summary ?? ""}
          </div>
        ) : (
          <IssuePicker
            id="lw-issue"
            value={key}
            onChange={(text, issue) => {
              setKey(text);
              setIssueId(issue?.id ? Number(issue.id) : undefined);
            }}
            issues={p.issues}
            recent={p.recentIssues ?? []}
            favorites={p.favorites ?? []}
            onToggleFavorite={p.onToggleFavorite}
            onLookup={p.onLookup}
            autoFocus={!p.initial.issueKey}
          />
        )}
      </div>
      <div className="time-row">
        <label className="modal-kit-field">
          <span className="modal-kit-label">{t("views.jira.date")}</span>
          <input type="date" className="modal-kit-input" value={date} onChange={(e) => e.target.value && setDate(e.target.value)} />
        </label>
        <label className="modal-kit-field">
          <span className="modal-kit-label">{t("views.timesheet.startTime")}</span>
          <input type="time" className="modal-kit-input" data-testid="worklog-start" value={start} onChange={(e) => e.target.value && setStart(e.target.value)} />
        </label>
        <label className="modal-kit-field">
          <span className="modal-kit-label">{t("views.timesheet.endTime")}</span>
          <input type="time" className="modal-kit-input" data-testid="worklog-end" value={end} onChange={(e) => setSpent(spentAfterEnd(start, e.target.value, spent))} />
        </label>
        <label className="modal-kit-field">
          <span className="modal-kit-label">{t("views.jira.timeSpent")}</span>
          <input
            className="modal-kit-input"
            data-testid="worklog-spent"
            value={spent}
            placeholder={t("views.jira.timeSpentPlaceholder")}
            autoFocus={!!p.initial.issueKey}
            onChange={(e) => setSpent(e.target.value)}
          />
        </label>
      </div>
      {gitSeconds !== null && gitSeconds !== seconds && (
        <ModalButton onClick={() => setSpent(formatDuration(gitSeconds))}>{t("views.fillDay.gitTime", { time: formatDuration(gitSeconds) })}</ModalButton>
      )}
      <div className="modal-kit-field">
        <span className="time-label-row">
          <span className="modal-kit-label">{t("views.jira.workDescription")}</span>
          {p.suggest && (
            <button
              type="button"
              className="btn small"
              disabled={!isIssueKey(key) || suggesting}
              title={isIssueKey(key) ? t("views.fillDay.writeOneHint") : t("views.fillDay.pickIssue")}
              onClick={() => void write()}
            >
              <Sparkles size={12} /> {t("views.fillDay.writeOne")}
            </button>
          )}
        </span>
        <textarea className="modal-kit-input" rows={6} value={comment} aria-label={t("views.jira.workDescription")} onChange={(e) => setComment(e.target.value)} />
      </div>
      {attributes.length > 0 && <WorkAttributeFields fields={attributes} accounts={p.accounts ?? []} values={values} onChange={setValues} idPrefix="lw-attr" />}
    </ModalFrame>
  );
}
