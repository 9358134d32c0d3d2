// The commits that touched the selected working file, newest first, as a timeline; picking one
// selects that commit.
import { History } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslations } from "../../i18n";
import { gitLogFile, normalizeCommandError, type Commit } from "../../shell/commands";
import type { PanelProps } from "../../shell/layout/registry";
import { useRepoStore } from "../../shell/stores/repo";
import { useUiStore } from "../../shell/stores/ui";
import { relativeTime } from "../graph/refs";
import { fileName, shortSha } from "./model";
import { PanelClose } from "./PanelClose";

export const FILE_HISTORY_LIMIT = 100;

/** `of` names the repository and file the entries answer for: until it matches, the panel is loading. */
type State = { of: string; commits: Commit[]; error: string | null };

/** `closable` is off where the panel only accompanies another one that has the way out. */
export function FileHistoryPanel({ closable = true }: Partial<PanelProps> & { closable?: boolean }) {
  const { t, tn } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const path = useUiStore((s) => s.selectedFilePath);
  const [state, setState] = useState<State>({ of: "", commits: [], error: null });
  // Derived rather than set by the effect, so the first paint says loading instead of "none".
  const key = repoId && path ? `${repoId}\n${path}` : "";

  useEffect(() => {
    if (!repoId || !path) return;
    let live = true;
    // The previous entries stay below the loading text until the answer arrives.
    gitLogFile(repoId, path, { maxCount: FILE_HISTORY_LIMIT }).then(
      (answer) => live && setState({ of: key, commits: answer.commits ?? [], error: null }),
      (error) => live && setState({ of: key, commits: [], error: normalizeCommandError(error).message }),
    );
    return () => {
      live = false;
    };
  }, [repoId, path, key]);

  if (!path) {
    return (
      <div className="file-history-panel" data-testid="file-history-panel">
        {closable && (
          <div className="inspect-header">
            <PanelClose />
          </div>
        )}
        <div className="inspect-empty">{t("history.selectFile")}</div>
      </div>
    );
  }

  const { commits } = state;
  const loading = state.of !== key;
  const error = loading ? null : state.error;
  return (
    <div className="file-history-panel" data-testid="file-history-panel">
      <div className="inspect-header">
        <History size={14} />
        <span className="inspect-title">{t("history.title", { name: fileName(path) })}</span>
        {!loading && <span className="inspect-count">{tn("history.commitCount", commits.length)}</span>}
        {closable && <PanelClose />}
      </div>
      <div className="file-history-list">
        {loading && <div className="inspect-empty">{t("history.loading")}</div>}
        {!loading && error && (
          <div className="inspect-error" role="alert">
            {error}
          </div>
        )}
        {!loading && !error && commits.length === 0 && <div className="inspect-empty">{t("history.none")}</div>}
        {commits.map((c, i) => (
          <button key={c.sha} type="button" className="file-history-entry" onClick={() => useUiStore.getState().selectCommit(c.sha)}>
            <span className="file-history-rail" aria-hidden="true">
              <span className="file-history-dot" />
              {i < commits.length - 1 && <span className="file-history-line" />}
            </span>
            <span className="file-history-text">
              <span className="file-history-message">{c.message}</span>
              <span className="file-history-meta">
                <span className="inspect-sha">{shortSha(c.sha)}</span>
                <span>{c.author.name}</span>
                <span>{relativeTime(c.timestamp)}</span>
              </span>
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}
