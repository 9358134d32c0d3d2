// "My Work": one week of the user's time on a site, as a calendar, a list or a timesheet, with the
// work items beside it. Every write asks the Tempo gate first and waits for the one before it.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { dateLocale, useTranslations } from "../../i18n";
import { safeLocalStorage } from "../../shell/persist";
import { ConfirmDialog } from "../../shell/layout/MainLayout";
import { toast } from "../../shell/toast";
import { publicHolidays, useWorkCalendar, type Holiday } from "../calendar";
import { suggestIssueWorklog } from "../fillDay";
import { searchIssues, type JiraUser } from "../jira";
import { cachedThenFresh } from "../jiraCache";
import { addDays, formatDuration, weekStart } from "../jiraDisplay";
import { loadWorklogRows, type WorklogRow } from "../launchpad";
import { deleteTempoPlan, getTempoTimesheetApproval } from "../tempo";
import { tempoDate } from "../tempoDates";
import { deleteWeekEntry, saveWeekEntry, weekPlans, weekSchedule, type PlanEntry, type ScheduleDay } from "../tempoSite";
import type { IssueTracker } from "../types";
import { approvalStatus, type Approval } from "./approvals";
import { FillDayDialog } from "./FillDayDialog";
import { ApprovalChip, FillBar, hoursText, WorkHoursButton } from "./parts";
import { PlanTimeDialog } from "./PlanTimeDialog";
import type { TimeGate } from "./TempoConnectDialog";
import { TimesheetApprovalDialog } from "./TimesheetApprovalDialog";
import { WeekCalendar } from "./WeekCalendar";
import { weekDays, type WeekDay } from "./weekModel";
import { WeekList, WeekTimesheet } from "./WeekTimesheet";
import { useWorkItems } from "./workItems";
import { WorkItemsList } from "./WorkItemsList";
import { WorklogEditor, type WorklogDraft } from "./WorklogEditor";
import { knownWeekIssues, lookupJql, normalKey, recentWeekIssues, type PickerIssue, type TempoAccount, type WorkAttribute } from "./worklogRules";

export type WeekMode = "calendar" | "list" | "timesheet";
export const MODES: WeekMode[] = ["calendar", "list", "timesheet"];
export const MODE_KEY = "dovrelan.mywork.mode";

/** The remembered mode; anything else (an older "grid" too) opens the calendar. */
export function storedWeekMode(): WeekMode {
  const stored = safeLocalStorage.getItem(MODE_KEY);
  return (MODES as string[]).includes(stored ?? "") ? (stored as WeekMode) : "calendar";
}

type WeekData = { entries: WorklogRow[]; schedule: ScheduleDay[]; plans: PlanEntry[]; approval: Approval | null };
const EMPTY_WEEK: WeekData = { entries: [], schedule: [], plans: [], approval: null };
const MODE_LABEL: Record<WeekMode, string> = { calendar: "views.timesheet.calendar", list: "views.tempo.list", timesheet: "views.timesheet.grid" };

