// The selected commit in the right-hand panel: kind and id, message, author, parents, ref chips and
// the changed files, whose commit diff opens in the main area.
import { Cloud, FileQuestion, FilePen, FileMinus, FilePlus, FileSymlink, Laptop, Tag, X } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { dateLocale, useTranslations } from "../../i18n";
import { gitSearch, normalizeCommandError, type Commit } from "../../shell/commands";
import { useRepoStore } from "../../shell/stores/repo";
import { useUiStore } from "../../shell/stores/ui";
import { scheduleWorkspaceSave } from "../../workspace/workspaceSave";
import { openCommitFileDiff } from "../diff";
import { commitFilesOf } from "./commitFiles";
import { authorColor, authorInitials } from "../graph/refs";
import {
  changeKind,
  fileCounts,
  isStashCommit,
  kindColour,
  kindText,
  refChips,
  shortSha,
  splitPath,
  type ChangeKind,
  type CommitFileStatus,
  type RefChip,
} from "./model";
import { useHideTipOnChange } from "../../shell/popups";
import { drawnRows, useRowWindow } from "../../shell/rowWindow";
import { showCommit } from "../graph/reveal";

const ICONS: Record<ChangeKind, typeof FilePen> = { M: FilePen, A: FilePlus, D: FileMinus, R: FileSymlink, other: FileQuestion };
const CHIP_TIP_DELAY_MS = 450;
/** Every file row is this high, so that only the rows in view need to be elements. */
export const FILE_ROW_HEIGHT = 24;
const FILE_OVERSCAN = 12;

export function KindIcon({ kind, size = 13 }: { kind: ChangeKind; size?: number }) {
  const Icon = ICONS[kind];
  const label = kindText(kind);
  return (
    <span className={`commit-kind-icon kind-${kind}`} role="img" aria-label={label} title={label} style={{ color: kindColour(kind) }}>
      <Icon size={size} />
    </span>
  );
}

type Files = { list: CommitFileStatus[]; loading: boolean; error: string | null };

/** The commit's changed files; an answer for an earlier commit or repository is dropped. */
function useCommitFiles(repoId: string | null, sha: string | null): Files {
  const [state, setState] = useState<Files>({ list: [], loading: false, error: null });
  useEffect(() => {
    if (!repoId || !sha) {
      setState({ list: [], loading: false, error: null });
      return;
    }
    let live = true;
    setState((s) => ({ ...s, loading: true, error: null }));
    commitFilesOf(repoId, sha).then(
      (answer) => live && setState({ list: (answer as { files?: CommitFileStatus[] }).files ?? [], loading: false, error: null }),
      // A failed read shows why in the list, not as a commit that changed nothing.
      (error) => live && setState({ list: [], loading: false, error: normalizeCommandError(error).message }),
    );
    return () => {
      live = false;
    };
  }, [repoId, sha]);
  return state;
}

/**
 * The commit as a record: its loaded row, else read from git, for a commit that no loaded row holds
 * (a search result older than the loaded history, say). Until the answer comes only the id shows.
 * The graph loads its rows without their bodies: a loaded row without one shows at once, and its
 * body when git has read it.
 */
