// The diff of one file in the main area: a commit's file (read-only) or a working-tree file with line
// staging and in-place editing, with previews for images, media, SVG and Markdown.
import "./diff.css";
import { ExternalLink, X } from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useTranslations } from "../../i18n";
import {
  fsReadRepoFile,
  gitDiffCommitFile,
  gitDiffFile,
  gitOpenDiffTool,
  gitStage,
  normalizeCommandError,
  type FileDiff,
} from "../../shell/commands";
import { ConfirmDialog } from "../../shell/layout/MainLayout";
import { useRepoStore } from "../../shell/stores/repo";
import { useSettingsStore } from "../../shell/stores/settings";
import { useUiStore } from "../../shell/stores/ui";
import { toast } from "../../shell/toast";
import { refreshDiffs, refreshStatus } from "../../workspace/repoView";
import { CodeEditor } from "../../worktree/CodeEditor";
import { saveRepoFile, type OpenedFile } from "../../worktree/editorFile";
import { useLineStagingActions, type LineStagingActions } from "../../worktree/lineStaging";
import { InlineDiff, SplitDiff, type RowStaging } from "./DiffBody";
import { fileKind, isMediaKind, isTextPreviewable, type DiffSource } from "./fileKinds";
import { EntryNotes } from "./EntryNotes";
import { entryKind, isChange, linesCanBeDiscarded, linesCanBeStaged, showsWithoutHunks } from "./fileShape";
import { PreviewDispatcher } from "./Previews";
import { usePreviewSource } from "./previewSource";
import { countHunkLines, HIGHLIGHT_LINE_LIMIT } from "./rows";
import { WholeEntryButtons } from "./WholeEntryButtons";

type Loaded = { file: FileDiff | null; loading: boolean; error: string | null };

/** The text of a failed load: the message of a command error, else the rejection as text. */
export function loadErrorText(error: unknown): string {
  return normalizeCommandError(error).message;
}

/** Loads one file of one commit; a result for another repository, commit or path is dropped. */
export function useCommitDiff(repoId: string | null, sha: string, path: string): Loaded {
  const [state, setState] = useState<Loaded>({ file: null, loading: false, error: null });
  useEffect(() => {
    if (!repoId) {
      setState({ file: null, loading: false, error: null });
      return;
    }
    let alive = true;
    setState({ file: null, loading: true, error: null });
    gitDiffCommitFile(repoId, sha, path).then(
      (answer) => alive && setState({ file: (answer as { file?: FileDiff | null })?.file ?? null, loading: false, error: null }),
      (error) => alive && setState({ file: null, loading: false, error: loadErrorText(error) }),
    );
    return () => {
      alive = false;
    };
  }, [repoId, sha, path]);
  return state;
}

const usable = (f: FileDiff | undefined): f is FileDiff => !!f && (f.hunks.length > 0 || showsWithoutHunks(f));

/**
 * A working file's diff: the store's entry when it has hunks or is binary (and it follows the store),
 * else loaded with `git_diff_file` again after every refresh of the store's lists.
 */
export function useWorkingDiff(repoId: string | null, path: string, staged: boolean): Loaded {
  const list = useRepoStore((s) => (staged ? s.stagedDiffs : s.workingDiffs));
  const cached = useMemo(() => list.find((f) => f.path === path), [list, path]);
  const fromStore = usable(cached);
  const [loaded, setLoaded] = useState<Loaded & { key: string }>({ file: null, loading: false, error: null, key: "" });
  const key = `${repoId}\0${path}\0${staged}`;

  useEffect(() => {
    if (fromStore || !repoId) return;
    let alive = true;
    // The last file stays while it reloads; a file of another path or side never shows under this one.
    setLoaded((s) => ({ file: s.key === key ? s.file : null, loading: true, error: null, key }));
    gitDiffFile(repoId, path, { staged }).then(
      (answer) => alive && setLoaded({ file: answer.files[0] ?? null, loading: false, error: null, key }),
      (error) => alive && setLoaded({ file: null, loading: false, error: loadErrorText(error), key }),
    );
    return () => {
      alive = false;
    };
    // `list` is a dependency on purpose: a refresh reloads a file the store cannot show.
  }, [fromStore, repoId, path, staged, key, list]);

  if (fromStore) return { file: cached, loading: false, error: null };
  if (loaded.key !== key) return { file: null, loading: !!repoId, error: null };
  return loaded;
}

