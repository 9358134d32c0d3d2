// The create-tag dialog: a name, an annotated tag's message, and the commit it points at (HEAD
// unless it was opened on a commit).
import { useState } from "react";
import { DialogActions, DialogFrame } from "../../branches/sidebar/pieces";
import { useTranslations } from "../../i18n";
import { gitTagCreate, normalizeCommandError } from "../../shell/commands";
import type { DialogProps } from "../../shell/layout/registry";
import { useRepoStore } from "../../shell/stores/repo";
import { toast } from "../../shell/toast";
import { actionSucceeded } from "../../workspace/sectionErrors";
import { refreshAll } from "../../workspace/repoView";
import { canCreateTag } from "./tagTree";

function targetOf(context: unknown): string | null {
  const sha = (context as { sha?: unknown } | null)?.sha;
  return typeof sha === "string" && sha !== "" ? sha : null;
}

export function CreateTagDialog({ context, onClose }: DialogProps) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [target] = useState(() => targetOf(context));
  const [name, setName] = useState("");
  const [message, setMessage] = useState("");
  const [annotated, setAnnotated] = useState(true);
  const [busy, setBusy] = useState(false);
  const valid = canCreateTag(name, annotated, message);

  const submit = async () => {
    if (!repoId || !valid || busy) return;
    setBusy(true);
    try {
      await gitTagCreate(repoId, name, { ref: target ?? undefined, message: annotated ? message : undefined, annotated });
      toast.success(t("modals.createTag.created", { name }));
      actionSucceeded(repoId);
      await refreshAll(repoId).catch(() => undefined);
      onClose();
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogFrame
      title={t("modals.createTag.title")}
      width={440}
      testId="create-tag-dialog"
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={
        <DialogActions onCancel={onClose}>
          <button type="submit" className="btn primary" disabled={!valid || busy} data-testid="create-tag-submit">
            {busy ? t("modals.creating") : t("modals.createTag.title")}
          </button>
        </DialogActions>
      }
    >
      <label className="branch-field">
        <span>{t("modals.createTag.name")}</span>
        <input
          className="mono"
          value={name}
          placeholder="v1.0.0"
          autoFocus
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          spellCheck={false}
          data-testid="create-tag-name"
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <label className="branch-check">
        <input type="checkbox" checked={annotated} data-testid="create-tag-annotated" onChange={(e) => setAnnotated(e.target.checked)} />
        {t("modals.createTag.annotated")}
      </label>
      {annotated && (
        <label className="branch-field">
          <span>{t("modals.createTag.message")}</span>
          <input
            value={message}
            placeholder={t("modals.createTag.messagePlaceholder")}
            data-testid="create-tag-message"
            onChange={(e) => setMessage(e.target.value)}
          />
        </label>
      )}
      {target && (
        <p className="branch-dialog-line">
          {t("modals.createTag.target")} <code>{target.slice(0, 7)}</code>
        </p>
      )}
    </DialogFrame>
  );
}