function useCommitRecord(repoId: string | null, sha: string | null, commits: Commit[]): Commit | undefined {
  const loaded = useMemo(() => (sha ? commits.find((c) => c.sha === sha) : undefined), [commits, sha]);
  const [read, setRead] = useState<{ key: string; commit: Commit } | null>(null);
  const key = `${repoId}:${sha}`;
  const whole = !!loaded && loaded.body !== "";
  useEffect(() => {
    if (!repoId || !sha || whole) return;
    let live = true;
    gitSearch(repoId, sha, { searchType: "sha", maxCount: 1 }).then(
      (answer) => {
        const found = answer.commits.find((c) => c.sha === sha);
        if (live && found) setRead({ key: `${repoId}:${sha}`, commit: found });
      },
      // Unreadable, the commit still shows by its id with its files.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [repoId, sha, whole]);
  const found = read?.key === key ? read.commit : undefined;
  return useMemo(() => (!loaded ? found : found && !whole ? { ...loaded, body: found.body } : loaded), [loaded, found, whole]);
}

export function CommitDetails() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const commits = useRepoStore((s) => s.commits);
  const sha = useUiStore((s) => s.selectedCommitSha);
  const openPath = useUiStore((s) => s.commitDiffPath);
  const height = useUiStore((s) => s.detailPanelHeight);
  const [view, setView] = useState<"path" | "tree">("path");
  const files = useCommitFiles(repoId, sha);
  const commit = useCommitRecord(repoId, sha, commits);
  const counts = useMemo(() => fileCounts(files.list), [files.list]);
  const drag = useRef<{ y: number; height: number } | null>(null);
  const [dragHeight, setDragHeight] = useState<number | null>(null);

  if (!sha) return null;
  const fullSha = commit?.sha ?? sha;
  const chips = commit ? refChips(commit.refs) : [];
  const ui = () => useUiStore.getState();

  const onResizeStart = (e: ReactPointerEvent) => {
    e.preventDefault();
    drag.current = { y: e.clientY, height };
    (e.target as Element).setPointerCapture?.(e.pointerId);
  };
  const onResizeMove = (e: ReactPointerEvent) => {
    if (!drag.current) return;
    setDragHeight(Math.min(600, Math.max(120, drag.current.height + e.clientY - drag.current.y)));
  };
  const onResizeEnd = (e: ReactPointerEvent) => {
    if (!drag.current) return;
    ui().setDetailPanelHeight(drag.current.height + e.clientY - drag.current.y);
    drag.current = null;
    setDragHeight(null);
    scheduleWorkspaceSave();
  };

  const pickFile = (path: string) => (path === openPath ? ui().selectCommitFile(null, null) : openCommitFileDiff(sha, path));

  return (
    <div className="commit-details" data-testid="commit-details">
      <div className="commit-details-header">
        <span className="commit-details-kind">{t(isStashCommit(commit) ? "commit.kindStash" : "commit.kindCommit")}</span>
        <button
          type="button"
          className="commit-details-sha"
          title={t("commit.clickToCopy", { sha: fullSha })}
          onClick={() => void navigator.clipboard?.writeText(fullSha).catch(() => undefined)}
        >
          {shortSha(fullSha)}
        </button>
        <button type="button" className="commit-details-close" aria-label={t("commit.close")} title={t("commit.close")} onClick={() => ui().selectCommit(null)}>
          <X size={14} />
        </button>
      </div>

      <div className="commit-details-message" style={{ height: dragHeight ?? height }}>
        <div className="commit-details-subject">{commit?.message ?? shortSha(sha)}</div>
        {commit?.body ? <div className="commit-details-body">{commit.body}</div> : null}
      </div>
      <div
        className="commit-details-resize"
        role="separator"
        aria-orientation="horizontal"
        aria-label={t("commit.resizeMessage")}
        onPointerDown={onResizeStart}
        onPointerMove={onResizeMove}
        onPointerUp={onResizeEnd}
        onPointerCancel={onResizeEnd}
      />

      {commit && (
        <div className="commit-details-author">
          <AuthorAvatar name={commit.author.name} email={commit.author.email} />
          <div className="commit-details-author-text">
            <span className="commit-details-author-name" title={commit.author.email}>
              {commit.author.name || "—"}
            </span>
            <span className="commit-details-date">
              {t("commit.authored", { date: commit.timestamp ? new Date(commit.timestamp).toLocaleString(dateLocale()) : "—" })}
            </span>
            {commit.parents.length > 0 && (
              <span className="commit-details-parents">
                <span>{t(commit.parents.length > 1 ? "commit.parents" : "commit.parent")}</span>
                {commit.parents.map((p) => (
                  <button key={p} type="button" className="commit-details-parent" title={p} onClick={() => showCommit(p)}>
                    {shortSha(p)}
                  </button>
                ))}
              </span>
            )}
          </div>
        </div>
      )}

      {chips.length > 0 && (
        <div className="commit-details-refs">
          {chips.map((c) => (
            <Chip key={c.key} chip={c} />
          ))}
        </div>
      )}

      <div className="commit-details-files-head">
        <div className="commit-details-counts">
          {counts.kinds.map(({ kind, count }) => (
            <span key={kind} className="commit-details-count">
              <KindIcon kind={kind} /> {count} {kindText(kind)}
            </span>
          ))}
          {counts.additions > 0 && <span className="diff-add-count">+{counts.additions}</span>}
          {counts.deletions > 0 && <span className="diff-del-count">-{counts.deletions}</span>}
        </div>
        <div className="commit-details-view" role="group">
          <button type="button" aria-pressed={view === "path"} title={t("commit.pathView")} onClick={() => setView("path")}>
            {t("commit.path")}
          </button>
          <button type="button" aria-pressed={view === "tree"} title={t("commit.treeView")} onClick={() => setView("tree")}>
            {t("commit.tree")}
          </button>
        </div>
      </div>

      {files.loading || files.error || files.list.length === 0 ? (
        <div className="commit-details-files" data-testid="commit-details-files">
          {files.loading ? (
            <div className="inspect-empty">{t("commit.loadingFiles")}</div>
          ) : files.error ? (
            <div className="inspect-error" role="alert">
              {files.error}
            </div>
          ) : (
            <div className="inspect-empty">{t("commit.noChangedFiles")}</div>
          )}
        </div>
      ) : (
        <CommitFileList files={files.list} view={view} openPath={openPath} onPick={pickFile} />
      )}
    </div>
  );
}

/**
 * The changed files as a window of rows: a commit of ten thousand files shows at once and scrolls
 * without an element per file. One row takes the keyboard focus (Tab into the list, arrows and
 * Home, End, Page Up and Page Down within it); it stays an element while it is scrolled away.
 */
function CommitFileList(p: { files: CommitFileStatus[]; view: "path" | "tree"; openPath: string | null; onPick: (path: string) => void }) {
  const { files, view, openPath } = p;
  const scroller = useRef<HTMLDivElement>(null);
  const win = useRowWindow({ count: files.length, rowHeight: FILE_ROW_HEIGHT, overscan: FILE_OVERSCAN, scroller });
  const [active, setActive] = useState(0);
  const focusActive = useRef(false);

  // A new list starts at its open file, else at its first.
  useEffect(() => {
    const open = openPath === null ? -1 : files.findIndex((f) => f.path === openPath);
    setActive(Math.max(0, open));
    // Only a new list moves the focus row; picking a file moves it by the focus itself.
  }, [files]);

  useLayoutEffect(() => {
    if (!focusActive.current) return;
    focusActive.current = false;
    const box = scroller.current;
    if (box) {
      const top = active * FILE_ROW_HEIGHT;
      if (top < box.scrollTop) box.scrollTop = top;
      else if (top + FILE_ROW_HEIGHT > box.scrollTop + box.clientHeight) box.scrollTop = top + FILE_ROW_HEIGHT - box.clientHeight;
    }
    box?.querySelector<HTMLElement>(`[data-index="${active}"]`)?.focus();
  }, [active]);

  const onKeyDown = (e: KeyboardEvent) => {
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? 0) / FILE_ROW_HEIGHT) - 1);
    const step: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page, Home: -files.length, End: files.length };
    if (!(e.key in step)) return;
    e.preventDefault();
    focusActive.current = true;
    setActive((i) => Math.min(files.length - 1, Math.max(0, i + step[e.key])));
  };

  return (
    <div ref={scroller} className="commit-details-files" data-testid="commit-details-files" onKeyDown={onKeyDown}>
      <div className="commit-file-rows" style={{ height: files.length * FILE_ROW_HEIGHT }}>
        {drawnRows(win, files.length, active).map((i) => (
          <FileRow key={files[i].path} index={i} file={files[i]} view={view} selected={files[i].path === openPath} focusable={i === active} onPick={p.onPick} onFocus={setActive} />
        ))}
      </div>
    </div>
  );
}

