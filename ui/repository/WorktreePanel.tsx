// Every worktree of the open repository: add one, show its folder, lock or unlock it with a
// reason, and remove it after the question that says what the backup keeps.
import { FolderOpen, Lock, LockOpen, Plus, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslations } from "../i18n";
import { gitWorktreeList, gitWorktreeLock, normalizeCommandError, type WorktreeEntry } from "../shell/commands";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { PanelClose, PanelRefresh } from "../history/inspect/PanelClose";
import { worktreeAdd } from "../workspace/actions";
import { workspaceServices } from "../workspace/services";
import { shortHead, worktreeBranchLabel } from "./structure";
import { useWorktreeRemovalDialog } from "./WorktreeRemovalDialog";

const PLAIN_INPUT = { autoCapitalize: "off", autoCorrect: "off", autoComplete: "off", spellCheck: false } as const;

export function WorktreePanel() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [list, setList] = useState<WorktreeEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [adding, setAdding] = useState(false);
  const [path, setPath] = useState("");
  const [branch, setBranch] = useState("");
  const [lockFormFor, setLockFormFor] = useState<string | null>(null);
  const [reason, setReason] = useState("");
  const ticket = useRef(0);

  const load = useCallback(async () => {
    const id = useRepoStore.getState().repoId;
    if (!id) return;
    const mine = ++ticket.current;
    setLoading(true);
    try {
      const answer = await gitWorktreeList(id);
      if (mine === ticket.current) setList(answer.worktrees ?? []);
    } catch {
      // A failed listing keeps the rows already shown.
    } finally {
      if (mine === ticket.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [repoId, load]);

  const removal = useWorktreeRemovalDialog({ onRemoved: () => void load() });

  const create = async () => {
    const trimmed = path.trim();
    if (!trimmed) {
      toast.error(t("panels.worktree.pathRequired"));
      return;
    }
    const result = await worktreeAdd(trimmed, branch.trim() || undefined);
    if (!result.success) {
      toast.error(result.error || t("panels.worktree.addFailed"));
      return;
    }
    toast.success(t("panels.worktree.added"));
    setAdding(false);
    setPath("");
    setBranch("");
    void load();
  };

  const setLock = async (entry: WorktreeEntry, lock: boolean) => {
    const id = useRepoStore.getState().repoId;
    if (!id) return;
    try {
      // The backend trims the reason and drops an empty one.
      await gitWorktreeLock(id, entry.path, lock, { reason: lock ? reason : null });
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
      return;
    }
    toast.success(t(lock ? "panels.worktree.locked" : "panels.worktree.unlocked"));
    setLockFormFor(null);
    setReason("");
    void load();
  };

  const reveal = (folder: string) => {
    // A desktop that can neither show nor open the folder leaves nothing to tell.
    void workspaceServices.revealFolder?.(folder).catch(() => undefined);
  };

  return (
    <div className="repo-panel worktree-panel" data-testid="worktree-panel">
      <div className="inspect-header">
        <span className="inspect-title">{t("panels.worktree.title")}</span>
        <PanelRefresh label={t("panels.worktree.refresh")} onClick={() => void load()} />
        <button type="button" className="repo-header-button" data-testid="worktree-add-toggle" onClick={() => setAdding((open) => !open)}>
          <Plus size={13} />
          {t("panels.worktree.add")}
        </button>
        <PanelClose />
      </div>
      {adding && (
        <form
          className="repo-form"
          data-testid="worktree-add-form"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <label className="repo-field">
            <span>{t("panels.worktree.path")}</span>
            <input value={path} placeholder="../my-worktree" onChange={(e) => setPath(e.target.value)} data-testid="worktree-path" {...PLAIN_INPUT} />
          </label>
          <label className="repo-field">
            <span>{t("panels.worktree.branchOptional")}</span>
            <input
              value={branch}
              placeholder="feature/new-branch"
              onChange={(e) => setBranch(e.target.value)}
              data-testid="worktree-branch"
              {...PLAIN_INPUT}
            />
          </label>
          <div className="repo-form-actions">
            <button type="button" className="btn" onClick={() => setAdding(false)}>
              {t("panels.worktree.cancel")}
            </button>
            <button type="submit" className="btn primary" data-testid="worktree-create">
              {t("panels.worktree.create")}
            </button>
          </div>
        </form>
      )}
      <div className="repo-list">
        {loading && <div className="inspect-empty">{t("panels.worktree.loading")}</div>}
        {list.map((entry, index) => (
          <div key={entry.path} className="repo-row-block" data-testid="worktree-row">
            <div className="repo-row">
              <div className="repo-row-text">
                <span className="repo-row-name">{worktreeBranchLabel(entry.branch, t("panels.worktree.detached"))}</span>
                <span className="repo-row-path" title={entry.path}>
                  {entry.path}
                </span>
              </div>
              {entry.locked && (
                <span className="repo-badge" title={entry.lock_reason ?? undefined}>
                  {entry.lock_reason ? t("panels.worktree.lockedBecause", { reason: entry.lock_reason }) : t("panels.worktree.lockedBadge")}
                </span>
              )}
              <span className="inspect-sha">{shortHead(entry.head)}</span>
              <button
                type="button"
                className="repo-icon-button"
                title={t("panels.worktree.openInFileManager")}
                aria-label={t("panels.worktree.openInFileManager")}
                onClick={() => reveal(entry.path)}
              >
                <FolderOpen size={13} />
              </button>
              {/* The first listed worktree is the main one: it can be neither locked nor removed. */}
              {index > 0 && (
                <>
                  <button
                    type="button"
                    className="repo-icon-button"
                    data-testid="worktree-lock"
                    title={t(entry.locked ? "panels.worktree.unlock" : "panels.worktree.lock")}
                    aria-label={t(entry.locked ? "panels.worktree.unlock" : "panels.worktree.lock")}
                    onClick={() =>
                      entry.locked ? void setLock(entry, false) : setLockFormFor((open) => (open === entry.path ? null : entry.path))
                    }
                  >
                    {entry.locked ? <LockOpen size={13} /> : <Lock size={13} />}
                  </button>
                  <button
                    type="button"
                    className="repo-icon-button danger"
                    data-testid="worktree-remove"
                    disabled={entry.locked}
                    title={t(entry.locked ? "panels.worktree.unlockToRemove" : "panels.worktree.remove")}
                    aria-label={t(entry.locked ? "panels.worktree.unlockToRemove" : "panels.worktree.remove")}
                    onClick={() => removal.requestRemoval(entry.path)}
                  >
                    <Trash2 size={13} />
                  </button>
                </>
              )}
            </div>
            {lockFormFor === entry.path && !entry.locked && (
              <div className="repo-lock-form">
                <input
                  autoFocus
                  value={reason}
                  placeholder={t("panels.worktree.lockReasonPlaceholder")}
                  aria-label={t("panels.worktree.lockReason")}
                  onChange={(e) => setReason(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") {
                      e.preventDefault();
                      void setLock(entry, true);
                    } else if (e.key === "Escape") {
                      e.preventDefault();
                      setLockFormFor(null);
                    }
                  }}
                />
                <button type="button" className="btn" onClick={() => void setLock(entry, true)}>
                  {t("panels.worktree.lock")}
                </button>
              </div>
            )}
          </div>
        ))}
      </div>
      {removal.dialog}
    </div>
  );
}
