// Teams: the members of the user's Tempo teams and what each logged in a week.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useState } from "react";
import { dateLocale, useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { jiraUser, type JiraUser } from "../jira";
import { addDays, weekStart } from "../jiraDisplay";
import { listTempoTeamMembers, listTempoTeams, listTempoTeamWorklogs } from "../tempo";
import type { IssueTracker } from "../types";
import { hoursText } from "./parts";
import { JiraAvatar } from "../jira/pieces";

type Team = { id: number; name: string };
type MemberRow = { accountId: string; user?: JiraUser; role?: string; commitment?: number; seconds: number };

export function TempoTeams({ site, token }: { site: IssueTracker; token: string }) {
  const { t } = useTranslations();
  const [teams, setTeams] = useState<Team[] | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [monday, setMonday] = useState(() => weekStart(new Date()));
  const [members, setMembers] = useState<MemberRow[] | null>(null);

  useEffect(() => {
    let live = true;
    listTempoTeams(token).then(
      (list) => {
        if (!live) return;
        const named = list.map((x) => ({ id: x.id, name: x.name ?? String(x.id) }));
        setTeams(named);
        setSelected(named[0]?.id ?? null);
      },
      (error) => {
        if (!live) return;
        toast.error(error instanceof Error ? error.message : String(error));
        setTeams([]);
      },
    );
    return () => {
      live = false;
    };
  }, [token]);

  useEffect(() => {
    if (selected === null) return;
    let live = true;
    setMembers(null);
    void (async () => {
      try {
        const [list, worklogs] = await Promise.all([
          listTempoTeamMembers(token, selected),
          listTempoTeamWorklogs(token, selected, monday, addDays(monday, 6)).catch(() => []),
        ]);
        const rows = await Promise.all(
          list.map(async (m) => ({
            accountId: m.accountId,
            user: await jiraUser(site, m.accountId),
            role: m.role,
            commitment: m.commitmentPercent,
            seconds: worklogs.filter((w) => w.authorAccountId === m.accountId).reduce((n, w) => n + w.timeSpentSeconds, 0),
          })),
        );
        const name = (r: MemberRow) => r.user?.displayName ?? r.accountId;
        if (live) setMembers(rows.sort((a, b) => name(a).localeCompare(name(b))));
      } catch (error) {
        if (!live) return;
        toast.error(error instanceof Error ? error.message : String(error));
        setMembers([]);
      }
    })();
    return () => {
      live = false;
    };
  }, [site, token, selected, monday]);

  if (teams === null) return <span className="time-spinner" aria-hidden="true" />;
  if (teams.length === 0) return <div className="time-empty">{t("views.tempo.noTeams")}</div>;
  const day = (d: Date) => d.toLocaleDateString(dateLocale(), { day: "numeric", month: "short" });
  return (
    <div className="time-teams" data-testid="tempo-teams">
      <aside className="time-items">
        <h3>{t("views.tempo.teams")}</h3>
        <ul className="time-items-list">
          {teams.map((team) => (
            <li key={team.id} className={team.id === selected ? "active" : ""} onClick={() => setSelected(team.id)}>
              {team.name}
            </li>
          ))}
        </ul>
      </aside>
      <div className="time-week-main">
        <div className="time-toolbar">
          <button type="button" className="icon-btn" title={t("views.timesheet.prevWeek")} aria-label={t("views.timesheet.prevWeek")} onClick={() => setMonday(addDays(monday, -7))}>
            <ChevronLeft size={14} />
          </button>
          <span>
            {day(monday)} – {day(addDays(monday, 6))}
          </span>
          <button type="button" className="icon-btn" title={t("views.timesheet.nextWeek")} aria-label={t("views.timesheet.nextWeek")} onClick={() => setMonday(addDays(monday, 7))}>
            <ChevronRight size={14} />
          </button>
        </div>
        {members === null ? (
          <span className="time-spinner" aria-hidden="true" />
        ) : (
          <table className="time-sheet">
            <thead>
              <tr>
                <th />
                <th>{t("views.tempo.role")}</th>
                <th>{t("views.tempo.commitment")}</th>
                <th>{t("views.tempo.loggedWeek")}</th>
              </tr>
            </thead>
            <tbody>
              {members.map((m) => (
                <tr key={m.accountId}>
                  <td>
                    {m.user && <JiraAvatar user={m.user} />} {m.user?.displayName ?? m.accountId}
                  </td>
                  <td>{m.role || "—"}</td>
                  <td>{m.commitment !== undefined && m.commitment !== null ? `${m.commitment}%` : "—"}</td>
                  <td>{hoursText(m.seconds)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
