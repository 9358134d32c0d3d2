// Sparse checkout of the open repository: whether it is on, the folders it keeps, and turning it
// on, reapplying or off. The folder list goes to the backend as typed, which checks every path.
import { useEffect, useState } from "react";
import { useTranslations } from "../i18n";
import { DialogFrame } from "../branches/sidebar/pieces";
import { gitSparseCheckoutAction, gitSparseCheckoutSet, gitSparseCheckoutStatus, normalizeCommandError } from "../shell/commands";
import type { DialogProps } from "../shell/layout/registry";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { refreshAll } from "../workspace/repoView";
import { sparseFolders } from "./structure";

type SparseStatus = { repo_id: string; enabled: boolean; cone: boolean; paths: string[] };

export function SparseCheckoutDialog({ onClose }: DialogProps) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [status, setStatus] = useState<SparseStatus | null>(null);
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!repoId) return;
    let live = true;
    gitSparseCheckoutStatus(repoId).then(
      (answer) => {
        if (!live) return;
        const reply = answer as SparseStatus;
        setStatus(reply);
        setText((reply.paths ?? []).join("\n"));
      },
      (error) => live && toast.error(normalizeCommandError(error).message),
    );
    return () => {
      live = false;
    };
  }, [repoId]);

  const enabled = status?.enabled ?? false;

  const run = async (command: (id: string) => Promise<unknown>, success: string) => {
    if (!repoId) return;
    setBusy(true);
    try {
      await command(repoId);
      toast.success(success);
      await refreshAll(repoId);
      onClose();
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
    } finally {
      setBusy(false);
    }
  };

  const footer = (
    <>
      {enabled ? (
        <>
          <button
            type="button"
            className="btn danger"
            disabled={busy}
            onClick={() => void run((id) => gitSparseCheckoutAction(id, "disable"), t("modals.sparse.disabled"))}
          >
            {t("modals.sparse.disable")}
          </button>
          <button
            type="button"
            className="btn"
            disabled={busy}
            onClick={() => void run((id) => gitSparseCheckoutAction(id, "reapply"), t("modals.sparse.reapplied"))}
          >
            {t("modals.sparse.reapply")}
          </button>
        </>
      ) : (
        <button type="button" className="btn" onClick={onClose}>
          {t("modals.cancel")}
        </button>
      )}
      <button
        type="button"
        className="btn primary"
        data-testid="sparse-save"
        disabled={busy || !status}
        onClick={() => void run((id) => gitSparseCheckoutSet(id, sparseFolders(text)), t("modals.sparse.saved"))}
      >
        {t(enabled ? "modals.sparse.update" : "modals.sparse.enable")}
      </button>
    </>
  );

  return (
    <DialogFrame title={t("modals.sparse.title")} width={520} onClose={onClose} footer={footer} testId="sparse-checkout-dialog">
      <p className="repo-help" data-testid="sparse-state">
        {t(enabled ? "modals.sparse.enabledState" : "modals.sparse.disabledState")}
      </p>
      <label className="repo-field">
        <span>{t("modals.sparse.paths")}</span>
        <textarea
          className="repo-mono-area"
          rows={7}
          value={text}
          placeholder={t("modals.sparse.placeholder")}
          spellCheck={false}
          data-testid="sparse-paths"
          onChange={(e) => setText(e.target.value)}
        />
      </label>
      <p className="repo-help">{t("modals.sparse.help")}</p>
    </DialogFrame>
  );
}