const FileRow = memo(function FileRow(p: {
  index: number;
  file: CommitFileStatus;
  view: "path" | "tree";
  selected: boolean;
  focusable: boolean;
  onPick: (path: string) => void;
  onFocus: (index: number) => void;
}) {
  const f = p.file;
  const { folder, name } = splitPath(f.path);
  return (
    <button
      type="button"
      className={`commit-file-row${p.selected ? " selected" : ""}`}
      style={{ top: p.index * FILE_ROW_HEIGHT }}
      data-index={p.index}
      tabIndex={p.focusable ? 0 : -1}
      title={f.path}
      onClick={() => p.onPick(f.path)}
      onFocus={() => p.onFocus(p.index)}
    >
      <KindIcon kind={changeKind(f.status)} />
      {p.view === "path" ? (
        <span className="commit-file-path">
          <span className="commit-file-folder">{folder}</span>
          <span className="commit-file-name">{name}</span>
        </span>
      ) : (
        <span className="commit-file-path">
          <span className="commit-file-name">{name}</span>
          {folder && <span className="commit-file-folder">{folder.slice(0, -1)}</span>}
        </span>
      )}
      {f.additions > 0 && <span className="diff-add-count">+{f.additions}</span>}
      {f.deletions > 0 && <span className="diff-del-count">-{f.deletions}</span>}
    </button>
  );
});

