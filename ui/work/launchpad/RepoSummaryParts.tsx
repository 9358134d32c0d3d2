// The repositories page's live parts, from the shared repository summary: a row's state and stash
// count, and the selected entry's remote actions, facts, stashes and last commits.
import { useContext, useEffect, useState, type ReactElement } from "react";
import { Archive, Download, Loader2, Upload, RefreshCw } from "lucide-react";
import { dateLocale, t, tn, useTranslations } from "../../i18n";
import { runRemoteOperation } from "../../remotes/runner";
import { gitFetch, gitStashApply, normalizeCommandError } from "../../shell/commands";
import { HomeGivingWay } from "../../shell/layout/layoutParts";
import { useRepoStore } from "../../shell/stores/repo";
import { toast } from "../../shell/toast";
import { openRepoAtPath } from "../../workspace/actions";
import { useOperationLogStore } from "../../workspace/operationLog";
import type { HubEntry } from "../../workspace/hub";
import { relativeTime } from "../../workspace/hub";
import { activateTab } from "../../workspace/repoView";
import { repoProfileId, useRepoSummary, type RepoSummary, type RepoSummaryState } from "../repoSummary";

/** The row's state text: missing, changes, behind, ahead, clean, or unreadable; null while loading. */
export function summaryState(entry: Pick<HubEntry, "isMissing">, state: RepoSummaryState | null): string | null {
  if (entry.isMissing) return t("views.welcome.pathMissing");
  if (!state) return null;
  if (state.error || !state.value) return t("views.home.unreadable");
  const s = state.value;
  if (s.changes > 0) return tn("views.home.changes", s.changes);
  if (s.behind > 0) return t("views.home.behind", { count: s.behind });
  if (s.ahead > 0) return t("views.home.ahead", { count: s.ahead });
  return t("views.home.clean");
}

/** Entries bound to another profile are hidden once every binding is known; until then all show. */
export function useProfileFilter(entries: HubEntry[], activeProfileId: string): HubEntry[] {
  const [bound, setBound] = useState<Map<string, string | null> | null>(null);
  const asked = entries.filter((e) => !e.tab && !e.isMissing).map((e) => e.path);
  const key = asked.join("\n");
  // A repository being opened from the hub is listed a moment before its tab: its binding is not
  // read beside the load (a session and a git run for a row that is about to become the tab's).
  const wait = useSummariesWait();
  useEffect(() => {
    if (wait) return;
    let live = true;
    setBound(null);
    void Promise.all(asked.map(async (path) => [path, await repoProfileId(path)] as const)).then((pairs) => live && setBound(new Map(pairs)));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, wait]);
  if (!bound) return entries;
  return entries.filter((e) => {
    if (e.tab || e.isMissing) return true;
    const profile = bound.get(e.path);
    return !profile || profile === activeProfileId;
  });
}

/**
 * While a repository loads or opens (one being opened from the hub, above all), the hub's summaries
 * wait: each costs a walk of its history, which would compete with the load, and the hub gives way
 * once the open ends (its load may end a moment sooner). So do they while the hub gives way to a
 * repository: its summaries would only be thrown away.
 */
const useSummariesWait = () => {
  const loading = useRepoStore((s) => s.loading);
  return useHubGivingWay() || loading;
};

/** True while the hub is on its way out: a repository is to show in its place, or an open runs. */
export function useHubGivingWay(): boolean {
  const givingWay = useContext(HomeGivingWay);
  const opening = useOperationLogStore((s) => s.operationStack.includes(t("git.opening")));
  return givingWay || opening;
}

export function HubRowState({ entry }: { entry: HubEntry }) {
  useTranslations();
  const wait = useSummariesWait();
  const state = useRepoSummary(entry.path, { tabRepoId: entry.tab?.repo_id, skip: entry.isMissing || wait });
  const text = summaryState(entry, state);
  const stashes = state?.value?.stashes.length ?? 0;
  return (
    <>
      {text === null ? <span className="hub-state placeholder" aria-hidden="true" /> : <span className="hub-state">{text}</span>}
      {stashes > 0 && (
        <span className="hub-stashes" title={t("views.home.tab.stashes")}>
          <Archive size={12} /> {stashes}
        </span>
      )}
    </>
  );
}

/** Brings the entry up: its tab activated, else the folder opened; the repository id, or null. */
async function bringUp(entry: HubEntry): Promise<string | null> {
  if (entry.tab) {
    await activateTab(entry.tab.id);
    return entry.tab.repo_id;
  }
  if ((await openRepoAtPath(entry.path, { source: "reopen" })) === null) {
    const error = useRepoStore.getState().error;
    if (error) toast.error(error);
    return null;
  }
  return useRepoStore.getState().repoId;
}

type Action = "fetch" | "pull" | "push" | "apply";

