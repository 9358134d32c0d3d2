// The launchpad's Timesheet tab: one Jira site's time, in Tempo when the site runs it and the user
// connected it, otherwise as Jira worklogs; sections My Work and Reports, with Tempo also Teams and
// Accounts.
import { RefreshCw } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslations } from "../../i18n";
import { safeLocalStorage } from "../../shell/persist";
import { toast } from "../../shell/toast";
import { useAtlassianVersionStore } from "../atlassian";
import { jiraMyself, type JiraUser } from "../jira";
import { cachedThenFresh } from "../jiraCache";
import { NoJiraSites, SiteSelect } from "../jira/pieces";
import { useJiraSites } from "../launchpad";
import type { IssueTracker } from "../types";
import { MyWorkWeek } from "./MyWorkWeek";
import { TempoAccounts } from "./TempoAccounts";
import { useTimeGate } from "./TempoConnectDialog";
import { TempoReports } from "./TempoReports";
import { TempoTeams } from "./TempoTeams";
import type { TempoAccount, WorkAttribute } from "./worklogRules";
import "./time.css";


export type TempoSection = "mywork" | "reports" | "teams" | "accounts";
const SECTIONS: TempoSection[] = ["mywork", "reports", "teams", "accounts"];
export const SECTION_KEY = "dovrelan.tempo.section";
const SECTION_LABEL: Record<TempoSection, string> = {
  mywork: "views.tempo.myWork",
  reports: "views.tempo.reports",
  teams: "views.tempo.teams",
  accounts: "views.tempo.accounts",
};

export function storedTempoSection(): TempoSection {
  const stored = safeLocalStorage.getItem(SECTION_KEY);
  return (SECTIONS as string[]).includes(stored ?? "") ? (stored as TempoSection) : "mywork";
}

export function TempoPage() {
  const { t } = useTranslations();
  const { sites, loaded } = useJiraSites();
  const [siteId, setSiteId] = useState<string | null>(null);
  const [section, setSectionState] = useState<TempoSection>(storedTempoSection);
  const [refresh, setRefresh] = useState(0);
  const [me, setMe] = useState<JiraUser | null>(null);
  const version = useAtlassianVersionStore((s) => s.n);
  const site = sites.find((s) => s.id === siteId) ?? sites[0];

  useEffect(() => {
    if (!site) return;
    let live = true;
    setMe(null);
    cachedThenFresh(`me.${site.id}`, () => jiraMyself(site), (user) => {
      if (!live) return;
      setMe((prev) => (prev && prev.accountId === user.accountId && prev.displayName === user.displayName && prev.avatarUrl === user.avatarUrl ? prev : user));
    }).catch((error) => live && toast.error(error instanceof Error ? error.message : String(error)));
    return () => {
      live = false;
    };
  }, [site, version, refresh]);

  const setSection = (next: TempoSection) => {
    setSectionState(next);
    safeLocalStorage.setItem(SECTION_KEY, next);
  };

  if (!loaded) return <div className="time-empty">{t("views.jira.loading")}</div>;
  if (!site) return <NoJiraSites />;
  return (
    <TempoSections
      key={`${site.id}|${refresh}|${me?.accountId ?? ""}`}
      site={site}
      sites={sites}
      setSiteId={setSiteId}
      me={me}
      section={section}
      setSection={setSection}
      onRefresh={() => setRefresh((n) => n + 1)}
    />
  );
}

export function TempoSections(p: {
  site: IssueTracker;
  sites: IssueTracker[];
  setSiteId: (id: string) => void;
  me: JiraUser | null;
  section: TempoSection;
  setSection: (s: TempoSection) => void;
  onRefresh: () => void;
}) {
  const { t } = useTranslations();
  const gate = useTimeGate(p.site);
  const { tempo } = gate;
  const offered: TempoSection[] = tempo.connected ? SECTIONS : ["mywork", "reports"];
  const section = offered.includes(p.section) ? p.section : "mywork";
  const attributes = tempo.attributes as WorkAttribute[];
  const accounts = tempo.accounts as TempoAccount[];

  return (
    <div className="time-page" data-testid="tempo-page">
      <header className="time-header">
        <SiteSelect sites={p.sites} value={p.site.id} onChange={p.setSiteId} />
        <nav className="time-tabs" aria-label={t("views.tempo.sections")}>
          {offered.map((s) => (
            <button key={s} type="button" aria-current={s === section ? "page" : undefined} className={s === section ? "active" : ""} onClick={() => p.setSection(s)}>
              {t(SECTION_LABEL[s])}
            </button>
          ))}
        </nav>
        <span className="time-grow" />
        {!tempo.loaded ? (
          <span className="time-spinner" aria-hidden="true" />
        ) : tempo.connected ? (
          <>
            <span className="time-badge tempo" title={t("views.tempo.connectedHint")} data-testid="tempo-badge">
              {t("views.tempo.tempoConnected")}
            </span>
            <button type="button" className="btn-link" onClick={() => void tempo.disconnect()}>
              {t("views.tempo.disconnect")}
            </button>
          </>
        ) : tempo.installed ? (
          <button type="button" className="btn primary" onClick={gate.openConnect}>
            {t("views.tempo.connect")}
          </button>
        ) : (
          <span className="time-badge" title={t("views.tempo.noTempoHint")} data-testid="tempo-badge">
            {t("views.tempo.jiraWorklogs")}
          </span>
        )}
        <button type="button" className="icon-btn" title={t("views.jira.refresh")} aria-label={t("views.jira.refresh")} onClick={p.onRefresh}>
          <RefreshCw size={14} />
        </button>
      </header>
      {gate.dialog}
      {!p.me || !tempo.loaded ? (
        <span className="time-spinner" aria-hidden="true" />
      ) : section === "mywork" ? (
        <MyWorkWeek site={p.site} me={p.me} writer={gate} />
      ) : section === "reports" ? (
        <TempoReports site={p.site} me={p.me} token={tempo.token} attributes={attributes} accounts={accounts} />
      ) : section === "teams" && tempo.token ? (
        <TempoTeams site={p.site} token={tempo.token} />
      ) : section === "accounts" && tempo.token ? (
        <TempoAccounts site={p.site} token={tempo.token} />
      ) : null}
    </div>
  );
}
