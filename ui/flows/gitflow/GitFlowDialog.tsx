// The git-flow dialog: initialize or change the settings, start feature, release and hotfix branches,
// and finish the open ones. Every change is a backend command; the dialog only lists the open branches.
import { useCallback, useEffect, useState } from "react";
import { useTranslations } from "../../i18n";
import { DialogFrame } from "../../branches/sidebar/pieces";
import { gitBranchList, gitFlowFinish, gitFlowInit, gitFlowStart, gitFlowStatus, normalizeCommandError } from "../../shell/commands";
import type { DialogProps } from "../../shell/layout/registry";
import { SelectBox } from "../../shell/SelectBox";
import { useRepoStore } from "../../shell/stores/repo";
import { toast } from "../../shell/toast";
import { refreshAll } from "../../workspace/repoView";
import { FLOW_KINDS, listFlowBranches, type FlowBranch, type FlowKind, type GitFlowConfig } from "./model";

type Status = { initialized: boolean; config: GitFlowConfig };

const FIELDS: [keyof GitFlowConfig, string][] = [
  ["master", "modals.gitFlow.master"],
  ["develop", "modals.gitFlow.develop"],
  ["feature", "modals.gitFlow.featurePrefix"],
  ["release", "modals.gitFlow.releasePrefix"],
  ["hotfix", "modals.gitFlow.hotfixPrefix"],
  ["version_tag", "modals.gitFlow.versionTag"],
];

