// The home screen: one tab bar (Today, Repos, Pull Requests, Issues, Jira and the tabs other areas
// register) over panes that stay mounted once shown, so switching back neither reloads nor loses state.
import { useCallback, useEffect, useState, type ComponentType } from "react";
import { CalendarDays, CircleDot, Clock, FolderGit2, GitPullRequest, KanbanSquare } from "lucide-react";
import { t, useTranslations } from "../../i18n";
import { RepositoryHub } from "../../workspace/RepositoryHub";
import { LAUNCHPAD_TABS, selectLaunchpadTab, useLaunchpadTabStore, type LaunchpadTab } from "../launchpad";
import { launchpadTabOffered, useWorkViews, type LaunchpadTabViewProps } from "../viewRegistry";
import { JiraPage } from "../jira/JiraPage";
import { setLaunchpadHeadSlot } from "./headSlot";
import { IssuesTab } from "./IssuesTab";
import { PullRequestsTab } from "./PullRequestsTab";
import { TodayView } from "./TodayView";
import "./launchpad.css";

const ICONS: Record<LaunchpadTab, ComponentType<{ size?: number }>> = {
  today: CalendarDays,
  repos: FolderGit2,
  prs: GitPullRequest,
  issues: CircleDot,
  jira: KanbanSquare,
  timesheet: Clock,
};

const ReposPane = () => <RepositoryHub />;

/** The launchpad's own panes; a tab without one here comes from the view registry. */
const OWN_PANES: Partial<Record<LaunchpadTab, ComponentType<LaunchpadTabViewProps>>> = {
  today: TodayView,
  repos: ReposPane,
  prs: PullRequestsTab,
  issues: IssuesTab,
  jira: JiraPage,
};

/** Tabs laid out flush, their content bringing its own spacing. */
const FLUSH = new Set<LaunchpadTab>(["today", "repos"]);

/** Marked on the page's timeline once, at the first frame after the home view is drawn (the start-up benchmark reads it). */
export const HOME_SHOWN_MARK = "dovrelan:home-shown";

export function Launchpad() {
  useTranslations();
  useEffect(() => {
    if (performance.getEntriesByName(HOME_SHOWN_MARK).length > 0 || typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() => performance.mark(HOME_SHOWN_MARK));
  }, []);
  const stored = useLaunchpadTabStore((s) => s.tab);
  const registered = useWorkViews((s) => s.launchpadTabs);
  const paneOf = (tab: LaunchpadTab) => OWN_PANES[tab] ?? (launchpadTabOffered(tab, registered) ? registered[tab as "timesheet"] : undefined);
  const tabs = LAUNCHPAD_TABS.filter((tab) => paneOf(tab) !== undefined);
  // A remembered tab whose view is not there (yet) shows Today meanwhile.
  const current: LaunchpadTab = tabs.includes(stored) ? stored : "today";
  const [shown, setShown] = useState<LaunchpadTab[]>([current]);
  if (!shown.includes(current)) setShown([...shown, current]);
  const slotRef = useCallback((el: HTMLDivElement | null) => setLaunchpadHeadSlot(el), []);

  return (
    <div className="launchpad" data-testid="launchpad">
      <div className="launchpad-head">
        <div className="launchpad-tabs" role="tablist" aria-label={t("layout.tabs.home")}>
          {tabs.map((tab) => {
            const Icon = ICONS[tab];
            return (
              <button
                key={tab}
                type="button"
                role="tab"
                aria-selected={tab === current}
                className={tab === current ? "launchpad-tab active" : "launchpad-tab"}
                data-testid={`launchpad-tab-${tab}`}
                onClick={() => selectLaunchpadTab(tab)}
              >
                <Icon size={14} /> {t(`launchpad.tab.${tab}`)}
              </button>
            );
          })}
        </div>
        <div className="launchpad-slot" ref={slotRef} />
      </div>
      <div className="launchpad-body">
        {shown.map((tab) => {
          const Pane = paneOf(tab);
          if (!Pane) return null;
          return (
            <div
              key={tab}
              role="tabpanel"
              className={FLUSH.has(tab) ? "launchpad-pane flush" : "launchpad-pane"}
              data-testid={`launchpad-pane-${tab}`}
              hidden={tab !== current}
            >
              <Pane active={tab === current} />
            </div>
          );
        })}
      </div>
    </div>
  );
}