export function HubSummaryPanel({ entry, activeTabId }: { entry: HubEntry; activeTabId: string | null }) {
  useTranslations();
  const [version, setVersion] = useState(0);
  const [running, setRunning] = useState<Action | null>(null);
  const [tab, setTab] = useState<"stashes" | "commits">("stashes");
  const wait = useSummariesWait();
  const state = useRepoSummary(entry.path, { tabRepoId: entry.tab?.repo_id, skip: entry.isMissing || wait, version });
  const summary: RepoSummary | null = state?.value ?? null;
  const isActive = !!entry.tab && entry.tab.id === activeTabId;

  const run = async (action: Action, work: () => Promise<void>) => {
    setRunning(action);
    try {
      await work();
    } finally {
      setRunning(null);
      setVersion((v) => v + 1);
    }
  };
  const fetch = () =>
    run("fetch", async () => {
      if (!summary) return;
      if (isActive) {
        await runRemoteOperation({ kind: "fetch", repoId: summary.repoId });
        return;
      }
      try {
        await gitFetch(summary.repoId);
        toast.success(t("git.success.fetch"));
      } catch (error) {
        toast.error(normalizeCommandError(error).message);
      }
    });
  const remote = (kind: "pull" | "push") =>
    run(kind, async () => {
      const repoId = await bringUp(entry);
      if (repoId) await runRemoteOperation({ kind, repoId });
    });
  const apply = (index: number, sha: string) =>
    run("apply", async () => {
      const repoId = await bringUp(entry);
      if (!repoId) return;
      try {
        await gitStashApply(repoId, index, { sha });
        toast.success(t("views.home.stashApplied"));
      } catch (error) {
        toast.error(normalizeCommandError(error).message);
      }
    });
  const spin = (action: Action, icon: ReactElement) => (running === action ? <Loader2 size={14} className="spin" /> : icon);

  if (entry.isMissing) return null;
  return (
    <div className="hub-summary" data-testid="hub-summary">
      <div className="hub-detail-actions">
        <button type="button" className="hub-button" data-testid="hub-fetch" disabled={running !== null || !summary} onClick={() => void fetch()}>
          {spin("fetch", <RefreshCw size={14} />)} Fetch
        </button>
        <button type="button" className="hub-button" data-testid="hub-pull" disabled={running !== null} onClick={() => void remote("pull")}>
          {spin("pull", <Download size={14} />)} Pull{summary && summary.behind > 0 ? ` ${summary.behind}` : ""}
        </button>
        <button type="button" className="hub-button" data-testid="hub-push" disabled={running !== null} onClick={() => void remote("push")}>
          {spin("push", <Upload size={14} />)} Push{summary && summary.ahead > 0 ? ` ${summary.ahead}` : ""}
        </button>
      </div>
      {state?.error ? (
        <p className="hub-missing">{state.error}</p>
      ) : (
        <dl className="hub-facts">
          <dt>{t("views.home.state")}</dt>
          <dd data-testid="hub-state">{summaryState(entry, state) ?? "…"}</dd>
          <dt>{t("views.home.remote")}</dt>
          <dd>{summary ? (summary.hasUpstream ? `↑${summary.ahead} ↓${summary.behind}` : t("views.home.noUpstream")) : "…"}</dd>
        </dl>
      )}
      <div className="hub-chips" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "stashes"} className={tab === "stashes" ? "hub-chip active" : "hub-chip"} onClick={() => setTab("stashes")}>
          {t("views.home.tab.stashes")} {summary?.stashes.length ?? ""}
        </button>
        <button type="button" role="tab" aria-selected={tab === "commits"} className={tab === "commits" ? "hub-chip active" : "hub-chip"} onClick={() => setTab("commits")}>
          {t("views.home.tab.commits")} {summary?.commits.length ?? ""}
        </button>
      </div>
      {!summary ? (
        <p className="hub-empty">{t("views.home.reading")}</p>
      ) : tab === "stashes" ? (
        summary.stashes.length === 0 ? (
          <p className="hub-empty">{t("views.home.noStashes")}</p>
        ) : (
          <ul className="hub-summary-list">
            {summary.stashes.map((s) => (
              <li key={s.sha}>
                <span className="hub-grow">{s.message || `stash@{${s.index}}`}</span>
                {s.date !== null && <span className="hub-when">{relativeTime(s.date)}</span>}
                <button type="button" className="hub-button" disabled={running !== null} onClick={() => void apply(s.index, s.sha)}>
                  {t("views.home.apply")}
                </button>
              </li>
            ))}
          </ul>
        )
      ) : summary.commits.length === 0 ? (
        <p className="hub-empty">{t("views.home.noCommits")}</p>
      ) : (
        <ul className="hub-summary-list">
          {summary.commits.map((c) => (
            <li key={c.sha}>
              <span className="hub-grow">{c.message.split("\n")[0]}</span>
              <span className="hub-when">{new Date(c.at * (c.at < 1e12 ? 1000 : 1)).toLocaleDateString(dateLocale(), { day: "numeric", month: "short" })}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
