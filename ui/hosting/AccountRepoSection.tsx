// The repositories page's accounts section: each hosting account of the profile with its
// repositories, each tied to its local folder, offered for cloning, or opened in the browser.
import { ChevronDown, ChevronRight, ExternalLink, RefreshCw, Search } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { openExternal } from "../accounts/links";
import { useTranslations } from "../i18n";
import { PLATFORM_NAMES } from "../remotes/accountSsh";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { toast } from "../shell/toast";
import { openRepoAtPath } from "../workspace/actions";
import { useProfileStore } from "../workspace/profiles";
import { pickFolder } from "../workspace/services";
import { useRecentReposStore } from "../workspace/tabStore";
import { accountHasToken, usePlatformStore, type AccountRepo, type PlatformAccount } from "./accounts";
import { loadAccountRepos } from "./accountRepos";
import { matchLocalRepo, sortAccountRepos, type LocalRepo } from "./accountRepos";

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function HomeAccountsSection({ search }: { search: string }) {
  const { t } = useTranslations();
  const all = usePlatformStore((s) => s.accounts);
  const profileId = useProfileStore((s) => s.activeProfileId.trim() || "default");
  const accounts = useMemo(() => all.filter((a) => a.profileId === profileId && accountHasToken(a)), [all, profileId]);
  const [open, setOpen] = useState(false);
  if (accounts.length === 0) return null;
  return (
    <div className="hub-group" data-testid="hub-accounts">
      <button type="button" className="hub-group-head hub-accounts-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <span>{t("views.home.fromAccounts")}</span>
        {!open && <span className="hub-accounts-names">{accounts.map((a) => `${PLATFORM_NAMES[a.platform] ?? a.platform} · ${a.username}`).join(", ")}</span>}
      </button>
      {open && accounts.map((account) => <AccountRepoSection key={account.id} account={account} search={search} />)}
    </div>
  );
}

export function AccountRepoSection({ account, search }: { account: PlatformAccount; search: string }) {
  const { t } = useTranslations();
  const cached = usePlatformStore((s) => s.accountReposCache[account.id]);
  const locals = useRecentReposStore((s) => s.recentRepos);
  const [expanded, setExpanded] = useState(true);
  const [repos, setRepos] = useState<AccountRepo[]>(() => cached?.repos ?? []);
  const [loading, setLoading] = useState(false);
  const [filterOpen, setFilterOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const [filter, setFilter] = useState("");
  const shownOnce = useRef(false);

  const load = async (force: boolean, report: boolean) => {
    await useRecentReposStore.getState().validateRecentRepos();
    setLoading(true);
    try {
      const list = await loadAccountRepos(account, { force });
      setRepos(list);
      if (report) toast.success(t("views.welcome.loaded", { count: list.length }));
    } catch (error) {
      // The old list stays; only an asked-for refresh says why it could not be renewed.
      if (report) toast.error(errorText(error));
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    if (!expanded || shownOnce.current) return;
    shownOnce.current = true;
    void load(!cached, false);
    // Loads once when first shown; later loads are the refresh button's.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [expanded]);

  useEffect(() => {
    const timer = setTimeout(() => setFilter(typed), 200);
    return () => clearTimeout(timer);
  }, [typed]);

  const sorted = sortAccountRepos(repos, locals, filter.trim() || search);
  return (
    <section className="hub-account" data-testid="hub-account" data-account={account.id}>
      <div className="hub-account-head">
        <button type="button" className="hub-icon" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
          {expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        </button>
        <strong>{PLATFORM_NAMES[account.platform] ?? account.platform}</strong>
        <span className="hub-account-user">{account.username}</span>
        {filterOpen ? (
          <input
            className="hub-account-filter"
            value={typed}
            autoFocus
            placeholder={t("views.welcome.filter")}
            onChange={(e) => setTyped(e.target.value)}
            onKeyDown={(e) => e.key === "Escape" && (setTyped(""), setFilterOpen(false))}
            onBlur={() => typed === "" && setFilterOpen(false)}
          />
        ) : (
          <button type="button" className="hub-icon" aria-label={t("views.welcome.filter")} onClick={() => setFilterOpen(true)}>
            <Search size={14} />
          </button>
        )}
        <button type="button" className="hub-icon" aria-label={t("views.welcome.refreshRepos")} disabled={loading} onClick={() => void load(true, true)}>
          <RefreshCw size={14} className={loading ? "spin" : undefined} />
        </button>
      </div>
      {expanded && (
        <div className="hub-account-list">
          {loading && repos.length === 0 ? (
            <p className="hub-empty">{t("views.welcome.loadingRepos")}</p>
          ) : sorted.length === 0 ? (
            <p className="hub-empty">{t("views.welcome.noRepos")}</p>
          ) : (
            sorted.map((r) => (
              <div key={r.id || r.fullName} className="hub-account-row" data-repo={r.fullName}>
                <span className="hub-name">{r.name}</span>
                <span className="hub-account-owner">{r.owner}</span>
                <ProviderRepoStatus repo={r} local={matchLocalRepo(r, locals)} />
                {r.url && (
                  <button type="button" className="hub-icon" title={t("views.openInBrowser")} aria-label={t("views.openInBrowser")} onClick={() => openExternal(r.url)}>
                    <ExternalLink size={14} />
                  </button>
                )}
              </div>
            ))
          )}
          {cached?.truncated && <p className="hub-empty">{t("views.welcome.truncated", { count: repos.length })}</p>}
        </div>
      )}
    </section>
  );
}

export function ProviderRepoStatus({ repo, local }: { repo: AccountRepo; local: LocalRepo | undefined }) {
  const { t } = useTranslations();
  const open = async (path: string, source: "provider" | "locate") => {
    if ((await openRepoAtPath(path, { source })) === null) {
      const error = useRepoStore.getState().error;
      if (error) toast.error(error);
    }
  };
  if (local?.isMissing) {
    return (
      <span className="hub-account-status">
        <em>{t("views.welcome.pathMissing")}</em>
        <button
          type="button"
          className="hub-link"
          onClick={async () => {
            const folder = await pickFolder(t("views.welcome.relocateDialogTitle"));
            if (folder) useRecentReposStore.getState().updateRecentRepoPath(local.path, folder);
          }}
        >
          {t("views.welcome.relocate")}
        </button>
      </span>
    );
  }
  if (local) {
    return (
      <span className="hub-account-status">
        {repo.defaultBranch && <span>{repo.defaultBranch}</span>}
        {repo.language && <span>{repo.language}</span>}
        <button type="button" className="hub-link" onClick={() => void open(local.path, "provider")}>
          {t("views.welcome.open")}
        </button>
      </span>
    );
  }
  const cloneUrl = repo.cloneUrl || repo.sshUrl || "";
  return (
    <span className="hub-account-status">
      <button
        type="button"
        className="hub-link"
        data-testid="hub-account-clone"
        onClick={() => {
          useUiStore.getState().setCloneUrl(cloneUrl);
          useUiStore.getState().setActiveModal("clone");
        }}
      >
        {t("views.welcome.cloneRepo")}
      </button>
      <span>{t("views.welcome.or")}</span>
      <button
        type="button"
        className="hub-link"
        onClick={async () => {
          const folder = await pickFolder(t("views.welcome.locateDialogTitle"));
          if (folder) await open(folder, "locate");
        }}
      >
        {t("views.welcome.locate")}
      </button>
    </span>
  );
}
