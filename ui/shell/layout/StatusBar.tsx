import { ArrowDownUp, GitBranch, Keyboard, Moon, ScrollText, SquareTerminal, Sun } from "lucide-react";
import { useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useDialogFrame } from "../dialogStack";
import { dateLocale, useTranslations } from "../../i18n";
import { getVersion } from "../../host/app";
import { setZoom } from "../../host/window";
import { useBranchList } from "../../workspace/branchList";
import { useOperationLogStore } from "../../workspace/operationLog";
import { stagingListsOf } from "../../worktree/stagingLists";
import { Menu, menuButton } from "../menuKeys";
import { safeLocalStorage } from "../persist";
import { SHORTCUT_GROUPS, displayKeys } from "../shortcuts/table";
import { useRepoStore } from "../stores/repo";
import { useUiStore } from "../stores/ui";
import { useFrameRegistry } from "./registry";
import { builtBehind } from "./layoutParts";
import { toggleLabelKey } from "../theme";
import { changeSummary, parseZoom, ZOOM_KEY, ZOOM_LEVELS } from "./panels";

type Overlay = "activity" | "shortcuts" | "zoom" | null;

/** Hosting services plug their pull-request state in here, with a way to hear when it changes. */
export const statusBarServices: {
  pullRequests?: () => { known: boolean; open: number };
  subscribe?: (listener: () => void) => () => void;
} = {};

let versionAnswer: string | null = null;

export function applyStoredZoom(): number {
  const level = parseZoom(safeLocalStorage.getItem(ZOOM_KEY));
  if (level !== 100) void setZoom(level / 100).catch(() => undefined);
  return level;
}

export function chooseZoom(level: number): void {
  // The level is kept even when the host refuses the zoom call.
  safeLocalStorage.setItem(ZOOM_KEY, String(level));
  void setZoom(level / 100).catch(() => undefined);
}

