// The branch sections of the sidebar: favourites, local branches (switch, delete, merge by drag)
// and remote-tracking branches (favour one to get a local branch of it).
import { useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslations } from "../../i18n";
import { useGraphFilterStore } from "../../history/graph/filters";
import { copyRepoDeepLink, useLinkRemoteUrl } from "../../shell/bridges/deepLink";
import { pushEntries, targetBranchesOf, usePushTargets, viewOnEntry } from "../../hosting/menuEntries";
import { gitDiff, gitMerge, normalizeCommandError, squashCommitDraft } from "../../shell/commands";
import { useRepoStore } from "../../shell/stores/repo";
import { useHoverTip } from "../../shell/hoverTip";
import { hasDialog } from "../../shell/layout/registry";
import { useUiStore } from "../../shell/stores/ui";
import { toast } from "../../shell/toast";
import { checkoutBranch, conflictStopText, createBranch, deleteBranch } from "../../workspace/actions";
import { refreshAll } from "../../workspace/repoView";
import { setSectionError, useSectionError } from "../../workspace/sectionErrors";
import { readCurrentHead, useUndoStore } from "../../workspace/undo";
import {
  buildTree,
  favoriteStatus,
  graphKey,
  isCurrentBranch,
  isDetachedLabel,
  localRows,
  overlapFiles,
  remoteFullName,
  remoteRows,
  restoreSource,
  shortRemoteName,
  syncState,
  treeRows,
  uncommittedPaths,
  type BranchItem,
  type TreeNode,
} from "./model";
import { Confirm, ContextMenu, SectionBody, SyncBadge, type MenuEntry } from "./pieces";
import { drawnRows, useRowWindow } from "../../shell/rowWindow";
import { favorites, useFavoriteBranches } from "./stores";

export type BranchListState = {
  branches: BranchItem[];
  loaded: boolean;
  error: string | null;
  failed: boolean;
  filter: string;
  reload: () => Promise<void>;
};

const INDENT_PX = 18;

type Menu = { x: number; y: number; entries: MenuEntry[] } | null;

function useMenu() {
  const [menu, setMenu] = useState<Menu>(null);
  const close = useCallback(() => setMenu(null), []);
  const view = menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={close} />;
  return { open: (e: React.MouseEvent, entries: MenuEntry[]) => (e.preventDefault(), setMenu({ x: e.clientX, y: e.clientY, entries })), view };
}

/** Every branch and folder row is this high, so that only the rows in view need to be elements. */
export const BRANCH_ROW_HEIGHT = 24;
const BRANCH_OVERSCAN = 10;

/**
 * A branch tree as a window of rows inside the section's scroll box: ten thousand branches show at
 * once and scroll without an element per branch. Folders start open; a row that holds the focus
 * stays an element while it is scrolled away.
 */
