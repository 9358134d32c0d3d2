// The week view's side list of work items: search, tabs, stars, and items to drag onto the calendar.
import { Star } from "lucide-react";
import { useState } from "react";
import { useTranslations } from "../../i18n";
import type { JiraIssue } from "../jira";
import { IssueTypeIcon } from "../jira/pieces";
import { formatDuration } from "../jiraDisplay";
import type { WorkItems } from "./workItems";

type Tab = keyof WorkItems;
const TABS: Tab[] = ["recent", "assigned", "favorite"];

export function WorkItemsList(p: {
  items: WorkItems;
  favorites: string[];
  onToggle: (key: string) => void;
  loggedOf: (key: string) => number;
  onPick: (issue: JiraIssue) => void;
}) {
  const { t } = useTranslations();
  const [tab, setTab] = useState<Tab>("recent");
  const [search, setSearch] = useState("");
  const filter = search.trim().toLocaleLowerCase();
  const shown = p.items[tab].filter((i) => `${i.key} ${i.summary}`.toLocaleLowerCase().includes(filter));
  return (
    <aside className="time-items" data-testid="work-items">
      <h3>{t("views.tempo.workItems")}</h3>
      <input className="modal-kit-input" placeholder={t("views.tempo.searchItems")} aria-label={t("views.tempo.searchItems")} value={search} onChange={(e) => setSearch(e.target.value)} />
      <div className="time-tabs" role="tablist">
        {TABS.map((id) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "active" : ""} onClick={() => setTab(id)}>
            {id === "favorite" && <Star size={11} />} {t(`views.tempo.items.${id}`)} <span className="time-muted">{p.items[id].length}</span>
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        tab === "favorite" && !filter ? (
          <div className="time-empty">
            <strong>{t("views.tempo.noFavorites")}</strong>
            <div>{t("views.tempo.noFavoritesHint")}</div>
          </div>
        ) : (
          <div className="time-empty">{t("views.jira.noIssues")}</div>
        )
      ) : (
        <ul className="time-items-list">
          {shown.map((issue) => {
            const logged = p.loggedOf(issue.key);
            const starred = p.favorites.includes(issue.key);
            return (
              <li
                key={issue.key}
                tabIndex={0}
                draggable
                data-key={issue.key}
                onDragStart={(e) => e.dataTransfer.setData("text/plain", issue.key)}
                onClick={() => p.onPick(issue)}
                onKeyDown={(e) => e.key === "Enter" && e.target === e.currentTarget && p.onPick(issue)}
              >
                <div className="time-items-summary">{issue.summary}</div>
                <div className="time-items-meta">
                  {issue.type?.name && <IssueTypeIcon type={issue.type} />}
                  <span className="time-key">{issue.key}</span>
                  <span className="time-muted">{issue.status?.name}</span>
                  {logged > 0 && <span title={t("views.tempo.loggedThisWeek")}>{formatDuration(logged)}</span>}
                  <button
                    type="button"
                    className={starred ? "time-star on" : "time-star"}
                    title={t("views.tempo.favorite")}
                    aria-label={t("views.tempo.favorite")}
                    aria-pressed={starred}
                    onClick={(e) => {
                      e.stopPropagation();
                      p.onToggle(issue.key);
                    }}
                  >
                    <Star size={12} />
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </aside>
  );
}
