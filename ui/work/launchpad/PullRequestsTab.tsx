// The launchpad's Pull Requests tab: the open pull requests of the profile's hosting accounts in their
// groups, with pins, snoozes and review and build signals. Cached items show at once; a failing
// account adds an error line while the others' items still show.
import { useEffect, useRef, useState } from "react";
import { ExternalLink, GitPullRequest, GitPullRequestDraft, Loader2, Pin, PinOff } from "lucide-react";
import { openExternal } from "../../accounts/links";
import type { InboxDetails, InboxItem } from "../../hosting/inbox";
import { PullRequestView } from "../../hosting/PullRequestView";
import { t, useTranslations } from "../../i18n";
import { Menu, menuButton } from "../../shell/menuKeys";
import { toast } from "../../shell/toast";
import { relativeTime } from "../../workspace/hub";
import { errorText } from "../errorText";
import { cacheRead, cacheWrite } from "../jiraCache";
import type { LaunchpadTabViewProps } from "../viewRegistry";
import {
  SNOOZE_DAY_MS,
  SNOOZE_WEEK_MS,
  isSnoozed,
  loadLaunchpadPrs,
  prCacheKey,
  prGroups,
  prSignals,
  readPrPrefs,
  snooze,
  snoozedCount,
  togglePin,
  unsnooze,
  writePrPrefs,
  type PrCache,
  type PrPrefs,
} from "./launchpadPrs";
import { ErrorLines, FilterSelect, GroupHead, RefreshButton, SearchField, useFolded } from "./listPieces";
import { PlatformMark } from "./PlatformMark";
import { useProfileAccounts } from "./profileAccounts";

const NO_PREFS: PrPrefs = { pinned: [], snoozed: {} };

