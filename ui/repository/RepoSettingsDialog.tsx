// The open repository's own settings: commit defaults, the managed commit template, the git hooks
// and their directory, and maintenance. One action runs at a time.
import { useCallback, useEffect, useState } from "react";
import { useTranslations } from "../i18n";
import { DialogFrame } from "../branches/sidebar/pieces";
import {
  gitCommitTemplateGet,
  gitCommitTemplateSet,
  gitMaintenanceRun,
  gitRepoHooks,
  gitRepoHookToggle,
  gitRepoSetHooksPath,
  normalizeCommandError,
} from "../shell/commands";
import type { DialogProps } from "../shell/layout/registry";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { pickFolder } from "../workspace/services";
import { resolveRepoPrefs, useRepoPrefsStore, type RepoPrefs } from "../worktree/repoPrefs";
import { hooksPathChanged, hooksPathToSend, templateFromConfigPath, type TemplateAnswer } from "./structure";

type HookEntry = { name: string; enabled: boolean };
type HooksAnswer = { hooks_dir: string; configured_path: string | null; inside_worktree: boolean; hooks: HookEntry[] };

export function RepoSettingsDialog({ onClose }: DialogProps) {
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  if (!repoId || !repoPath) return null;
  return <RepoSettings key={repoId} repoId={repoId} repoPath={repoPath} onClose={onClose} />;
}

