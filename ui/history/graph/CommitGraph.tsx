// The commit graph: a virtual table of the loaded commits, newest first, with the drawing of the
// graph column laid over it, a work-in-progress row above, and the graph filters' bar.
import { Pencil, Settings2 } from "lucide-react";
import {
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { dateLocale, t, tn } from "../../i18n";
import { FloatingMenu, FloatingSubmenu } from "../../shell/floatingMenu";
import { menuButton, menuPointOf } from "../../shell/menuKeys";
import { type Commit } from "../../shell/commands";
import { copyRepoDeepLink, useLinkRemoteUrl } from "../../shell/bridges/deepLink";
import { useBranchList } from "../../workspace/branchList";
import { useRepoStore } from "../../shell/stores/repo";
import { useSettingsStore } from "../../shell/stores/settings";
import { useUiStore, type ColumnVisibility, type ColumnWidths } from "../../shell/stores/ui";
import { toast } from "../../shell/toast";
import { pushEntries, usePushTargets } from "../../hosting/menuEntries";
import { conflictStopText, RepoActions, type ActionResult, type ConflictStop } from "../../workspace/actions";
import { PopConfirm } from "../../worktree/PopConfirm";
import { changedFileCount, stagingListsOf } from "../../worktree/stagingLists";
import { clampCommitCount, isFilterEmpty, refreshGraphLog, soloLabel, useGraphFilterStore } from "./filters";
import { revealDone, useRevealStore } from "./reveal";
import {
  ROW_HEIGHT,
  TOP_PADDING,
  edgeIndexOf,
  LANE_WIDTH,
  graphCanvasWidth,
  hiddenLanes,
  laneScrollTarget,
} from "./geometry";
import { GraphCanvas, nodeAt } from "./GraphCanvas";
import { branchChainOf, forEachLiveLane, layoutOf } from "./layout";
import {
  branchSyncMap,
  checkoutTargetOf,
  refBadges,
  relativeTime,
  syncTitle,
  type BranchSync,
  type GraphBranch,
  type RefBadge,
  type RefBadges,
} from "./refs";
import "./graph.css";
import { usePlatformStore } from "../../hosting/accounts";
import { ciIndex, ciStatusOf, type CiIndex, type RunRow, type RunStatus } from "../../hosting/integration";
import { useCloseWhenCovered, useHideTipOnChange } from "../../shell/popups";
import { readCommitFilesAhead } from "../inspect/commitFiles";
import { noteRowsBuilt } from "../../workspace/rowChurn";

const OVERSCAN = 8;
const CLICK_DELAY_MS = 250;
const NODE_TOOLTIP_DELAY_MS = 450;
const MORE_REFS_DELAY_MS = 350;

type ColumnKey = keyof ColumnWidths;
export const COLUMN_LIMITS: Record<ColumnKey, [number, number]> = {
  refs: [80, 400],
  message: [220, 720],
  author: [60, 200],
  dateTime: [120, 260],
  sha: [40, 120],
};
const GRAPH_LIMITS: [number, number] = [80, 320];

/** The virtual window of table rows for a scroll offset and a viewport height. */
export function visibleWindow(scrollTop: number, viewport: number, rows: number): { first: number; last: number } {
  const top = Math.floor(scrollTop / ROW_HEIGHT);
  return {
    first: Math.max(0, top - OVERSCAN),
    last: Math.min(rows - 1, top + Math.ceil(viewport / ROW_HEIGHT) + OVERSCAN),
  };
}

/** The largest scroll offset of a body `viewport` high over a table of `rows` rows. */
export function maxScrollTop(rows: number, viewport: number): number {
  return Math.max(0, rows * ROW_HEIGHT + TOP_PADDING - viewport);
}

/** The first and last row in view, as one key: the window and the lanes in view follow from them. */
function rowsInView(scrollTop: number, viewport: number): string {
  return `${Math.floor(scrollTop / ROW_HEIGHT)}:${Math.floor((scrollTop + viewport) / ROW_HEIGHT)}`;
}

/** The element's height, measured again whenever it is (re)mounted, as `mounted` says. */
function useElementHeight(ref: React.RefObject<HTMLElement | null>, mounted: boolean): number {
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight || el.getBoundingClientRect().height || 0);
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, mounted]);
  return height;
}

/** Copies quietly; only a refused clipboard is worth a note. */
function copyText(text: string): void {
  const failed = () => toast.error(t("graph.copyFailed"));
  try {
    void navigator.clipboard.writeText(text).then(undefined, failed);
  } catch {
    failed();
  }
}

/** The page size the graph last loaded with, shared by every instance of the graph. */
let lastCommitCount: number | null = null;

export function resetGraphForTests(): void {
  lastCommitCount = null;
}

export type CommitGraphProps = {
  /** Reloads the repository after a change made from the graph (checkout, filters). */
  onRefresh?: () => void;
};

type Tooltip =
  | { kind: "commit"; x: number; y: number; commit: Commit }
  | { kind: "refs"; x: number; y: number; badges: RefBadge[] }
  | { kind: "text"; x: number; y: number; text: string };

