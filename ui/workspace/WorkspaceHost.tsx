// What the frame shows of the workspace: the repositories page when no repository is in front,
// otherwise a compact view of the open repository. `useWorkspaceRoot` belongs in the root
// component once: it keeps the shown repository's watcher running and refreshes on its changes.
import { useTranslations } from "../i18n";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { isQuiet } from "./coordinator";
import { refreshAll } from "./repoView";
import { RepositoryHub } from "./RepositoryHub";
import { useTabStore } from "./tabStore";
import { useRepoWatcher } from "./useRepoWatcher";

/** The watcher's refresh: the whole view, unless an operation of ours is running or just ended. */
export function refreshFromWatcher(repoId: string): void {
  if (isQuiet()) return;
  void refreshAll(repoId).catch(() => undefined);
}

export function useWorkspaceRoot(): void {
  const repoId = useRepoStore((s) => s.repoId);
  useRepoWatcher(repoId, refreshFromWatcher);
}

export function WorkspaceHost() {
  const repoId = useRepoStore((s) => s.repoId);
  const showDashboard = useUiStore((s) => s.showDashboard);
  if (!repoId || showDashboard) return <RepositoryHub />;
  return <OpenRepoOverview />;
}

/** The open repository at a glance: its tabs, changed files and newest commits. */
export function OpenRepoOverview() {
  const { t } = useTranslations();
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const files = useRepoStore((s) => s.fileStatuses);
  const commits = useRepoStore((s) => s.commits);
  const diffError = useRepoStore((s) => s.diffError);
  const error = useRepoStore((s) => s.error);
  return (
    <div className="hub" data-testid="repo-overview">
      <nav className="hub-chips" data-testid="repo-tabs">
        {tabs.map((tab) => (
          <span key={tab.id} className={tab.id === activeTabId ? "hub-chip active" : "hub-chip"} data-testid="repo-tab">
            {tab.name}
            {tab.branch && ` · ${tab.branch}`}
            {tab.dirty && " •"}
          </span>
        ))}
        <button type="button" className="hub-link" onClick={() => useUiStore.getState().setShowDashboard(true)}>
          {t("views.welcome.title")}
        </button>
      </nav>
      {error && <p className="hub-missing" role="alert">{error}</p>}
      {diffError && <p className="hub-missing" data-testid="diff-error">{diffError}</p>}
      <section className="hub-list">
        <div className="hub-group-head">{t("views.home.changedFiles")}</div>
        <ul data-testid="changed-files">
          {files.map((f) => (
            <li key={`${f.staged ? "s" : "u"}:${f.path}`}>
              {f.status} {f.path}
            </li>
          ))}
        </ul>
        <div className="hub-group-head">{t("views.home.tab.commits")}</div>
        <ul data-testid="recent-commits">
          {commits.slice(0, 5).map((c) => (
            <li key={c.sha}>
              {c.short_sha} {c.message.split("\n")[0]}
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}