export function PullRequestsTab(_props: LaunchpadTabViewProps) {
  useTranslations();
  const { profileId, accounts, accountsKey } = useProfileAccounts();
  const [items, setItems] = useState<InboxItem[] | null>(null);
  const [info, setInfo] = useState<Record<string, InboxDetails>>({});
  const [errors, setErrors] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [detailsPending, setDetailsPending] = useState(false);
  const [prefs, setPrefs] = useState<PrPrefs>(NO_PREFS);
  const [search, setSearch] = useState("");
  const [accountId, setAccountId] = useState("");
  const [showSnoozed, setShowSnoozed] = useState(false);
  const { folded, toggle } = useFolded();
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [open, setOpen] = useState<InboxItem | null>(null);
  const generation = useRef(0);
  const loadedProfile = useRef<string | null>(null);

  const refresh = async () => {
    const gen = ++generation.current;
    const current = () => gen === generation.current;
    setLoading(true);
    setErrors([]);
    if (loadedProfile.current !== profileId) {
      loadedProfile.current = profileId;
      setItems(null);
      setInfo({});
    }
    const key = prCacheKey(profileId);
    void cacheRead<PrCache>(key).then((cached) => {
      if (!cached || !current()) return;
      setItems((shown) => shown ?? cached.items ?? []);
      setInfo((shown) => (Object.keys(shown).length > 0 ? shown : (cached.info ?? {})));
    });
    const found = await loadLaunchpadPrs(accounts, {
      current,
      items: (list, lines) => {
        setItems(list);
        setErrors(lines);
        setLoading(false);
        setDetailsPending(true);
      },
      detail: (itemKey, loaded) => setInfo((shown) => ({ ...shown, [itemKey]: loaded })),
    });
    if (!found || !current()) return;
    setInfo(found.info);
    setDetailsPending(false);
    cacheWrite(key, found);
  };

  useEffect(() => {
    void refresh();
    // The accounts' identity and tokens and the profile decide; the closure reads the rest.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [accountsKey, profileId]);

  useEffect(() => {
    let live = true;
    setPrefs(NO_PREFS);
    void readPrPrefs(profileId).then((read) => live && setPrefs(read));
    return () => {
      live = false;
    };
  }, [profileId]);

  const changePrefs = (next: PrPrefs) => {
    setPrefs(next);
    writePrPrefs(profileId, next).catch((error) => toast.error(errorText(error)));
  };

  if (open) {
    return (
      <PullRequestView
        prRef={open.ref}
        onClose={() => {
          setOpen(null);
          void refresh();
        }}
      />
    );
  }

  if (accounts.length === 0) {
    return (
      <p className="lp-empty" data-testid="launchpad-prs-no-accounts">
        {t("views.launchpadPrs.noAccounts")}
      </p>
    );
  }

  const now = Date.now();
  const snoozed = snoozedCount(items ?? [], prefs, now);
  const groups = prGroups(items ?? [], info, prefs, { search, accountId, showSnoozed: showSnoozed && snoozed > 0 }, now);

  return (
    <div className="lp-list" data-testid="launchpad-prs">
      <div className="lp-toolbar">
        <SearchField value={search} label={t("views.launchpadPrs.search")} onChange={setSearch} testid="launchpad-prs-search" />
        {accounts.length > 1 && (
          <FilterSelect
            label={t("views.launchpadPrs.account")}
            allLabel={t("views.launchpadPrs.allAccounts")}
            value={accountId}
            options={accounts.map((a) => ({ value: a.id, label: `${a.platform} · ${a.username}` }))}
            onChange={setAccountId}
            testid="launchpad-prs-account"
          />
        )}
        {snoozed > 0 && (
          <label className="lp-label">
            <input type="checkbox" checked={showSnoozed} onChange={(e) => setShowSnoozed(e.target.checked)} data-testid="launchpad-prs-show-snoozed" />
            {t("views.launchpadPrs.showSnoozed", { n: snoozed })}
          </label>
        )}
        <RefreshButton loading={loading} onClick={() => void refresh()} testid="launchpad-prs-refresh" />
      </div>
      <ErrorLines lines={errors} testid="launchpad-prs-error" />

      {items === null ? (
        <div className="lp-spinner" aria-busy="true">
          <Loader2 size={18} className="spin" />
        </div>
      ) : groups.length === 0 ? (
        <p className="lp-empty">{t("views.launchpadPrs.empty")}</p>
      ) : (
        groups.map(({ group, items: members }) => {
          const label = group === "pinned" ? t("views.launchpadPrs.pinned") : t(`views.launchpadPrs.group.${group}`);
          const shut = folded(group);
          return (
            <section key={group} className="lp-group" data-testid={`launchpad-prs-group-${group}`}>
              <GroupHead
                shut={shut}
                mark={<span className={`lp-dot group-${group}`} aria-hidden="true" />}
                label={label}
                count={members.length}
                onToggle={() => toggle(group)}
              />
              {!shut &&
                members.map((item) => (
                  <PrRow
                    key={item.key}
                    item={item}
                    info={info[item.key]}
                    pending={detailsPending}
                    pinned={prefs.pinned.includes(item.key)}
                    snoozed={isSnoozed(prefs, item.key, now)}
                    menuOpen={menuFor === item.key}
                    onOpen={() => setOpen(item)}
                    onPin={() => changePrefs(togglePin(prefs, item.key))}
                    onSnoozeMenu={(shown) => setMenuFor(shown ? item.key : null)}
                    onSnooze={(ms) => {
                      setMenuFor(null);
                      changePrefs(snooze(prefs, item.key, Date.now() + ms));
                    }}
                    onUnsnooze={() => changePrefs(unsnooze(prefs, item.key))}
                  />
                ))}
            </section>
          );
        })
      )}
    </div>
  );
}

function AuthorAvatar({ name, url }: { name: string; url?: string }) {
  const [broken, setBroken] = useState(false);
  if (url && !broken) return <img className="lp-avatar" src={url} alt="" onError={() => setBroken(true)} />;
  return (
    <span className="lp-avatar letter" aria-hidden="true">
      {name.trim() ? name.trim()[0].toUpperCase() : "?"}
    </span>
  );
}

type RowProps = {
  item: InboxItem;
  info?: InboxDetails;
  pending: boolean;
  pinned: boolean;
  snoozed: boolean;
  menuOpen: boolean;
  onOpen: () => void;
  onPin: () => void;
  onSnoozeMenu: (shown: boolean) => void;
  onSnooze: (ms: number) => void;
  onUnsnooze: () => void;
};

function PrRow({ item, info, pending, pinned, snoozed, menuOpen, onOpen, onPin, onSnoozeMenu, onSnooze, onUnsnooze }: RowProps) {
  const Icon = item.draft ? GitPullRequestDraft : GitPullRequest;
  const signals = info ? prSignals(info) : null;
  return (
    <div className="lp-row" data-testid="launchpad-pr" data-key={item.key}>
      <button type="button" className="lp-row-main" onClick={onOpen}>
        <Icon size={14} className={item.draft ? "lp-draft" : "lp-open"} />
        <span className="lp-title">{item.title}</span>
        <PlatformMark platform={item.ref.platform} />
        <span className="lp-muted">{item.repo}</span>
        <span className="lp-muted">#{item.ref.number}</span>
        <AuthorAvatar name={item.author.name} url={item.author.avatarUrl} />
        <span className="lp-muted">{item.author.name}</span>
        {item.roles.includes("reviewer") && <span className="lp-tag">{t("views.launchpadPrs.reviewer")}</span>}
        {item.draft && <span className="lp-tag">{t("views.pr.state.draft")}</span>}
        {signals ? (
          <>
            {signals.approvals > 0 && (
              <span className="lp-signal good" title={t("views.launchpadPrs.approvals", { n: signals.approvals })}>
                ✓ {signals.approvals}
              </span>
            )}
            {signals.changes > 0 && (
              <span className="lp-signal bad" title={t("views.launchpadPrs.changes", { n: signals.changes })}>
                ± {signals.changes}
              </span>
            )}
            {signals.failing > 0 ? (
              <span className="lp-signal bad" title={t("views.launchpadPrs.failing", { n: signals.failing })}>
                {t("views.launchpadPrs.buildFailed")}
              </span>
            ) : (
              signals.passing > 0 && (
                <span className="lp-signal good" title={t("views.launchpadPrs.passing", { n: signals.passing })}>
                  {t("views.launchpadPrs.buildPassed")}
                </span>
              )
            )}
          </>
        ) : (
          pending && <Loader2 size={12} className="spin lp-muted" aria-hidden="true" />
        )}
        <span className="lp-muted lp-when">{relativeTime(item.updatedAt)}</span>
      </button>
      <div className="lp-actions">
        <button type="button" className="lp-icon-button" title={t(pinned ? "views.launchpadPrs.unpin" : "views.launchpadPrs.pin")} onClick={onPin}>
          {pinned ? <PinOff size={13} /> : <Pin size={13} />} {t(pinned ? "views.launchpadPrs.unpin" : "views.launchpadPrs.pin")}
        </button>
        {snoozed ? (
          <button type="button" className="lp-icon-button" onClick={onUnsnooze}>
            {t("views.launchpadPrs.unsnooze")}
          </button>
        ) : (
          <span className="lp-menu-anchor">
            <button type="button" className="lp-icon-button" {...menuButton(menuOpen, () => onSnoozeMenu(true))} onClick={() => onSnoozeMenu(!menuOpen)}>
              {t("views.launchpadPrs.snooze")}
            </button>
            {menuOpen && (
              <Menu className="lp-menu" onClose={() => onSnoozeMenu(false)} onMouseLeave={() => onSnoozeMenu(false)}>
                <button type="button" role="menuitem" onClick={() => onSnooze(SNOOZE_DAY_MS)}>
                  {t("views.launchpadPrs.snoozeDay")}
                </button>
                <button type="button" role="menuitem" onClick={() => onSnooze(SNOOZE_WEEK_MS)}>
                  {t("views.launchpadPrs.snoozeWeek")}
                </button>
              </Menu>
            )}
          </span>
        )}
        <button type="button" className="lp-icon-button" title={t("views.pr.openInBrowser")} aria-label={t("views.pr.openInBrowser")} onClick={() => openExternal(item.url)}>
          <ExternalLink size={13} />
        </button>
      </div>
    </div>
  );
}
