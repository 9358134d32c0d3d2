// Filling one day from what the user did: the day's branches, commits and pull requests become
// editable worklog rows, which are saved one after the other.
import { Sparkles } from "lucide-react";
import { useEffect, useState } from "react";
import { ModalButton, ModalFrame } from "../../accounts/modal";
import { useAiEnabled } from "../../ai/settings";
import { draftWorklogDescriptions } from "../../ai/texts";
import { dateLocale, useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { draftDay, loadDayActivity, type ActivitySources, type ExistingWorklog, type SkipReason, type WorkHours } from "../fillDay";
import { searchIssues, type JiraIssue, type JiraUser } from "../jira";
import { formatDuration, parseDuration } from "../jiraDisplay";
import { saveWeekEntry } from "../tempoSite";
import type { IssueTracker } from "../types";
import { canSaveFillDay, fillDayRows, rowStart, saveFillDayRows, type FillDayRow } from "./fillDayRows";
import { WorkAttributeFields } from "./WorkAttributeFields";
import { editableAttributes, isIssueKey, normalKey, type TempoAccount, type WorkAttribute } from "./worklogRules";

export type FillDayProps = {
  site: IssueTracker;
  me: JiraUser;
  token: string | null;
  day: Date;
  required: number;
  workingDay: boolean;
  locked: boolean;
  existing: ExistingWorklog[];
  workHours: WorkHours;
  attributes: WorkAttribute[];
  accounts: TempoAccount[];
  onClose: () => void;
  onSaved: () => void;
};

export function FillDayDialog(p: FillDayProps) {
  const { t } = useTranslations();
  const ai = useAiEnabled();
  const [sources, setSources] = useState<ActivitySources | null>(null);
  const [rows, setRows] = useState<FillDayRow[] | null>(null);
  const [skipped, setSkipped] = useState<SkipReason | undefined>();
  const [known, setKnown] = useState<Map<string, JiraIssue>>(new Map());
  const [values, setValues] = useState<Record<string, string>>({});
  const [saving, setSaving] = useState(false);
  const [writing, setWriting] = useState(false);
  const attributes = editableAttributes(p.attributes);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const { activity, sources: read } = await loadDayActivity(p.day);
        if (!live) return;
        setSources(read);
        const result = draftDay(activity, p.day, {
          workHours: p.workHours,
          requiredSeconds: p.required,
          workingDay: p.workingDay && !p.locked,
          existing: p.existing,
        });
        const keys = [...new Set(result.drafts.map((d) => d.issueKey).filter((k): k is string => !!k))];
        const found = keys.length ? await searchIssues(p.site, `key in (${keys.join(",")})`, keys.length).catch(() => []) : [];
        if (!live) return;
        const map = new Map(found.map((i) => [i.key, i]));
        setKnown(map);
        setSkipped(result.skipped);
        setRows(fillDayRows(result.drafts, map));
      } catch (error) {
        if (!live) return;
        toast.error(error instanceof Error ? error.message : String(error));
        setRows([]);
      }
    })();
    return () => {
      live = false;
    };
    // The input is taken once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const update = (id: string, change: Partial<FillDayRow>) => setRows((rs) => rs!.map((r) => (r.id === id ? { ...r, ...change } : r)));
  const typeKey = (id: string, text: string) => {
    const key = text.toUpperCase();
    update(id, { issueKey: key });
    if (isIssueKey(key) && !known.has(normalKey(key))) {
      void searchIssues(p.site, `key = ${normalKey(key)}`, 1)
        .then((found) => found.length && setKnown((m) => new Map([...m, ...found.map((i) => [i.key, i] as const)])))
        .catch(() => undefined);
    }
  };

  const write = async () => {
    if (!rows) return;
    setWriting(true);
    try {
      const answer = await draftWorklogDescriptions(
        rows.map((r) => ({
          id: r.id,
          issueKey: r.issueKey || null,
          summary: known.get(r.issueKey)?.summary ?? "",
          branch: r.branch,
          commits: r.commits,
          minutes: Math.round(parseDuration(r.spent) / 60),
        })),
      );
      setRows((rs) => rs!.map((r) => (answer.has(r.id) ? { ...r, description: answer.get(r.id)! } : r)));
    } catch (error) {
      toast.error(error instanceof Error ? error.message : String(error));
    } finally {
      setWriting(false);
    }
  };

  const save = async () => {
    if (!rows || !canSaveFillDay(rows, known, attributes, values, saving)) return;
    setSaving(true);
    try {
      const result = await saveFillDayRows(rows, (row) => {
        const issue = known.get(row.issueKey)!;
        return saveWeekEntry(p.site, p.me, p.token, {
          id: "",
          issueId: Number(issue.id),
          issueKey: issue.key,
          summary: issue.summary,
          typeName: issue.type?.name ?? "",
          started: rowStart(p.day, row.start),
          seconds: parseDuration(row.spent),
          comment: row.description,
          attributes: values,
          source: p.token ? "tempo" : "jira",
        });
      });
      if (result.error) {
        setRows(result.remaining);
        toast.error(t("views.fillDay.partial", { saved: result.saved, total: result.total, reason: result.error }));
        if (result.saved) p.onSaved();
        return;
      }
      toast.success(t("views.fillDay.saved", { count: result.saved, time: formatDuration(result.seconds) }));
      p.onSaved();
    } finally {
      setSaving(false);
    }
  };

  const included = (rows ?? []).filter((r) => r.include);
  const total = included.reduce((n, r) => n + parseDuration(r.spent), 0);
  const dayLabel = p.day.toLocaleDateString(dateLocale(), { weekday: "long", day: "numeric", month: "long" });
  const canSave = !!rows && canSaveFillDay(rows, known, attributes, values, saving);

  return (
    <ModalFrame
      title={t("views.fillDay.title", { day: dayLabel })}
      width={820}
      onClose={p.onClose}
      testId="fill-day"
      footer={
        <>
          {included.length > 0 && <span className="time-muted time-grow">{t("views.fillDay.total", { count: included.length, time: formatDuration(total) })}</span>}
          <ModalButton onClick={p.onClose}>{t("views.jira.cancel")}</ModalButton>
          <ModalButton variant="primary" disabled={!canSave} onClick={() => void save()} testId="fill-day-save">
            {t("views.fillDay.save", { count: included.length })}
          </ModalButton>
        </>
      }
    >
      <div className="time-muted" data-testid="fill-day-sources">
        {!sources
          ? t("views.fillDay.reading")
          : sources.repos.length || sources.pullRequests || sources.reviews
            ? t("views.fillDay.sources", { repos: sources.repos.length, names: sources.repos.slice(0, 6).join(", "), prs: sources.pullRequests, reviews: sources.reviews })
            : t("views.fillDay.noRepos")}
      </div>
      {p.locked && <div className="time-notice">{t("views.fillDay.locked")}</div>}
      <div className="time-fill-ai">
        <button type="button" className="btn small" disabled={ai !== true || writing || !rows?.length} title={ai === true ? undefined : t("views.fillDay.aiOff")} onClick={() => void write()} data-testid="fill-day-write">
          <Sparkles size={12} /> {t("views.fillDay.writeDescriptions")}
        </button>
        <span className="time-muted" data-testid="fill-day-ai-hint">
          {ai === true ? t("views.fillDay.aiHint") : ai === false ? t("views.fillDay.aiOff") : ""}
        </span>
      </div>
      {rows === null ? (
        <div className="time-empty">
          <span className="time-spinner" aria-hidden="true" /> {t("views.fillDay.reading")}
        </div>
      ) : rows.length === 0 ? (
        <div className="time-empty" data-testid="fill-day-empty">
          {t(`views.fillDay.skipped.${p.locked ? "noActivity" : (skipped ?? "noActivity")}`)}
        </div>
      ) : (
        <div className="time-fill-rows">
          {rows.map((row) => {
            const issue = known.get(row.issueKey);
            return (
              <div key={row.id} className="time-fill-row" data-testid="fill-day-row">
                <input type="checkbox" aria-label={t("views.fillDay.include")} checked={row.include} onChange={(e) => update(row.id, { include: e.target.checked })} />
                <input className="modal-kit-input mono" aria-label={t("views.fillDay.issueKey")} value={row.issueKey} onChange={(e) => typeKey(row.id, e.target.value)} />
                <span className="time-muted">
                  {issue ? issue.summary : row.issueKey && isIssueKey(row.issueKey) ? t("views.fillDay.notFound") : t("views.fillDay.pickIssue")}
                </span>
                <input type="time" className="modal-kit-input" aria-label={t("views.fillDay.start")} value={row.start} onChange={(e) => update(row.id, { start: e.target.value })} />
                <input className="modal-kit-input" aria-label={t("views.fillDay.duration")} value={row.spent} onChange={(e) => update(row.id, { spent: e.target.value })} />
                <textarea className="modal-kit-input" rows={2} aria-label={t("views.fillDay.description")} value={row.description} onChange={(e) => update(row.id, { description: e.target.value })} />
                <div className="time-muted time-fill-source">
                  {row.branch} · {row.repos.join(", ")} · {t("views.fillDay.commits", { count: row.commits.length })}
                </div>
              </div>
            );
          })}
        </div>
      )}
      {attributes.length > 0 && (
        <>
          <div className="time-muted">{t("views.fillDay.attrsHint")}</div>
          <WorkAttributeFields fields={attributes} accounts={p.accounts} values={values} onChange={setValues} idPrefix="fill-attr" />
        </>
      )}
    </ModalFrame>
  );
}