export function CommitGraph({ onRefresh }: CommitGraphProps) {
  const commits = useRepoStore((s) => s.commits);
  const fileStatuses = useRepoStore((s) => s.fileStatuses);
  const stagedFiles = useRepoStore((s) => s.stagedFiles);
  const unstagedFiles = useRepoStore((s) => s.unstagedFiles);
  // Counted as the staging view counts them: a conflicted or partly staged file is one file.
  const changedCount = useMemo(() => changedFileCount(stagingListsOf(stagedFiles, unstagedFiles)), [stagedFiles, unstagedFiles]);
  const branch = useRepoStore((s) => s.branch);
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const loading = useRepoStore((s) => s.loading);

  const graphStyle = useSettingsStore((s) => s.graphStyle);
  const showRefLabels = useSettingsStore((s) => s.showRefLabels);
  const focusCurrentBranch = useSettingsStore((s) => s.focusCurrentBranch);

  const columnWidths = useUiStore((s) => s.columnWidths);
  const columnVisibility = useUiStore((s) => s.columnVisibility);
  const graphColumnWidth = useUiStore((s) => s.graphColumnWidth);
  const selectedCommitSha = useUiStore((s) => s.selectedCommitSha);
  const selectedWorktree = useUiStore((s) => s.selectedWorktree);

  const maxCommitsToLoad = useSettingsStore((s) => s.maxCommitsToLoad);
  const filter = useGraphFilterStore((s) => s.filterFor(repoPath));

  // A new page size reloads the log, once, and only when it really changed.
  useEffect(() => {
    const count = clampCommitCount(maxCommitsToLoad);
    const previous = lastCommitCount;
    lastCommitCount = count;
    if (previous !== null && previous !== count && repoId) void refreshGraphLog(repoId, count);
    // The repository is read, not watched: opening another one is the refresh's business.
  }, [maxCommitsToLoad]);
  // The branches with remote-tracking ones, from the listing every view shares.
  const branches: GraphBranch[] = useBranchList(repoId).branches;
  const linkRemote = useLinkRemoteUrl();

  const wip = fileStatuses.length > 0;
  const wipOffset = wip ? 1 : 0;
  const totalRows = commits.length + wipOffset;

  const layout = useMemo(() => layoutOf(commits), [commits]);
  const edgeIndex = useMemo(() => edgeIndexOf(layout), [layout]);
  const focus = useMemo(() => {
    if (!focusCurrentBranch) return null;
    const chain = branchChainOf(commits);
    return chain.size > 0 ? chain : null;
  }, [commits, focusCurrentBranch]);
  const syncMap = useMemo(() => branchSyncMap(branches), [branches]);
  const pipelines = usePlatformStore((s) => s.pipelines) as RunRow[];
  const ci = useMemo(() => ciIndex(pipelines), [pipelines]);
  const remoteNames = useMemo(() => {
    const names = new Set<string>();
    for (const b of branches) if (b.remote_name) names.add(b.remote_name);
    return [...names];
  }, [branches]);
  const dateFormat = useMemo(
    () =>
      new Intl.DateTimeFormat(dateLocale(), {
        year: "numeric",
        month: "2-digit",
        day: "2-digit",
        hour: "2-digit",
        minute: "2-digit",
        second: "2-digit",
      }),
    [],
  );

  // ---- scrolling and the virtual window ----
  const rootRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const headerRef = useRef<HTMLDivElement>(null);
  // The empty state has no body; the body appears with the first commit or change.
  // Until a repository's first load has ended, a graph without rows stands as an empty table, not
  // as the empty state: its body is measured while the history is still being read, and the first
  // commits are then drawn at once in the height they fill, with no second pass once measured.
  const loadedRepo = useRef<string | null>(null);
  if (!loading) loadedRepo.current = repoId;
  const empty = commits.length === 0 && fileStatuses.length === 0 && (!loading || loadedRepo.current === repoId);
  const viewport = useElementHeight(bodyRef, !empty);
  const [storedTop, setScrollTop] = useState(0);
  // The rows are built for an offset inside the table the body holds now: a shorter history (another
  // tab's, a filtered one) ends the body's scroll at its end, whatever offset came before.
  const scrollTop = Math.min(storedTop, maxScrollTop(totalRows, viewport));

  // A tab's offset, restored on the switch to its repository, is restored again once the history
  // has come in: at the switch the body may still hold the rows of the tab before, too few for it.
  const pendingScroll = useRef<{ repo: string; top: number; left: number; applied: number } | null>(null);
  const applyScroll = (top: number, left: number) => {
    const body = bodyRef.current;
    if (!body) return;
    body.scrollTop = top;
    body.scrollLeft = left;
    setScrollTop(body.scrollTop);
    if (headerRef.current) headerRef.current.style.transform = `translateX(${-body.scrollLeft}px)`;
    if (pendingScroll.current) pendingScroll.current.applied = body.scrollTop;
  };

  const onScroll = () => {
    const body = bodyRef.current;
    if (!body) return;
    const top = body.scrollTop;
    // The user's own scroll ends a restore still waiting for the history.
    if (pendingScroll.current && top !== pendingScroll.current.applied) pendingScroll.current = null;
    // The table is built again only when the rows in view change; within a row only the offset does.
    if (rowsInView(top, viewport) !== rowsInView(scrollTop, viewport)) {
      setScrollTop(top);
      const moved = Math.abs(Math.floor(top / ROW_HEIGHT) - Math.floor(scrollTop / ROW_HEIGHT));
      noteRowsBuilt(Math.min(moved, Math.ceil(viewport / ROW_HEIGHT) + 2 * OVERSCAN + 1));
    }
    if (headerRef.current) headerRef.current.style.transform = `translateX(${-body.scrollLeft}px)`;
    useUiStore.getState().setGraphScroll(top, body.scrollLeft);
  };

  // The stored offsets come back once per repository, the top of the table for a tab never scrolled.
  useLayoutEffect(() => {
    if (!bodyRef.current || !repoId) return;
    const { graphScrollTop, graphScrollLeft } = useUiStore.getState();
    const top = Math.max(0, Math.round(graphScrollTop / ROW_HEIGHT) * ROW_HEIGHT);
    const left = Math.max(0, graphScrollLeft);
    pendingScroll.current = { repo: repoId, top, left, applied: -1 };
    applyScroll(top, left);
    if (bodyRef.current?.scrollTop === top) pendingScroll.current = null;
  }, [repoId, empty]);

  // The history may come in pieces (its first commits ahead of the page): the offset waits until the
  // table is long enough for it, the user's own scroll or another repository.
  useLayoutEffect(() => {
    const pending = pendingScroll.current;
    if (!pending || pending.repo !== repoId) return;
    applyScroll(pending.top, pending.left);
    if (bodyRef.current?.scrollTop === pending.top) pendingScroll.current = null;
  }, [commits]);

  // A new viewport height, or a table that shrank under the offset, may put other rows in view without a scroll.
  useLayoutEffect(() => {
    const top = bodyRef.current?.scrollTop ?? 0;
    if (rowsInView(top, viewport) !== rowsInView(storedTop, viewport)) setScrollTop(top);
  }, [viewport, totalRows]);

  // A commit chosen elsewhere (a search result, a parent in the details) is brought into view once
  // its row is loaded and the body measured; a commit the loaded history does not hold moves nothing.
  const revealSha = useRevealStore((s) => s.sha);
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!revealSha || !body || viewport <= 0 || commits.length === 0) return;
    revealDone();
    const index = commits.findIndex((c) => c.sha === revealSha);
    if (index < 0) return;
    const top = TOP_PADDING + (index + wipOffset) * ROW_HEIGHT;
    if (top >= body.scrollTop && top + ROW_HEIGHT <= body.scrollTop + viewport) return;
    body.scrollTop = Math.max(0, top - Math.floor((viewport - ROW_HEIGHT) / 2));
    setScrollTop(body.scrollTop);
  }, [revealSha, viewport, commits, wipOffset]);

  const win = visibleWindow(scrollTop, viewport, totalRows);
  const firstCommit = Math.max(0, win.first - wipOffset);
  const lastCommit = Math.min(commits.length - 1, win.last - wipOffset);

  // ---- the lane area's sideways offset ----
  const canvasWidth = Math.max(graphCanvasWidth(layout.totalLanes), graphColumnWidth);
  const [laneOffset, setLaneOffset] = useState(0);
  const inViewFirst = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - wipOffset);
  const inViewLast = Math.min(commits.length - 1, Math.floor((scrollTop + viewport) / ROW_HEIGHT) - wipOffset);
  let lowLane = Infinity;
  let highLane = -Infinity;
  // The widest lane drawn in view, lines passing through included: what the column may be clipping.
  let widestLane = -1;
  for (let r = inViewFirst; r <= inViewLast; r++) {
    const row = layout.rows[r];
    if (row.lane < lowLane) lowLane = row.lane;
    if (row.lane > highLane) highLane = row.lane;
    widestLane = Math.max(widestLane, row.lane);
  }
  forEachLiveLane(layout.rows, inViewFirst, inViewLast, (_, lane) => {
    if (lane > widestLane) widestLane = lane;
  });
  const hidden = canvasWidth > graphColumnWidth ? hiddenLanes(laneOffset, graphColumnWidth, widestLane) : { left: 0, right: 0 };
  const shiftLanes = (direction: number) =>
    setLaneOffset((current) =>
      Math.min(canvasWidth - graphColumnWidth, Math.max(0, current + direction * Math.max(LANE_WIDTH, graphColumnWidth - 2 * LANE_WIDTH))),
    );
  // The lanes follow the rows in view within the same render, so a scroll step paints the drawing once.
  const followKey = `${lowLane}:${highLane}:${canvasWidth}:${graphColumnWidth}`;
  const [followed, setFollowed] = useState("");
  if (lowLane !== Infinity && followKey !== followed) {
    setFollowed(followKey);
    setLaneOffset((current) => laneScrollTarget(current, graphColumnWidth, canvasWidth, lowLane, highLane));
  }

  // Sideways wheel turns over the graph column move the lanes, not the table.
  const graphLeft = columnVisibility.refs ? columnWidths.refs : 0;
  useEffect(() => {
    const body = bodyRef.current;
    if (!body || !columnVisibility.graph) return;
    const onWheel = (e: WheelEvent) => {
      const room = canvasWidth - graphColumnWidth;
      if (room <= 0) return;
      if (!e.shiftKey && Math.abs(e.deltaX) <= Math.abs(e.deltaY)) return;
      const x = e.clientX - body.getBoundingClientRect().left + body.scrollLeft;
      if (x < graphLeft || x >= graphLeft + graphColumnWidth) return;
      e.preventDefault();
      e.stopPropagation();
      const delta = e.deltaX !== 0 ? e.deltaX : e.deltaY;
      setLaneOffset((current) => Math.min(room, Math.max(0, current + delta)));
    };
    body.addEventListener("wheel", onWheel, { passive: false });
    return () => body.removeEventListener("wheel", onWheel);
  }, [canvasWidth, graphColumnWidth, graphLeft, columnVisibility.graph, empty]);

  // ---- clicks ----
  const clickTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (clickTimer.current && clearTimeout(clickTimer.current)), []);

  const onRowClick = (sha: string) => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
    // The details panel's files are read while the click waits to know whether it is a double one.
    if (repoId && useUiStore.getState().selectedCommitSha !== sha) readCommitFilesAhead(repoId, sha);
    clickTimer.current = setTimeout(() => {
      clickTimer.current = null;
      const ui = useUiStore.getState();
      ui.selectCommit(ui.selectedCommitSha === sha ? null : sha);
    }, CLICK_DELAY_MS);
  };

  const checkoutFromRow = async (commit: Commit) => {
    if (clickTimer.current) clearTimeout(clickTimer.current);
    clickTimer.current = null;
    if (!repoId) return;
    const remotes = new Set(remoteNames);
    // The log already names the remote of each remote-tracking ref.
    for (const r of commit.refs) if (r.type === "remote_branch" && r.remote) remotes.add(r.remote);
    const target = checkoutTargetOf(commit.refs, branch, [...remotes]);
    // Through the repository actions: the operation is labelled, the watcher keeps quiet, the view
    // is refreshed and the switch can be undone.
    const switchTo = async (ref: string) => {
      const result = await RepoActions.checkoutBranch(ref, repoId);
      if (result.success) toast.success(t("graph.switchedTo", { ref }));
      else if (!result.cancelled) toast.error(result.error || t("graph.checkoutFailed"));
    };
    switch (target.kind) {
      case "none":
        toast.info(t("graph.noBranchOnCommit"));
        return;
      case "current":
        toast.info(t("graph.alreadyOn", { ref: target.ref }));
        return;
      case "branch":
        await switchTo(target.ref);
        return;
      case "remote": {
        const local = target.localName;
        if (branches.some((b) => !b.is_remote && b.name === local)) {
          await switchTo(local);
          return;
        }
        // By full name: a local branch may be named like the remote one ("origin/main").
        const created = await RepoActions.createBranch(local, { startPoint: `refs/remotes/${target.ref}`, checkout: true }, repoId);
        if (created.ok) toast.success(t("graph.checkedOut", { ref: local }));
        else toast.error(created.message || t("graph.checkoutFailed"));
        return;
      }
    }
  };

  // ---- menus and tooltips ----
  const [rowMenu, setRowMenu] = useState<{ x: number; y: number; commit: Commit } | null>(null);
  const [columnMenu, setColumnMenu] = useState<{ x: number; y: number } | null>(null);
  const [tooltip, setTooltip] = useState<Tooltip | null>(null);
  const tooltipTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (tooltipTimer.current && clearTimeout(tooltipTimer.current)), []);
  /** The commit whose node the pointer is over. */
  const hoveredNode = useRef<string | null>(null);

  const hideTooltip = useCallback(() => {
    if (tooltipTimer.current) clearTimeout(tooltipTimer.current);
    tooltipTimer.current = null;
    setTooltip(null);
  }, []);

  const placeTip = (e: ReactMouseEvent, offset: number, marginX: number, marginY: number) => {
    const box = rootRef.current?.getBoundingClientRect();
    const width = box?.width ?? 0;
    const height = box?.height ?? 0;
    const x = e.clientX - (box?.left ?? 0) + offset;
    const y = e.clientY - (box?.top ?? 0) + offset;
    return {
      x: Math.max(8, Math.min(x, width - marginX)),
      y: Math.max(8, Math.min(y, height - marginY)),
    };
  };

  const onNodeEnter = useCallback((commit: Commit, e: ReactMouseEvent) => {
    if (tooltipTimer.current) clearTimeout(tooltipTimer.current);
    const at = placeTip(e, 12, 220, 110);
    tooltipTimer.current = setTimeout(() => setTooltip({ kind: "commit", ...at, commit }), NODE_TOOLTIP_DELAY_MS);
  }, []);

  const onMoreEnter = (badges: RefBadge[], e: ReactMouseEvent) => {
    if (tooltipTimer.current) clearTimeout(tooltipTimer.current);
    const at = placeTip(e, 10, 240, 180);
    tooltipTimer.current = setTimeout(() => setTooltip({ kind: "refs", ...at, badges }), MORE_REFS_DELAY_MS);
  };

  // The branch and tag names of a row are the page's own tips, not the desktop's: those float above
  // the page and stayed in the graph after the pointer had left the name.
  const tipText = useRef<string | null>(null);
  const onTipOver = (e: ReactMouseEvent) => {
    const target = e.target as Element;
    if (target.closest(".ref-badge.more")) {
      tipText.current = null;
      return;
    }
    const text = target.closest<HTMLElement>("[data-tip]")?.dataset.tip ?? null;
    if (text === tipText.current) return;
    hideTooltip();
    tipText.current = text;
    if (!text) return;
    const at = placeTip(e, 12, 240, 80);
    tooltipTimer.current = setTimeout(() => setTooltip({ kind: "text", ...at, text }), MORE_REFS_DELAY_MS);
  };
  const hideTextTip = () => {
    tipText.current = null;
    hideTooltip();
  };
  useHideTipOnChange(!!tooltip, () => {
    hoveredNode.current = null;
    hideTextTip();
  });
  useCloseWhenCovered(!!rowMenu || !!columnMenu, () => {
    setRowMenu(null);
    setColumnMenu(null);
  });

  useEffect(() => {
    if (!rowMenu && !columnMenu) return;
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== "Escape") return;
      // The menus and the button that toggles the column menu handle their own clicks.
      if (e instanceof MouseEvent && (e.target as Element | null)?.closest?.(".graph-menu, .graph-menu-popover, .commit-graph-column-button")) return;
      setRowMenu(null);
      setColumnMenu(null);
    };
    document.addEventListener("mousedown", close);
    document.addEventListener("keydown", close);
    return () => {
      document.removeEventListener("mousedown", close);
      document.removeEventListener("keydown", close);
    };
  }, [rowMenu, columnMenu]);

  // Menus float over the whole window, at the pointer.
  const openAt = (e: ReactMouseEvent) => ({ x: e.clientX, y: e.clientY });
  const toggleColumnMenu = (e: ReactMouseEvent | ReactKeyboardEvent) => {
    setRowMenu(null);
    setColumnMenu(columnMenu ? null : menuPointOf(e));
  };

  // The nodes are painted, not elements: the pointer over the graph column is matched to the node
  // beneath it here. A click there reaches the row itself, which a node lies within.
  const leaveNode = () => {
    if (hoveredNode.current === null) return;
    hoveredNode.current = null;
    hideTooltip();
  };
  const onGraphPointer = (e: ReactMouseEvent) => {
    const body = bodyRef.current;
    if (!body || !columnVisibility.graph) return;
    const box = body.getBoundingClientRect();
    const x = e.clientX - box.left + body.scrollLeft - graphLeft;
    const y = e.clientY - box.top + body.scrollTop - TOP_PADDING - wipOffset * ROW_HEIGHT;
    const row = x >= 0 && x < graphColumnWidth ? nodeAt(layout.rows, commits, x + laneOffset, y, firstCommit, lastCommit) : null;
    const sha = row === null ? null : commits[row].sha;
    if (sha === hoveredNode.current) return;
    leaveNode();
    if (row === null) return;
    hoveredNode.current = sha;
    onNodeEnter(commits[row], e);
  };

  // ---- layout of the table ----
  const visible = columnVisibility;
  const minTableWidth =
    40 +
    (visible.refs ? columnWidths.refs : 0) +
    (visible.graph ? graphColumnWidth : 0) +
    columnWidths.message +
    (visible.author ? columnWidths.author : 0) +
    (visible.dateTime ? columnWidths.dateTime : 0) +
    (visible.sha ? columnWidths.sha : 0);
  const canvasHeight = totalRows * ROW_HEIGHT + TOP_PADDING;

  const maxBadges = showRefLabels ? 512 : 1;
  // One badge list per commit while the labels setting and the branch stay, so that rows already
  // built are left alone as the table scrolls.
  const badgeCache = useMemo(() => new WeakMap<Commit, RefBadges>(), [maxBadges, branch]);
  const badgesOf = useCallback(
    (commit: Commit): RefBadges => {
      let badges = badgeCache.get(commit);
      if (!badges) {
        badges = refBadges(commit.refs, maxBadges, branch);
        badgeCache.set(commit, badges);
      }
      return badges;
    },
    [badgeCache, maxBadges, branch],
  );
  // Whether a row's refs column holds badges, for the drawing's line from them to the node: it
  // changes only with what the cache depends on, so the drawing's tiles in view stay as they are.
  const showsBadges = useCallback((commit: Commit) => visible.refs && badgesOf(commit).visible.length > 0, [badgesOf, visible.refs]);
  // The rows call the graph's current handlers through one object that never changes.
  const actionsRef = useRef<RowActions | null>(null);
  actionsRef.current = {
    click: onRowClick,
    checkout: (commit) => void checkoutFromRow(commit),
    menu: (e, commit) => {
      e.preventDefault();
      setColumnMenu(null);
      setRowMenu({ ...openAt(e), commit });
    },
    moreEnter: onMoreEnter,
    moreLeave: hideTextTip,
    tipOver: onTipOver,
  };
  const rowActions = useMemo<RowActions>(
    () => ({
      click: (sha) => actionsRef.current?.click(sha),
      checkout: (commit) => actionsRef.current?.checkout(commit),
      menu: (e, commit) => actionsRef.current?.menu(e, commit),
      moreEnter: (badges, e) => actionsRef.current?.moreEnter(badges, e),
      moreLeave: () => actionsRef.current?.moreLeave(),
      tipOver: (e) => actionsRef.current?.tipOver(e),
    }),
    [],
  );

  if (empty) {
    return (
      <div className="commit-graph commit-graph-empty" ref={rootRef}>
        {repoPath && !isFilterEmpty(filter) && <GraphFilterBar path={repoPath} onRefresh={onRefresh} />}
        <div className="commit-graph-empty-text">{t("graph.empty")}</div>
      </div>
    );
  }

  // Each row element holds one place of the window: a row that scrolls out is given to the one that
  // scrolls in, so a scroll step changes the text of a few rows instead of making new ones.
  // As many places as the window has rows (see `visibleWindow`), so that no two rows of it share one.
  const slots = Math.ceil(viewport / ROW_HEIGHT) + 2 * OVERSCAN + 1;
  const rowsOut: React.ReactNode[] = [];
  for (let index = win.first; index <= win.last; index++) {
    if (wip && index === 0) {
      rowsOut.push(
        <WorkInProgressRow
          key="wip"
          branch={branch}
          fileCount={changedCount}
          selected={selectedWorktree}
          widths={columnWidths}
          visible={visible}
          graphWidth={graphColumnWidth}
        />,
      );
      continue;
    }
    const i = index - wipOffset;
    const commit = commits[i];
    const badges = visible.refs ? badgesOf(commit) : null;
    const offBranch = focus !== null && !focus.has(commit.sha);
    const isHead = focus !== null && commit.refs.some((r) => r.type === "head");
    const className =
      "commit-graph-row" +
      (selectedCommitSha === commit.sha ? " selected" : "") +
      (offBranch ? " off-branch" : "") +
      (isHead ? " is-head" : "");
    rowsOut.push(
      <CommitRow
        key={`slot:${index % slots}`}
        commit={commit}
        index={index}
        className={className}
        color={layout.rows[i].color}
        badges={badges}
        visible={visible}
        widths={columnWidths}
        graphWidth={graphColumnWidth}
        syncMap={syncMap}
        ci={ci}
        dateFormat={dateFormat}
        actions={rowActions}
      />,
    );
  }

  return (
    <div className="commit-graph" ref={rootRef}>
      {repoPath && !isFilterEmpty(filter) && <GraphFilterBar path={repoPath} onRefresh={onRefresh} />}
      <div
        className="commit-graph-header-wrap"
        onContextMenu={(e) => {
          e.preventDefault();
          setRowMenu(null);
          setColumnMenu(openAt(e));
        }}
      >
        <div className="commit-graph-header" ref={headerRef} style={{ minWidth: minTableWidth }}>
          {visible.refs && <HeaderCell column="refs" label={t("graph.col.refs")} width={columnWidths.refs} />}
          {visible.graph && (
            <HeaderCell column="graph" label={t("graph.col.graph")} width={graphColumnWidth}>
              {hidden.left > 0 && (
                <button
                  type="button"
                  className="graph-lanes-hidden left"
                  data-testid="graph-lanes-hidden-left"
                  title={tn("graph.lanes.hiddenLeft", hidden.left)}
                  aria-label={tn("graph.lanes.hiddenLeft", hidden.left)}
                  onClick={() => shiftLanes(-1)}
                >
                  ‹{hidden.left}
                </button>
              )}
              {hidden.right > 0 && (
                <button
                  type="button"
                  className="graph-lanes-hidden right"
                  data-testid="graph-lanes-hidden-right"
                  title={tn("graph.lanes.hiddenRight", hidden.right)}
                  aria-label={tn("graph.lanes.hiddenRight", hidden.right)}
                  onClick={() => shiftLanes(1)}
                >
                  {hidden.right}›
                </button>
              )}
            </HeaderCell>
          )}
          <HeaderCell column="message" label={t("graph.col.message")} width={columnWidths.message} grow />
          {visible.author && <HeaderCell column="author" label={t("graph.col.author")} width={columnWidths.author} />}
          {visible.dateTime && (
            <HeaderCell column="dateTime" label={t("graph.col.dateTime")} width={columnWidths.dateTime} />
          )}
          {visible.sha && <HeaderCell column="sha" label={t("graph.col.sha")} width={columnWidths.sha} />}
        </div>
        <button
          type="button"
          className="commit-graph-column-button"
          title={t("graph.columnSettings")}
          aria-label={t("graph.columnSettings")}
          {...menuButton(!!columnMenu, toggleColumnMenu)}
          onClick={toggleColumnMenu}
        >
          <Settings2 size={14} />
        </button>
      </div>
      <div className="commit-graph-body" ref={bodyRef} onScroll={onScroll}>
        <div
          className="commit-graph-canvas"
          style={{ height: canvasHeight, minWidth: minTableWidth }}
          onMouseMove={onGraphPointer}
          onMouseLeave={leaveNode}
        >
          {rowsOut}
          {visible.graph && commits.length > 0 && (
            <div
              className={`commit-graph-lanes${hidden.left > 0 ? " clipped-left" : ""}${hidden.right > 0 ? " clipped-right" : ""}`}
              style={{ left: graphLeft, width: graphColumnWidth, height: canvasHeight }}
            >
              <div className="commit-graph-lane-area" style={{ transform: `translateX(${-laneOffset}px)`, width: canvasWidth }}>
                <GraphCanvas
                  rows={layout.rows}
                  commits={commits}
                  edgeIndex={edgeIndex}
                  width={canvasWidth}
                  viewLeft={laneOffset}
                  viewWidth={graphColumnWidth}
                  firstRow={firstCommit}
                  lastRow={lastCommit}
                  wip={wip}
                  graphStyle={graphStyle}
                  showsBadges={showsBadges}
                  focus={focus}
                />
              </div>
            </div>
          )}
        </div>
      </div>
      {rowMenu && (
        <RowMenu
          x={rowMenu.x}
          y={rowMenu.y}
          commit={rowMenu.commit}
          repoId={repoId}
          linkRemote={linkRemote}
          onRefresh={onRefresh}
          onClose={() => setRowMenu(null)}
        />
      )}
      {columnMenu && <ColumnMenu x={columnMenu.x} y={columnMenu.y} onClose={() => setColumnMenu(null)} />}
      {tooltip && <GraphTooltip tooltip={tooltip} />}
    </div>
  );
}

