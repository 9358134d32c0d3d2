// The safety backups of the open repository, newest first: why and when each was taken, the files it
// holds (each shown read-only as the backup recorded it), and the way back to a snapshot's work tree.
import { RotateCcw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { CommitDiffView } from "../history/diff/DiffViewer";
import { PanelClose, PanelRefresh } from "../history/inspect/PanelClose";
import { shortSha } from "../history/inspect/model";
import { translateBackendMessage, useTranslations } from "../i18n";
import { gitBackupList, gitBackupRestore, normalizeCommandError } from "../shell/commands";
import { ConfirmDialog } from "../shell/layout/MainLayout";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { refreshAll } from "../workspace/repoView";
import { backupKey, backupTimes, backupTitle, canRestore, canShowFiles, headMove, noRestoreReason, type BackupEntry } from "./backups";

type Listing = { backups: BackupEntry[]; loading: boolean; error: string | null };

/** The list of the open repository, loaded again whenever the repository refreshes. */
function useBackupList(repoId: string | null): Listing & { reload: () => Promise<void> } {
  const [state, setState] = useState<Listing>({ backups: [], loading: false, error: null });
  const ticket = useRef(0);
  // A new backup comes with a change of the files or the history, or with a refresh that finds
  // them as they were (a discard whose change the program never saw): its lists are kept, its
  // epoch is raised.
  const statuses = useRepoStore((s) => s.fileStatuses);
  const commits = useRepoStore((s) => s.commits);
  const refreshed = useRepoStore((s) => s.branchListEpoch);

  const reload = useCallback(async () => {
    const id = useRepoStore.getState().repoId;
    const mine = ++ticket.current;
    if (!id) {
      setState({ backups: [], loading: false, error: null });
      return;
    }
    setState((s) => ({ ...s, loading: true }));
    try {
      const answer = (await gitBackupList(id)) as { backups?: BackupEntry[] };
      if (mine === ticket.current) setState({ backups: answer.backups ?? [], loading: false, error: null });
    } catch (error) {
      if (mine === ticket.current) setState({ backups: [], loading: false, error: normalizeCommandError(error).message });
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [repoId, statuses, commits, refreshed, reload]);

  return { ...state, reload };
}

export function BackupsPanel() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const { backups, loading, error, reload } = useBackupList(repoId);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [openFile, setOpenFile] = useState<string | null>(null);
  const [asking, setAsking] = useState<BackupEntry | null>(null);
  const [restoring, setRestoring] = useState(false);

  const selected = backups.find((b) => backupKey(b) === selectedKey) ?? null;
  const shownFile = selected && openFile && canShowFiles(selected) && selected.files.some((f) => f.path === openFile) ? openFile : null;

  const select = (b: BackupEntry) => {
    const key = backupKey(b);
    setSelectedKey((k) => (k === key ? null : key));
    setOpenFile(null);
  };

  const restore = async (b: BackupEntry) => {
    const id = useRepoStore.getState().repoId;
    if (!id || !b.parent) return;
    setRestoring(true);
    try {
      const answer = await gitBackupRestore(id, b.ref_name, b.parent, { confirm: true, submodule: b.submodule ?? null });
      // A submodule's folder that came back but could not be registered again says what is left.
      if (answer.left_to_do) toast.warning(translateBackendMessage(answer.left_to_do));
      else toast.success(t("panels.backups.restored"));
      setAsking(null);
      await Promise.all([reload(), refreshAll(id)]);
    } catch (e) {
      toast.error(normalizeCommandError(e).message);
      setAsking(null);
    } finally {
      setRestoring(false);
    }
  };

  return (
    <div className="repo-panel backups-panel" data-testid="backups-panel">
      <div className="inspect-header">
        <span className="inspect-title">{t("panels.backups.title")}</span>
        <PanelRefresh label={t("panels.backups.refresh")} onClick={() => void reload()} />
        <PanelClose />
      </div>
      {error && (
        <div className="inspect-error" role="alert">
          {error}
        </div>
      )}
      <div className={`repo-list backups-list${shownFile ? " with-file" : ""}`}>
        {loading && backups.length === 0 && <div className="inspect-empty">{t("panels.backups.loading")}</div>}
        {!loading && !error && backups.length === 0 && (
          <div className="inspect-empty" data-testid="backups-empty">
            {t("panels.backups.empty")}
          </div>
        )}
        {backups.map((b) => (
          <BackupRow
            key={backupKey(b)}
            backup={b}
            open={backupKey(b) === selectedKey}
            openFile={backupKey(b) === selectedKey ? shownFile : null}
            onSelect={() => select(b)}
            onOpenFile={setOpenFile}
            onRestore={() => setAsking(b)}
          />
        ))}
      </div>
      {selected && shownFile && (
        <div className="backups-file" data-testid="backups-file">
          <CommitDiffView repoId={repoId} sha={selected.sha} path={shownFile} onClose={() => setOpenFile(null)} />
        </div>
      )}
      {asking && (
        <ConfirmDialog
          title={t("panels.backups.restoreTitle", { reason: backupTitle(asking) })}
          body={<RestoreQuestion backup={asking} />}
          confirm={t("panels.backups.restore")}
          danger
          disabled={restoring}
          onConfirm={() => void restore(asking)}
          onCancel={() => setAsking(null)}
        />
      )}
    </div>
  );
}

/** What a restore does to the work tree, and where HEAD goes when it is elsewhere now. */
function RestoreQuestion({ backup }: { backup: BackupEntry }) {
  const { t } = useTranslations();
  const commits = useRepoStore((s) => s.commits);
  if (backup.submodule) return <p>{t("panels.backups.restoreSubmoduleBody", { name: backup.submodule, path: backup.worktree ?? backup.submodule })}</p>;
  const from = headMove(backup, commits);
  return (
    <>
      <p>{t("panels.backups.restoreBody", { sha: shortSha(backup.parent ?? "") })}</p>
      {from && (
        <p data-testid="backup-head-move">{t("panels.backups.restoreMovesHead", { from: shortSha(from), to: shortSha(backup.parent ?? "") })}</p>
      )}
    </>
  );
}

function BackupRow(p: {
  backup: BackupEntry;
  open: boolean;
  openFile: string | null;
  onSelect: () => void;
  onOpenFile: (path: string) => void;
  onRestore: () => void;
}) {
  const { t, tn } = useTranslations();
  const b = p.backup;
  const when = backupTimes(b.timestamp);
  const showable = canShowFiles(b);
  const noRestore = noRestoreReason(b);
  return (
    <div className={`repo-row-block backup-row${p.open ? " open" : ""}`} data-testid="backup-row" data-ref={b.ref_name}>
      <div className="repo-row">
        <button type="button" className="backup-summary" aria-expanded={p.open} onClick={p.onSelect}>
          <span className="repo-row-text">
            {/* The stored label stays in reach for whoever reads the refs themselves. */}
            <span className="repo-row-name" data-testid="backup-title" title={b.reason}>
              {backupTitle(b)}
              {b.submodule && <span className="backup-submodule">{t("panels.backups.submodule", { name: b.submodule })}</span>}
            </span>
            {b.worktree && (
              <span className="repo-row-path" title={b.worktree}>
                {b.worktree}
              </span>
            )}
          </span>
          <span className="backup-kind">{t(b.kind === "snapshot" ? "panels.backups.kindSnapshot" : "panels.backups.kindPinned")}</span>
          <span className="backup-count">{tn("panels.backups.fileCount", b.files.length)}</span>
          <span className="backup-time" title={when.full}>
            {when.relative}
          </span>
        </button>
        {canRestore(b) && (
          <button type="button" className="repo-row-button" data-testid="backup-restore" onClick={p.onRestore}>
            <RotateCcw size={11} /> {t("panels.backups.restore")}
          </button>
        )}
      </div>
      {noRestore && (
        <div className="backup-hint" data-testid="backup-no-restore">
          {noRestore}
        </div>
      )}
      {p.open && (
        <div className="backup-files" data-testid="backup-files">
          {b.files.length === 0 && <div className="inspect-empty">{t("panels.backups.noFiles")}</div>}
          {!showable && b.files.length > 0 && <div className="backup-hint">{t("panels.backups.submoduleFilesHint")}</div>}
          {b.files.map((f) => (
            <button
              key={f.path}
              type="button"
              className={`backup-file${p.openFile === f.path ? " selected" : ""}`}
              data-testid="backup-file"
              disabled={!showable}
              title={f.path}
              onClick={() => p.onOpenFile(f.path)}
            >
              <span className={`backup-file-status status-${f.status}`}>{f.status}</span>
              <span className="repo-row-grow">{f.path}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