export function GitFlowDialog({ onClose }: DialogProps) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [initialized, setInitialized] = useState<boolean | null>(null);
  const [settings, setSettings] = useState<GitFlowConfig | null>(null);
  const [editing, setEditing] = useState(false);
  const [open, setOpen] = useState<FlowBranch[]>([]);
  const [kind, setKind] = useState<FlowKind>("feature");
  const [name, setName] = useState("");
  const [target, setTarget] = useState<FlowBranch | null>(null);
  const [deleteBranch, setDeleteBranch] = useState(true);
  const [rebase, setRebase] = useState(false);
  const [tagMessage, setTagMessage] = useState("");
  const [busy, setBusy] = useState(false);

  /** Reads the status and the local branches together; throws what failed. */
  const load = useCallback(async (id: string) => {
    const [status, branches] = await Promise.all([
      gitFlowStatus(id) as Promise<Status>,
      gitBranchList(id, { includeRemotes: false }) as Promise<{ branches?: { name: string }[] }>,
    ]);
    setInitialized(status.initialized);
    setSettings(status.config);
    setOpen(status.initialized ? listFlowBranches((branches.branches ?? []).map((b) => b.name), status.config) : []);
  }, []);

  useEffect(() => {
    if (!repoId) return;
    load(repoId).catch((error) => toast.error(normalizeCommandError(error).message));
  }, [repoId, load]);

  /** Runs one command and its follow-up refresh and load; true only when all of them succeeded. */
  const run = async (command: (id: string) => Promise<unknown>, success: string): Promise<boolean> => {
    const id = repoId;
    if (!id) return false;
    setBusy(true);
    try {
      await command(id);
      toast.success(success);
      await refreshAll(id);
      await load(id);
      return true;
    } catch (error) {
      toast.error(normalizeCommandError(error).message);
      // The command may have changed the repository before it failed (a merge stopped on conflicts).
      await refreshAll(id).catch(() => undefined);
      return false;
    } finally {
      setBusy(false);
    }
  };

  if (!repoId || !settings || initialized === null) {
    return (
      <DialogFrame title={t("modals.gitFlow.title")} onClose={onClose} footer={null} testId="git-flow-dialog">
        <p>{t("modals.gitFlow.loading")}</p>
      </DialogFrame>
    );
  }

  const footer = (
    <button type="button" className="btn" onClick={onClose}>
      {t("modals.repoSettings.done")}
    </button>
  );
  const frame = (body: React.ReactNode) => (
    <DialogFrame title={t("modals.gitFlow.title")} width={560} onClose={onClose} footer={footer} testId="git-flow-dialog">
      {body}
    </DialogFrame>
  );

  if (!initialized || editing) {
    const save = async () => {
      const done = await run((id) => gitFlowInit(id, settings), t(initialized ? "modals.gitFlow.updated" : "modals.gitFlow.initialized"));
      if (done) setEditing(false);
    };
    return frame(
      <div className="flow-settings">
        <h3>{t(initialized ? "modals.gitFlow.update" : "modals.gitFlow.init")}</h3>
        <p className="flows-note">{t(initialized ? "modals.gitFlow.updateWarning" : "modals.gitFlow.initHelp")}</p>
        {FIELDS.map(([key, label]) => (
          <label key={key} className="branch-field">
            <span>{t(label)}</span>
            <input
              type="text"
              className="mono"
              value={settings[key]}
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              autoComplete="off"
              onChange={(e) => setSettings({ ...settings, [key]: e.target.value })}
            />
          </label>
        ))}
        <div className="flow-buttons">
          {initialized && (
            <button type="button" className="btn" onClick={() => setEditing(false)}>
              {t("modals.cancel")}
            </button>
          )}
          <button type="button" className="btn primary" disabled={busy} onClick={() => void save()}>
            {t(initialized ? "modals.gitFlow.save" : "modals.gitFlow.init")}
          </button>
        </div>
      </div>,
    );
  }

  const trimmed = name.trim();
  const start = async () => {
    const done = await run((id) => gitFlowStart(id, kind, trimmed), t(`modals.gitFlow.started.${kind}`, { name: trimmed }));
    if (done) setName("");
  };
  const choose = (item: FlowBranch) => {
    setTarget(item);
    setRebase(false);
    setDeleteBranch(true);
    setTagMessage("");
  };
  const finish = async (item: FlowBranch) => {
    const done = await run(
      (id) => gitFlowFinish(id, item.kind, item.name, { deleteBranch, rebase, tagMessage: tagMessage === "" ? null : tagMessage }),
      t(`modals.gitFlow.finished.${item.kind}`, { name: item.name }),
    );
    if (done) setTarget(null);
  };

  return frame(
    <div className="flow-working">
      <section className="flow-section">
        <h3>{t("modals.gitFlow.start")}</h3>
        <div className="flow-start">
          <SelectBox
            label={t("modals.gitFlow.kind")}
            value={kind}
            options={FLOW_KINDS.map((k) => ({ value: k, label: t(`modals.gitFlow.kind.${k}`) }))}
            onChange={(v) => setKind(v as FlowKind)}
          />
          <input
            type="text"
            className="mono"
            aria-label={t("modals.gitFlow.name")}
            value={name}
            spellCheck={false}
            placeholder={t(kind === "feature" ? "modals.gitFlow.featurePlaceholder" : "modals.gitFlow.versionPlaceholder")}
            onChange={(e) => setName(e.target.value)}
          />
          <button type="button" className="btn primary" disabled={busy || trimmed === ""} onClick={() => void start()}>
            {t("modals.gitFlow.startButton")}
          </button>
        </div>
        <p className="flows-note">
          {t("modals.gitFlow.startsFrom", {
            branch: `${settings[kind]}${trimmed || "…"}`,
            base: kind === "hotfix" ? settings.master : settings.develop,
          })}
        </p>
      </section>
      <section className="flow-section">
        <h3>{t("modals.gitFlow.inProgress")}</h3>
        {open.length === 0 ? (
          <p className="flows-note">{t("modals.gitFlow.none")}</p>
        ) : (
          <ul className="flow-open">
            {open.map((item) => (
              <li key={item.branch} data-flow-branch={item.branch}>
                <code>{item.branch}</code>
                <button type="button" className="btn" disabled={busy} onClick={() => choose(item)}>
                  {t(`modals.gitFlow.finish.${item.kind}`)}
                </button>
              </li>
            ))}
          </ul>
        )}
        {target && (
          <div className="flow-finish" data-testid="flow-finish">
            <p className="flows-note">
              {target.kind === "feature"
                ? t("modals.gitFlow.finishFeatureHelp", { branch: target.branch, develop: settings.develop })
                : t("modals.gitFlow.finishReleaseHelp", {
                    branch: target.branch,
                    master: settings.master,
                    develop: settings.develop,
                    tag: `${settings.version_tag}${target.name}`,
                  })}
            </p>
            {target.kind === "feature" ? (
              <label className="branch-check">
                <input type="checkbox" checked={rebase} onChange={(e) => setRebase(e.target.checked)} />
                {t("modals.gitFlow.rebase", { develop: settings.develop })}
              </label>
            ) : (
              <label className="branch-field">
                <span>{t("modals.gitFlow.tagMessage")}</span>
                <input type="text" value={tagMessage} onChange={(e) => setTagMessage(e.target.value)} />
              </label>
            )}
            <label className="branch-check">
              <input type="checkbox" checked={deleteBranch} onChange={(e) => setDeleteBranch(e.target.checked)} />
              {t("modals.gitFlow.deleteBranch")}
            </label>
            <div className="flow-buttons">
              <button type="button" className="btn" onClick={() => setTarget(null)}>
                {t("modals.cancel")}
              </button>
              <button type="button" className="btn primary" disabled={busy} onClick={() => void finish(target)}>
                {t(`modals.gitFlow.finish.${target.kind}`)}
              </button>
            </div>
          </div>
        )}
      </section>
      <button type="button" className="btn flow-settings-button" onClick={() => setEditing(true)}>
        {t("modals.gitFlow.update")}
      </button>
    </div>,
  );
}