function Badge({ badge, sync, ci }: { badge: RefBadge; sync: Map<string, BranchSync>; ci?: RunStatus }) {
  const local = badge.type === "branch" || (badge.type === "head" && badge.name !== "HEAD");
  const state = local ? sync.get(badge.name) : undefined;
  const words = syncTitle(state);
  return (
    <span className={`ref-badge ${badge.className}`} data-tip={words ? `${badge.title} (${words})` : badge.title}>
      <span className="ref-badge-name">{badge.shownName}</span>
      {state && state.ahead > 0 && (
        <span className="sync-ahead" data-tip={t("graph.ahead", { count: state.ahead })}>
          ↑{state.ahead}
        </span>
      )}
      {state && state.behind > 0 && (
        <span className="sync-behind" data-tip={t("graph.behind", { count: state.behind })}>
          ↓{state.behind}
        </span>
      )}
      {state?.notPushed && <span className="sync-local" data-tip={t("graph.notPushed")}>•</span>}
      {state?.differs && <span className="sync-differs" data-tip={t("graph.differsRemote")}>≠</span>}
      {ci && (
        <span className={`ci-dot ci-${ci}`} data-testid="ci-dot" data-tip={t("graph.ci", { status: ci })}>
          ●
        </span>
      )}
    </span>
  );
}