const at = (day: Date, minutes: number) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(minutes / 60), minutes % 60);
const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function MyWorkWeek({ site, me, writer }: { site: IssueTracker; me: JiraUser; writer: TimeGate }) {
  const { t } = useTranslations();
  const [calendar] = useWorkCalendar();
  const token = writer.mode === "tempo" ? writer.tempo.token : null;
  const attributes = (token ? writer.tempo.attributes : []) as WorkAttribute[];
  const accounts = (token ? writer.tempo.accounts : []) as TempoAccount[];
  const [monday, setMonday] = useState(() => weekStart(new Date()));
  const [mode, setModeState] = useState<WeekMode>(storedWeekMode);
  const [data, setData] = useState<WeekData>(EMPTY_WEEK);
  const [holidays, setHolidays] = useState<Holiday[]>([]);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [draft, setDraft] = useState<WorklogDraft | null>(null);
  const [planDay, setPlanDay] = useState<Date | null>(null);
  const [fillDay, setFillDay] = useState<WeekDay | null>(null);
  const [approvalOpen, setApprovalOpen] = useState(false);
  const [asking, setAsking] = useState<WorklogRow | null>(null);
  const [looked, setLooked] = useState<PickerIssue[]>([]);
  const [refresh, setRefresh] = useState(0);
  const generation = useRef(0);
  const { items, favorites, toggle } = useWorkItems(site, refresh);
  const sunday = addDays(monday, 6);
  const todayKey = tempoDate(new Date());

  const setMode = (next: WeekMode) => {
    setModeState(next);
    safeLocalStorage.setItem(MODE_KEY, next);
  };

  const load = useCallback(
    async (skipCached: boolean) => {
      const gen = ++generation.current;
      setLoading(true);
      const last = addDays(monday, 6);
      const fresh = async (): Promise<WeekData> => {
        const [entries, schedule, plans, approval] = await Promise.all([
          loadWorklogRows(site, me, token, monday, last),
          weekSchedule(token, monday, last).catch(() => []),
          weekPlans(site, me, token, monday, last).catch(() => []),
          token ? getTempoTimesheetApproval(token, me.accountId, monday, last).catch(() => null) : Promise.resolve(null),
        ]);
        return { entries, schedule, plans, approval: approval as Approval | null };
      };
      try {
        await cachedThenFresh(
          `tempo.${site.id}.${me.accountId}.${token ? "tempo" : "jira"}.${tempoDate(monday)}`,
          fresh,
          (value) => {
            if (gen !== generation.current) return;
            // A cached week comes back with its start times as text.
            setData({ ...value, entries: value.entries.map((e) => ({ ...e, started: new Date(e.started) })) });
          },
          { skipCached },
        );
      } catch (error) {
        if (gen === generation.current) toast.error(message(error));
      } finally {
        if (gen === generation.current) setLoading(false);
      }
    },
    [site, me, token, monday],
  );

  useEffect(() => {
    void load(false);
  }, [load]);

  useEffect(() => {
    let live = true;
    const years = [...new Set([monday.getFullYear(), sunday.getFullYear()])];
    void Promise.all(calendar.countries.flatMap((c) => years.map((y) => publicHolidays(c, y).catch(() => [] as Holiday[])))).then(
      (lists) => live && setHolidays(lists.flat()),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [calendar.countries.join(","), tempoDate(monday)]);

  const days = useMemo(() => weekDays(monday, { ...data, holidays }, calendar), [monday, data, holidays, calendar]);
  const logged = days.reduce((n, d) => n + d.logged, 0);
  const required = days.reduce((n, d) => n + d.required, 0);
  const known = knownWeekIssues([...items.recent, ...items.assigned, ...items.favorite], data.entries, looked);
  const recent = recentWeekIssues(data.entries, items.recent);

  const after = () => {
    setRefresh((n) => n + 1);
    void load(true);
  };

  /** One write at a time, and none while the gate is blocked. */
  const write = async (run: () => Promise<void>) => {
    if (busyRef.current) return;
    if (writer.blocked) return writer.explain();
    busyRef.current = true;
    setBusy(true);
    try {
      await run();
    } catch (error) {
      toast.error(message(error));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const open = (d: WorklogDraft) => writer.guard(() => setDraft(d));
  const openNew = (day: Date, start: number, seconds: number, issueKey = "", issueId?: number) =>
    open({ issueKey, issueId, started: at(day, start), seconds, comment: "" });
  const openEntry = (e: WorklogRow) =>
    open({ issueKey: e.issueKey, issueId: e.issueId, started: e.started, seconds: e.seconds, comment: e.comment, worklogId: e.id, attributes: e.attributes });

  const save = (d: WorklogDraft) =>
    write(async () => {
      const issue = known.find((i) => i.key === d.issueKey);
      const issueId = issue?.id ? Number(issue.id) : d.issueId;
      if (!issueId) {
        toast.error(t("views.tempo.unknownIssue", { key: d.issueKey }));
        return;
      }
      await saveWeekEntry(site, me, token, {
        id: d.worklogId ?? "",
        issueId,
        issueKey: d.issueKey,
        summary: issue?.summary ?? "",
        typeName: "",
        started: d.started,
        seconds: d.seconds,
        comment: d.comment,
        attributes: d.attributes ?? {},
        source: token ? "tempo" : "jira",
      });
      toast.success(d.worklogId ? t("views.timesheet.workSaved") : t("views.jira.logged", { time: formatDuration(d.seconds) }));
      setDraft(null);
      after();
    });

  const move = (e: WorklogRow, day: Date, start: number, seconds: number) =>
    write(async () => {
      await saveWeekEntry(site, me, token, { ...e, started: at(day, start), seconds });
      toast.success(t("views.timesheet.workSaved"));
      after();
    });

  const remove = (e: WorklogRow) =>
    write(async () => {
      await deleteWeekEntry(site, token, e);
      toast.success(t("views.jira.worklogDeleted"));
      setAsking(null);
      setDraft(null);
      after();
    });

  const removePlan = (plan: PlanEntry) =>
    write(async () => {
      await deleteTempoPlan(token!, plan.id);
      toast.success(t("views.tempo.planDeleted"));
      after();
    });

  const lookup = async (text: string): Promise<PickerIssue[]> => {
    const found = await searchIssues(site, lookupJql(text), 10);
    setLooked((prev) => [...prev, ...found.filter((f) => !prev.some((x) => x.key === f.key))]);
    return found;
  };

  const inPeriod = (day: WeekDay) => {
    const a = data.approval;
    const status = approvalStatus(a);
    return !!a && (status === "IN_REVIEW" || status === "APPROVED") && day.key >= a.period.from && day.key <= a.period.to;
  };

  const showsToday = days.some((d) => d.key === todayKey);
  const pickItem = (issue: PickerIssue) => openNew(showsToday ? new Date() : monday, 540, 0, issue.key, issue.id ? Number(issue.id) : undefined);
  const range = `${monday.toLocaleDateString(dateLocale(), { day: "numeric", month: "short" })} – ${sunday.toLocaleDateString(dateLocale(), { day: "numeric", month: "short", year: "numeric" })}`;
  const loggedOf = (key: string) => data.entries.filter((e) => e.issueKey === key).reduce((n, e) => n + e.seconds, 0);

  return (
    <div className="time-week">
      <div className="time-toolbar">
        <button type="button" className="icon-btn" title={t("views.timesheet.prevWeek")} aria-label={t("views.timesheet.prevWeek")} onClick={() => setMonday(addDays(monday, -7))}>
          <ChevronLeft size={14} />
        </button>
        <span className="time-range" data-testid="week-range">
          {range}
        </span>
        <button type="button" className="icon-btn" title={t("views.timesheet.nextWeek")} aria-label={t("views.timesheet.nextWeek")} onClick={() => setMonday(addDays(monday, 7))}>
          <ChevronRight size={14} />
        </button>
        <button type="button" className="btn small" disabled={showsToday} onClick={() => setMonday(weekStart(new Date()))}>
          {t("views.timesheet.thisWeek")}
        </button>
        <span title={t("views.timesheet.weekTarget")} data-testid="week-total">
          {t("views.tempo.weekOf", { logged: hoursText(logged), required: hoursText(required) })}
        </span>
        <FillBar seconds={logged} target={required} />
        <WorkHoursButton />
        <span className="time-grow" />
        {token && data.approval && <ApprovalChip approval={data.approval} onOpen={() => setApprovalOpen(true)} />}
        <div className="time-tabs" role="tablist" aria-label={t("views.jira.view")}>
          {MODES.map((m) => (
            <button key={m} type="button" role="tab" aria-selected={mode === m} className={mode === m ? "active" : ""} onClick={() => setMode(m)}>
              {t(MODE_LABEL[m])}
            </button>
          ))}
        </div>
        {loading && <span className="time-spinner" aria-hidden="true" />}
      </div>
      {writer.notice}
      <div className="time-week-body">
        <div className="time-week-main">
          {mode === "calendar" && (
            <WeekCalendar
              days={days}
              todayKey={todayKey}
              calendar={calendar}
              busy={busy}
              onNew={(day, start, seconds, key) => {
                const issue = key ? known.find((i) => i.key === normalKey(key)) : undefined;
                openNew(day, start, seconds, key ? normalKey(key) : "", issue?.id ? Number(issue.id) : undefined);
              }}
              onOpen={openEntry}
              onMove={(e, day, start, seconds) => void move(e, day, start, seconds)}
              onDuplicate={(e) => open({ issueKey: e.issueKey, issueId: e.issueId, started: e.started, seconds: e.seconds, comment: e.comment, attributes: e.attributes })}
              onDelete={(e) => writer.guard(() => setAsking(e))}
              onDeletePlan={(plan) => void removePlan(plan)}
              onPlan={token ? (day) => writer.guard(() => setPlanDay(day)) : undefined}
              onFill={(day) => writer.guard(() => setFillDay(day))}
            />
          )}
          {mode === "list" && <WeekList days={days} onNew={(day) => openNew(day, 540, 0)} onOpen={openEntry} />}
          {mode === "timesheet" && <WeekTimesheet days={days} todayKey={todayKey} onLog={(day, key, id) => openNew(day, 540, 0, key, id)} />}
        </div>
        <WorkItemsList items={items} favorites={favorites} onToggle={toggle} loggedOf={loggedOf} onPick={pickItem} />
      </div>
      {draft && (
        <WorklogEditor
          key={`${draft.worklogId ?? "new"}|${draft.issueKey}|${draft.started.getTime()}`}
          initial={draft}
          fixedIssue={!!draft.worklogId}
          issues={known}
          recentIssues={recent}
          favorites={favorites}
          onToggleFavorite={toggle}
          onLookup={lookup}
          busy={busy}
          attributes={attributes}
          accounts={accounts}
          suggest={(key, date) => suggestIssueWorklog(key, known.find((i) => i.key === key)?.summary ?? "", date, { start: calendar.start, end: calendar.end })}
          onSave={(d) => void save(d)}
          onDelete={draft.worklogId ? () => void remove(data.entries.find((e) => e.id === draft.worklogId)!) : undefined}
          onClose={() => setDraft(null)}
        />
      )}
      {asking && (
        <ConfirmDialog
          title={t("views.jira.deleteWorklog")}
          confirm={t("views.jira.deleteWorklog")}
          danger
          disabled={busy}
          body={t("views.tempo.deleteBody", { time: formatDuration(asking.seconds), key: asking.issueKey })}
          onConfirm={() => void remove(asking)}
          onCancel={() => setAsking(null)}
        />
      )}
      {planDay && token && (
        <PlanTimeDialog
          token={token}
          me={me}
          day={planDay}
          issues={known}
          recent={recent}
          favorites={favorites}
          onLookup={lookup}
          onClose={() => setPlanDay(null)}
          onCreated={after}
        />
      )}
      {fillDay && (
        <FillDayDialog
          site={site}
          me={me}
          token={token}
          day={fillDay.date}
          required={fillDay.required}
          workingDay={!fillDay.off}
          locked={inPeriod(fillDay)}
          existing={fillDay.entries.map((e) => ({ issueKey: e.issueKey, seconds: e.seconds }))}
          workHours={{ start: calendar.start, end: calendar.end }}
          attributes={attributes}
          accounts={accounts}
          onClose={() => setFillDay(null)}
          onSaved={after}
        />
      )}
      {approvalOpen && token && data.approval && (
        <TimesheetApprovalDialog
          site={site}
          token={token}
          me={me}
          initial={data.approval}
          weekStart={monday}
          onClose={() => setApprovalOpen(false)}
          onChanged={() => {
            setApprovalOpen(false);
            after();
          }}
        />
      )}
    </div>
  );
}