function RepoSettings({ repoId, repoPath, onClose }: { repoId: string; repoPath: string; onClose: () => void }) {
  const { t } = useTranslations();
  const stored = useRepoPrefsStore((s) => s.byRepo[repoPath]);
  const prefs = resolveRepoPrefs(stored);
  const [hooks, setHooks] = useState<HooksAnswer | null>(null);
  const [hooksPath, setHooksPath] = useState("");
  const [template, setTemplate] = useState<TemplateAnswer | null>(null);
  const [templateText, setTemplateText] = useState("");
  const [busy, setBusy] = useState<string | null>(null);

  const loadHooks = useCallback(async () => {
    try {
      const answer = (await gitRepoHooks(repoId)) as HooksAnswer;
      setHooks(answer);
      setHooksPath(answer.configured_path ?? "");
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
    }
  }, [repoId]);

  /** `fillText` puts the answer's content into the text area too. */
  const loadTemplate = useCallback(
    async (fillText: boolean) => {
      try {
        const answer = (await gitCommitTemplateGet(repoId)) as TemplateAnswer;
        setTemplate(answer);
        if (fillText) setTemplateText(answer.content ?? "");
      } catch (error) {
        toast.error(normalizeCommandError(error).message);
      }
    },
    [repoId],
  );

  useEffect(() => {
    void loadHooks();
    void loadTemplate(true);
  }, [loadHooks, loadTemplate]);

  const runAction = async (label: string, command: () => Promise<unknown>, success: string): Promise<boolean> => {
    setBusy(label);
    try {
      await command();
      toast.success(success);
      return true;
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
      return false;
    } finally {
      setBusy(null);
    }
  };

  const saveTemplate = async () => {
    if (await runAction("tpl-save", () => gitCommitTemplateSet(repoId, templateText), t("modals.repoSettings.templateSaved"))) {
      void loadTemplate(false);
    }
  };
  const removeTemplate = async () => {
    if (await runAction("tpl-remove", () => gitCommitTemplateSet(repoId, null), t("modals.repoSettings.templateRemoved"))) {
      void loadTemplate(true);
    }
  };
  const applyHooksPath = async () => {
    const path = hooksPathToSend(hooksPath);
    if (await runAction("hooks-path", () => gitRepoSetHooksPath(repoId, path), t("modals.repoSettings.hooksDirSaved"))) void loadHooks();
  };
  const toggleHook = async (hook: HookEntry) => {
    const text = t(hook.enabled ? "modals.repoSettings.hookDisabled" : "modals.repoSettings.hookEnabled", { name: hook.name });
    if (await runAction(`hook-${hook.name}`, () => gitRepoHookToggle(repoId, hook.name, !hook.enabled), text)) void loadHooks();
  };
  const browse = async () => {
    const folder = await pickFolder(t("modals.repoSettings.hooksDir"));
    if (folder) setHooksPath(folder);
  };
  const setPref = (key: keyof RepoPrefs, value: boolean) => useRepoPrefsStore.getState().setPref(repoPath, key, value);

  const fromConfig = templateFromConfigPath(template);
  const idle = busy === null;

  return (
    <DialogFrame
      title={t("modals.repoSettings.title")}
      width={620}
      onClose={onClose}
      testId="repo-settings-dialog"
      footer={
        <button type="button" className="btn primary" onClick={onClose}>
          {t("modals.repoSettings.done")}
        </button>
      }
    >
      <section className="repo-settings-section">
        <h3>{t("modals.repoSettings.commitDefaults")}</h3>
        <label className="repo-check">
          <input type="checkbox" checked={prefs.skipHooksByDefault} onChange={(e) => setPref("skipHooksByDefault", e.target.checked)} />
          {t("modals.repoSettings.skipHooksByDefault")}
        </label>
        <label className="repo-check">
          <input type="checkbox" checked={prefs.pushAfterCommit} onChange={(e) => setPref("pushAfterCommit", e.target.checked)} />
          {t("modals.repoSettings.pushAfterCommit")}
        </label>
      </section>

      <section className="repo-settings-section">
        <h3>{t("modals.repoSettings.commitTemplate")}</h3>
        <p className="repo-help">
          {fromConfig ? t("modals.repoSettings.templateFromConfig", { path: fromConfig }) : t("modals.repoSettings.templateHelp")}
        </p>
        <textarea
          className="repo-mono-area"
          rows={5}
          spellCheck={false}
          aria-label={t("modals.repoSettings.commitTemplate")}
          placeholder={t("modals.repoSettings.templatePlaceholder")}
          value={templateText}
          data-testid="repo-settings-template"
          onChange={(e) => setTemplateText(e.target.value)}
        />
        <label className="repo-check">
          <input type="checkbox" checked={prefs.applyCommitTemplate} onChange={(e) => setPref("applyCommitTemplate", e.target.checked)} />
          {t("modals.repoSettings.applyTemplate")}
        </label>
        <div className="repo-form-actions">
          {template?.managed && (
            <button type="button" className="btn" disabled={!idle} data-testid="repo-settings-remove-template" onClick={() => void removeTemplate()}>
              {t("modals.repoSettings.removeTemplate")}
            </button>
          )}
          <button
            type="button"
            className="btn primary"
            disabled={!idle || templateText.trim() === ""}
            data-testid="repo-settings-save-template"
            onClick={() => void saveTemplate()}
          >
            {t("modals.repoSettings.saveTemplate")}
          </button>
        </div>
      </section>

      <section className="repo-settings-section">
        <h3>{t("modals.repoSettings.hooks")}</h3>
        <p className="repo-help">{t("modals.repoSettings.hooksHelp")}</p>
        <div className="repo-inline-form">
          <input
            className="repo-row-mono"
            value={hooksPath}
            spellCheck={false}
            aria-label={t("modals.repoSettings.hooksDir")}
            placeholder={hooks?.hooks_dir ?? ""}
            data-testid="repo-settings-hooks-path"
            onChange={(e) => setHooksPath(e.target.value)}
          />
          <button type="button" className="btn" onClick={() => void browse()}>
            {t("modals.repoSettings.browse")}
          </button>
          <button
            type="button"
            className="btn"
            disabled={!idle || !hooksPathChanged(hooksPath, hooks?.configured_path)}
            data-testid="repo-settings-apply-hooks-path"
            onClick={() => void applyHooksPath()}
          >
            {t("modals.repoSettings.apply")}
          </button>
        </div>
        {hooks?.inside_worktree && <p className="repo-help">{t("modals.repoSettings.hooksInsideWorktree")}</p>}
        {hooks && hooks.hooks.length === 0 && <p className="repo-help">{t("modals.repoSettings.noHooks")}</p>}
        {hooks?.hooks.map((hook) => (
          <label key={hook.name} className="repo-check" data-testid="repo-settings-hook">
            <input type="checkbox" checked={hook.enabled} disabled={!idle} onChange={() => void toggleHook(hook)} />
            <span className="repo-row-mono">{hook.name}</span>
          </label>
        ))}
      </section>

      <section className="repo-settings-section">
        <h3>{t("modals.repoSettings.maintenance")}</h3>
        <p className="repo-help">{t("modals.repoSettings.maintenanceHelp")}</p>
        <button
          type="button"
          className="btn"
          disabled={!idle}
          onClick={() => void runAction("maint", () => gitMaintenanceRun(repoId), t("modals.repoSettings.maintenanceDone"))}
        >
          {t(busy === "maint" ? "modals.repoSettings.maintenanceRunning" : "modals.repoSettings.runMaintenance")}
        </button>
      </section>
    </DialogFrame>
  );
}
