// The week as seven day columns of 24 hours: blocks for worklogs and plans, a selection that makes a
// worklog, blocks that move and resize, and work items dropped from the side list.
import { CalendarPlus, Copy, Plus, Sparkles, Trash2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { dateLocale, useTranslations } from "../../i18n";
import type { WorkCalendar } from "../calendar";
import { IssueTypeIcon } from "../jira/pieces";
import { formatDuration, labelHue } from "../jiraDisplay";
import type { WorklogRow } from "../launchpad";
import type { PlanEntry } from "../tempoSite";
import { FillBar, hoursText } from "./parts";
import {
  blockBox,
  clampStart,
  clock,
  DAY_MINUTES,
  GRID_MINUTES,
  HOUR_PX,
  INITIAL_SCROLL_PX,
  layoutColumns,
  minutesOfDay,
  pointerMinute,
  resizedMinutes,
  selectionDraft,
} from "./weekGeometry";
import type { WeekDay } from "./weekModel";

export type CalendarActions = {
  onNew: (day: Date, start: number, seconds: number, issueKey?: string) => void;
  onOpen: (entry: WorklogRow) => void;
  onMove: (entry: WorklogRow, day: Date, start: number, seconds: number) => void;
  onDuplicate: (entry: WorklogRow) => void;
  onDelete: (entry: WorklogRow) => void;
  onDeletePlan: (plan: PlanEntry) => void;
  onPlan?: (day: Date) => void;
  onFill: (day: WeekDay) => void;
};

type Drag =
  | { kind: "select"; day: number; pressed: number; current: number }
  | { kind: "move"; entry: WorklogRow; grab: number; day: number; start: number; moved: boolean; x: number; y: number }
  | { kind: "resize"; entry: WorklogRow; day: number; start: number; end: number };

type Item = { id: string; start: number; minutes: number; entry?: WorklogRow; plan?: PlanEntry };

const COMPACT_PX = 44;
const ROOMY_PX = 64;

export function WeekCalendar(p: { days: WeekDay[]; todayKey: string; calendar: WorkCalendar; busy: boolean } & CalendarActions) {
  const { t } = useTranslations();
  const scroller = useRef<HTMLDivElement>(null);
  const columns = useRef<(HTMLDivElement | null)[]>([]);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  dragRef.current = drag;
  const [now, setNow] = useState(() => new Date());

  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = INITIAL_SCROLL_PX;
  }, []);
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), 60_000);
    return () => clearInterval(timer);
  }, []);

  const minuteAt = (day: number, clientY: number) => pointerMinute(clientY - (columns.current[day]?.getBoundingClientRect().top ?? 0));
  const dayAt = (clientX: number, fallback: number) => {
    const i = columns.current.findIndex((c) => {
      const r = c?.getBoundingClientRect();
      return !!r && clientX >= r.left && clientX < r.right;
    });
    return i < 0 ? fallback : i;
  };

  useEffect(() => {
    if (!drag) return;
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (d.kind === "select") setDrag({ ...d, current: minuteAt(d.day, e.clientY) });
      else if (d.kind === "resize") setDrag({ ...d, end: Math.max(d.start + GRID_MINUTES, minuteAt(d.day, e.clientY)) });
      else {
        const day = dayAt(e.clientX, d.day);
        const start = clampStart(minuteAt(day, e.clientY) - d.grab);
        const moved = d.moved || Math.abs(e.clientX - d.x) > 3 || Math.abs(e.clientY - d.y) > 3;
        setDrag({ ...d, day, start, moved });
      }
    };
    const up = () => {
      const d = dragRef.current;
      setDrag(null);
      if (!d) return;
      if (d.kind === "select") {
        const s = selectionDraft(d.pressed, d.current);
        p.onNew(p.days[d.day].date, s.start, s.seconds);
      } else if (d.kind === "resize") {
        p.onMove(d.entry, p.days[d.day].date, d.start, resizedMinutes(d.start, d.end) * 60);
      } else if (d.moved) {
        p.onMove(d.entry, p.days[d.day].date, d.start, d.entry.seconds);
      } else p.onOpen(d.entry);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    // The listeners read the drag through the ref; they are set up once per drag.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const pressColumn = (day: number) => (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || p.busy || e.target !== e.currentTarget) return;
    e.preventDefault();
    const minute = minuteAt(day, e.clientY);
    setDrag({ kind: "select", day, pressed: minute, current: minute });
  };
  const pressBlock = (day: number, entry: WorklogRow) => (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || p.busy || (e.target as HTMLElement).closest("button, .time-block-handle")) return;
    e.preventDefault();
    e.stopPropagation();
    const start = minutesOfDay(entry.started);
    setDrag({ kind: "move", entry, grab: minuteAt(day, e.clientY) - start, day, start, moved: false, x: e.clientX, y: e.clientY });
  };
  const pressHandle = (day: number, entry: WorklogRow) => (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || p.busy) return;
    e.preventDefault();
    e.stopPropagation();
    const start = minutesOfDay(entry.started);
    setDrag({ kind: "resize", entry, day, start, end: start + Math.max(GRID_MINUTES, Math.round(entry.seconds / 60)) });
  };

  const ghost = (() => {
    if (!drag) return null;
    if (drag.kind === "select") {
      const s = selectionDraft(drag.pressed, drag.current);
      return { day: drag.day, start: s.start, minutes: Math.max(GRID_MINUTES, s.seconds / 60), label: t("views.jira.logWork") };
    }
    if (drag.kind === "resize") return { day: drag.day, start: drag.start, minutes: resizedMinutes(drag.start, drag.end), label: "" };
    if (!drag.moved) return null;
    return { day: drag.day, start: drag.start, minutes: Math.round(drag.entry.seconds / 60), label: "" };
  })();

  const hours = Array.from({ length: 24 }, (_, h) => h);
  return (
    <div className="time-calendar" data-testid="week-calendar">
      <div className="time-cal-heads">
        <div className="time-cal-gutter" />
        {p.days.map((day) => (
          <div key={day.key} className={day.off ? "time-cal-head off" : "time-cal-head"} data-day={day.key}>
            <div className="time-cal-date">{day.date.toLocaleDateString(dateLocale(), { weekday: "short", day: "numeric" })}</div>
            <div className="time-muted">{t("views.tempo.dayOf", { logged: hoursText(day.logged), required: hoursText(day.required) })}</div>
            {day.holiday && <div className="time-holiday">{day.holiday}</div>}
            <FillBar seconds={day.logged} target={day.required} />
            <div className="time-cal-add">
              <button type="button" className="icon-btn" title={t("views.jira.logWork")} aria-label={t("views.jira.logWork")} onClick={() => p.onNew(day.date, 540, 0)}>
                <Plus size={13} />
              </button>
              {p.onPlan && (
                <button type="button" className="icon-btn" title={t("views.tempo.planTime")} aria-label={t("views.tempo.planTime")} onClick={() => p.onPlan!(day.date)}>
                  <CalendarPlus size={13} />
                </button>
              )}
              {!day.off && (
                <button type="button" className="icon-btn" title={t("views.fillDay.hint")} aria-label={t("views.fillDay.button")} onClick={() => p.onFill(day)}>
                  <Sparkles size={13} />
                </button>
              )}
            </div>
          </div>
        ))}
      </div>
      <div className="time-cal-scroll" ref={scroller}>
        <div className="time-cal-grid" style={{ height: HOUR_PX * 24 }}>
          <div className="time-cal-gutter">
            {hours.map((h) => (
              <div key={h} className="time-cal-hour" style={{ top: h * HOUR_PX }}>
                {clock(h * 60)}
              </div>
            ))}
          </div>
          {p.days.map((day, di) => {
            const items: Item[] = [
              ...day.entries.map((entry) => ({ id: `w${entry.id}`, start: minutesOfDay(entry.started), minutes: Math.round(entry.seconds / 60), entry })),
              ...day.plans.map((plan) => ({
                id: `p${plan.id}|${plan.date}`,
                start: plan.startTime ? Number(plan.startTime.slice(0, 2)) * 60 + Number(plan.startTime.slice(3, 5)) : 540,
                minutes: Math.round(plan.seconds / 60),
                plan,
              })),
            ];
            return (
              <div
                key={day.key}
                ref={(el) => {
                  columns.current[di] = el;
                }}
                className={day.off ? "time-cal-col off" : "time-cal-col"}
                data-testid={`day-${day.key}`}
                onPointerDown={pressColumn(di)}
                onDragOver={(e) => e.preventDefault()}
                onDrop={(e) => {
                  e.preventDefault();
                  const key = e.dataTransfer.getData("text/plain").trim();
                  if (key) p.onNew(day.date, minuteAt(di, e.clientY), 0, key);
                }}
              >
                {!day.off && (
                  <>
                    <div className="time-cal-shade" style={{ top: 0, height: (p.calendar.start / 60) * HOUR_PX }} />
                    <div className="time-cal-shade" style={{ top: (p.calendar.end / 60) * HOUR_PX, height: ((DAY_MINUTES - p.calendar.end) / 60) * HOUR_PX }} />
                  </>
                )}
                {day.key === p.todayKey && <div className="time-cal-now" style={{ top: (minutesOfDay(now) / 60) * HOUR_PX }} />}
                {layoutColumns(items).map(({ item, column, columns: count }) => {
                  const box = blockBox(item);
                  const style = {
                    top: box.top,
                    height: box.height,
                    left: `calc(${(column / count) * 100}% + 2px)`,
                    width: `calc(${100 / count}% - 4px)`,
                    "--hue": labelHue(item.entry?.issueKey ?? item.plan!.issueKey),
                  } as React.CSSProperties;
                  const size = box.height < COMPACT_PX ? " compact" : box.height < ROOMY_PX ? " small" : "";
                  if (item.plan) {
                    const plan = item.plan;
                    return (
                      <div key={item.id} className={`time-block plan${size}`} style={style} title={t("views.tempo.planned", { key: plan.issueKey })} onPointerDown={(e) => e.stopPropagation()}>
                        <div className="time-block-title">{plan.summary || plan.issueKey}</div>
                        <div className="time-block-meta">
                          {plan.issueKey} · {formatDuration(plan.seconds)}
                        </div>
                        <div className="time-block-tools">
                          <button type="button" className="icon-btn" title={t("views.tempo.deletePlan")} aria-label={t("views.tempo.deletePlan")} onClick={() => p.onDeletePlan(plan)}>
                            <Trash2 size={11} />
                          </button>
                        </div>
                      </div>
                    );
                  }
                  const entry = item.entry!;
                  const hidden = drag?.kind === "move" && drag.moved && drag.entry.id === entry.id;
                  return (
                    <div
                      key={item.id}
                      className={`time-block${size}${hidden ? " dragging" : ""}`}
                      style={style}
                      tabIndex={0}
                      role="button"
                      data-testid="worklog-block"
                      data-key={entry.issueKey}
                      title={`${entry.issueKey} ${entry.summary}${entry.comment ? `\n${entry.comment}` : ""}`}
                      onPointerDown={pressBlock(di, entry)}
                      onKeyDown={(e) => e.key === "Enter" && e.target === e.currentTarget && p.onOpen(entry)}
                    >
                      <div className="time-block-title">{entry.summary || entry.issueKey}</div>
                      <div className="time-block-meta">
                        {entry.typeName && <IssueTypeIcon type={{ name: entry.typeName }} size={11} />} {entry.issueKey} · {formatDuration(entry.seconds)}
                      </div>
                      {!size && entry.comment && <div className="time-block-comment">{entry.comment}</div>}
                      <div className="time-block-tools">
                        <button type="button" className="icon-btn" title={t("views.tempo.duplicate")} aria-label={t("views.tempo.duplicate")} onClick={() => p.onDuplicate(entry)}>
                          <Copy size={11} />
                        </button>
                        <button type="button" className="icon-btn" title={t("views.jira.deleteWorklog")} aria-label={t("views.jira.deleteWorklog")} onClick={() => p.onDelete(entry)}>
                          <Trash2 size={11} />
                        </button>
                      </div>
                      <div className="time-block-handle" onPointerDown={pressHandle(di, entry)} />
                    </div>
                  );
                })}
                {ghost && ghost.day === di && (
                  <div className="time-block ghost" style={{ ...blockBox(ghost), left: 2, right: 2 }} data-testid="calendar-ghost">
                    <div className="time-block-title">
                      {clock(ghost.start)} – {clock(ghost.start + ghost.minutes)}
                    </div>
                    <div className="time-block-meta">{ghost.label || formatDuration(ghost.minutes * 60)}</div>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
