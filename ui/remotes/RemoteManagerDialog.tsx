// Lists, adds and removes a repository's remotes, and forks a hosted one into the user's account.
import { GitFork, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslations } from "../i18n";
import { gitRemoteAdd, gitRemoteList, gitRemoteRemove, normalizeCommandError, type Remote } from "../shell/commands";
import type { DialogProps } from "../shell/layout/registry";
import { useRepoStore } from "../shell/stores/repo";
import { toast } from "../shell/toast";
import { refreshAll } from "../workspace/repoView";
import { Confirm, DialogFrame } from "../branches/sidebar/pieces";
import { accountFor, activeProfileId, forkRemoteName, useHostingStore } from "./hosting";

export { forkRemoteName };

const showError = (error: unknown) => toast.error(normalizeCommandError(error).message);

export function RemoteManagerDialog({ onClose }: DialogProps) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const accounts = useHostingStore((s) => s.accounts);
  const parseRemoteUrl = useHostingStore((s) => s.parseRemoteUrl);
  const [remotes, setRemotes] = useState<Remote[]>([]);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("origin");
  const [url, setUrl] = useState("");
  const [busy, setBusy] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);

  useEffect(() => {
    if (!repoId) return;
    let live = true;
    gitRemoteList(repoId).then(
      (answer) => live && setRemotes(answer.remotes ?? []),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [repoId]);

  const busyWhile = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };

  const add = () =>
    busyWhile(async () => {
      if (!repoId) return;
      const answer = await gitRemoteAdd(repoId, name.trim(), url.trim());
      setRemotes(answer.remotes ?? []);
      toast.success(t("modals.remote.added", { name }));
      await refreshAll(repoId).catch(() => undefined);
      setAdding(false);
      setName("origin");
      setUrl("");
    });

  const remove = (target: string) => {
    setRemoving(null);
    void busyWhile(async () => {
      if (!repoId) return;
      const answer = await gitRemoteRemove(repoId, target);
      setRemotes(answer.remotes ?? []);
      toast.success(t("modals.remote.removed", { name: target }));
      await refreshAll(repoId).catch(() => undefined);
    });
  };

  const forkTarget = (remote: Remote) => {
    const parsed = parseRemoteUrl?.(remote.fetch_url);
    if (!parsed || parsed.platform === "azure" || !parsed.owner || !parsed.repo) return null;
    const account = accountFor(accounts, parsed.platform, activeProfileId());
    return account ? { ...parsed, account } : null;
  };

  const fork = (remote: Remote) =>
    busyWhile(async () => {
      const target = forkTarget(remote);
      const hosting = useHostingStore.getState();
      if (!repoId || !target || !hosting.fork) return;
      const token = await hosting.readToken?.(target.account);
      if (!token) return void toast.error(t("modals.createIssue.noToken"));
      const answer = await hosting.fork(target.platform, token, {
        owner: target.owner,
        repo: target.repo,
        apiUrl: target.account.apiUrl,
        bbUsername: hosting.bitbucketIdentity?.(target.account) ?? target.account.username,
      });
      if (!answer.ok) return void toast.error(answer.error);
      const remoteName = forkRemoteName(answer.fork.fullName, remotes.map((r) => r.name));
      const overHttp = /^https?:\/\//i.test(remote.fetch_url);
      const added = await gitRemoteAdd(repoId, remoteName, overHttp ? answer.fork.httpsUrl : answer.fork.sshUrl);
      setRemotes(added.remotes ?? []);
      toast.success(t("modals.remote.forked", { fork: answer.fork.fullName, name: remoteName }));
      await refreshAll(repoId).catch(() => undefined);
    });

  return (
    <DialogFrame
      title={t("modals.remote.title")}
      width={520}
      testId="remote-manager"
      onClose={onClose}
      footer={
        <button type="button" className="btn primary" onClick={onClose}>
          {t("modals.remote.done")}
        </button>
      }
    >
      {remotes.length === 0 ? (
        <p className="sidebar-empty">{t("modals.remote.none")}</p>
      ) : (
        <ul className="remote-list" data-testid="remote-list">
          {remotes.map((r) => (
            <li key={r.name} className="remote-row" data-remote={r.name}>
              <div className="remote-row-text">
                <strong>{r.name}</strong>
                <span className="mono">{r.fetch_url}</span>
                {r.push_url && r.push_url !== r.fetch_url && (
                  <span className="mono remote-push">
                    {t("modals.remote.push")} {r.push_url}
                  </span>
                )}
              </div>
              {forkTarget(r) && (
                <button
                  type="button"
                  className="btn small"
                  disabled={busy}
                  title={t("modals.remote.forkTitle", { name: r.name })}
                  aria-label={t("modals.remote.forkTitle", { name: r.name })}
                  onClick={() => void fork(r)}
                >
                  <GitFork size={13} />
                </button>
              )}
              <button
                type="button"
                className="btn small danger"
                disabled={busy}
                title={t("modals.remote.removeTitle", { name: r.name })}
                aria-label={t("modals.remote.removeTitle", { name: r.name })}
                data-testid="remote-remove"
                onClick={() => setRemoving(r.name)}
              >
                <Trash2 size={13} />
              </button>
            </li>
          ))}
        </ul>
      )}
      {adding ? (
        <div className="remote-add-form">
          <label className="branch-field">
            <span>{t("modals.remote.name")}</span>
            <input
              value={name}
              placeholder="origin"
              autoFocus
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              autoComplete="off"
              data-testid="remote-name"
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          <label className="branch-field">
            <span>{t("modals.remote.url")}</span>
            <input
              className="mono"
              value={url}
              placeholder="https://example.com/team/project.git"
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              autoComplete="off"
              data-testid="remote-url"
              onChange={(e) => setUrl(e.target.value)}
            />
          </label>
          <div className="remote-add-actions">
            <button type="button" className="btn" onClick={() => setAdding(false)}>
              {t("modals.cancel")}
            </button>
            <button
              type="button"
              className="btn primary"
              disabled={busy || !name.trim() || !url.trim()}
              data-testid="remote-add"
              onClick={() => void add()}
            >
              {t("modals.remote.add")}
            </button>
          </div>
        </div>
      ) : (
        <button type="button" className="btn" disabled={busy} data-testid="remote-add-new" onClick={() => setAdding(true)}>
          {t("modals.remote.addNew")}
        </button>
      )}
      {removing !== null && (
        <Confirm
          title={t("modals.remote.confirmTitle", { name: removing })}
          confirm={t("modals.remote.remove")}
          danger
          testId="remote-remove-confirm"
          onConfirm={() => remove(removing)}
          onCancel={() => setRemoving(null)}
        >
          <p className="branch-dialog-line">{t("modals.remote.confirmBody")}</p>
        </Confirm>
      )}
    </DialogFrame>
  );
}