type RowActions = {
  click: (sha: string) => void;
  checkout: (commit: Commit) => void;
  menu: (e: ReactMouseEvent, commit: Commit) => void;
  moreEnter: (badges: RefBadge[], e: ReactMouseEvent) => void;
  moreLeave: () => void;
  tipOver: (e: ReactMouseEvent) => void;
};

type CommitRowProps = {
  commit: Commit;
  /** The row's place in the table, the work-in-progress row counted. */
  index: number;
  className: string;
  color: string;
  badges: RefBadges | null;
  visible: ColumnVisibility;
  widths: ColumnWidths;
  graphWidth: number;
  syncMap: Map<string, BranchSync>;
  ci: CiIndex;
  dateFormat: Intl.DateTimeFormat;
  actions: RowActions;
};

/** One commit's row; rebuilt only when something it shows changes, not at every scroll step. */
const CommitRow = memo(function CommitRow(props: CommitRowProps) {
  const { commit, badges, visible, widths, actions } = props;
  return (
    <div
      className={props.className}
      data-sha={commit.sha}
      style={{ top: TOP_PADDING + ROW_HEIGHT * props.index, "--row-lane-color": props.color } as CSSProperties}
      onClick={() => actions.click(commit.sha)}
      onDoubleClick={() => actions.checkout(commit)}
      onContextMenu={(e) => actions.menu(e, commit)}
    >
      {visible.refs && (
        <div
          className="graph-cell graph-cell-refs"
          style={{ width: widths.refs }}
          data-tip={badges?.title || undefined}
          onMouseOver={actions.tipOver}
          onMouseLeave={actions.moreLeave}
        >
          {badges?.visible.map((b) => (
            <Badge key={b.key} badge={b} sync={props.syncMap} ci={ciStatusOf(props.ci, [b.name, b.shownName], commit.sha)} />
          ))}
          {badges && badges.hidden.length > 0 && (
            <span className="ref-badge more" onMouseEnter={(e) => actions.moreEnter(badges.hidden, e)} onMouseLeave={actions.moreLeave}>
              +{badges.hidden.length}
            </span>
          )}
        </div>
      )}
      {visible.graph && <div className="graph-cell graph-cell-graph" style={{ width: props.graphWidth }} />}
      <div className="graph-cell graph-cell-message" style={{ minWidth: widths.message }} title={commit.message}>
        {commit.message || t("graph.emptySubject")}
      </div>
      {visible.author && (
        <div className="graph-cell graph-cell-author" style={{ width: widths.author }} title={commit.author.email}>
          {commit.author.name}
        </div>
      )}
      {visible.dateTime && (
        <div className="graph-cell graph-cell-date" style={{ width: widths.dateTime }}>
          {props.dateFormat.format(new Date(commit.timestamp))}
        </div>
      )}
      {visible.sha && (
        <div className="graph-cell graph-cell-sha" style={{ width: widths.sha }}>
          {commit.sha.slice(0, 7)}
        </div>
      )}
    </div>
  );
});

