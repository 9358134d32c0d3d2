// The week as a grid of issues by day, and as a list of days.
import { Plus } from "lucide-react";
import { dateLocale, useTranslations } from "../../i18n";
import { IssueTypeIcon } from "../jira/pieces";
import { formatDuration } from "../jiraDisplay";
import type { WorklogRow } from "../launchpad";
import { FillBar, hoursText } from "./parts";
import { clock, minutesOfDay } from "./weekGeometry";
import { timesheetRows, type WeekDay } from "./weekModel";

export function WeekTimesheet(p: { days: WeekDay[]; todayKey: string; onLog: (day: Date, issueKey: string, issueId: number) => void }) {
  const { t } = useTranslations();
  const rows = timesheetRows(p.days);
  const week = p.days.reduce((n, d) => n + d.logged, 0);
  return (
    <table className="time-sheet" data-testid="week-timesheet">
      <thead>
        <tr>
          <th>{t("views.timesheet.issue")}</th>
          {p.days.map((d) => {
            const weekend = d.date.getDay() === 0 || d.date.getDay() === 6;
            return (
              <th key={d.key} className={`${weekend ? "weekend" : ""}${d.key === p.todayKey ? " today" : ""}`}>
                {d.date.toLocaleDateString(dateLocale(), { weekday: "short", day: "numeric" })}
              </th>
            );
          })}
          <th>{t("views.timesheet.total")}</th>
        </tr>
      </thead>
      <tbody>
        {rows.length === 0 ? (
          <tr>
            <td colSpan={9} className="time-empty">
              {t("views.timesheet.empty")}
            </td>
          </tr>
        ) : (
          rows.map((row) => (
            <tr key={row.key}>
              <td>
                <span className="time-key">{row.key}</span> <span className="time-muted">{row.summary}</span>
              </td>
              {row.perDay.map((seconds, i) => (
                <td key={p.days[i].key}>
                  <button type="button" className="time-cell" title={t("views.timesheet.logOn", { key: row.key })} onClick={() => p.onLog(p.days[i].date, row.key, row.id)}>
                    {seconds ? formatDuration(seconds) : ""}
                  </button>
                </td>
              ))}
              <td className="time-total">{formatDuration(row.total)}</td>
            </tr>
          ))
        )}
      </tbody>
      <tfoot>
        <tr>
          <td />
          {p.days.map((d) => (
            <td key={d.key}>
              {hoursText(d.logged)} / {hoursText(d.required)}
              <FillBar seconds={d.logged} target={d.required} />
            </td>
          ))}
          <td className="time-total">{hoursText(week)}</td>
        </tr>
      </tfoot>
    </table>
  );
}

export function WeekList(p: { days: WeekDay[]; onNew: (day: Date) => void; onOpen: (entry: WorklogRow) => void }) {
  const { t } = useTranslations();
  return (
    <div className="time-list" data-testid="week-list">
      {p.days.map((d) => {
        const label = d.date.toLocaleDateString(dateLocale(), { weekday: "long", day: "numeric", month: "long" });
        return (
          <section key={d.key} className="time-list-day">
            <header>
              <strong>{label}</strong>
              <span className="time-muted">{t("views.tempo.dayOf", { logged: hoursText(d.logged), required: hoursText(d.required) })}</span>
              <button type="button" className="icon-btn" title={t("views.timesheet.logOnDay", { day: label })} aria-label={t("views.timesheet.logOnDay", { day: label })} onClick={() => p.onNew(d.date)}>
                <Plus size={13} />
              </button>
            </header>
            {d.entries.length === 0 ? (
              <div className="time-empty">{t("views.tempo.nothingLogged")}</div>
            ) : (
              d.entries.map((e) => (
                <button key={e.id} type="button" className="time-list-row" onClick={() => p.onOpen(e)}>
                  <span className="time-muted">{clock(minutesOfDay(e.started))}</span>
                  {e.typeName && <IssueTypeIcon type={{ name: e.typeName }} />}
                  <span className="time-key">{e.issueKey}</span>
                  <span>{e.summary}</span>
                  <span className="time-muted">{e.comment}</span>
                  <span className="time-duration">{formatDuration(e.seconds)}</span>
                </button>
              ))
            )}
          </section>
        );
      })}
    </div>
  );
}
