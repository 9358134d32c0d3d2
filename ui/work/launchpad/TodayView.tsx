// The launchpad's Today tab: the day at a glance for the active profile, shown from the cache at once
// and replaced when every source has answered. A failing source never fails the view.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { AlertTriangle, GitBranch, GitCommitHorizontal, RefreshCw } from "lucide-react";
import { dateLocale, t, tn, useTranslations } from "../../i18n";
import { accountHasToken, usePlatformStore } from "../../hosting/accounts";
import type { PrRef } from "../../hosting/providers";
import { PullRequestView } from "../../hosting/PullRequestView";
import { useRepoStore } from "../../shell/stores/repo";
import { toast } from "../../shell/toast";
import { openRepoAtPath } from "../../workspace/actions";
import { relativeTime } from "../../workspace/hub";
import { useProfileStore } from "../../workspace/profiles";
import { activateTab } from "../../workspace/repoView";
import { useRecentReposStore, useTabStore } from "../../workspace/tabStore";
import { publicHolidays, useWorkCalendar } from "../calendar";
import type { JiraUser } from "../jira";
import { formatDuration, labelHue } from "../jiraDisplay";
import { cacheRead, cacheWrite } from "../jiraCache";
import { openLaunchpadTab, useJiraSites } from "../launchpad";
import type { InboxItem } from "../neighbours";
import { tempoDate } from "../tempoDates";
import {
  loadAssignedIssues,
  loadGitActivity,
  loadLocalWork,
  loadPullRequestInbox,
  loadTempoWeek,
  missingDays,
  type AssignedIssues,
  type GitEvent,
  type LocalWorkItem,
  type RecentBranch,
  type TempoWeek,
} from "../today";
import type { IssueTracker } from "../types";
import { useWorkViews, type LaunchpadTabViewProps } from "../viewRegistry";
import { IssueTypeIcon, PriorityIcon, StatusLozenge } from "../jira/pieces";
import { IssueDialog } from "../jira/IssueDialog";
import { clockText, issueRank, minutesOfDay, orderIssues, ribbonPercent, ribbonWidth, ribbonWindow } from "./todayLayout";
import "./today.css";
import { errorText } from "../errorText";

export type TodaySnapshot = {
  issues: AssignedIssues["issues"];
  review: InboxItem[];
  mine: InboxItem[];
  tempo: TempoWeek[];
  local: LocalWorkItem[];
  events: GitEvent[];
  branches: RecentBranch[];
  errors: string[];
};


function showError(): void {
  const error = useRepoStore.getState().error;
  if (error) toast.error(error);
}

/** The row's tab, else a tab of the same path, else the repository opened anew. */
async function openRepository(path: string, tabId?: string): Promise<void> {
  const tabs = useTabStore.getState().tabs;
  const tab = tabs.find((x) => x.id === tabId) ?? tabs.find((x) => x.path === path);
  if (tab) return activateTab(tab.id);
  if ((await openRepoAtPath(path, { source: "reopen" })) === null) showError();
}

/** The item's pull request, when the item says where it lives. */
function prRefOf(item: InboxItem): PrRef | null {
  const ref = item.ref;
  if (!ref?.platform || ref.apiBase === undefined || ref.owner === undefined || !ref.repo) return null;
  return { platform: ref.platform, apiBase: ref.apiBase, owner: ref.owner, repo: ref.repo, number: ref.number, ...(ref.project ? { project: ref.project } : {}) };
}

function greeting(now: Date): string {
  const hour = now.getHours();
  return t(hour < 12 ? "views.today.morning" : hour < 18 ? "views.today.afternoon" : "views.today.evening");
}

function Placeholder() {
  return (
    <div className="today-placeholder" aria-hidden="true">
      {[50, 65, 80].map((w) => (
        <span key={w} style={{ width: `${w}%` }} />
      ))}
    </div>
  );
}

function Card({ title, count, action, children, testid }: { title: string; count?: number; action?: ReactNode; children: ReactNode; testid?: string }) {
  return (
    <section className="today-card" data-testid={testid}>
      <header className="today-card-head">
        <h3>
          {title}
          {count !== undefined && <span className="today-count">{count}</span>}
        </h3>
        {action}
      </header>
      {children}
    </section>
  );
}

function LinkButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="today-link" onClick={onClick}>
      {label}
    </button>
  );
}

export function TodayView(_props: LaunchpadTabViewProps) {
  useTranslations();
  const { sites, loaded } = useJiraSites();
  const profileId = useProfileStore((s) => s.activeProfileId) || "default";
  const profileName = useProfileStore((s) => s.profiles.find((p) => p.id === (s.activeProfileId || "default"))?.name ?? "");
  const allAccounts = usePlatformStore((s) => s.accounts);
  const accounts = allAccounts.filter((a) => a.profileId === profileId && accountHasToken(a));
  const [calendar] = useWorkCalendar();
  const timesheet = useWorkViews((s) => s.launchpadTabs.timesheet !== undefined);
  const [snapshot, setSnapshot] = useState<TodaySnapshot | null>(null);
  const [me, setMe] = useState<Record<string, JiraUser>>({});
  const [openIssue, setOpenIssue] = useState<{ site: IssueTracker; key: string } | null>(null);
  const [openPr, setOpenPr] = useState<PrRef | null>(null);
  const [loading, setLoading] = useState(false);
  const [holiday, setHoliday] = useState<string | null>(null);
  const generation = useRef(0);
  const shownProfile = useRef(profileId);
  const now = new Date();

  const siteIds = sites.map((s) => s.id).join(",");
  const accountIds = accounts.map((a) => a.id).join(",");

  const refresh = async () => {
    if (!loaded) return;
    const gen = ++generation.current;
    const key = `today.${profileId}`;
    if (shownProfile.current !== profileId) {
      shownProfile.current = profileId;
      setSnapshot(null);
    }
    void cacheRead<TodaySnapshot>(key).then((cached) => {
      if (!cached || gen !== generation.current) return;
      setSnapshot((shown) => shown ?? { ...cached, events: cached.events ?? [], branches: cached.branches ?? [] });
    });
    setLoading(true);
    const tabs = useTabStore.getState().tabs;
    const recent = useRecentReposStore.getState().recentRepos;
    const at = new Date();
    try {
      const [assigned, inbox, local, activity] = await Promise.all([
        loadAssignedIssues(sites),
        loadPullRequestInbox(accounts),
        loadLocalWork(tabs, recent, profileId, at).catch(() => []),
        loadGitActivity(tabs, recent, profileId, at).catch(() => ({ events: [], branches: [] })),
      ]);
      const tempo = await loadTempoWeek(sites, assigned.me, at).catch(() => []);
      if (gen !== generation.current) return;
      const next: TodaySnapshot = {
        issues: assigned.issues,
        review: inbox.review,
        mine: inbox.mine,
        tempo,
        local,
        events: activity.events,
        branches: activity.branches,
        errors: [...assigned.errors, ...inbox.errors],
      };
      setSnapshot(next);
      setMe(assigned.me);
      cacheWrite(key, next);
    } catch (error) {
      if (gen === generation.current) toast.error(errorText(error));
    } finally {
      if (gen === generation.current) setLoading(false);
    }
  };

  useEffect(() => {
    void refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, siteIds, accountIds, profileId]);

  const countries = calendar.countries.join(",");
  useEffect(() => {
    let live = true;
    const today = tempoDate(new Date());
    const year = new Date().getFullYear();
    void Promise.all(calendar.countries.map((c) => publicHolidays(c, year).catch(() => []))).then((lists) => {
      if (live) setHoliday(lists.flat().find((h) => h.date === today)?.name ?? null);
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [countries]);

  if (openIssue) {
    return (
      <IssueDialog
        site={openIssue.site}
        issueKey={openIssue.key}
        me={me[openIssue.site.id] ?? null}
        onClose={() => setOpenIssue(null)}
        onChanged={() => void refresh()}
        onOpenIssue={(key) => setOpenIssue({ site: openIssue.site, key })}
      />
    );
  }

  if (openPr) {
    return (
      <PullRequestView
        prRef={openPr}
        onClose={() => {
          setOpenPr(null);
          void refresh();
        }}
      />
    );
  }

  const workingDay = calendar.days.includes(now.getDay()) && !holiday;
  const today = tempoDate(now);
  const todayLogs = (snapshot?.tempo ?? []).flatMap((w) => w.todayLogs);
  const todayEvents = (snapshot?.events ?? []).filter((e) => e.at >= new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime());
  const loggedToday = todayLogs.reduce((sum, l) => sum + l.seconds, 0);
  const commits = todayEvents.filter((e) => e.kind === "commit").length;
  const switches = todayEvents.filter((e) => e.kind === "checkout").length;
  const usableSiteIds = new Set(sites.map((s) => s.id));

  return (
    <div className="today" data-testid="today">
      <header className="today-head">
        <div>
          <h1>
            {greeting(now)}
            {profileName ? `, ${profileName}` : ""}
          </h1>
          <p className="today-date">
            {now.toLocaleDateString(dateLocale(), { weekday: "long", day: "numeric", month: "long" })}
            {holiday ? (
              <span className="today-tag">{t("views.today.holiday", { name: holiday })}</span>
            ) : (
              !calendar.days.includes(now.getDay()) && <span className="today-tag">{t("views.today.dayOff")}</span>
            )}
          </p>
        </div>
        {snapshot && (
          <div className="today-stats">
            <span>{tn("views.today.statCommits", commits)}</span>
            <span>{tn("views.today.statSwitches", switches)}</span>
            {snapshot.tempo.length > 0 && <span>{t("views.today.statLogged", { time: formatDuration(loggedToday) })}</span>}
            {snapshot.review.length > 0 && <span className="hot">{tn("views.today.statReviews", snapshot.review.length)}</span>}
          </div>
        )}
        <button type="button" className="today-button" disabled={loading} onClick={() => void refresh()} data-testid="today-refresh">
          <RefreshCw size={14} className={loading ? "spin" : undefined} /> {t("views.today.refresh")}
        </button>
      </header>

      {snapshot && snapshot.errors.length > 0 && (
        <p className="today-errors" data-testid="today-errors">
          <AlertTriangle size={14} /> {snapshot.errors.join(" · ")}
        </p>
      )}

      <section className="today-day">
        <h2>{t("views.today.ribbon")}</h2>
        {snapshot ? (
          <>
            <Focus snapshot={snapshot} sites={sites} todayLogs={todayLogs} onOpen={(site, key) => setOpenIssue({ site, key })} />
            <Ribbon events={todayEvents} logs={todayLogs} span={workingDay ? { start: calendar.start, end: calendar.end } : null} now={now} />
          </>
        ) : (
          <div className="today-ribbon-placeholder" />
        )}
      </section>

      <div className="today-columns">
        <div className="today-column">
          <Card
            title={t("views.today.myIssues")}
            count={snapshot?.issues.length}
            action={<LinkButton label={t("views.today.all")} onClick={() => openLaunchpadTab("issues")} />}
            testid="today-issues"
          >
            {sites.length === 0 && loaded ? (
              <p className="today-empty">{t("views.today.noJira")}</p>
            ) : !snapshot ? (
              <Placeholder />
            ) : snapshot.issues.length === 0 ? (
              <p className="today-empty">{t("views.today.noIssues")}</p>
            ) : (
              orderIssues(snapshot.issues, now).map((row, i, list) => {
                const group = issueRank(row.issue, today) < 3 ? "inProgress" : "upNext";
                const previous = i > 0 ? (issueRank(list[i - 1].issue, today) < 3 ? "inProgress" : "upNext") : null;
                const site = sites.find((s) => s.id === row.siteId);
                const due = row.issue.dueDate?.slice(0, 10);
                return (
                  <div key={`${row.siteId}:${row.issue.key}`}>
                    {group !== previous && <h4 className="today-subhead">{t(`views.today.${group}`)}</h4>}
                    <button
                      type="button"
                      className="today-row"
                      disabled={!site || !usableSiteIds.has(row.siteId)}
                      onClick={() => site && setOpenIssue({ site, key: row.issue.key })}
                      
                    >
                      <IssueTypeIcon type={row.issue.type} />
                      <span className="today-grow">{row.issue.summary}</span>
                      <span className="today-key">{row.issue.key}</span>
                      {due && (
                        <span className={due <= today ? "today-due hot" : "today-due"}>
                          {due < today
                            ? t("views.today.overdue")
                            : due === today
                              ? t("views.today.dueToday")
                              : t("views.today.due", { date: new Date(`${due}T00:00:00`).toLocaleDateString(dateLocale(), { day: "numeric", month: "short" }) })}
                        </span>
                      )}
                      <PriorityIcon priority={row.issue.priority} />
                      <StatusLozenge status={row.issue.status} />
                    </button>
                  </div>
                );
              })
            )}
          </Card>
        </div>

        <div className="today-column">
          <Card
            title={t("views.today.reviews")}
            count={snapshot?.review.length}
            action={<LinkButton label={t("views.today.all")} onClick={() => openLaunchpadTab("prs")} />}
            testid="today-reviews"
          >
            {accounts.length === 0 ? (
              <p className="today-empty">{t("views.today.noAccounts")}</p>
            ) : !snapshot ? (
              <Placeholder />
            ) : (
              <>
                {snapshot.review.length === 0 ? (
                  <p className="today-empty">{t("views.today.noReviews")}</p>
                ) : (
                  snapshot.review.map((item) => <PrRow key={item.key} item={item} onOpen={setOpenPr} />)
                )}
                {snapshot.mine.length > 0 && (
                  <>
                    <h4 className="today-subhead">{tn("views.today.myPrs", snapshot.mine.length)}</h4>
                    {snapshot.mine.map((item) => (
                      <PrRow key={item.key} item={item} onOpen={setOpenPr} />
                    ))}
                  </>
                )}
              </>
            )}
          </Card>
          <Card title={t("views.today.branches")} count={snapshot?.branches.length} testid="today-branches">
            {!snapshot ? (
              <Placeholder />
            ) : snapshot.branches.length === 0 ? (
              <p className="today-empty">{t("views.today.noBranches")}</p>
            ) : (
              snapshot.branches.map((b) => (
                <button key={`${b.path}\n${b.branch}`} type="button" className="today-row" onClick={() => void openRepository(b.path, b.tabId)}>
                  <GitBranch size={14} />
                  <span className="today-grow">{b.branch}</span>
                  <span className="today-muted">{b.repo}</span>
                  {b.issueKey && <span className="today-key">{b.issueKey}</span>}
                  <span className="today-muted">{relativeTime(b.at)}</span>
                </button>
              ))
            )}
          </Card>
        </div>

        <div className="today-column">
          {(snapshot?.tempo ?? []).map((week) => (
            <TempoCard key={week.siteId} week={week} now={now} timesheet={timesheet} />
          ))}
          <Card
            title={t("views.today.didToday")}
            count={snapshot ? todayEvents.length : undefined}
            action={timesheet && (snapshot?.tempo.length ?? 0) > 0 ? <LinkButton label={t("views.today.logIt")} onClick={() => openLaunchpadTab("timesheet")} /> : undefined}
            testid="today-did"
          >
            {!snapshot ? (
              <Placeholder />
            ) : todayEvents.length === 0 ? (
              <p className="today-empty">{t("views.today.quietDay")}</p>
            ) : (
              todayEvents.map((e) => (
                <div key={`${e.path}\n${e.at}\n${e.kind}\n${e.text}`} className="today-event">
                  <span className="today-muted">{clockText(minutesOfDay(new Date(e.at)))}</span>
                  {e.kind === "commit" ? <GitCommitHorizontal size={14} /> : <GitBranch size={14} />}
                  <span className="today-grow">{e.kind === "checkout" ? t("views.today.switchedTo", { branch: e.text }) : e.text}</span>
                  <span className="today-muted">
                    {e.repo}
                    {e.kind === "commit" && e.branch ? ` · ${e.branch}` : ""}
                  </span>
                </div>
              ))
            )}
          </Card>
          <Card
            title={t("views.today.localWork")}
            count={snapshot?.local.length}
            action={<LinkButton label={t("views.today.repos")} onClick={() => openLaunchpadTab("repos")} />}
            testid="today-local"
          >
            {!snapshot ? (
              <Placeholder />
            ) : snapshot.local.length === 0 ? (
              <p className="today-empty">{t("views.today.allClear")}</p>
            ) : (
              snapshot.local.map((item) => (
                <button key={item.path} type="button" className="today-row" onClick={() => void openRepository(item.path, item.tabId)}>
                  <span className={item.tabId ? "today-dot on" : "today-dot"} aria-hidden="true" />
                  <span className="today-grow">{item.name}</span>
                  <span className="today-muted">{item.branch}</span>
                  {item.changes > 0 && <span className="today-fact">{tn("views.home.changes", item.changes)}</span>}
                  {item.ahead > 0 && <span className="today-fact">{t("views.today.toPush", { count: item.ahead })}</span>}
                  {item.behind > 0 && <span className="today-fact">{t("views.today.toPull", { count: item.behind })}</span>}
                  {item.oldStashes > 0 && <span className="today-fact">{tn("views.today.oldStashes", item.oldStashes)}</span>}
                </button>
              ))
            )}
          </Card>
        </div>
      </div>
    </div>
  );
}

function PrRow({ item, onOpen }: { item: InboxItem; onOpen: (ref: PrRef) => void }) {
  const author = item.author?.name || item.author?.login || "";
  const ref = prRefOf(item);
  return (
    <button type="button" className="today-row" disabled={!ref} onClick={() => ref && onOpen(ref)} data-testid="today-pr">
      <span className="today-grow">{item.title}</span>
      <span className="today-muted">
        {item.repo} · #{item.ref?.number ?? ""} · {author}
      </span>
      <span className="today-muted">{relativeTime(item.updatedAt)}</span>
    </button>
  );
}

function Focus({
  snapshot,
  sites,
  todayLogs,
  onOpen,
}: {
  snapshot: TodaySnapshot;
  sites: IssueTracker[];
  todayLogs: TempoWeek["todayLogs"];
  onOpen?: (site: IssueTracker, key: string) => void;
}) {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const dayStart = new Date(new Date().setHours(0, 0, 0, 0)).getTime();
  const checkout = snapshot.events.find((e) => e.kind === "checkout" && e.at >= dayStart);
  const activeTab = tabs.find((x) => x.id === activeTabId);
  const branch = checkout?.text ?? activeTab?.branch ?? "";
  const repo = checkout?.repo ?? activeTab?.name ?? "";
  if (!branch) return null;
  const upper = branch.toUpperCase();
  const found = snapshot.issues.find((row) => new RegExp(`\\b${row.issue.key}\\b`).test(upper));
  const site = found ? sites.find((s) => s.id === found.siteId) : undefined;
  const seconds = found ? todayLogs.filter((l) => l.issueKey === found.issue.key).reduce((sum, l) => sum + l.seconds, 0) : 0;
  return (
    <button type="button" className="today-focus" disabled={!found || !site || !onOpen} onClick={() => found && site && onOpen?.(site, found.issue.key)}>
      <span className="today-muted">{t("views.today.nowOn")}</span>
      <GitBranch size={14} /> <strong>{branch}</strong>
      {found ? (
        <>
          <span className="today-grow">{found.issue.summary}</span>
          <StatusLozenge status={found.issue.status} />
        </>
      ) : (
        <span className="today-grow today-muted">{repo}</span>
      )}
      {seconds > 0 && <span className="today-muted">{t("views.today.loggedOnIt", { time: formatDuration(seconds) })}</span>}
    </button>
  );
}

function Ribbon({ events, logs, span, now }: { events: GitEvent[]; logs: TempoWeek["todayLogs"]; span: { start: number; end: number } | null; now: Date }) {
  const nowMinute = minutesOfDay(now);
  const eventMinutes = events.map((e) => minutesOfDay(new Date(e.at)));
  const window = ribbonWindow({ events: eventMinutes, logs, span, now: nowMinute });
  return (
    <div className="today-ribbon">
      <div className="today-track" role="img" aria-label={t("views.today.ribbonAria", { logs: logs.length, events: events.length })}>
        {window.hours.map((m) => (
          <span key={m} className="today-grid" style={{ left: ribbonPercent(window, m) }} />
        ))}
        {span && (
          <span className="today-span" style={{ left: ribbonPercent(window, span.start), width: ribbonWidth(window, span.start, span.end) }} title={`${clockText(span.start)}–${clockText(span.end)}`} />
        )}
        {logs.map((l) => {
          const end = l.start + l.seconds / 60;
          return (
            <span
              key={`${l.issueKey}\n${l.start}`}
              className="today-log"
              style={{ left: ribbonPercent(window, l.start), width: ribbonWidth(window, l.start, end), background: `hsl(${labelHue(l.issueKey)} 60% 50%)` }}
              title={`${l.issueKey} ${l.summary} · ${clockText(l.start)}–${clockText(end)} (${formatDuration(l.seconds)})`}
            >
              {l.issueKey}
            </span>
          );
        })}
        {nowMinute >= window.from && nowMinute <= window.to && <span className="today-now" style={{ left: ribbonPercent(window, nowMinute) }} />}
      </div>
      <div className="today-marks">
        {events.map((e, i) => (
          <span
            key={`${e.at}\n${i}`}
            className={`today-mark ${e.kind}`}
            style={{ left: ribbonPercent(window, minutesOfDay(new Date(e.at))) }}
            title={`${clockText(minutesOfDay(new Date(e.at)))} · ${e.repo} · ${e.kind === "checkout" ? t("views.today.switchedTo", { branch: e.text }) : e.text}`}
          />
        ))}
      </div>
      <div className="today-hours">
        {window.labels.map((m) => (
          <span key={m} style={{ left: ribbonPercent(window, m) }}>
            {clockText(m)}
          </span>
        ))}
      </div>
      <div className="today-legend">
        <span className="work">{t("views.today.legendWork")}</span>
        <span className="logged">{t("views.today.legendLogged")}</span>
        <span className="commit">{t("views.today.legendCommit")}</span>
        <span className="checkout">{t("views.today.legendSwitch")}</span>
      </div>
    </div>
  );
}

function TempoCard({ week, now, timesheet }: { week: TempoWeek; now: Date; timesheet: boolean }) {
  const today = tempoDate(now);
  const day = week.days.find((d) => d.date === today);
  const percent = (logged: number, required: number) => (required > 0 ? Math.min(100, Math.round((logged / required) * 100)) : 0);
  const logged = week.days.reduce((s, d) => s + d.loggedSeconds, 0);
  const required = week.days.reduce((s, d) => s + d.requiredSeconds, 0);
  const missing = missingDays(week.days, now).length;
  return (
    <Card
      title={`${t("views.today.tempo")} · ${week.siteName}`}
      action={timesheet ? <LinkButton label={t("views.today.timesheet")} onClick={() => openLaunchpadTab("timesheet")} /> : undefined}
      testid="today-tempo"
    >
      {day && day.requiredSeconds > 0 ? (
        <div className="today-tempo-day">
          <span>
            {formatDuration(day.loggedSeconds)} / {formatDuration(day.requiredSeconds)} {t("views.today.loggedToday")}
          </span>
          <span className="today-bar">
            <span style={{ width: `${percent(day.loggedSeconds, day.requiredSeconds)}%` }} />
          </span>
        </div>
      ) : (
        <p className="today-empty">{t("views.today.noTimeToday")}</p>
      )}
      <div className="today-week" aria-label={t("views.today.week")}>
        {week.days.map((d) => {
          const date = new Date(`${d.date}T00:00:00`);
          const classes = [
            d.requiredSeconds === 0 ? "off" : d.loggedSeconds >= d.requiredSeconds ? "done" : "",
            d.date === today ? "now" : d.date > today ? "future" : "",
          ].filter(Boolean);
          return (
            <span key={d.date} className={`today-weekday ${classes.join(" ")}`} title={d.holiday}>
              <span>{date.toLocaleDateString(dateLocale(), { weekday: "short" })}</span>
              <span className="today-bar">
                <span style={{ width: `${percent(d.loggedSeconds, d.requiredSeconds)}%` }} />
              </span>
              <span>{d.requiredSeconds === 0 ? "—" : d.loggedSeconds > 0 ? formatDuration(d.loggedSeconds) : "0"}</span>
            </span>
          );
        })}
      </div>
      <p className="today-muted">
        {t("views.today.weekSum", { logged: formatDuration(logged), required: formatDuration(required) })}{" "}
        {missing > 0 ? tn("views.today.missingDays", missing) : t("views.today.upToDate")}
      </p>
    </Card>
  );
}
