// Git LFS in the open repository: whether the extension is there and set up, its version and
// endpoint, the tracked patterns and the large files.
import { File, HardDrive, RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslations } from "../i18n";
import { gitLfsEnv, gitLfsInstall, gitLfsLsFiles, gitLfsTrack, gitLfsUntrack } from "../shell/commands";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { PanelClose } from "../history/inspect/PanelClose";
import { lfsView, toLfsEnv, type LfsEnv, type LfsFile } from "./structure";
import { useMountedRef } from "../shell/useMounted";
import { refreshAll } from "../workspace/repoView";
import { useQuietReload } from "./quietReload";

// These commands' failures are shown as the command client hands them over: a plain sentence, or
// the whole error record when the backend sent one.
const rejectionText = (error: unknown): string => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));

export function LargeFilePanel() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const refreshed = useRepoStore((s) => s.branchListEpoch);
  const [env, setEnv] = useState<LfsEnv | null>(null);
  const [files, setFiles] = useState<LfsFile[]>([]);
  const [loading, setLoading] = useState(true);
  const [pattern, setPattern] = useState("");
  const live = useMountedRef();

  const load = useCallback(async ({ quiet = false } = {}) => {
    const id = useRepoStore.getState().repoId;
    if (!id) {
      setLoading(false);
      return;
    }
    if (!quiet) setLoading(true);
    try {
      const [info, list] = await Promise.all([gitLfsEnv(id), gitLfsLsFiles(id)]);
      if (!live.current) return;
      setEnv(toLfsEnv(info));
      setFiles(list ?? []);
    } catch (error) {
      toast.error(rejectionText(error));
    } finally {
      if (live.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [repoId, load]);
  // Every refresh of the repository, a commit from the terminal included, reloads the lists in place.
  useQuietReload(refreshed, load);

  const act = async (run: (id: string) => Promise<unknown>, success: string) => {
    const id = useRepoStore.getState().repoId;
    if (!id) return false;
    try {
      await run(id);
    } catch (error) {
      toast.error(rejectionText(error));
      return false;
    }
    toast.success(success);
    // Tracking writes .gitattributes: the staging lists show it before anything is staged next.
    await refreshAll(id).catch(() => undefined);
    return true;
  };

  const track = async () => {
    const trimmed = pattern.trim();
    if (!trimmed) return;
    if (await act((id) => gitLfsTrack(id, trimmed), t("panels.lfs.nowTracking", { pattern: trimmed }))) {
      setPattern("");
      void load();
    }
  };
  const untrack = async (listed: string) => {
    if (await act((id) => gitLfsUntrack(id, listed), t("panels.lfs.untracked", { pattern: listed }))) void load();
  };
  const initialize = async () => {
    if (await act((id) => gitLfsInstall(id), t("panels.lfs.initialized"))) void load();
  };

  const view = lfsView(!!repoId, loading, env);
  const header = (refresh: boolean) => (
    <div className="inspect-header">
      <span className="inspect-title repo-title">
        <HardDrive size={14} />
        Git LFS
      </span>
      {refresh && (
        <button type="button" className="inspect-icon-button" title={t("panels.lfs.refresh")} aria-label={t("panels.lfs.refresh")} onClick={() => void load()}>
          <RefreshCw size={13} />
        </button>
      )}
      <PanelClose />
    </div>
  );

  if (view !== "full") {
    return (
      <div className="repo-panel lfs-panel" data-testid="lfs-panel" data-view={view}>
        {header(false)}
        {view === "noRepo" && <div className="inspect-empty">{t("panels.lfs.noRepo")}</div>}
        {view === "loading" && <div className="inspect-empty">{t("panels.lfs.loading")}</div>}
        {(view === "setUp" || view === "missing") && (
          <div className="repo-placeholder">
            <HardDrive size={40} />
            <h3>{t(view === "setUp" ? "panels.lfs.notSetUp" : "panels.lfs.notInstalled")}</h3>
            <p>{t(view === "setUp" ? "panels.lfs.notSetUpHint" : "panels.lfs.notInstalledHint")}</p>
            {view === "setUp" && (
              <button type="button" className="btn primary" data-testid="lfs-initialize" onClick={() => void initialize()}>
                {t("panels.lfs.initialize")}
              </button>
            )}
          </div>
        )}
      </div>
    );
  }

  const info = env!;
  return (
    <div className="repo-panel lfs-panel" data-testid="lfs-panel" data-view={view}>
      {header(true)}
      <div className="repo-list">
        <dl className="repo-facts">
          <dt>{t("panels.lfs.version")}</dt>
          <dd>{info.version ?? t("panels.lfs.unknown")}</dd>
          {info.endpoint && (
            <>
              <dt>{t("panels.lfs.endpoint")}</dt>
              <dd className="repo-row-mono">{info.endpoint}</dd>
            </>
          )}
        </dl>
        <h4 className="repo-subhead">
          {t("panels.lfs.trackedPatterns")} <span className="repo-count">{info.trackedPatterns.length}</span>
        </h4>
        <div className="repo-inline-form">
          <input
            value={pattern}
            placeholder="*.psd, *.zip, *.bin …"
            data-testid="lfs-pattern"
            spellCheck={false}
            onChange={(e) => setPattern(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void track();
              }
            }}
          />
          <button type="button" className="btn" disabled={pattern.trim() === ""} onClick={() => void track()}>
            {t("panels.lfs.track")}
          </button>
        </div>
        {info.trackedPatterns.length === 0 ? (
          <div className="inspect-empty">{t("panels.lfs.noPatterns")}</div>
        ) : (
          info.trackedPatterns.map((p, i) => (
            <div key={`${i}:${p}`} className="repo-row" data-testid="lfs-pattern-row">
              <span className="repo-row-mono repo-row-grow">{p}</span>
              <button type="button" className="repo-icon-button" title={t("panels.lfs.untrack")} aria-label={t("panels.lfs.untrack")} onClick={() => void untrack(p)}>
                <X size={13} />
              </button>
            </div>
          ))
        )}
        <h4 className="repo-subhead">
          {t("panels.lfs.files")} <span className="repo-count">{files.length}</span>
        </h4>
        {files.length === 0 ? (
          <div className="inspect-empty">{t("panels.lfs.noFiles")}</div>
        ) : (
          files.map((f) => (
            <div key={f.path} className="repo-row" data-testid="lfs-file-row">
              <File size={13} />
              <span className="repo-row-grow">{f.path}</span>
              {f.size && <span className="repo-muted">{f.size}</span>}
              <span className="inspect-sha" title={f.oid}>
                {f.oid.slice(0, 8)}
              </span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
