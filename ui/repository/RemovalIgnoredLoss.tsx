// What a removal deletes with no backup: the ignored folders (and large ignored files) whose files
// the removal's backup cannot keep, asked of the backend when the question opens.
import { useEffect, useState } from "react";
import { useTranslations } from "../i18n";
import { gitRemovalPreview, type IgnoredLoss } from "../shell/commands";
import { formatBytes } from "../shell/formatBytes";

export type RemovalPreview = { loading: boolean; lost: IgnoredLoss[] };

const NONE: RemovalPreview = { loading: false, lost: [] };

/**
 * The preview for the folder about to be removed (`path` null: no question open). A preview that
 * fails names nothing: the question's own text still says that ignored folders are deleted.
 */
export function useRemovalPreview(repoId: string | null, path: string | null, kind: "worktree" | "submodule"): RemovalPreview {
  const key = repoId && path !== null ? `${repoId}\0${kind}\0${path}` : "";
  const [state, setState] = useState<RemovalPreview & { key: string }>({ key: "", ...NONE });
  useEffect(() => {
    // A question asked again later asks the backend again: files may have come or gone meanwhile.
    if (!repoId || path === null) {
      setState({ key: "", ...NONE });
      return;
    }
    let live = true;
    gitRemovalPreview(repoId, path, kind)
      .then((reply) => live && setState({ key, loading: false, lost: reply?.ignored_lost ?? [] }))
      .catch(() => live && setState({ key, ...NONE }));
    return () => {
      live = false;
    };
  }, [key, repoId, path, kind]);
  if (!key) return NONE;
  return state.key === key ? state : { loading: true, lost: [] };
}

/** The lines a removal question shows below its text. */
export function IgnoredLossList({ preview }: { preview: RemovalPreview }) {
  const { t, tn } = useTranslations();
  if (preview.loading) {
    return (
      <p className="repo-dialog-body" data-testid="removal-ignored-checking">
        {t("panels.removal.checkingIgnored")}
      </p>
    );
  }
  if (preview.lost.length === 0) return null;
  return (
    <div className="repo-dialog-lost" data-testid="removal-ignored-lost">
      <p className="repo-dialog-body">{t("panels.removal.ignoredLost")}</p>
      <ul>
        {preview.lost.map((entry) => (
          <li key={entry.path} data-testid="removal-ignored-entry">
            <code>{entry.path}</code> {tn("panels.removal.ignoredLostFiles", entry.files, { size: formatBytes(entry.bytes) })}
          </li>
        ))}
      </ul>
    </div>
  );
}