function HeaderCell({
  column,
  label,
  width,
  grow,
  children,
}: {
  column: ColumnKey | "graph";
  label: string;
  width: number;
  grow?: boolean;
  children?: React.ReactNode;
}) {
  const startDrag = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX;
    const ui = useUiStore.getState();
    const start = column === "graph" ? ui.graphColumnWidth : ui.columnWidths[column];
    const [min, max] = column === "graph" ? GRAPH_LIMITS : COLUMN_LIMITS[column];
    const move = (ev: PointerEvent) => {
      const width = Math.min(max, Math.max(min, start + ev.clientX - startX));
      if (column === "graph") useUiStore.getState().setGraphColumnWidth(width);
      else useUiStore.getState().setColumnWidths({ [column]: width });
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div
      className={`graph-header-cell graph-header-${column}`}
      style={grow ? { minWidth: width, flex: 1 } : { width }}
    >
      <span className="graph-header-label">{label}</span>
      {children}
      <div className="graph-resize-handle" onPointerDown={startDrag} />
    </div>
  );
}

function WorkInProgressRow(props: {
  branch: string;
  fileCount: number;
  selected: boolean;
  widths: ColumnWidths;
  visible: ColumnVisibility;
  graphWidth: number;
}) {
  const liveDraft = useUiStore((s) => s.commitSummaryDraft);
  const [editing, setEditing] = useState(false);
  // The row repeats the summary typed in the commit panel: it follows at low priority, so a key in
  // that field costs the field's own render and never waits for this one.
  const deferredDraft = useDeferredValue(liveDraft);
  const draft = editing ? liveDraft : deferredDraft;
  const label = t("graph.wipOn", { branch: props.branch || "HEAD" });
  const startEditing = (e: ReactMouseEvent) => {
    e.stopPropagation();
    useUiStore.getState().selectWorktree();
    setEditing(true);
  };
  return (
    <div
      className={`commit-graph-row wip-row${props.selected ? " selected" : ""}`}
      style={{ top: TOP_PADDING }}
      onClick={() => useUiStore.getState().selectWorktree()}
      onDoubleClick={startEditing}
    >
      {props.visible.refs && <div className="graph-cell graph-cell-refs" style={{ width: props.widths.refs }} />}
      {props.visible.graph && <div className="graph-cell graph-cell-graph" style={{ width: props.graphWidth }} />}
      <div className="graph-cell graph-cell-message" style={{ minWidth: props.widths.message }}>
        {editing ? (
          <input
            className="wip-title-input"
            autoFocus
            maxLength={256}
            placeholder={label}
            aria-label={t("graph.wip.stagedTitle")}
            value={draft}
            onClick={(e) => e.stopPropagation()}
            onDoubleClick={(e) => e.stopPropagation()}
            onChange={(e) => useUiStore.getState().setCommitDraft({ commitSummaryDraft: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === "Escape") setEditing(false);
            }}
            onBlur={() => setEditing(false)}
          />
        ) : (
          <>
            <span className="wip-label" title={t("graph.wip.editTitle")} onClick={startEditing}>
              {draft.trim() || label}
            </span>
            <button type="button" className="wip-edit" aria-label={t("graph.wip.editTitle")} onClick={startEditing}>
              <Pencil size={12} />
            </button>
          </>
        )}
        <span className="wip-count">{props.fileCount}</span>
      </div>
      {props.visible.author && <div className="graph-cell graph-cell-author" style={{ width: props.widths.author }} />}
      {props.visible.dateTime && (
        <div className="graph-cell graph-cell-date" style={{ width: props.widths.dateTime }}>
          {t("graph.now")}
        </div>
      )}
      {props.visible.sha && (
        <div className="graph-cell graph-cell-sha" style={{ width: props.widths.sha }}>
          {t("graph.now")}
        </div>
      )}
    </div>
  );
}