function AuthorAvatar({ name, email }: { name: string; email: string }) {
  const colour = authorColor({ name, email });
  return (
    <span
      className="commit-details-avatar"
      aria-hidden="true"
      style={{
        background: `color-mix(in srgb, ${colour} 30%, var(--bg-primary))`,
        color: `color-mix(in srgb, ${colour} 55%, var(--text-primary))`,
        borderColor: colour,
      }}
    >
      {authorInitials(name)}
    </span>
  );
}

function Chip({ chip }: { chip: RefChip }) {
  const { t } = useTranslations();
  const [tip, setTip] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const enter = () => {
    timer.current = setTimeout(() => setTip(true), CHIP_TIP_DELAY_MS);
  };
  const leave = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setTip(false);
  };
  useHideTipOnChange(tip, leave);
  const remoteOnly = chip.kind === "branch" && chip.localName === null;
  const classes = ["commit-ref-chip", `chip-${chip.kind}`, chip.head ? "is-head" : "", remoteOnly ? "is-remote-only" : ""].filter(Boolean);
  return (
    <span className={classes.join(" ")} data-testid="commit-ref-chip" onMouseEnter={enter} onMouseLeave={leave}>
      {chip.kind === "tag" && <Tag size={11} aria-label={t("commit.refTag")} />}
      {chip.kind === "branch" && chip.localName !== null && <Laptop size={11} aria-label={t("commit.refLocal")} />}
      {chip.remoteNames.length > 0 && <Cloud size={11} aria-label={t("commit.refRemote")} />}
      <span className="commit-ref-name">{chip.name}</span>
      {tip && (
        <span className="commit-ref-tip" role="tooltip">
          {chip.localName !== null && (
            <span className="commit-ref-tip-row">
              <b>{t(chip.kind === "tag" ? "commit.tipTag" : "commit.tipLocal")}</b> {chip.localName}
            </span>
          )}
          {chip.remoteNames.map((r) => (
            <span key={r} className="commit-ref-tip-row">
              <b>{t("commit.tipRemote")}</b> {r}
            </span>
          ))}
        </span>
      )}
    </span>
  );
}
