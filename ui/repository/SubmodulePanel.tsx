// The submodules of the open repository with their state and commit: initialise and update them,
// copy their URLs from .gitmodules, add one, and remove one after a question.
import { CircleCheck, CircleHelp, CircleX, Package, Plus, Square, Trash2, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslations } from "../i18n";
import {
  gitSubmoduleAdd,
  gitSubmoduleInit,
  gitSubmoduleList,
  gitSubmoduleRemove,
  gitSubmoduleSync,
  gitSubmoduleUpdate,
  normalizeCommandError,
} from "../shell/commands";
import { ConfirmDialog } from "../shell/layout/MainLayout";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { PanelClose } from "../history/inspect/PanelClose";
import { refreshAll } from "../workspace/repoView";
import { IgnoredLossList, useRemovalPreview } from "./RemovalIgnoredLoss";
import { shortHead, submoduleErrorText, submoduleIcon, submoduleStatusLabel, type SubmoduleIcon } from "./structure";
import { useMountedRef } from "../shell/useMounted";
import { useQuietReload } from "./quietReload";

type SubmoduleEntry = { path: string; sha: string; url: string; status: string };

const PLAIN_INPUT = { autoCapitalize: "off", autoCorrect: "off", spellCheck: false } as const;

const ICONS: Record<SubmoduleIcon, { Icon: typeof Square; tone: string }> = {
  clean: { Icon: CircleCheck, tone: "success" },
  modified: { Icon: TriangleAlert, tone: "warning" },
  uninitialized: { Icon: Square, tone: "muted" },
  conflict: { Icon: CircleX, tone: "danger" },
  unknown: { Icon: CircleHelp, tone: "muted" },
};

const errorText = (error: unknown) => normalizeCommandError(error).message;