type EditState = { opened: OpenedFile; text: string; partiallyStaged: boolean };

/** The region of hunks, or the large-file warning above plain text. */
function Hunks(p: { file: FileDiff; side: NoteSide; forced: boolean; onForce: () => void; staging: RowStaging | null }) {
  const { t, locale } = useTranslations();
  const mode = useSettingsStore((s) => s.diffViewMode);
  const wrap = useSettingsStore((s) => s.wordWrap);
  const count = countHunkLines(p.file.hunks);
  // A large-file pointer's lines say nothing a reader needs; its note says what it is.
  if (p.file.hunks.length === 0 || entryKind(p.file) === "large_file") {
    return showsWithoutHunks(p.file) || p.file.hunks.length > 0 ? (
      <EntryNotes file={p.file} side={p.side} />
    ) : (
      <div className="diff-message">{t("diff.noHunks")}</div>
    );
  }
  const plain = count > HIGHLIGHT_LINE_LIMIT && !p.forced;
  const Layout = mode === "split" ? SplitDiff : InlineDiff;
  return (
    <div className="diff-hunks">
      <EntryNotes file={p.file} side={p.side} />
      {plain && (
        <div className="diff-large-warning" role="status">
          <span>{t("diff.largeFile", { count: new Intl.NumberFormat(locale === "tr" ? "tr-TR" : undefined).format(count) })}</span>
          <button type="button" className="btn" onClick={p.onForce}>
            {t("diff.enableAnyway")}
          </button>
        </div>
      )}
      <Layout hunks={p.file.hunks} plain={plain} wrap={wrap} staging={p.staging} />
    </div>
  );
}

function ModeButton(p: { active: boolean; onClick: () => void; title?: string; testId?: string; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`diff-mode${p.active ? " active" : ""}`}
      aria-pressed={p.active}
      title={p.title}
      data-testid={p.testId}
      onClick={p.onClick}
    >
      {p.children}
    </button>
  );
}

type NoteSide = "unstaged" | "staged" | "commit";

type ViewerProps = {
  repoId: string | null;
  path: string;
  source: DiffSource;
  loaded: Loaded;
  /** Shown in place of the body when set (the working tree's diff error). */
  bodyError?: string | null;
  onClose: () => void;
};

/** Another file, side or commit starts afresh: no forced colouring, no editing, nothing picked. */
const frameKey = (repoId: string | null, path: string, source: DiffSource) =>
  `${repoId}\0${path}\0${source.kind === "commit" ? `c:${source.sha}` : `w:${source.staged}`}`;

