// The last movements of HEAD; an entry can be checked out as a detached HEAD after asking.
import {
  ArrowDownToLine,
  ArrowUpFromLine,
  Cherry,
  Copy,
  GitBranch,
  GitCommitHorizontal,
  GitMerge,
  GitPullRequest,
  RefreshCw,
  RotateCcw,
} from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { useTranslations } from "../../i18n";
import { gitReflog, normalizeCommandError } from "../../shell/commands";
import { ConfirmDialog } from "../../shell/layout/MainLayout";
import { useRepoStore } from "../../shell/stores/repo";
import { checkoutBranch } from "../../workspace/actions";
import { reflogAction, reflogTime, shortSha, type ReflogAction, type ReflogEntry } from "./model";
import { PanelClose } from "./PanelClose";

export const REFLOG_LIMIT = 100;

const ICONS: Record<ReflogAction, typeof GitMerge> = {
  commit: GitCommitHorizontal,
  checkout: GitBranch,
  merge: GitMerge,
  rebase: GitPullRequest,
  pull: ArrowDownToLine,
  push: ArrowUpFromLine,
  reset: RotateCcw,
  clone: Copy,
  "cherry-pick": Cherry,
};

function ActionIcon({ action }: { action: string }) {
  const known = reflogAction(action);
  if (!known) return <span className="reflog-icon reflog-bullet">•</span>;
  const Icon = ICONS[known];
  return (
    <span className={`reflog-icon reflog-${known}`}>
      <Icon size={13} />
    </span>
  );
}

export function ReflogPanel() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [entries, setEntries] = useState<ReflogEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<ReflogEntry | null>(null);

  const load = useCallback(async (id: string | null, live: () => boolean = () => true) => {
    if (!id) return;
    setLoading(true);
    setError(null);
    try {
      const answer = (await gitReflog(id, { maxCount: REFLOG_LIMIT })) as { entries?: ReflogEntry[] };
      if (live()) setEntries(answer.entries ?? []);
    } catch (e) {
      if (live()) setError(normalizeCommandError(e).message);
    } finally {
      if (live()) setLoading(false);
    }
  }, []);

  useEffect(() => {
    let live = true;
    void load(repoId, () => live);
    return () => {
      live = false;
    };
  }, [repoId, load]);

  const checkout = async (entry: ReflogEntry) => {
    setAsking(null);
    // The shared checkout action reports its own failure.
    const result = await checkoutBranch(entry.sha, repoId, { detach: true });
    if (result.success) await load(useRepoStore.getState().repoId);
  };

  return (
    <div className="reflog-panel" data-testid="reflog-panel">
      <div className="inspect-header">
        <span className="inspect-title">{t("panels.reflog.title")}</span>
        <button type="button" className="inspect-icon-button" title={t("panels.reflog.refresh")} aria-label={t("panels.reflog.refresh")} onClick={() => void load(repoId)}>
          <RefreshCw size={13} />
        </button>
        <PanelClose />
      </div>
      {loading && <div className="inspect-empty">{t("panels.reflog.loading")}</div>}
      {error && (
        <div className="inspect-error" role="alert">
          {error}
        </div>
      )}
      <div className="reflog-list">
        {entries.map((e, i) => (
          <button
            key={`${i}:${e.sha}`}
            type="button"
            className="reflog-entry"
            title={`${e.sha}\n${t("panels.reflog.clickCheckout")}`}
            onClick={() => setAsking(e)}
          >
            <ActionIcon action={e.action} />
            <span className="reflog-text">
              <span className="reflog-action">{e.action}</span>
              <span className="reflog-message">{e.message}</span>
            </span>
            <span className="reflog-meta">
              <span className="inspect-sha">{e.short_sha}</span>
              <span>{reflogTime(e.date)}</span>
            </span>
          </button>
        ))}
      </div>
      {asking && (
        <ConfirmDialog
          title={t("panels.reflog.checkoutTitle", { sha: shortSha(asking.sha) })}
          body={t("panels.reflog.checkoutBody")}
          confirm={t("panels.reflog.checkout")}
          onConfirm={() => void checkout(asking)}
          onCancel={() => setAsking(null)}
        />
      )}
    </div>
  );
}
