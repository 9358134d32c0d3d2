// Clones a repository from an address, or from a repository of a connected hosting account, and
// opens it.
import { useEffect, useMemo, useState } from "react";
import { useTranslations } from "../i18n";
import { gitClone, normalizeCommandError } from "../shell/commands";
import type { DialogProps } from "../shell/layout/registry";
import { useUiStore } from "../shell/stores/ui";
import { toast } from "../shell/toast";
import { openRepoAtPath } from "../workspace/actions";
import { pickFolder } from "../workspace/services";
import { DialogFrame } from "../branches/sidebar/pieces";
import { cloneRequest, cloneTargetIn } from "./clone";
import { activeProfileId, profileAccounts, useHostingStore, type HostedRepo, type HostingAccount } from "./hosting";

const loadErrorText = (error: unknown): string => (error instanceof Error ? String(error) : normalizeCommandError(error).message);

export function filterRepos(repos: HostedRepo[], search: string): HostedRepo[] {
  const q = search.trim().toLowerCase();
  if (!q) return repos;
  return repos.filter((r) => r.name.toLowerCase().includes(q) || r.fullName.toLowerCase().includes(q));
}

export function CloneDialog({ context, onClose }: DialogProps) {
  const { t } = useTranslations();
  const c = (key: string, english: string, values?: Record<string, unknown>) => t(key, english, values);
  const allAccounts = useHostingStore((s) => s.accounts);
  const cache = useHostingStore((s) => s.reposCache);
  const accounts = useMemo(() => profileAccounts(allAccounts, activeProfileId()), [allAccounts]);
  const [tab, setTab] = useState<"url" | "provider">(() =>
    (context as { cloneTab?: string } | null)?.cloneTab === "provider" ? "provider" : "url",
  );
  const [url, setUrl] = useState(() => useUiStore.getState().cloneUrl || "");
  const [target, setTarget] = useState("");
  const [cloning, setCloning] = useState(false);
  const [shallow, setShallow] = useState(false);
  const [depth, setDepth] = useState("1");
  const [singleBranch, setSingleBranch] = useState(false);
  const [accountId, setAccountId] = useState<string | null>(null);
  const [repos, setRepos] = useState<HostedRepo[]>(() => (accounts[0] ? (cache[accounts[0].id]?.repos ?? []) : []));
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState("");

  // The preset address is for this opening only.
  useEffect(() => () => useUiStore.getState().setCloneUrl(""), []);

  const load = async (account: HostingAccount, force: boolean, shownCount: number) => {
    const loadRepos = useHostingStore.getState().loadRepos;
    if (!loadRepos) return;
    if (shownCount === 0) setLoading(true);
    try {
      setRepos(await loadRepos(account, force));
    } catch (error) {
      toast.error(loadErrorText(error));
    } finally {
      if (shownCount === 0) setLoading(false);
    }
  };

  const account = accounts.find((a) => a.id === accountId) ?? accounts[0] ?? null;
  useEffect(() => {
    if (tab !== "provider" || !account) return;
    if (accountId === null) setAccountId(account.id);
    const cached = useHostingStore.getState().reposCache[account.id]?.repos ?? [];
    if (cached.length > 0) setRepos(cached);
    void load(account, cached.length === 0, cached.length);
    // Loads when the tab shows or the account changes, not on every list change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab, account?.id]);

  const chooseTarget = async (): Promise<string | null> => {
    const folder = await pickFolder(c("modals.clone.selectParent", "Select clone parent directory"));
    if (!folder) return null;
    const chosen = cloneTargetIn(folder, url);
    setTarget(chosen);
    return chosen;
  };

  const start = async () => {
    if (!url.trim() || cloning) return;
    setCloning(true);
    try {
      const dir = target || (await chooseTarget());
      if (!dir) return;
      const request = cloneRequest({ url, target: dir, shallow, depth, singleBranch });
      let answer;
      try {
        answer = await gitClone(request.url, request.dir, { shallow: request.shallow, singleBranch: request.singleBranch });
      } catch (error) {
        toast.error(normalizeCommandError(error).message);
        return;
      }
      if (!answer.ok) return;
      toast.success(c("modals.clone.cloned", "Cloned to {path}", { path: answer.path }));
      useUiStore.getState().setShowDashboard(false);
      await openRepoAtPath(answer.path, { source: "clone" });
      onClose();
    } finally {
      setCloning(false);
    }
  };

  const truncated = account ? (cache[account.id]?.truncated ?? false) : false;
  const shown = filterRepos(repos, search);
  const pick = (repo: HostedRepo) => {
    setUrl(repo.sshUrl || repo.cloneUrl || repo.url || "");
    setTab("url");
  };

  return (
    <DialogFrame
      title={c("clone.title", "Clone Repository")}
      width={600}
      testId="clone-dialog"
      onClose={onClose}
      onSubmit={() => void start()}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {c("clone.cancel", "Cancel")}
          </button>
          <button type="submit" className="btn primary" disabled={!url.trim() || cloning} data-testid="clone-start">
            {cloning ? c("clone.cloning", "Cloning…") : c("clone.clone", "Clone")}
          </button>
        </>
      }
    >
      <div className="clone-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "url"} className={tab === "url" ? "active" : undefined} onClick={() => setTab("url")}>
          {c("clone.tab.url", "URL")}
        </button>
        <button
          type="button"
          role="tab"
          aria-selected={tab === "provider"}
          className={tab === "provider" ? "active" : undefined}
          disabled={accounts.length === 0}
          data-testid="clone-tab-provider"
          onClick={() => setTab("provider")}
        >
          {c("clone.tab.provider", "Provider")}
          {accounts.length === 0 && c("clone.notConnected", " (not connected)")}
        </button>
      </div>
      {tab === "url" ? (
        <>
          <label className="branch-field">
            <span>{c("clone.repoUrl", "Repository URL")}</span>
            <input
              className="mono"
              value={url}
              placeholder="https://example.com/team/project.git"
              autoFocus
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              autoComplete="off"
              data-testid="clone-url"
              onChange={(e) => setUrl(e.target.value)}
            />
          </label>
          <label className="branch-field">
            <span>{c("clone.targetPath", "Final Target Path")}</span>
            <span className="clone-target-row">
              <input
                className="mono"
                value={target}
                placeholder={c("modals.clone.selectDirectory", "Select a directory…")}
                spellCheck={false}
                data-testid="clone-target"
                onChange={(e) => setTarget(e.target.value)}
              />
              <button type="button" className="btn" data-testid="clone-browse" onClick={() => void chooseTarget()}>
                {c("clone.browse", "Browse")}
              </button>
            </span>
          </label>
          <label className="remote-check">
            <input type="checkbox" checked={shallow} data-testid="clone-shallow" onChange={(e) => setShallow(e.target.checked)} />
            <span>{c("clone.shallowClone", "Shallow clone")}</span>
            {shallow && (
              <>
                <span>{c("clone.depth", "Depth:")}</span>
                <input
                  type="number"
                  min={1}
                  className="mono"
                  style={{ width: 60 }}
                  value={depth}
                  data-testid="clone-depth"
                  onChange={(e) => setDepth(e.target.value)}
                />
              </>
            )}
          </label>
          <label className="remote-check">
            <input type="checkbox" checked={singleBranch} onChange={(e) => setSingleBranch(e.target.checked)} />
            <span>{c("clone.singleBranch", "Single branch only")}</span>
          </label>
        </>
      ) : accounts.length === 0 ? (
        <div className="clone-provider-empty">
          <p className="branch-dialog-line">{c("clone.connectProvider", "Connect GitHub, GitLab, or Bitbucket in Settings → Integrations first.")}</p>
          <button
            type="button"
            className="btn"
            onClick={() => {
              onClose();
              useUiStore.getState().openSettings("integrations");
            }}
          >
            {c("clone.openIntegrations", "Open Integrations")}
          </button>
        </div>
      ) : (
        <>
          {accounts.length > 1 && (
            <select
              aria-label={c("clone.tab.provider", "Provider")}
              value={account?.id ?? ""}
              onChange={(e) => {
                const next = accounts.find((a) => a.id === e.target.value);
                if (!next) return;
                setAccountId(next.id);
                const cached = useHostingStore.getState().reposCache[next.id]?.repos ?? [];
                setRepos(cached);
              }}
            >
              {accounts.map((a) => (
                <option key={a.id} value={a.id}>
                  {a.platform} — {a.username}
                </option>
              ))}
            </select>
          )}
          <input
            className="clone-search"
            value={search}
            placeholder={c("clone.searchRepos", "Search repositories…")}
            onChange={(e) => setSearch(e.target.value)}
          />
          {truncated && !loading && (
            <p className="branch-dialog-line">
              {c("modals.clone.reposTruncated", "Showing the first {count} repositories of this account. For others, paste the URL in the URL tab.", {
                count: repos.length,
              })}
            </p>
          )}
          <div className="clone-repo-list">
            {loading ? (
              <p className="sidebar-empty">{c("clone.loadingRepos", "Loading repositories…")}</p>
            ) : shown.length === 0 ? (
              <p className="sidebar-empty">{c("clone.noRepos", "No repositories found")}</p>
            ) : (
              shown.map((r) => (
                <button key={r.id} type="button" className="clone-repo-row" onClick={() => pick(r)}>
                  <span className="clone-repo-name">{r.fullName}</span>
                  <span className="clone-repo-meta">
                    {r.isPrivate ? c("clone.private", "Private") : c("clone.public", "Public")}
                    {r.language ? ` · ${r.language}` : ""}
                  </span>
                  {r.language && <span className="clone-repo-badge">{r.language}</span>}
                </button>
              ))
            )}
          </div>
        </>
      )}
    </DialogFrame>
  );
}
