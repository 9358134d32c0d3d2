// Reports: the logged time of a period summed by issue, project, date or a work attribute.
import { useEffect, useState } from "react";
import { dateLocale, useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { issuesByIds, type JiraIssue, type JiraUser } from "../jira";
import { labelHue } from "../jiraDisplay";
import { loadWorklogRows, type WorklogRow } from "../launchpad";
import type { IssueTracker } from "../types";
import { groupableAttributes, REPORT_PERIODS, reportGroups, reportRange, type GroupBy, type ReportPeriod } from "./approvals";
import { hoursText } from "./parts";
import type { TempoAccount, WorkAttribute } from "./worklogRules";

export function TempoReports(p: { site: IssueTracker; me: JiraUser; token: string | null; attributes: WorkAttribute[]; accounts: TempoAccount[] }) {
  const { t } = useTranslations();
  const [period, setPeriod] = useState<ReportPeriod>("thisMonth");
  const [by, setBy] = useState<GroupBy>("issue");
  const [data, setData] = useState<{ rows: WorklogRow[]; issues: Map<number, JiraIssue> } | null>(null);
  const [first, last] = reportRange(period, new Date());

  useEffect(() => {
    let live = true;
    setData(null);
    void (async () => {
      try {
        const rows = await loadWorklogRows(p.site, p.me, p.token, first, last);
        const issues = await issuesByIds(p.site, rows.map((r) => r.issueId));
        if (live) setData({ rows, issues });
      } catch (error) {
        if (!live) return;
        toast.error(error instanceof Error ? error.message : String(error));
        setData({ rows: [], issues: new Map() });
      }
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.site, p.me, p.token, period]);

  const groups = data ? reportGroups(data.rows, by, { issues: data.issues, attributes: p.attributes, accounts: p.accounts, notSet: t("views.tempo.notSet") }) : [];
  const total = groups.reduce((n, g) => n + g.seconds, 0);
  const largest = groups[0]?.seconds ?? 0;
  const fmt = (d: Date) => d.toLocaleDateString(dateLocale(), { day: "numeric", month: "short", year: "numeric" });

  return (
    <div className="time-reports" data-testid="tempo-reports">
      <div className="time-toolbar">
        <div className="time-tabs" role="tablist" aria-label={t("views.tempo.period")}>
          {REPORT_PERIODS.map((id) => (
            <button key={id} type="button" role="tab" aria-selected={period === id} className={period === id ? "active" : ""} onClick={() => setPeriod(id)}>
              {t(`views.tempo.periods.${id}`)}
            </button>
          ))}
        </div>
        <label>
          {t("views.jira.groupBy")}{" "}
          <select className="modal-kit-input" value={by} onChange={(e) => setBy(e.target.value as GroupBy)}>
            <option value="issue">{t("views.timesheet.issue")}</option>
            <option value="project">{t("views.jira.project")}</option>
            <option value="date">{t("views.jira.date")}</option>
            {groupableAttributes(p.attributes).map((a) => (
              <option key={a.key} value={`attr:${a.key}`}>
                {a.name}
              </option>
            ))}
          </select>
        </label>
        <span className="time-grow" />
        <span className="time-muted">
          {fmt(first)} – {fmt(last)}
        </span>
        <strong>{t("views.tempo.totalLogged", { time: hoursText(total) })}</strong>
      </div>
      {!data ? (
        <span className="time-spinner" aria-hidden="true" />
      ) : groups.length === 0 ? (
        <div className="time-empty">{t("views.tempo.nothingLogged")}</div>
      ) : (
        <table className="time-sheet">
          <thead>
            <tr>
              <th>{t("views.tempo.group")}</th>
              <th>{t("views.tempo.entries")}</th>
              <th />
              <th>{t("views.tempo.hours")}</th>
              <th>%</th>
            </tr>
          </thead>
          <tbody>
            {groups.map((g) => (
              <tr key={g.hueKey}>
                <td>
                  <span className="time-swatch" style={{ "--hue": labelHue(g.hueKey) } as React.CSSProperties} /> {g.label} <span className="time-muted">{g.sub}</span>
                </td>
                <td>{g.count}</td>
                <td>
                  <span className="time-fill under">
                    <span style={{ width: `${largest ? (g.seconds / largest) * 100 : 0}%` }} />
                  </span>
                </td>
                <td>{hoursText(g.seconds)}</td>
                <td>{total ? Math.round((g.seconds / total) * 100) : 0}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