export function SubmodulePanel() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const refreshed = useRepoStore((s) => s.branchListEpoch);
  const [entries, setEntries] = useState<SubmoduleEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [adding, setAdding] = useState(false);
  const [url, setUrl] = useState("");
  const [path, setPath] = useState("");
  const [branch, setBranch] = useState("");
  const [removing, setRemoving] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const live = useMountedRef();
  const preview = useRemovalPreview(repoId, removing, "submodule");

  const load = useCallback(async ({ quiet = false } = {}) => {
    const id = useRepoStore.getState().repoId;
    if (!id) return;
    if (!quiet) setLoading(true);
    try {
      const reply = (await gitSubmoduleList(id)) as { submodules?: SubmoduleEntry[] } | null;
      if (live.current) setEntries(reply?.submodules ?? []);
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      if (live.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [repoId, load]);
  // Every refresh of the repository, one that a change from the terminal caused included, reloads
  // the list in place.
  useQuietReload(refreshed, load);

  // Init and update run beside anything else: the backend queues them, and the rest of the views
  // are not reloaded for them.
  const initOrUpdate = async (kind: "init" | "update", rowPath?: string) => {
    const id = useRepoStore.getState().repoId;
    if (!id) return;
    try {
      await (kind === "init" ? gitSubmoduleInit : gitSubmoduleUpdate)(id, rowPath === undefined ? {} : { path: rowPath });
    } catch (error) {
      const rerun = ["submodule", "update", "--init", ...(rowPath === undefined ? [] : ["--", rowPath])];
      toast.error(submoduleErrorText(normalizeCommandError(error), rerun, t));
      return;
    }
    if (rowPath === undefined) toast.success(t(kind === "init" ? "panels.submodule.allInitialized" : "panels.submodule.allUpdated"));
    else toast.success(t(kind === "init" ? "panels.submodule.initialized" : "panels.submodule.updated", { path: rowPath }));
    void load();
  };

  const runBusy = async (command: (id: string) => Promise<unknown>, success: string, rerun?: string[]): Promise<boolean> => {
    const id = useRepoStore.getState().repoId;
    if (!id) return false;
    setBusy(true);
    try {
      await command(id);
      toast.success(success);
      await Promise.all([load(), refreshAll(id)]);
      return true;
    } catch (error) {
      toast.error(rerun ? submoduleErrorText(normalizeCommandError(error), rerun, t) : errorText(error));
      return false;
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const canAdd = !busy && url.trim() !== "" && path.trim() !== "";
  const add = async () => {
    if (!repoId || url.trim() === "" || path.trim() === "") return;
    const target = path.trim();
    const source = url.trim();
    const tracked = branch.trim();
    const ok = await runBusy(
      (id) => gitSubmoduleAdd(id, source, target, { branch: tracked || null }),
      t("panels.submodule.added", { path: target }),
      ["submodule", "add", ...(tracked ? ["-b", tracked] : []), "--", source, target],
    );
    if (ok && live.current) {
      setAdding(false);
      setUrl("");
      setPath("");
      setBranch("");
    }
  };

  const remove = () => {
    const target = removing;
    if (target === null) return;
    setRemoving(null);
    void runBusy((id) => gitSubmoduleRemove(id, target), t("panels.submodule.removed", { path: target }));
  };

  return (
    <div className="repo-panel submodule-panel" data-testid="submodule-panel">
      <div className="inspect-header">
        <span className="inspect-title repo-title">
          <Package size={14} />
          {t("panels.submodule.title")}
        </span>
        <span className="repo-header-actions">
          <button type="button" className="repo-header-button" title={t("panels.submodule.initAll")} onClick={() => void initOrUpdate("init")}>
            {t("panels.submodule.initAll")}
          </button>
          <button type="button" className="repo-header-button" title={t("panels.submodule.updateAll")} onClick={() => void initOrUpdate("update")}>
            {t("panels.submodule.updateAll")}
          </button>
          <button
            type="button"
            className="repo-header-button"
            title={t("panels.submodule.syncHint")}
            disabled={busy || !repoId}
            onClick={() => void runBusy((id) => gitSubmoduleSync(id), t("panels.submodule.synced"))}
          >
            {t("panels.submodule.sync")}
          </button>
          <button
            type="button"
            className="repo-header-button"
            title={t("panels.submodule.add")}
            data-testid="submodule-add-toggle"
            onClick={() => setAdding((open) => !open)}
          >
            <Plus size={13} />
            {t("panels.submodule.add")}
          </button>
        </span>
        <PanelClose />
      </div>
      {adding && (
        <form
          className="repo-form"
          data-testid="submodule-add-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (canAdd) void add();
          }}
        >
          <input
            value={url}
            placeholder={t("panels.submodule.urlPlaceholder")}
            aria-label={t("panels.submodule.url")}
            data-testid="submodule-url"
            onChange={(e) => setUrl(e.target.value)}
            {...PLAIN_INPUT}
          />
          <input
            value={path}
            placeholder={t("panels.submodule.pathPlaceholder")}
            aria-label={t("panels.submodule.path")}
            data-testid="submodule-path"
            onChange={(e) => setPath(e.target.value)}
            {...PLAIN_INPUT}
          />
          <input
            value={branch}
            placeholder={t("panels.submodule.branchPlaceholder")}
            aria-label={t("panels.submodule.branch")}
            data-testid="submodule-branch"
            onChange={(e) => setBranch(e.target.value)}
            {...PLAIN_INPUT}
          />
          <div className="repo-form-actions">
            <button type="button" className="btn" onClick={() => setAdding(false)}>
              {t("modals.cancel")}
            </button>
            <button type="submit" className="btn primary" disabled={!canAdd} data-testid="submodule-add-confirm">
              {t("panels.submodule.addConfirm")}
            </button>
          </div>
        </form>
      )}
      <div className="repo-list">
        {loading ? (
          <div className="inspect-empty">{t("panels.submodule.loading")}</div>
        ) : entries.length === 0 ? (
          <div className="inspect-empty">{t("panels.submodule.empty")}</div>
        ) : (
          entries.map((entry) => {
            const { Icon, tone } = ICONS[submoduleIcon(entry.status)];
            return (
              <div key={entry.path} className="repo-row" data-testid="submodule-row" data-status={entry.status}>
                <span className={`repo-status repo-tone-${tone}`} title={submoduleStatusLabel(entry.status, t)}>
                  <Icon size={14} />
                </span>
                <span className="repo-row-mono repo-row-grow">{entry.path}</span>
                <span className="inspect-sha">{shortHead(entry.sha)}</span>
                {entry.status === "uninitialized" && (
                  <button type="button" className="repo-row-button" data-testid="submodule-init" onClick={() => void initOrUpdate("init", entry.path)}>
                    {t("panels.submodule.init")}
                  </button>
                )}
                <button type="button" className="repo-row-button" data-testid="submodule-update" onClick={() => void initOrUpdate("update", entry.path)}>
                  {t("panels.submodule.update")}
                </button>
                <button
                  type="button"
                  className="repo-icon-button danger"
                  data-testid="submodule-remove"
                  title={t("panels.submodule.remove")}
                  aria-label={t("panels.submodule.removeNamed", { path: entry.path })}
                  onClick={() => setRemoving(entry.path)}
                >
                  <Trash2 size={13} />
                </button>
              </div>
            );
          })
        )}
      </div>
      {removing !== null && (
        <ConfirmDialog
          title={t("panels.submodule.removeTitle")}
          body={
            <>
              <p className="repo-dialog-body">{t("panels.submodule.removeBody", { path: removing })}</p>
              <IgnoredLossList preview={preview} />
            </>
          }
          confirm={t("panels.submodule.removeConfirm")}
          danger
          disabled={busy}
          confirmDisabled={preview.loading}
          onConfirm={remove}
          onCancel={() => setRemoving(null)}
        />
      )}
    </div>
  );
}