/** The frame both sources share: header, modes, editing, previews and the hunks. */
function DiffFrame({ repoId, path, source, loaded, bodyError, onClose }: ViewerProps) {
  const { t } = useTranslations();
  const repoPath = useRepoStore((s) => s.repoPath);
  const settings = useSettingsStore();
  const contentMode = useUiStore((s) => s.diffContentMode);
  const working = source.kind === "working";
  const staged = working && source.staged;
  // A staged rename names the file it came from; the diff alone carries only the new name.
  const renamedFrom = useRepoStore((s) =>
    staged ? (s.stagedFiles.find((f) => f.path === path && f.status === "R")?.old_path ?? null) : null,
  );
  const [forced, setForced] = useState(false);
  const [edit, setEdit] = useState<EditState | null>(null);
  const [saving, setSaving] = useState(false);
  const [confirmDiscard, setConfirmDiscard] = useState(false);

  const { file, loading, error } = loaded;
  const kind = fileKind(path);
  const previewable = isTextPreviewable(kind);
  const canStageLines = working && !edit && !!file && linesCanBeStaged(file);
  // A change git takes only whole gets whole-entry buttons in place of the line ones.
  const wholeOnly = working && !edit && !!file && !linesCanBeStaged(file) && isChange(file);
  const side: NoteSide = working ? (staged ? "staged" : "unstaged") : "commit";
  const editable = !!file && entryKind(file) === "file" && !file.deleted && !file.is_binary;
  const canDiscardLines = canStageLines && !staged && !!file && linesCanBeDiscarded(file);
  const actions = useLineStagingActions(working ? (file?.hunks ?? null) : null, working ? path : null, staged, canStageLines);
  const staging: RowStaging | null = canStageLines ? { actions, staged } : null;

  const previewEnabled = !edit && (isMediaKind(kind) || (previewable && contentMode === "preview") || !!file?.is_binary);
  const preview = usePreviewSource(previewEnabled, repoId ? { repoId, repoPath, path, source } : null);

  const startEdit = async () => {
    if (edit) {
      setEdit(null);
      return;
    }
    if (!repoId) return;
    try {
      const read = await fsReadRepoFile(repoId, path);
      const repo = useRepoStore.getState();
      const partiallyStaged = repo.stagedFiles.some((f) => f.path === path) && repo.unstagedFiles.some((f) => f.path === path);
      setEdit({ opened: { path, text: read.content, sha: read.sha }, text: read.content, partiallyStaged });
    } catch {
      // A file that cannot be read simply does not open for editing.
    }
  };

  const save = async () => {
    if (!edit || !repoId) return;
    setSaving(true);
    try {
      const written = await saveRepoFile(repoId, edit.opened, edit.text);
      if (!written.ok) {
        toast.error(written.message);
        return;
      }
      if (settings.autoStageOnSave && !edit.partiallyStaged) {
        try {
          await gitStage(repoId, [path]);
        } catch (e) {
          // The file is written; stay in edit mode with its new version so a second save is not refused.
          setEdit({ ...edit, opened: written.file });
          toast.error(normalizeCommandError(e).message);
          return;
        }
      }
      setEdit(null);
      try {
        await Promise.all([refreshDiffs(repoId), refreshStatus(repoId)]);
      } catch (e) {
        toast.error(normalizeCommandError(e).message);
      }
    } finally {
      setSaving(false);
    }
  };

  const openTool = async () => {
    if (!repoId || !path) return;
    const mode = settings.diffToolMode;
    const command = settings.diffToolCommand;
    if (mode === "custom" && command.trim() === "") {
      toast.error(t("diff.diffToolNotSet"));
      return;
    }
    try {
      await gitOpenDiffTool(repoId, path, source.kind === "commit" ? "commit" : source.staged ? "staged" : "unstaged", {
        sha: source.kind === "commit" ? source.sha : null,
        mode,
        customCommand: command,
      });
    } catch (e) {
      toast.error(normalizeCommandError(e).message);
    }
  };

  const setContent = (mode: "preview" | "code") => {
    useUiStore.getState().setDiffContentMode(mode);
    if (working) setEdit(null);
  };
  const setLayout = (mode: "inline" | "split") => {
    useUiStore.getState().setDiffContentMode("code");
    settings.setDiffViewMode(mode);
    if (working) setEdit(null);
  };

  const picked = actions.selectedLines.size;
  const header = (
    <div className="diff-header" data-testid="diff-header">
      <button type="button" className="diff-icon-button" title={t("diff.close")} aria-label={t("diff.close")} onClick={onClose}>
        <X size={14} />
      </button>
      <span className="diff-path" title={path}>
        {path}
      </span>
      {renamedFrom && (
        <span className="diff-renamed" data-testid="diff-renamed" title={renamedFrom}>
          {t("diff.renamedFrom", { path: renamedFrom })}
        </span>
      )}
      <span className="diff-stats" data-testid="diff-stats">
        <span className="diff-source">
          {source.kind === "commit" ? t("diff.commitShort", { sha: source.sha.slice(0, 7) }) : t(staged ? "diff.staged" : "diff.unstaged")}
        </span>
        {file && (
          <>
            <span className="diff-additions">+{file.additions}</span>
            <span className="diff-deletions">{"\u2212"}{file.deletions}</span>
          </>
        )}
      </span>
      <div className="diff-buttons">
        {canStageLines && (
          <button
            type="button"
            className="btn diff-stage-selection"
            data-testid="diff-stage-selection"
            title={t(staged ? "diff.unstageSelectionTitle" : "diff.stageSelectionTitle")}
            disabled={picked === 0 || actions.lineActionInFlight}
            onClick={() => void actions.handleStageSelection()}
          >
            {picked > 0
              ? t(staged ? "diff.unstageCount" : "diff.stageCount", { count: picked })
              : t(staged ? "diff.unstageLines" : "diff.stageLines")}
          </button>
        )}
        {wholeOnly && file && <WholeEntryButtons repoId={repoId} file={file} staged={staged} />}
        {canDiscardLines && picked > 0 && (
          <button
            type="button"
            className="btn danger"
            data-testid="diff-discard-selection"
            title={t("diff.discardSelectionTitle")}
            disabled={actions.lineActionInFlight}
            onClick={() => setConfirmDiscard(true)}
          >
            {t("diff.discardCount", { count: picked })}
          </button>
        )}
        <button type="button" className="diff-mode" title={t("diff.openInDiffTool")} aria-label={t("diff.openInDiffTool")} onClick={() => void openTool()}>
          <ExternalLink size={12} />
        </button>
        {/* A text editor would corrupt a binary or media file on save, and has no text of a link,
            a submodule, a large file kept elsewhere or a deleted file to edit. */}
        {working && (!file || editable) && !isMediaKind(kind) && (
          <ModeButton active={!!edit} title={t("diff.editInlineTitle")} testId="diff-edit" onClick={() => void startEdit()}>
            {t("diff.edit")}
          </ModeButton>
        )}
        {previewable && (
          <>
            <ModeButton active={!edit && contentMode === "preview"} onClick={() => setContent("preview")}>
              {t("diff.preview")}
            </ModeButton>
            <ModeButton active={!edit && contentMode === "code"} onClick={() => setContent("code")}>
              {t("diff.code")}
            </ModeButton>
          </>
        )}
        {(["inline", "split"] as const).map((m) => (
          <ModeButton
            key={m}
            active={!edit && (!previewable || contentMode === "code") && settings.diffViewMode === m}
            testId={`diff-${m}`}
            onClick={() => setLayout(m)}
          >
            {t(`diff.${m}`)}
          </ModeButton>
        ))}
        <ModeButton active={settings.wordWrap} title={t("diff.toggleWrap")} onClick={() => settings.toggleWordWrap()}>
          {t("diff.wrap")}
        </ModeButton>
      </div>
    </div>
  );

  const previewApplies = isMediaKind(kind) || (previewable && contentMode === "preview");
  const markdownText = previewApplies && kind === "markdown" && !!file && !file.is_binary;

  let body: ReactNode;
  if (edit) {
    body = (
      <div className="diff-editing">
        <CodeEditor value={edit.text} onChange={(text) => setEdit({ ...edit, text })} tabSize={settings.tabSize} />
        <div className="diff-edit-buttons">
          <button type="button" className="btn" onClick={() => setEdit(null)}>
            {t("diff.cancel")}
          </button>
          <button type="button" className="btn primary" data-testid="diff-save" disabled={saving} onClick={() => void save()}>
            {t(settings.autoStageOnSave ? "diff.saveAndStage" : "diff.save")}
          </button>
        </div>
      </div>
    );
  } else if (bodyError) {
    body = (
      <div className="diff-message diff-error" role="alert" data-testid="diff-error">
        {bodyError}
      </div>
    );
  } else if (error !== null) {
    body = (
      <div className="diff-message diff-error" role="alert" data-testid="diff-error">
        {error}
      </div>
    );
  } else if (!file) {
    body = <div className="diff-message">{t(loading ? "diff.loading" : "diff.unavailable")}</div>;
  } else if (previewApplies && !markdownText) {
    body = <PreviewDispatcher path={path} contents={preview} withTexts={false} />;
  } else if (file.is_binary) {
    body = <PreviewDispatcher path={path} contents={preview} withTexts={false} />;
  } else {
    const hunks = <Hunks file={file} side={side} forced={forced} onForce={() => setForced(true)} staging={staging} />;
    body = markdownText ? (
      <section className="diff-region diff-with-preview" aria-label={t("diff.previewAndDiffFor", { path })}>
        <PreviewDispatcher path={path} contents={preview} withTexts />
        {hunks}
      </section>
    ) : (
      <section className="diff-region" aria-label={t("diff.diffFor", { path })}>
        {hunks}
      </section>
    );
  }

  return (
    <div className="diff-viewer" data-testid="diff-viewer" data-source={source.kind}>
      {header}
      <div className="diff-body">{body}</div>
      {confirmDiscard && canDiscardLines && (
        <DiscardConfirm actions={actions} path={path} onDone={() => setConfirmDiscard(false)} />
      )}
    </div>
  );
}

