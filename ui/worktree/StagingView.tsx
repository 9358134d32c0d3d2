// The working-tree changes in two sections, Unstaged and Staged, with staging of whole files.
import "./worktree.css";
import { useMemo, useRef, useState, type MouseEvent } from "react";
import { t, tn } from "../i18n";
import type { FileStatus } from "../shell/commands";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { toast } from "../shell/toast";
import { discardPaths, stagePaths, unstagePaths } from "../workspace/actions";
import { addToGitignore, deleteFiles, openFileOnDesktop, revealFileOnDesktop, stashFiles } from "./fileActions";
import { refreshAll } from "../workspace/repoView";
import { scheduleWorkspaceSave } from "../workspace/workspaceSave";
import { PopConfirm } from "./PopConfirm";
import { conflictedFilesWithMarkers } from "./stageAll";
import { StagingList } from "./StagingList";
import { changedFileCount, gitignoreCandidates, stagingListsOf, stagingRows } from "./stagingLists";
import { drawnOrder, pickPath } from "./stagingSelection";
import { FloatingMenu } from "../shell/floatingMenu";
import { useCloseWhenCovered } from "../shell/popups";

type Result = { ok: true } | { ok: false; message?: string };
type Section = "unstaged" | "staged";
type Ask = { x: number; y: number; count: number; paths: string[] };
type Menu = { x: number; y: number; section: Section; paths: string[] };
type Confirm = { x: number; y: number; kind: "discard" | "delete"; paths: string[] };