function GraphFilterBar({ path, onRefresh }: { path: string; onRefresh?: () => void }) {
  const filter = useGraphFilterStore((s) => s.filterFor(path));
  return (
    <div className="graph-filter-bar">
      {filter.solo.length > 0 && <span className="graph-filter-solo">{t("graph.filter.solo", { refs: soloLabel(filter.solo) })}</span>}
      {filter.hidden.length > 0 && (
        <span className="graph-filter-hidden">{t("graph.filter.hidden", { count: filter.hidden.length })}</span>
      )}
      <button
        type="button"
        className="graph-filter-show-all"
        onClick={() => {
          useGraphFilterStore.getState().showAll(path);
          onRefresh?.();
        }}
      >
        {t("graph.filter.showAll")}
      </button>
    </div>
  );
}

/** The branch that the history actions rewrite, as the menu names it: "HEAD" when detached. */
export function menuBranchName(branch: string): string {
  return !branch || branch.startsWith("(") ? "HEAD" : branch;
}

type PendingConfirm = { x: number; y: number; message: string; label: string; danger: boolean; action: () => void };

function RowMenu(props: {
  x: number;
  y: number;
  commit: Commit;
  repoId: string | null;
  linkRemote: string | null | undefined;
  onRefresh?: () => void;
  onClose: () => void;
}) {
  const { commit, repoId } = props;
  const sha = commit.sha.slice(0, 7);
  const branch = menuBranchName(useRepoStore((s) => s.branch));
  const menuRef = useRef<HTMLDivElement>(null);
  const [pending, setPending] = useState<PendingConfirm | null>(null);
  const [resetOpen, setResetOpen] = useState(false);
  const resetAnchor = useRef<HTMLDivElement>(null);
  const pushTargets = usePushTargets(repoId);
  const run = (action: () => void) => () => {
    props.onClose();
    action();
  };
  // The question replaces the menu at the point where the menu was opened; only confirming acts.
  const ask = (message: string, label: string, action: () => void, danger = false) => () => {
    const box = menuRef.current?.getBoundingClientRect();
    setPending({ x: box?.left ?? 0, y: box?.top ?? 0, message, label, danger, action });
  };
  const checkoutDetached = async () => {
    if (!repoId) return;
    const result = await RepoActions.checkoutBranch(commit.sha, repoId, { detach: true });
    if (!result.success && !result.cancelled) toast.error(result.error || t("graph.checkoutFailed"));
  };
  const modal = (name: string) => useUiStore.getState().setActiveModal(name, { sha: commit.sha });
  const id = repoId ?? undefined;
  const squash = async () => {
    const result = await RepoActions.squashMerge(commit.sha, id);
    if (result.success) toast.success(t("graph.squashStaged"));
  };
  // A step that git stopped on conflicts says how many files conflict and the way on.
  const tellStop = async (step: Promise<ActionResult<{ stopped?: ConflictStop }>>) => {
    const stopped = (await step).value?.stopped;
    if (stopped) toast.warning(conflictStopText("step", stopped));
  };
  const words = { sha, branch };

  if (pending) {
    return (
      <div className="graph-menu-popover">
        <PopConfirm
          x={pending.x}
          y={pending.y}
          message={pending.message}
          confirmLabel={pending.label}
          danger={pending.danger}
          onCancel={props.onClose}
          onConfirm={run(pending.action)}
        />
      </div>
    );
  }
  return (
    <FloatingMenu x={props.x} y={props.y} className="graph-menu" menuRef={menuRef} onClose={props.onClose}>
      {repoId && (
        <>
          {pushEntries(repoId, pushTargets, branch, t).map((entry) => (
            <button key={entry.label} type="button" role="menuitem" disabled={entry.disabled} onClick={run(entry.run)}>
              {entry.label}
              {entry.detail && <span className="menu-entry-detail">{entry.detail}</span>}
            </button>
          ))}
          <div className="graph-menu-separator" role="separator" />
        </>
      )}
      <button type="button" role="menuitem" onClick={run(() => void checkoutDetached())}>
        {t("graph.menu.checkoutDetached", { sha })}
      </button>
      <button
        type="button"
        role="menuitem"
        onClick={ask(t("graph.confirm.merge", words), t("graph.confirm.mergeLabel"), () => void RepoActions.merge(commit.sha, id))}
      >
        {t("graph.menu.merge", words)}
      </button>
      <button
        type="button"
        role="menuitem"
        onClick={ask(t("graph.confirm.squashMerge", words), t("graph.confirm.squashMergeLabel"), () => void squash())}
      >
        {t("graph.menu.squashMerge", words)}
      </button>
      <button
        type="button"
        role="menuitem"
        onClick={ask(t("graph.confirm.rebase", words), t("graph.confirm.rebaseLabel"), () => void tellStop(RepoActions.rebase(commit.sha, false, id)))}
      >
        {t("graph.menu.rebase", words)}
      </button>
      <div className="graph-menu-separator" role="separator" />
      <button type="button" role="menuitem" onClick={run(() => modal("create-branch"))}>
        {t("graph.menu.createBranch")}
      </button>
      <button
        type="button"
        role="menuitem"
        onClick={ask(t("graph.confirm.cherryPick", words), t("graph.confirm.cherryPickLabel"), () => void tellStop(RepoActions.cherryPick(commit.sha, id)))}
      >
        {t("graph.menu.cherryPick")}
      </button>
      <div className="graph-submenu-anchor" ref={resetAnchor} onMouseEnter={() => setResetOpen(true)} onMouseLeave={() => setResetOpen(false)}>
        <button
          type="button"
          role="menuitem"
          className="graph-submenu-trigger"
          aria-haspopup="menu"
          aria-expanded={resetOpen}
          onClick={() => setResetOpen(true)}
        >
          {t("graph.menu.reset", words)}
        </button>
        {resetOpen && (
          <FloatingSubmenu anchor={resetAnchor.current} className="graph-menu graph-submenu" onClose={() => setResetOpen(false)}>
            <button type="button" role="menuitem" onClick={run(() => void RepoActions.reset(commit.sha, "soft", id))}>
              {t("graph.menu.resetSoft")}
            </button>
            <button type="button" role="menuitem" onClick={run(() => void RepoActions.reset(commit.sha, "mixed", id))}>
              {t("graph.menu.resetMixed")}
            </button>
            <button
              type="button"
              role="menuitem"
              className="danger"
              onClick={ask(t("graph.confirm.hardReset", words), t("graph.confirm.hardResetLabel"), () => void RepoActions.reset(commit.sha, "hard", id), true)}
            >
              {t("graph.menu.resetHard")}
            </button>
          </FloatingSubmenu>
        )}
      </div>
      <button
        type="button"
        role="menuitem"
        onClick={ask(t("graph.confirm.revert", words), t("graph.confirm.revertLabel"), () => void tellStop(RepoActions.revert(commit.sha, id)))}
      >
        {t("graph.menu.revert")}
      </button>
      <div className="graph-menu-separator" role="separator" />
      <button type="button" role="menuitem" onClick={run(() => modal("create-tag"))}>
        {t("graph.menu.createTag")}
      </button>
      <div className="graph-menu-separator" role="separator" />
      <button type="button" role="menuitem" onClick={run(() => copyText(commit.sha))}>
        {t("graph.menu.copySha")}
      </button>
      <button type="button" role="menuitem" onClick={run(() => copyText(commit.message))}>
        {t("graph.menu.copyMessage")}
      </button>
      {repoId && (
        <button type="button" role="menuitem" onClick={run(() => void copyRepoDeepLink(repoId, props.linkRemote, "commit", commit.sha))}>
          {t("views.deepLink.copyCommit")}
        </button>
      )}
    </FloatingMenu>
  );
}