function DiscardConfirm({ actions, path, onDone }: { actions: LineStagingActions; path: string; onDone: () => void }) {
  const { t } = useTranslations();
  return (
    <ConfirmDialog
      title={t("diff.discardLinesTitle")}
      body={t("diff.discardLinesBody", { count: actions.selectedLines.size, path })}
      confirm={t("diff.discardLinesConfirm")}
      danger
      onCancel={onDone}
      onConfirm={() => {
        onDone();
        void actions.handleDiscardSelection();
      }}
    />
  );
}

/** One file of one commit, read-only. Also embedded by other panels (backups) with their own close. */
export function CommitDiffView({ repoId, sha, path, onClose }: { repoId: string | null; sha: string; path: string; onClose: () => void }) {
  const loaded = useCommitDiff(repoId, sha, path);
  const source: DiffSource = { kind: "commit", sha };
  return <DiffFrame key={frameKey(repoId, path, source)} repoId={repoId} path={path} source={source} loaded={loaded} onClose={onClose} />;
}

/** One changed file of the working tree, unstaged (index to working tree) or staged (HEAD to index). */
export function WorkingDiffView({ path, staged, onClose }: { path: string; staged: boolean; onClose: () => void }) {
  const repoId = useRepoStore((s) => s.repoId);
  const diffError = useRepoStore((s) => s.diffError);
  const loaded = useWorkingDiff(repoId, path, staged);
  const source: DiffSource = { kind: "working", staged };
  return (
    <DiffFrame
      key={frameKey(repoId, path, source)}
      repoId={repoId}
      path={path}
      source={source}
      loaded={loaded}
      bodyError={diffError}
      onClose={onClose}
    />
  );
}

/** The centre's diff: the selected commit file, else the selected working file, else a hint. */
export function DiffView() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const commitSha = useUiStore((s) => s.commitDiffSha);
  const commitPath = useUiStore((s) => s.commitDiffPath);
  const filePath = useUiStore((s) => s.selectedFilePath);
  const fileStaged = useUiStore((s) => s.selectedFileStaged);
  if (commitSha && commitPath) {
    return (
      <CommitDiffView
        repoId={repoId}
        sha={commitSha}
        path={commitPath}
        onClose={() => useUiStore.getState().selectCommitFile(null, null)}
      />
    );
  }
  if (filePath) {
    return <WorkingDiffView path={filePath} staged={fileStaged} onClose={() => useUiStore.getState().selectFile(null)} />;
  }
  return <div className="diff-viewer diff-empty">{t("diff.selectFile")}</div>;
}

/** Opens one file of a commit in the centre's diff viewer (the commit details panel's entry). */
export function openCommitFileDiff(sha: string, path: string): void {
  useUiStore.getState().selectCommitFile(sha, path);
}