export function StagingView() {
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const branch = useRepoStore((s) => s.branch);
  const diffError = useRepoStore((s) => s.diffError);
  const stagedFiles = useRepoStore((s) => s.stagedFiles);
  const unstagedFiles = useRepoStore((s) => s.unstagedFiles);
  const selectFile = useUiStore((s) => s.selectFile);
  const pick = (path: string, section: Section) =>
    useUiStore.getState().pickWorkingFile(path, section === "staged", useRepoStore.getState().conflictPaths);
  const ratio = useUiStore((s) => s.stagingUnstagedRatio);
  const sectionsRef = useRef<HTMLDivElement>(null);
  const lists = useMemo(() => stagingListsOf(stagedFiles, unstagedFiles), [stagedFiles, unstagedFiles]);

  const [mode, setMode] = useState<"path" | "tree">("path");
  const [open, setOpen] = useState<Record<Section, boolean>>({ unstaged: true, staged: true });
  const [busy, setBusy] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [selection, setSelection] = useState<{ section: Section; paths: string[]; anchor: string | null }>({
    section: "unstaged",
    paths: [],
    anchor: null,
  });
  const [ask, setAsk] = useState<Ask | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  useCloseWhenCovered(!!menu, () => setMenu(null));
  const [confirm, setConfirm] = useState<Confirm | null>(null);

  const run = async (action: (id: string) => Promise<Result>) => {
    const id = repoId;
    if (!id) {
      useRepoStore.getState().setError(t("files.noRepoId"));
      return;
    }
    setBusy(true);
    setBanner(null);
    try {
      const result = await action(id);
      if (!result.ok) setBanner(result.message || t("files.operationFailed"));
      await refreshAll(id);
    } catch (error) {
      setBanner(error instanceof Error ? error.message : String(error));
    } finally {
      setBusy(false);
    }
  };

  const stage = (paths: string[]) => run((id) => stagePaths(id, paths));
  const unstage = (paths: string[]) => run((id) => unstagePaths(id, paths));

  const openMenu = (section: Section, path: string, e: MouseEvent) => {
    e.preventDefault();
    let paths = selection.section === section ? selection.paths : [];
    if (!paths.includes(path)) {
      paths = [path];
      setSelection({ section, paths, anchor: path });
      pick(path, section);
    }
    setMenu({ x: e.clientX, y: e.clientY, section, paths });
  };

  const unstagedOf = (paths: string[]) => paths.map((path) => unstagedFiles.find((f) => f.path === path) ?? { path, status: "M" });
  const counted = (key: string, n: number) => (n > 1 ? `${t(key)} (${n})` : t(key));

  const copyPaths = async (paths: string[]) => {
    try {
      await navigator.clipboard.writeText(paths.join("\n"));
      toast.success(t(paths.length > 1 ? "files.pathsCopied" : "files.pathCopied"));
    } catch (error) {
      setBanner(error instanceof Error ? error.message : String(error));
    }
  };

  // The panel shows the selected file, so the file is selected first.
  const openFilePanel = (m: Menu, panel: "file-history" | "blame") => {
    selectFile(m.paths[0], m.section === "staged");
    useUiStore.getState().setMainPanel(panel);
  };

  const menuView = (m: Menu) => {
    const n = m.paths.length;
    const act = (fn: () => void) => () => {
      setMenu(null);
      fn();
    };
    return (
      <FloatingMenu x={m.x} y={m.y} className="context-menu" onClose={() => setMenu(null)} onMouseLeave={() => setMenu(null)}>
        {m.section === "staged" ? (
          <button role="menuitem" disabled={busy} onClick={act(() => void unstage(m.paths))}>
            {counted("files.unstage", n)}
          </button>
        ) : (
          <>
            <button role="menuitem" disabled={busy} onClick={act(() => void stage(m.paths))}>
              {counted("files.stage", n)}
            </button>
            <button
              role="menuitem"
              className="danger"
              disabled={busy}
              onClick={act(() => setConfirm({ x: m.x, y: m.y, kind: "discard", paths: m.paths }))}
            >
              {counted("files.discardChanges", n)}
            </button>
          </>
        )}
        {n === 1 && (
          <div className="context-submenu" role="group" aria-label={t("files.addToGitignore")}>
            <span>{t("files.addToGitignore")}</span>
            {gitignoreCandidates(m.paths[0]).map((pattern) => (
              <button key={pattern} role="menuitem" disabled={busy} onClick={act(() => void run((id) => addToGitignore(id, pattern)))}>
                {pattern}
              </button>
            ))}
          </div>
        )}
        {m.section === "unstaged" && (
          <button role="menuitem" disabled={busy} onClick={act(() => void run((id) => stashFiles(id, unstagedOf(m.paths))))}>
            {n > 1 ? t("files.stashMany", { count: n }) : t("files.stashOne")}
          </button>
        )}
        {n === 1 && (
          <>
            <hr />
            <button role="menuitem" onClick={act(() => openFilePanel(m, "file-history"))}>
              {t("files.fileHistory")}
            </button>
            <button role="menuitem" onClick={act(() => openFilePanel(m, "blame"))}>
              {t("files.fileBlame")}
            </button>
          </>
        )}
        <hr />
        {n === 1 && (
          <>
            <button role="menuitem" disabled={!repoPath} onClick={act(() => repoPath && void openFileOnDesktop(repoPath, m.paths[0]))}>
              {t("files.openFile")}
            </button>
            <button role="menuitem" disabled={!repoPath} onClick={act(() => repoPath && void revealFileOnDesktop(repoPath, m.paths[0]))}>
              {t("files.showInFolder")}
            </button>
          </>
        )}
        <button role="menuitem" onClick={act(() => void copyPaths(m.paths))}>
          {n > 1 ? t("files.copyPathsMany", { count: n }) : t("files.copyPathOne")}
        </button>
        {m.section === "unstaged" && (
          <>
            <hr />
            <button
              role="menuitem"
              className="danger"
              disabled={busy}
              onClick={act(() => setConfirm({ x: m.x, y: m.y, kind: "delete", paths: m.paths }))}
            >
              {n > 1 ? t("files.deleteMany", { count: n }) : t("files.deleteOne")}
            </button>
          </>
        )}
      </FloatingMenu>
    );
  };

  const confirmView = (c: Confirm) => {
    const one = c.paths.length === 1;
    const prefix = c.kind === "discard" ? "files.discardConfirm" : "files.deleteConfirm";
    const message = one ? t(`${prefix}One`, { path: c.paths[0] }) : t(`${prefix}Many`, { count: c.paths.length });
    return (
      <PopConfirm
        x={c.x}
        y={c.y}
        danger
        message={message}
        confirmLabel={t(c.kind === "discard" ? "files.discard" : "files.delete")}
        onCancel={() => setConfirm(null)}
        onConfirm={() => {
          setConfirm(null);
          void run((id) => (c.kind === "discard" ? discardPaths(id, c.paths) : deleteFiles(id, c.paths)));
        }}
      />
    );
  };

  const stageAll = async (e: MouseEvent) => {
    const paths = lists.unstaged.map((f) => f.path);
    if (!repoId || paths.length === 0) return;
    const { clientX: x, clientY: y } = e;
    setBusy(true);
    const count = await conflictedFilesWithMarkers(repoId, lists.unstaged).finally(() => setBusy(false));
    if (count > 0) setAsk({ x, y, count, paths });
    else await stage(paths);
  };

  const [closedFolders, setClosedFolders] = useState<ReadonlySet<string>>(() => new Set());
  const toggleFolder = (key: string) =>
    setClosedFolders((prev) => {
      const next = new Set(prev);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  const rows = useMemo(
    () => ({
      unstaged: stagingRows(lists.unstaged, mode, closedFolders, "unstaged:"),
      staged: stagingRows(lists.staged, mode, closedFolders, "staged:"),
    }),
    [lists, mode, closedFolders],
  );
  // The diff follows the file the pointer or the keys last landed on, in one selection or several.
  const select = (section: Section, path: string, how: "only" | "toggle" | "extend", from: string | null = null) => {
    const order = drawnOrder(rows[section]);
    setSelection((prev) => ({ section, ...pickPath(prev.section === section ? prev : { paths: [], anchor: null }, order, path, how, from) }));
    pick(path, section);
  };
  const clickHow = (e: MouseEvent) => (e.shiftKey ? "extend" : e.ctrlKey || e.metaKey ? "toggle" : "only");

  const selected = useMemo(() => new Set(selection.paths), [selection.paths]);
  const none = useMemo(() => new Set<string>(), []);

  const bothOpen = open.unstaged && open.staged;
  const share = (id: Section) =>
    !open[id] ? "0 0 auto" : bothOpen ? `${id === "unstaged" ? ratio : 1 - ratio} 1 0` : "1 1 0";

  const startDrag = (e: MouseEvent) => {
    e.preventDefault();
    const height = sectionsRef.current?.getBoundingClientRect().height || 1;
    const startY = e.clientY;
    const startRatio = useUiStore.getState().stagingUnstagedRatio;
    const onMove = (m: globalThis.MouseEvent) =>
      useUiStore.getState().setStagingUnstagedRatio(startRatio + (m.clientY - startY) / height);
    const onUp = () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
      scheduleWorkspaceSave();
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
  };

  const section = (id: Section, list: FileStatus[]) => (
    <section className={`staging-section staging-${id}`} aria-label={t(`files.${id}`)} style={{ flex: share(id) }}>
      <header className="staging-section-header">
        <button className="staging-section-toggle" onClick={() => setOpen((o) => ({ ...o, [id]: !o[id] }))} aria-expanded={open[id]}>
          {t(`files.${id}`)} <span className="staging-count">{list.length}</span>
        </button>
        {list.length > 0 && (
          <button
            disabled={busy}
            onClick={(e) => void (id === "unstaged" ? stageAll(e) : unstage(list.map((f) => f.path)))}
          >
            {t(id === "unstaged" ? "files.stageAll" : "files.unstageAll")}
          </button>
        )}
      </header>
      {open[id] &&
        (list.length === 0 ? (
          <div className="staging-list">
            <p className="staging-empty">{t(id === "unstaged" ? "files.noUnstaged" : "files.noStaged")}</p>
          </div>
        ) : (
          <StagingList
            rows={rows[id]}
            staged={id === "staged"}
            selected={selection.section === id ? selected : none}
            busy={busy}
            onSelect={(path, e) => select(id, path, clickHow(e))}
            onChoose={(path) => select(id, path, "only")}
            onMove={(path, from, extend) => select(id, path, extend ? "extend" : "only", from)}
            onMenu={(path, e) => openMenu(id, path, e)}
            onAction={(path) => void (id === "unstaged" ? stage([path]) : unstage([path]))}
            onToggleFolder={toggleFolder}
          />
        ))}
    </section>
  );

  const total = changedFileCount(lists);
  return (
    <div className="staging-view">
      <header className="staging-header">
        <span>
          {tn("files.changedCount", total)}
          {branch && (
            <>
              {" "}
              {t("files.onBranch")} <strong>{branch}</strong>
            </>
          )}
        </span>
        <span className="staging-mode" role="group">
          <button aria-pressed={mode === "path"} title={t("files.pathView")} onClick={() => setMode("path")}>
            {t("files.path")}
          </button>
          <button aria-pressed={mode === "tree"} title={t("files.treeView")} onClick={() => setMode("tree")}>
            {t("files.tree")}
          </button>
        </span>
      </header>
      {banner && (
        <div className="staging-banner" role="alert">
          {banner}
        </div>
      )}
      {diffError && (
        <div className="staging-diff-error" role="status">
          {diffError}
        </div>
      )}
      <div className="staging-sections" ref={sectionsRef}>
        {section("unstaged", lists.unstaged)}
        {bothOpen && <div className="staging-divider" role="separator" aria-orientation="horizontal" onMouseDown={startDrag} />}
        {section("staged", lists.staged)}
      </div>
      {menu && menuView(menu)}
      {confirm && confirmView(confirm)}
      {ask && (
        <PopConfirm
          x={ask.x}
          y={ask.y}
          message={tn("files.stageConflictsConfirm", ask.count)}
          confirmLabel={t("files.stage")}
          onConfirm={() => {
            const paths = ask.paths;
            setAsk(null);
            void stage(paths);
          }}
          onCancel={() => setAsk(null)}
        />
      )}
    </div>
  );
}
