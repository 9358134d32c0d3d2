// What a removal takes with it, asked of the backend when the question opens: for a worktree the
// changed and untracked files (its backup keeps them), and for both kinds the ignored folders (and
// large ignored files) whose files the removal's backup cannot keep.
import { useEffect, useState } from "react";
import { useTranslations } from "../i18n";
import { gitRemovalPreview, type IgnoredLoss, type RemovalChange } from "../shell/commands";
import { ignoredLossLine } from "./structure";

/** `token`: the fingerprint of what was shown, which the removal checks; absent when the preview failed. */
export type RemovalPreview = { loading: boolean; lost: IgnoredLoss[]; changes: RemovalChange[]; token?: string };

const NONE: RemovalPreview = { loading: false, lost: [], changes: [] };

/**
 * The preview for the folder about to be removed (`path` null: no question open); a new `round`
 * asks again. A preview that fails names nothing: the question's own text still says that ignored
 * folders are deleted.
 */
export function useRemovalPreview(repoId: string | null, path: string | null, kind: "worktree" | "submodule", round = 0): RemovalPreview {
  const key = repoId && path !== null ? `${repoId}\0${kind}\0${path}\0${round}` : "";
  const [state, setState] = useState<RemovalPreview & { key: string }>({ key: "", ...NONE });
  useEffect(() => {
    // A question asked again later asks the backend again: files may have come or gone meanwhile.
    if (!repoId || path === null) {
      setState({ key: "", ...NONE });
      return;
    }
    let live = true;
    gitRemovalPreview(repoId, path, kind)
      .then(
        (reply) =>
          live &&
          setState({ key, loading: false, lost: reply?.ignored_lost ?? [], changes: reply?.changes ?? [], token: reply?.token || undefined }),
      )
      .catch(() => live && setState({ key, ...NONE }));
    return () => {
      live = false;
    };
  }, [key, repoId, path, kind]);
  if (!key) return NONE;
  return state.key === key ? state : { loading: true, lost: [], changes: [] };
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
          <li key={`${entry.path}\0${entry.reason ?? ""}`} data-testid="removal-ignored-entry">
            {ignoredLossLine(entry, t, tn)}
          </li>
        ))}
      </ul>
    </div>
  );
}

// A long list of changes shows its first files and how many more there are.
const SHOWN_CHANGES = 12;

/** The worktree's changed and untracked files that go with it (its backup keeps them). */
export function RemovalChangesList({ preview }: { preview: RemovalPreview }) {
  const { tn } = useTranslations();
  if (preview.loading || preview.changes.length === 0) return null;
  const more = preview.changes.length - SHOWN_CHANGES;
  return (
    <div className="repo-dialog-lost" data-testid="removal-changes">
      <p className="repo-dialog-body">{tn("panels.worktree.changesGo", preview.changes.length)}</p>
      <ul>
        {preview.changes.slice(0, SHOWN_CHANGES).map((c) => (
          <li key={c.path} data-testid="removal-change">
            <code>{c.status}</code> {c.path}
          </li>
        ))}
        {more > 0 && <li>{tn("panels.worktree.moreChanges", more)}</li>}
      </ul>
    </div>
  );
}
