// The launchpad's Jira tab: one usable site at a time in three views (board, backlog, issue search),
// the issue dialog and the create dialog. Lists come from the response cache first.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { Plus, RefreshCw } from "lucide-react";
import { t, useTranslations } from "../../i18n";
import { toast } from "../../shell/toast";
import { connectAtlassian, useAtlassianVersionStore } from "../atlassian";
import { jiraMyself, listBoards, needsReconnect, type JiraBoard, type JiraUser } from "../jira";
import { cachedThenFresh } from "../jiraCache";
import { useJiraSites } from "../launchpad";
import type { LaunchpadTabViewProps } from "../viewRegistry";
import { useLaunchpadHeadSlot } from "../launchpad/headSlot";
import { pickRecent, readBoardPrefs, sameJson, shownBoard, updateBoardPrefs, type BoardPrefs, type JiraView } from "./board";
import { BoardsPicker } from "./BoardsPicker";
import { CreateJiraIssueDialog } from "./CreateJiraIssueDialog";
import { IssueDialog } from "./IssueDialog";
import { JiraBoardView } from "./JiraBoardView";
import { JiraSearchView } from "./JiraSearchView";
import { NoJiraSites, SiteSelect } from "./pieces";
import { errorText } from "../errorText";


export function JiraPage({ active }: LaunchpadTabViewProps) {
  useTranslations();
  const { sites, loaded } = useJiraSites();
  const accountsVersion = useAtlassianVersionStore((s) => s.n);
  const slot = useLaunchpadHeadSlot((s) => s.el);
  const [siteId, setSiteId] = useState<string | null>(null);
  const [boards, setBoards] = useState<JiraBoard[] | null>(null);
  const [prefs, setPrefs] = useState<BoardPrefs | null>(null);
  const [view, setView] = useState<JiraView>("board");
  const [selected, setSelected] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [me, setMe] = useState<JiraUser | null>(null);
  const [reconnect, setReconnect] = useState(false);
  const [reconnects, setReconnects] = useState(0);
  const [reloads, setReloads] = useState(0);
  const [connecting, setConnecting] = useState(false);

  const site = sites.find((s) => s.id === siteId) ?? sites[0];

  useEffect(() => {
    if (!site) return;
    let live = true;
    setBoards(null);
    setPrefs(null);
    setReconnect(false);
    setMe(null);
    void cachedThenFresh(`me.${site.id}`, () => jiraMyself(site), (value) => live && setMe(value)).catch(() => undefined);
    void readBoardPrefs(site.id).then((p) => {
      if (!live) return;
      setPrefs(p);
      setView(p.view ?? "board");
    });
    let cachedShown = false;
    cachedThenFresh(`boards.${site.id}`, () => listBoards(site), (value, fresh) => {
      if (!live) return;
      if (!fresh) cachedShown = true;
      setBoards((shown) => (sameJson(shown, value) ? shown : value));
    }).catch((error) => {
      if (!live) return;
      if (!cachedShown) setBoards([]);
      if (needsReconnect(error, site)) setReconnect(true);
      else toast.error(errorText(error));
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [site?.id, reconnects, accountsVersion]);

  if (!loaded) return <p className="jira-empty">{t("views.jira.loading")}</p>;
  if (!site) return <NoJiraSites />;

  const board = boards && prefs ? shownBoard(boards, prefs) : undefined;
  const change = (next: BoardPrefs) => {
    setPrefs((p) => ({ ...(p ?? {}), ...next }));
    void updateBoardPrefs(site.id, next).catch(() => undefined);
  };
  const chooseView = (next: JiraView) => {
    setView(next);
    change({ view: next });
  };
  const searchOnly = view === "issues" || (boards !== null && boards.length === 0 && !reconnect);
  const noBoard = !board;

  const viewTabs = (
    <div className="jira-tabs" role="tablist" aria-label={t("views.jira.view")} data-testid="jira-view-tabs">
      {(["board", "backlog", "issues"] as JiraView[]).map((id) => (
        <button
          key={id}
          type="button"
          role="tab"
          aria-selected={id === (searchOnly ? "issues" : view)}
          className={id === (searchOnly ? "issues" : view) ? "jira-tab active" : "jira-tab"}
          disabled={id !== "issues" && noBoard}
          onClick={() => chooseView(id)}
        >
          {t(id === "board" ? "views.jira.boardView" : id === "backlog" ? "views.jira.backlog" : "views.jira.issuesView")}
        </button>
      ))}
    </div>
  );
  const siteSelect = <SiteSelect sites={sites} value={site.id} onChange={setSiteId} />;
  const trailing = (
    <>
      <button type="button" className="jira-icon-button" title={t("views.jira.refresh")} aria-label={t("views.jira.refresh")} onClick={() => setReloads((n) => n + 1)}>
        <RefreshCw size={14} />
      </button>
      <button type="button" className="jira-button primary" data-testid="jira-create" onClick={() => setCreating(true)}>
        <Plus size={14} /> {t("views.jira.create")}
      </button>
    </>
  );
  const leading = (
    <>
      {siteSelect}
      {boards && boards.length > 0 && (
        <BoardsPicker
          boards={boards}
          value={board}
          recent={prefs?.recent ?? []}
          favorites={prefs?.favorites ?? []}
          onPick={(b) => change({ boardId: b.id, recent: pickRecent(prefs?.recent, b.id) })}
          onToggleFavorite={(b) => {
            const favorites = prefs?.favorites ?? [];
            change({ favorites: favorites.includes(b.id) ? favorites.filter((id) => id !== b.id) : [...favorites, b.id] });
          }}
        />
      )}
      <span className="jira-sep" />
    </>
  );

  const runReconnect = async () => {
    setConnecting(true);
    try {
      await connectAtlassian();
      toast.success(t("views.jira.reconnected"));
      setReconnects((n) => n + 1);
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setConnecting(false);
    }
  };

  return (
    <div className="jira-page" data-testid="jira-page">
      {active && slot ? createPortal(viewTabs, slot) : <div className="jira-head">{viewTabs}</div>}
      {reconnect && (
        <div className="jira-notice" data-testid="jira-reconnect">
          <span>{t("views.jira.reconnectNeeded")}</span>
          <button type="button" className="jira-button primary" disabled={connecting} onClick={() => void runReconnect()}>
            {t("views.jira.reconnect")}
          </button>
        </div>
      )}
      {searchOnly ? (
        <JiraSearchView key={`${site.id}.${reloads}`} site={site} selected={selected} onSelect={setSelected} leading={sites.length > 1 ? siteSelect : undefined} trailing={trailing} />
      ) : boards === null || prefs === null || !board ? (
        // Without a board the notice stands alone: the site select stays, so another site can be chosen.
        reconnect ? <div className="jira-bar">{siteSelect}</div> : <div className="jira-spinner" aria-busy="true" />
      ) : (
        <JiraBoardView
          key={`${site.id}.${board.id}.${view}.${reloads}.${accountsVersion}`}
          site={site}
          board={board}
          mode={view === "backlog" ? "backlog" : "board"}
          selected={selected}
          onOpenIssue={setSelected}
          onReconnect={(error) => {
            if (!needsReconnect(error, site)) return false;
            setReconnect(true);
            return true;
          }}
          leading={leading}
          trailing={trailing}
        />
      )}
      {selected && (
        <IssueDialog
          site={site}
          issueKey={selected}
          me={me}
          onClose={() => setSelected(null)}
          onChanged={() => setReloads((n) => n + 1)}
          onOpenIssue={setSelected}
        />
      )}
      {creating && (
        <CreateJiraIssueDialog
          sites={sites}
          siteId={site.id}
          me={me}
          onClose={() => setCreating(false)}
          onCreated={(key) => {
            setCreating(false);
            setSelected(key);
            setReloads((n) => n + 1);
          }}
        />
      )}
    </div>
  );
}