function Tree<T>(p: { nodes: TreeNode<T>[]; keyOf: (item: T) => string; leaf: (item: T, label: string, depth: number) => ReactNode }) {
  const body = useContext(SectionBody);
  const list = useRef<HTMLDivElement>(null);
  const [closed, setClosed] = useState<ReadonlySet<string>>(() => new Set());
  const [focused, setFocused] = useState<number | null>(null);
  const rows = useMemo(() => treeRows(p.nodes, closed), [p.nodes, closed]);
  const win = useRowWindow({ count: rows.length, rowHeight: BRANCH_ROW_HEIGHT, overscan: BRANCH_OVERSCAN, scroller: body, list });
  const toggle = (path: string) =>
    setClosed((c) => {
      const next = new Set(c);
      if (!next.delete(path)) next.add(path);
      return next;
    });
  return (
    <div ref={list} className="branch-tree-rows" style={{ height: rows.length * BRANCH_ROW_HEIGHT }}>
      {drawnRows(win, rows.length, focused).map((i) => {
        const r = rows[i];
        return (
          <div
            key={r.kind === "folder" ? `folder:${r.path}` : `leaf:${p.keyOf(r.item)}`}
            className="branch-tree-slot"
            role="none"
            style={{ top: i * BRANCH_ROW_HEIGHT }}
            onFocus={() => setFocused(i)}
            onBlur={(e) => !e.currentTarget.contains(e.relatedTarget as Node | null) && setFocused((f) => (f === i ? null : f))}
          >
            {r.kind === "leaf" ? (
              p.leaf(r.item, r.label, r.depth)
            ) : (
              <div className="branch-folder" style={{ paddingLeft: r.depth * INDENT_PX + 4 }} onClick={() => toggle(r.path)} role="treeitem" aria-expanded={r.open}>
                <span className="sidebar-chevron">{r.open ? "▾" : "▸"}</span>
                <span className="branch-folder-name">{r.name}</span>
                <span className="branch-folder-count">{r.count}</span>
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

function Star({ on, title, onClick, disabled }: { on: boolean; title: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      className={`branch-row-button branch-star${on ? " on" : ""}`}
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {on ? "★" : "☆"}
    </button>
  );
}

// ---- local branches ----

type MergeAsk = { source: string; target: string };

export function LocalBranchesSection({ list }: { list: BranchListState }) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const storeBranch = useRepoStore((s) => s.branch);
  const favs = useFavoriteBranches(repoPath);
  const filters = useGraphFilterStore((s) => s.filterFor(repoPath));
  const [busy, setBusy] = useState(false);
  // The section's last failure belongs to this repository, not to the section's element.
  const banner = useSectionError(repoId);
  const setBanner = useCallback((text: string | null) => repoId && setSectionError(repoId, text), [repoId]);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [merging, setMerging] = useState<MergeAsk | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const [dropOn, setDropOn] = useState<string | null>(null);
  const menu = useMenu();
  const tip = useHoverTip();
  const hosting = usePushTargets(repoId);
  const linkRemote = useLinkRemoteUrl();

  // Worked out once per list and filter: the rows re-render as the section scrolls.
  const rows = useMemo(() => localRows(list.branches, list.filter), [list.branches, list.filter]);
  const tree = useMemo(() => buildTree(rows, (b) => b.name), [rows]);

  if (!repoId) return <p className="sidebar-empty">{t("branches.openRepo")}</p>;
  if (list.error) return <div className="sidebar-banner error">{list.error}</div>;

  // A detached HEAD is shown as "(abc1234)": no branch is current then.
  const current = list.branches.find((b) => !b.is_remote && b.is_current)?.name ?? (isDetachedLabel(storeBranch) ? "" : storeBranch);
  const isCurrent = (b: BranchItem) => isCurrentBranch(b, storeBranch);

  const failWith = (message: string | undefined) => {
    const text = message || t("branches.operationFailed");
    setBanner(text);
    useRepoStore.getState().setError(text);
  };

  const switchTo = async (name: string) => {
    if (busy) return;
    setBusy(true);
    try {
      const result = await checkoutBranch(name);
      if (result.success) {
        setBanner(null);
        setDeleting(null);
        setMerging(null);
        await list.reload();
      } else if (!result.cancelled) failWith(result.error);
    } finally {
      setBusy(false);
    }
  };

  const remove = async (name: string) => {
    setBusy(true);
    try {
      const result = await deleteBranch(name, false);
      if (!result.ok) return failWith(result.message);
      favorites.remove(repoPath, name);
      setDeleting(null);
      setBanner(null);
      useUiStore.getState().selectCommit(null);
      await refreshAll(repoId).catch(() => undefined);
      await list.reload();
    } finally {
      setBusy(false);
    }
  };

  const toggleGraph = (kind: "hidden" | "solo", b: BranchItem) => {
    if (!repoPath) return;
    const store = useGraphFilterStore.getState();
    if (kind === "hidden") store.toggleHidden(repoPath, graphKey(b));
    else store.toggleSolo(repoPath, graphKey(b));
    void refreshAll(repoId).catch(() => undefined);
  };

  const entries = (b: BranchItem): MenuEntry[] => {
    const cur = isCurrent(b);
    const fav = favs.includes(b.name);
    const hidden = filters.hidden.includes(graphKey(b));
    const solo = filters.solo.includes(graphKey(b));
    // The pair follows the sidebar's own list, which is fresher than the one read at mount.
    const targets = hosting && { ...hosting, branches: targetBranchesOf(list.branches) };
    const viewOn = viewOnEntry(targets, b.name, t);
    return [
      ...pushEntries(repoId, targets, b.name, t, b.name).map((e) => ({ label: e.label, detail: e.detail, disabled: e.disabled, onClick: e.run })),
      { separator: true },
      { label: t("branches.checkoutBranch", { name: b.name }), disabled: cur || busy, onClick: () => void switchTo(b.name) },
      { label: t(fav ? "branches.removeFavorite" : "branches.addFavorite"), onClick: () => favorites.toggle(repoPath, b.name) },
      {
        label: t("branches.mergeIntoCurrent"),
        disabled: cur || !current,
        onClick: () => setMerging({ source: b.name, target: current }),
      },
      { label: t("branches.rename"), onClick: () => useUiStore.getState().setActiveModal("rename-branch", { branchName: b.name }) },
      // The branch that was clicked is the one to rebase onto; the dialog starts on it.
      ...(hasDialog("rebase")
        ? [{ label: t("branches.rebaseOnto"), disabled: cur, onClick: () => useUiStore.getState().setActiveModal("rebase", { branchName: b.name }) }]
        : []),
      { separator: true },
      // Hiding the branch that is checked out would hide where the user stands; showing it again stays possible.
      { label: t(hidden ? "branches.showInGraph" : "branches.hideInGraph"), disabled: cur && !hidden, onClick: () => toggleGraph("hidden", b) },
      { label: t(solo ? "branches.unsolo" : "branches.solo"), onClick: () => toggleGraph("solo", b) },
      { label: t("views.deepLink.copyBranch"), onClick: () => void copyRepoDeepLink(repoId, linkRemote, "branch", b.name) },
      { label: t("branches.cleanup.open"), onClick: () => useUiStore.getState().setActiveModal("branch-cleanup", { branchName: current || null }) },
      { separator: true },
      { label: t("branches.deleteBranchMenu"), danger: true, disabled: cur, onClick: () => setDeleting(b.name) },
      ...(viewOn ? [{ separator: true as const }, { label: viewOn.label, onClick: viewOn.run }] : []),
    ];
  };

  const row = (b: BranchItem, label: string, depth: number) => {
    const cur = isCurrent(b);
    return (
      <div
        key={`local:${b.name}`}
        className={`branch-row${cur ? " current" : ""}${dropOn === b.name && dragged !== b.name ? " drop-target" : ""}`}
        style={{ paddingLeft: depth * INDENT_PX + 4 }}
        role="treeitem"
        tabIndex={0}
        {...tip.tipFor(b.full_name || b.name)}
        data-branch={b.name}
        aria-current={cur || undefined}
        draggable
        onClick={() => !cur && void switchTo(b.name)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && e.target === e.currentTarget && !cur) void switchTo(b.name);
        }}
        onContextMenu={(e) => menu.open(e, entries(b))}
        onDragStart={(e) => {
          e.dataTransfer.setData("text/plain", b.name);
          e.dataTransfer.effectAllowed = "move";
          setDragged(b.name);
        }}
        onDragEnd={() => {
          setDragged(null);
          setDropOn(null);
        }}
        onDragOver={(e) => {
          if (!dragged) return;
          e.preventDefault();
          setDropOn(b.name);
        }}
        onDragLeave={() => setDropOn((d) => (d === b.name ? null : d))}
        onDrop={(e) => {
          e.preventDefault();
          const source = dragged;
          setDragged(null);
          setDropOn(null);
          if (source && source !== b.name) setMerging({ source, target: b.name });
        }}
      >
        <span className="branch-name">{label}</span>
        <SyncBadge state={syncState(b, list.branches)} />
        <span className="branch-row-buttons">
          <Star on={favs.includes(b.name)} title={t(favs.includes(b.name) ? "branches.removeFavorite" : "branches.addFavorite")} disabled={busy} onClick={() => favorites.toggle(repoPath, b.name)} />
          <button
            type="button"
            className="branch-row-button"
            title={t("branches.renameBranch")}
            aria-label={t("branches.renameBranch")}
            disabled={busy}
            onClick={(e) => {
              e.stopPropagation();
              useUiStore.getState().setActiveModal("rename-branch", { branchName: b.name });
            }}
          >
            ✎
          </button>
          {!cur && (
            <button
              type="button"
              className="branch-row-button"
              title={t("branches.deleteBranch")}
              aria-label={t("branches.deleteBranch")}
              disabled={busy}
              onClick={(e) => {
                e.stopPropagation();
                setDeleting(b.name);
              }}
            >
              ×
            </button>
          )}
        </span>
      </div>
    );
  };

  return (
    <div className="branch-list" role="tree" data-testid="local-branches">
      {banner && (
        <div className="sidebar-banner error" role="alert">
          <span className="sidebar-banner-text">{banner}</span>
          <button type="button" className="sidebar-banner-dismiss" aria-label={t("utils.toast.dismiss")} title={t("utils.toast.dismiss")} onClick={() => setBanner(null)}>
            ×
          </button>
        </div>
      )}
      {!list.loaded ? (
        <p className="sidebar-empty">{t("branches.loading")}</p>
      ) : rows.length === 0 ? (
        <p className="sidebar-empty">{t("branches.noLocal")}</p>
      ) : (
        <Tree nodes={tree} keyOf={(b) => b.name} leaf={row} />
      )}
      {menu.view}
      {tip.view}
      {deleting && (
        <Confirm
          title={t("branches.deleteTitle")}
          confirm={t("branches.delete")}
          danger
          disabled={busy}
          testId="branch-delete-confirm"
          onCancel={() => setDeleting(null)}
          onConfirm={() => void remove(deleting)}
        >
          <p>
            <Bold text={t("branches.deleteBody")} slot="name" value={deleting} />
          </p>
          {favs.includes(deleting) && (
            <p>
              <Bold text={t("branches.deleteFavoriteNote")} slot="favorites" value={t("branches.favorites")} />
            </p>
          )}
        </Confirm>
      )}
      {merging && (
        <MergeConfirm
          ask={merging}
          current={current}
          onClose={() => setMerging(null)}
          onBanner={setBanner}
          onDone={async () => {
            setMerging(null);
            setBanner(null);
            await refreshAll(repoId).catch(() => undefined);
            await list.reload();
          }}
        />
      )}
    </div>
  );
}

/** A translated sentence with one placeholder shown in bold. */
function Bold({ text, slot, value }: { text: string; slot: string; value: string }) {
  const [before, after] = text.split(`{${slot}}`);
  if (after === undefined) return <>{text}</>;
  return (
    <>
      {before}
      <strong>{value}</strong>
      {after}
    </>
  );
}

function MergeConfirm(p: { ask: MergeAsk; current: string; onClose: () => void; onBanner: (text: string | null) => void; onDone: () => Promise<void> }) {
  const { t, tn } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [squash, setSquash] = useState(false);
  const [warning, setWarning] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const { source, target } = p.ask;

  useEffect(() => {
    if (!repoId) return;
    let live = true;
    Promise.all([gitDiff(repoId, false), gitDiff(repoId, true)])
      .then(([working, staged]) => {
        const paths = uncommittedPaths(working.files, staged.files);
        if (live && paths.length > 0) setWarning(tn("branches.overlap", paths.length, { source, files: overlapFiles(paths) }));
      })
      // Without the diff there is nothing to warn about; the merge itself still checks.
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [repoId, source, tn]);

  const run = async () => {
    if (!repoId || busy) return;
    setBusy(true);
    try {
      if (target !== p.current) {
        const switched = await checkoutBranch(target);
        if (!switched.success) {
          if (!switched.cancelled) p.onBanner(switched.error || t("branches.checkoutFailed"));
          return;
        }
      }
      const headBefore = await readCurrentHead(repoId);
      // By full name: a tag named like the branch would otherwise be merged instead.
      const reply = (await gitMerge(repoId, `refs/heads/${source}`, { noFf: false, squash })) as {
        completed?: boolean;
        conflicts?: string[];
        squashed?: boolean;
        squash_message?: string | null;
      };
      if (reply?.squashed && reply.completed) {
        const draft = squashCommitDraft(source, reply.squash_message ?? "");
        useUiStore.getState().setCommitDraft({ commitSummaryDraft: draft.summary, commitDescriptionDraft: draft.description });
        toast.success(t("graph.squashStaged"));
      }
      // A merge stopped on conflicts is no failure: the refreshed conflict state brings up the merge editor.
      if (reply?.completed === false) {
        useUiStore.getState().selectCommit(null);
        useUiStore.getState().openMergeEditor();
      }
      await p.onDone();
      // This merge records no undo entry: the entries before it are no longer offered.
      await useUndoStore.getState().notePassed(repoId, { key: "git.step.merge", params: { source, target } });
      if (reply?.completed === false) {
        toast.warning(conflictStopText("step", { operation: "merge", count: reply.conflicts?.length ?? 0 }));
      } else if (!reply?.squashed) {
        const moved = (await readCurrentHead(repoId)) !== headBefore;
        if (moved) toast.success(t("branches.merged", { source, target }));
        else toast.info(t("branches.mergeUpToDate", { source, target }));
      }
    } catch (error) {
      p.onBanner(normalizeCommandError(error).message || t("branches.operationFailed"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Confirm title={t("branches.mergeTitle")} confirm={t("branches.merge")} disabled={busy} testId="branch-merge-confirm" onCancel={p.onClose} onConfirm={() => void run()}>
      <p data-testid="branch-merge-body">{t("branches.mergeBody", { target, source })}</p>
      {warning && <p className="branch-warning">{t("branches.overlapWarning", { warning })}</p>}
      <label className="branch-check">
        <input type="checkbox" checked={squash} onChange={(e) => setSquash(e.target.checked)} />
        {t("branches.squashOption")}
      </label>
    </Confirm>
  );
}

// ---- favourites ----

export function FavoriteBranchesSection({ list }: { list: BranchListState }) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const storeBranch = useRepoStore((s) => s.branch);
  const favs = useFavoriteBranches(repoPath);
  const [busy, setBusy] = useState(false);
  const [dragged, setDragged] = useState<number | null>(null);
  const menu = useMenu();
  const tip = useHoverTip();

  if (!repoId) return <p className="sidebar-empty">{t("branches.openRepoFavorites")}</p>;
  if (!list.loaded) return <p className="sidebar-empty">{t("branches.loading")}</p>;
  const all = list.branches;
  const q = list.filter.trim().toLowerCase();
  // Without a branch list nothing can be told about a favourite, so none is shown.
  const rows = list.failed ? [] : favs.map((name, index) => ({ name, index })).filter((r) => !q || r.name.toLowerCase().includes(q));
  if (rows.length === 0) return <p className="sidebar-empty">{t("branches.noFavorites")}</p>;

  const withBusy = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const switchTo = (name: string) =>
    withBusy(async () => {
      const result = await checkoutBranch(name);
      if (!result.success) {
        if (!result.cancelled) toast.error(result.error || t("branches.checkoutFailed"));
      } else await list.reload();
    });
  const restore = (name: string) =>
    withBusy(async () => {
      const source = restoreSource(name, all);
      if (!source) return void toast.error(t("branches.noRemoteToRestore"));
      if (all.some((b) => !b.is_remote && b.name === name)) {
        const result = await checkoutBranch(name);
        if (!result.success && !result.cancelled) toast.error(result.error || t("branches.checkoutFailed"));
        return void (await list.reload());
      }
      const created = await createBranch(name, { startPoint: graphKey(source), checkout: true });
      if (created.ok) {
        toast.success(t("branches.restored", { name }));
        await list.reload();
      } else toast.error(created.message || t("branches.restoreFailed"));
    });

  return (
    <div className="branch-list" role="tree" data-testid="favorite-branches">
      {rows.map(({ name, index }) => {
        const status = favoriteStatus(name, all);
        const local = all.find((b) => !b.is_remote && b.name === name);
        const cur = name === storeBranch || !!local?.is_current;
        const present = status === "present";
        const entries: MenuEntry[] = [
          ...(present ? [{ label: t("branches.checkoutBranch", { name }), disabled: cur || busy, onClick: () => void switchTo(name) }] : []),
          ...(status === "missing_restorable" ? [{ label: t("branches.restoreFromRemote"), onClick: () => void restore(name) }] : []),
          { label: t("branches.removeFavorite"), onClick: () => favorites.remove(repoPath, name) },
        ];
        return (
          <div
            key={`fav:${name}`}
            className={`branch-row${cur ? " current" : ""}${present ? "" : " missing"}`}
            role="treeitem"
            tabIndex={0}
            {...tip.tipFor(present ? name : t(status === "missing_restorable" ? "branches.missingRestorable" : "branches.missingTitle", { name }))}
            draggable={present}
            onClick={() => present && !cur && !busy && void switchTo(name)}
            onContextMenu={(e) => menu.open(e, entries)}
            onDragStart={(e) => {
              e.dataTransfer.setData("text/plain", name);
              setDragged(index);
            }}
            onDragEnd={() => setDragged(null)}
            onDragOver={(e) => dragged !== null && e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              if (dragged !== null) favorites.move(repoPath, dragged, index);
              setDragged(null);
            }}
          >
            <span className="branch-name">{name}</span>
            {present && local ? (
              <SyncBadge state={syncState(local, all)} />
            ) : (
              <span className="branch-missing" aria-label={t("branches.missingAria")}>
                {t("branches.missing")}
              </span>
            )}
            <span className="branch-row-buttons">
              {status === "missing_restorable" && (
                <button
                  type="button"
                  className="branch-row-button"
                  title={t("branches.restoreFromRemote")}
                  aria-label={t("branches.restoreFromRemote")}
                  disabled={busy}
                  onClick={(e) => {
                    e.stopPropagation();
                    void restore(name);
                  }}
                >
                  ↻
                </button>
              )}
              <Star on title={t("branches.removeFavorite")} onClick={() => favorites.remove(repoPath, name)} />
            </span>
          </div>
        );
      })}
      {menu.view}
      {tip.view}
    </div>
  );
}

// ---- remote-tracking branches ----

export function RemoteBranchesSection({ list }: { list: BranchListState }) {
  const { t, tn } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const favs = useFavoriteBranches(repoPath);
  const [busy, setBusy] = useState(false);
  const menu = useMenu();
  const tip = useHoverTip();

  const rows = useMemo(() => remoteRows(list.branches, list.filter), [list.branches, list.filter]);
  const tree = useMemo(() => buildTree(rows, remoteFullName), [rows]);

  if (!repoId) return <p className="sidebar-empty">{t("panels.remotes.openRepo")}</p>;
  if (list.error) return <div className="sidebar-banner error">{list.error}</div>;
  if (!list.loaded) return <p className="sidebar-empty">{t("panels.remotes.loading")}</p>;
  if (rows.length === 0) return <p className="sidebar-empty">{t("panels.remotes.empty")}</p>;

  const toggle = async (b: BranchItem) => {
    const short = shortRemoteName(b, list.branches);
    if (favs.includes(short)) return favorites.remove(repoPath, short);
    if (list.branches.some((x) => !x.is_remote && x.name === short)) return favorites.add(repoPath, short);
    setBusy(true);
    try {
      const created = await createBranch(short, { startPoint: graphKey(b), checkout: true });
      if (!created.ok) return void toast.error(created.message || t("panels.remotes.createFailed"));
      favorites.add(repoPath, short);
      await list.reload();
      toast.success(t("panels.remotes.favorited", { name: short }));
    } finally {
      setBusy(false);
    }
  };

  const row = (b: BranchItem, label: string, depth: number) => {
    const fav = favs.includes(shortRemoteName(b, list.branches));
    const title = t(fav ? "panels.remotes.unfavorite" : "panels.remotes.favorite");
    return (
      <div
        key={`remote:${remoteFullName(b)}`}
        className="branch-row remote"
        style={{ paddingLeft: depth * INDENT_PX + 4 }}
        role="treeitem"
        {...tip.tipFor(remoteFullName(b))}
        onContextMenu={(e) => menu.open(e, [{ label: title, disabled: busy, onClick: () => void toggle(b) }])}
      >
        <span className="branch-name">{label}</span>
        <span className="branch-row-buttons">
          <Star on={fav} title={title} disabled={busy} onClick={() => void toggle(b)} />
        </span>
      </div>
    );
  };

  return (
    <div className="branch-list" role="tree" data-testid="remote-branches">
      <Tree nodes={tree} keyOf={remoteFullName} leaf={row} />
      <p className="sidebar-count">{tn("panels.remotes.count", rows.length)}</p>
      {menu.view}
      {tip.view}
    </div>
  );
}