function ColumnMenu({ x, y, onClose }: { x: number; y: number; onClose: () => void }) {
  const visibility = useUiStore((s) => s.columnVisibility);
  const entries: [keyof ColumnVisibility, string][] = [
    ["refs", t("graph.colMenu.refs")],
    ["graph", t("graph.colMenu.graph")],
    ["author", t("graph.colMenu.author")],
    ["dateTime", t("graph.colMenu.dateTime")],
    ["sha", t("graph.colMenu.sha")],
  ];
  return (
    <FloatingMenu x={x} y={y} className="graph-menu graph-column-menu" onClose={onClose}>
      {entries.map(([key, label]) => (
        <label key={key} className="graph-menu-check" role="menuitemcheckbox" aria-checked={visibility[key]}>
          <input
            type="checkbox"
            checked={visibility[key]}
            onChange={() => useUiStore.getState().setColumnVisibility({ [key]: !visibility[key] })}
          />
          {label}
        </label>
      ))}
      <div className="graph-menu-separator" role="separator" />
      <button
        type="button"
        role="menuitem"
        onClick={() => {
          useUiStore.getState().resetGraphColumns();
          onClose();
        }}
      >
        {t("graph.resetColumns")}
      </button>
    </FloatingMenu>
  );
}

function GraphTooltip({ tooltip }: { tooltip: Tooltip }) {
  if (tooltip.kind === "text") {
    return (
      <div className="graph-tooltip graph-tooltip-text" role="tooltip" style={{ left: tooltip.x, top: tooltip.y }}>
        {tooltip.text}
      </div>
    );
  }
  if (tooltip.kind === "refs") {
    return (
      <div className="graph-tooltip" role="tooltip" style={{ left: tooltip.x, top: tooltip.y }}>
        <div className="graph-tooltip-title">{t("graph.moreRefs")}</div>
        {tooltip.badges.map((b) => (
          <div key={b.key} className="graph-tooltip-line">
            {b.shownName}
            {b.shownName !== b.name && <span className="graph-tooltip-dim"> {b.name}</span>}
          </div>
        ))}
      </div>
    );
  }
  const c = tooltip.commit;
  return (
    <div className="graph-tooltip" role="tooltip" style={{ left: tooltip.x, top: tooltip.y }}>
      <div className="graph-tooltip-title">
        {c.parents.length > 1 ? t("graph.tooltip.mergeCommit") : t("graph.tooltip.commit")}
      </div>
      <div className="graph-tooltip-line">
        {c.author.name} <span className="graph-tooltip-dim">&lt;{c.author.email}&gt;</span>
      </div>
      <div className="graph-tooltip-line graph-tooltip-subject">{c.message}</div>
      <div className="graph-tooltip-line graph-tooltip-dim">
        {c.sha.slice(0, 7)} · {relativeTime(c.timestamp)}
      </div>
    </div>
  );
}
