// The dialog the toolbar's Stash opens when no summary is typed: it stashes the staged changes only,
// under the typed message or a default one made at the moment of the submit.
import { useState } from "react";
import { useTranslations } from "../../i18n";
import { DialogActions, DialogFrame } from "../../branches/sidebar/pieces";
import type { DialogProps } from "../../shell/layout/registry";
import { useRepoStore } from "../../shell/stores/repo";
import { toast } from "../../shell/toast";
import { stashSave } from "../../workspace/actions";
import { defaultStashMessage, resolveStashMessage } from "./model";

export function StashSaveDialog({ onClose }: DialogProps) {
  const { t, tn } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const branch = useRepoStore((s) => s.branch);
  const count = useRepoStore((s) => s.stagedFiles.length);
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const shownDefault = defaultStashMessage(branch, count, new Date());

  const submit = async () => {
    if (!repoId || busy || count === 0) return;
    setBusy(true);
    try {
      const text = resolveStashMessage("", message, { branch, count });
      const result = await stashSave(repoId, { message: text, stagedOnly: true });
      if (result.success) {
        toast.success(t("modals.stash.done"));
        onClose();
      } else toast.error(result.error || t("modals.stash.failed"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogFrame
      title={t("modals.stash.title")}
      onClose={onClose}
      onSubmit={() => void submit()}
      testId="stash-save-dialog"
      footer={
        <DialogActions onCancel={onClose}>
          <button type="submit" className="btn primary" disabled={busy || count === 0}>
            {busy ? t("modals.stash.stashing") : t("modals.stash.stash")}
          </button>
        </DialogActions>
      }
    >
      {count === 0 ? (
        <p>{t("modals.stash.none")}</p>
      ) : (
        <>
          <p>
            {tn("modals.stash.only", count)} {t("modals.stash.leftInPlace")}
          </p>
          <label className="branch-field">
            <span>{t("modals.stash.message")}</span>
            <input
              type="text"
              value={message}
              placeholder={shownDefault}
              autoFocus
              spellCheck={false}
              onChange={(e) => setMessage(e.target.value)}
            />
          </label>
          <p className="stash-auto-note">
            {t("modals.stash.autoGenerate")} <em>{shownDefault}</em>
          </p>
        </>
      )}
    </DialogFrame>
  );
}
