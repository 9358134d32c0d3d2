// Export the uncommitted changes as a patch, save it, load or paste one, check it and apply it.
import { useRef, useState, type ChangeEvent } from "react";
import { t } from "../i18n";
import type { DialogProps } from "../shell/layout/registry";
import { gitApplyPatch, gitCreatePatch, normalizeCommandError, savePatchFile } from "../shell/commands";
import { useDialogFrame } from "../shell/dialogStack";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { refreshAll } from "../workspace/repoView";

export function PatchDialog({ onClose }: DialogProps) {
  const [text, setText] = useState("");
  const [stagedOnly, setStagedOnly] = useState(false);
  const [busy, setBusy] = useState(false);
  const [fileName, setFileName] = useState("");
  const blank = text.trim() === "";
  const box = useRef<HTMLDivElement>(null);
  const escape = useDialogFrame(box, onClose);

  const withBusy = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
    } finally {
      setBusy(false);
    }
  };

  const repoOrWarn = (): string | null => {
    const id = useRepoStore.getState().repoId;
    if (!id) toast.error(t("modals.cloudPatch.openRepoFirst"));
    return id;
  };

  const exportPatch = () => {
    const id = repoOrWarn();
    if (!id) return;
    void withBusy(async () => {
      const patch = await gitCreatePatch(id, { staged: stagedOnly });
      if (!patch || patch.trim() === "") {
        toast.info(t("modals.cloudPatch.noChanges"));
        return;
      }
      setText(patch);
      toast.success(t("modals.cloudPatch.created"));
    });
  };

  const save = () =>
    void withBusy(async () => {
      const path = await savePatchFile(text, `dovrelan-${Date.now()}.patch`);
      if (path) toast.success(t("modals.cloudPatch.saved", { path }));
    });

  const load = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    if (!file) return;
    setFileName(file.name);
    setText(await file.text());
  };

  const apply = (checkOnly: boolean) => {
    const id = repoOrWarn();
    if (!id) return;
    void withBusy(async () => {
      await gitApplyPatch(id, text, { checkOnly });
      if (checkOnly) {
        toast.success(t("modals.cloudPatch.appliesCleanly"));
        return;
      }
      toast.success(t("modals.cloudPatch.applied"));
      await refreshAll(id);
      onClose();
    });
  };

  return (
    <div className="frame-backdrop">
      <div
        ref={box}
        className="frame-dialog patch-dialog"
        role="dialog"
        aria-label={t("modals.cloudPatch.title")}
        style={{ width: 680 }}
        onKeyDown={escape}
      >
        <div className="frame-dialog-head">
          <h2>{t("modals.cloudPatch.title")}</h2>
        </div>
        <div className="frame-dialog-body">
          <h3>{t("modals.cloudPatch.export")}</h3>
          <label>
            <input type="checkbox" checked={stagedOnly} onChange={(e) => setStagedOnly(e.target.checked)} />
            {t("modals.cloudPatch.stagedOnly")}
          </label>
          <button type="button" className="btn" disabled={busy} onClick={exportPatch}>
            {t("modals.cloudPatch.exportLocal")}
          </button>
          <button type="button" className="btn" disabled={busy || blank} onClick={save}>
            {t("modals.cloudPatch.saveAsFile")}
          </button>
          <h3>{t("modals.cloudPatch.import")}</h3>
          <label className={`btn${busy ? " disabled" : ""}`}>
            {t("modals.cloudPatch.openFile")}
            <input type="file" hidden accept=".patch,.diff,text/x-patch" disabled={busy} onChange={(e) => void load(e)} />
          </label>
          {fileName && <span className="patch-file-name">{fileName}</span>}
          <label className="patch-content">
            {t("modals.cloudPatch.content")}
            <textarea
              rows={12}
              style={{ fontFamily: "var(--font-mono, monospace)" }}
              placeholder={t("modals.cloudPatch.contentPlaceholder")}
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          </label>
        </div>
        <div className="frame-dialog-foot">
          <button type="button" className="btn" onClick={onClose}>
            {t("modals.close")}
          </button>
          <button type="button" className="btn" disabled={busy || blank} onClick={() => apply(true)}>
            {t("modals.cloudPatch.check")}
          </button>
          <button type="button" className="btn primary" disabled={busy || blank} onClick={() => apply(false)}>
            {t("modals.cloudPatch.apply")}
          </button>
        </div>
      </div>
    </div>
  );
}
