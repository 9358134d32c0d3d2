// The issue search of the Jira page: the preset filters, free JQL and a local filter over the results.
import { useEffect, useState, type ReactNode } from "react";
import { t } from "../../i18n";
import { toast } from "../../shell/toast";
import { JQL_PRESETS, searchIssues, type JiraIssue, type JqlPreset } from "../jira";
import { issueMatches } from "../jiraDisplay";
import type { IssueTracker } from "../types";
import { GroupedIssueList } from "./GroupedIssueList";
import { errorText } from "../errorText";

type SearchTab = JqlPreset | "jql";
const TABS: SearchTab[] = [...(Object.keys(JQL_PRESETS) as JqlPreset[]), "jql"];

export function JiraSearchView({
  site,
  selected,
  onSelect,
  leading,
  trailing,
}: {
  site: IssueTracker;
  selected: string | null;
  onSelect: (key: string) => void;
  leading?: ReactNode;
  trailing?: ReactNode;
}) {
  const [tab, setTab] = useState<SearchTab>("assigned");
  const [jql, setJql] = useState("");
  const [issues, setIssues] = useState<JiraIssue[]>([]);
  const [searching, setSearching] = useState(false);
  const [filter, setFilter] = useState("");

  const run = async (query: string) => {
    setSearching(true);
    try {
      setIssues(await searchIssues(site, query));
    } catch (error) {
      toast.error(errorText(error));
      setIssues([]);
    } finally {
      setSearching(false);
    }
  };

  useEffect(() => {
    if (tab !== "jql") void run(JQL_PRESETS[tab]);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab, site.id]);

  const shown = issues.filter((issue) => issueMatches(issue, filter));
  return (
    <div className="jira-search" data-testid="jira-search">
      <div className="jira-bar">
        {leading}
        <div className="jira-tabs" role="tablist" aria-label={t("views.jira.filters")}>
          {TABS.map((id) => (
            <button key={id} type="button" role="tab" aria-selected={id === tab} className={id === tab ? "jira-tab active" : "jira-tab"} onClick={() => setTab(id)}>
              {id === "jql" ? "JQL" : t(`views.jira.filter.${id}`)}
            </button>
          ))}
        </div>
        <input className="jira-input" value={filter} placeholder={t("views.jira.searchPlaceholder")} aria-label={t("views.jira.searchPlaceholder")} onChange={(e) => setFilter(e.target.value)} />
        {trailing}
      </div>
      {tab === "jql" && (
        <form
          className="jira-jql"
          onSubmit={(e) => {
            e.preventDefault();
            if (jql.trim()) void run(jql.trim());
          }}
        >
          <input className="jira-input mono" value={jql} placeholder='project = ABC AND status = "In Progress" ORDER BY updated DESC' onChange={(e) => setJql(e.target.value)} />
          <button type="submit" className="jira-button">
            {t("views.jira.search")}
          </button>
        </form>
      )}
      {searching && <div className="jira-spinner" aria-busy="true" />}
      {!searching && shown.length === 0 ? (
        <p className="jira-empty">{t("views.jira.noIssues")}</p>
      ) : (
        <GroupedIssueList issues={shown} selected={selected} onSelect={onSelect} />
      )}
    </div>
  );
}
