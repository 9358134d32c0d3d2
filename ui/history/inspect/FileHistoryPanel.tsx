// The commits that touched the selected working file, newest first, as a timeline; picking one
// selects that commit.
import { History } from "lucide-react";
import { useTranslations } from "../../i18n";
import { gitLogFile, type Commit } from "../../shell/commands";
import type { PanelProps } from "../../shell/layout/registry";
import { relativeTime } from "../graph/refs";
import { fileName, shortSha } from "./model";
import { PanelClose } from "./PanelClose";
import { useSelectedFileAnswer } from "./selectedFile";
import { showCommit } from "../graph/reveal";

export const FILE_HISTORY_LIMIT = 100;

const NO_COMMITS: Commit[] = [];
const loadHistory = (repoId: string, path: string) =>
  gitLogFile(repoId, path, { maxCount: FILE_HISTORY_LIMIT }).then((answer) => answer.commits ?? NO_COMMITS);

/** `closable` is off where the panel only accompanies another one that has the way out. */
export function FileHistoryPanel({ closable = true }: Partial<PanelProps> & { closable?: boolean }) {
  const { t, tn } = useTranslations();
  // The previous entries stay below the loading text until the answer arrives.
  const { path, value: commits, loading, error } = useSelectedFileAnswer(loadHistory, NO_COMMITS);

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
          <button key={c.sha} type="button" className="file-history-entry" onClick={() => showCommit(c.sha)}>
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