/** `behind`: built ahead of the layout it comes with, out of sight (see the application frame). */
export function StatusBar({ behind = false }: { behind?: boolean } = {}) {
  const { t, tn } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const branch = useRepoStore((s) => s.branch);
  const stagedFiles = useRepoStore((s) => s.stagedFiles);
  const unstagedFiles = useRepoStore((s) => s.unstagedFiles);
  // Counted as the staging view lists them: a conflicted file once, as unstaged.
  const lists = useMemo(() => stagingListsOf(stagedFiles, unstagedFiles), [stagedFiles, unstagedFiles]);
  const loading = useRepoStore((s) => s.loading);
  const error = useRepoStore((s) => s.error);
  const folderGone = useRepoStore((s) => s.folderGone);
  const operation = useOperationLogStore((s) => s.current);
  const theme = useUiStore((s) => s.theme);
  const hasTerminal = useFrameRegistry((s) => !!s.slots.terminal);
  const [overlay, setOverlay] = useState<Overlay>(null);
  const [zoom, setZoomLevel] = useState(() => parseZoom(safeLocalStorage.getItem(ZOOM_KEY)));
  const [version, setVersion] = useState(versionAnswer ?? "0.1.0");
  const branchList = useBranchList(repoId).branches;
  const counts = useMemo(() => {
    const current = branchList.find((b) => b.is_current && !b.is_remote);
    return { ahead: current?.ahead ?? 0, behind: current?.behind ?? 0 };
  }, [branchList]);
  const [syncOpen, setSyncOpen] = useState(false);
  const syncRef = useRef<HTMLDivElement>(null);
  const [, pullRequestsChanged] = useReducer((n: number) => n + 1, 0);
  useEffect(() => statusBarServices.subscribe?.(pullRequestsChanged), []);

  useEffect(() => {
    if (versionAnswer) return;
    void getVersion()
      .then((v) => {
        versionAnswer = v;
        setVersion(v);
      })
      .catch(() => undefined);
  }, []);


  useEffect(() => {
    if (!syncOpen) return;
    const outside = (e: MouseEvent) => {
      if (!syncRef.current?.contains(e.target as Node)) setSyncOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [syncOpen]);

  const toggle = (which: Overlay) => setOverlay((o) => (o === which ? null : which));
  const prs = statusBarServices.pullRequests?.() ?? { known: false, open: 0 };
  const busy = loading || !!operation;

  return (
    <footer {...builtBehind("statusbar", behind)} data-testid="statusbar">
      <div className="statusbar-group statusbar-left">
        <button
          type="button"
          className="statusbar-button"
          title={t(prs.known ? "statusbar.prsTooltip" : "statusbar.connectProvider")}
          onClick={() => (prs.known ? useUiStore.getState().setMainPanel("integrations") : useUiStore.getState().openSettings())}
        >
          {prs.open > 0 ? t("statusbar.openPRs", { count: prs.open }) : t("statusbar.noPRs")}
        </button>
        {repoId && (
          <span className="statusbar-changes" data-testid="statusbar-changes" title={t("statusbar.changesTooltip")}>
            {folderGone ? t("layout.folderGone.status") : changeSummary(lists.staged.length, lists.unstaged.length, t)}
          </span>
        )}
        {busy && <span className="statusbar-op">{operation ? `${operation}…` : t("statusbar.working")}</span>}
        {error && <span className="statusbar-error">{error}</span>}
      </div>
      <div className="statusbar-group statusbar-center">
        {repoId && branch && (
          <span className="statusbar-branch" title={repoPath ?? ""}>
            <GitBranch size={12} aria-hidden="true" />
            <span className="statusbar-branch-name">{branch}</span>
          </span>
        )}
        {(counts.ahead > 0 || counts.behind > 0) && (
          <div className="statusbar-sync" ref={syncRef}>
            <button type="button" className="statusbar-button" title={t("statusbar.aheadBehind")} onClick={() => setSyncOpen(!syncOpen)}>
              {counts.ahead > 0 && `↑${counts.ahead}`}
              {counts.ahead > 0 && counts.behind > 0 && " "}
              {counts.behind > 0 && `↓${counts.behind}`}
            </button>
            {syncOpen && (
              <div className="statusbar-popover" role="dialog" aria-label={t("statusbar.syncTitle")}>
                <div className="statusbar-popover-title">{t("statusbar.syncTitle")}</div>
                {counts.ahead > 0 && <div>↑ {counts.ahead} {tn("layout.aheadBehind.ahead", counts.ahead)}</div>}
                {counts.behind > 0 && <div>↓ {counts.behind} {tn("layout.aheadBehind.behind", counts.behind)}</div>}
              </div>
            )}
          </div>
        )}
      </div>
      <div className="statusbar-group statusbar-right">
        {repoId && hasTerminal && (
          <button
            type="button"
            className="statusbar-icon"
            data-testid="statusbar-terminal"
            title={t("statusbar.terminal")}
            aria-label={t("statusbar.terminal")}
            onClick={() => useUiStore.getState().toggleTerminal()}
          >
            <SquareTerminal size={13} />
          </button>
        )}
        <button type="button" className="statusbar-icon" title={t("statusbar.activityLogs")} aria-label={t("statusbar.activityLogs")} onClick={() => toggle("activity")}>
          <ScrollText size={13} />
        </button>
        <button type="button" className="statusbar-icon" title={t("statusbar.shortcuts")} aria-label={t("statusbar.shortcuts")} onClick={() => toggle("shortcuts")}>
          <Keyboard size={13} />
        </button>
        <div className="statusbar-zoom">
          <button
            type="button"
            className="statusbar-button"
            data-testid="zoom-button"
            title={t("statusbar.zoom")}
            {...menuButton(overlay === "zoom", () => setOverlay("zoom"))}
            onClick={() => toggle("zoom")}
          >
            <ArrowDownUp size={11} aria-hidden="true" /> {zoom}%
          </button>
          {overlay === "zoom" && (
            <Menu className="statusbar-popover statusbar-zoom-menu" onClose={() => setOverlay(null)}>
              {ZOOM_LEVELS.map((level) => (
                <button
                  key={level}
                  type="button"
                  role="menuitemradio"
                  aria-checked={level === zoom}
                  className={level === zoom ? "active" : ""}
                  onClick={() => {
                    chooseZoom(level);
                    setZoomLevel(level);
                    setOverlay(null);
                  }}
                >
                  {level}%
                </button>
              ))}
            </Menu>
          )}
        </div>
        <button
          type="button"
          className="statusbar-icon"
          title={t(toggleLabelKey(theme))}
          aria-label={t(toggleLabelKey(theme))}
          onClick={() => useUiStore.getState().toggleLightDarkTheme()}
        >
          {theme === "light" ? <Moon size={13} /> : <Sun size={13} />}
        </button>
        <span className="statusbar-version">{version}</span>
      </div>
      {overlay === "activity" && <ActivityLog onClose={() => setOverlay(null)} />}
      {overlay === "shortcuts" && <ShortcutsOverlay onClose={() => setOverlay(null)} />}
    </footer>
  );
}

function Overlay({ title, onClose, children, testId }: { title: string; onClose: () => void; children: React.ReactNode; testId: string }) {
  const { t } = useTranslations();
  const box = useRef<HTMLDivElement>(null);
  const escape = useDialogFrame(box, onClose);
  return (
    <div className="frame-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="frame-dialog" role="dialog" aria-label={title} data-testid={testId} onKeyDown={escape}>
        <div className="frame-dialog-head">
          <h2>{title}</h2>
          <button type="button" className="frame-dialog-close" aria-label={t("shared.close")} onClick={onClose}>
            ×
          </button>
        </div>
        <div className="frame-dialog-body">{children}</div>
      </div>
    </div>
  );
}

export function activityLines(t: (key: string, params?: Record<string, unknown>) => string): { time: number; message: string }[] {
  const log = useOperationLogStore.getState();
  const repo = useRepoStore.getState();
  const now = Date.now();
  const lines = [...log.log];
  const add = (message: string | null) => message && lines.push({ time: now, message });
  if (!repo.repoId) {
    add(t("statusbar.log.openRepo"));
    return lines;
  }
  add(repo.repoPath ? t("statusbar.log.opened", { path: repo.repoPath }) : null);
  add(repo.branch ? t("statusbar.log.branch", { name: repo.branch }) : null);
  add(repo.repoName ? t("statusbar.log.repository", { name: repo.repoName }) : null);
  add(log.current ? t("statusbar.log.inProgress", { name: log.current }) : repo.loading ? t("statusbar.log.busy") : t("statusbar.log.ready"));
  add(repo.error ? t("statusbar.log.lastError", { error: repo.error }) : null);
  return lines;
}

function ActivityLog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslations();
  const lines = activityLines(t);
  const time = (ms: number) => new Date(ms).toLocaleTimeString(dateLocale(), { hour: "2-digit", minute: "2-digit", second: "2-digit" });
  return (
    <Overlay title={t("statusbar.activityLogs")} onClose={onClose} testId="activity-log">
      <ul className="activity-list">
        {lines.map((l, i) => (
          <li key={i}>
            <time>{time(l.time)}</time> {l.message}
          </li>
        ))}
      </ul>
    </Overlay>
  );
}

function ShortcutsOverlay({ onClose }: { onClose: () => void }) {
  const { t } = useTranslations();
  return (
    <Overlay title={t("statusbar.shortcuts")} onClose={onClose} testId="shortcuts-overlay">
      {SHORTCUT_GROUPS.map((g) => (
        <section key={g.id} className="shortcut-group">
          <h3>{t(`shortcuts.group.${g.id}`)}</h3>
          {g.shortcuts.map((s) => (
            <div key={s.action} className="shortcut-row">
              <span>{t(`shortcuts.action.${s.action}`)}</span>
              <span className="shortcut-keys">
                {displayKeys(s.keys).map((k) => (
                  <kbd key={k}>{k}</kbd>
                ))}
              </span>
            </div>
          ))}
        </section>
      ))}
    </Overlay>
  );
}
