// The launchpad's Issues tab: what is assigned to the user in Jira, Trello and the hosting services,
// grouped by source. Cached rows show at once; a failing source adds an error line.
import { useEffect, useRef, useState } from "react";
import { CircleCheck, CircleDot, ExternalLink } from "lucide-react";
import { openExternal } from "../../accounts/links";
import { t, useTranslations } from "../../i18n";
import { relativeTime } from "../../workspace/hub";
import { jiraMyself, type JiraUser } from "../jira";
import { cacheRead, cacheWrite } from "../jiraCache";
import { IssueDialog } from "../jira/IssueDialog";
import { IssueTypeIcon, JiraAvatar, PriorityIcon, StatusLozenge } from "../jira/pieces";
import { usableJiraSites, useIssueTrackers } from "../trackers";
import type { IssueTracker } from "../types";
import type { LaunchpadTabViewProps } from "../viewRegistry";
import { issueGroups, issuesCacheKey, loadIssueRows, PLACEHOLDER_ROWS, placeholderWidth, type IssueRow, type IssueSource } from "./launchpadIssues";
import { ErrorLines, FilterSelect, GroupHead, RefreshButton, SearchField, useFolded } from "./listPieces";
import { PlatformMark } from "./PlatformMark";
import { useProfileAccounts } from "./profileAccounts";

type Cached = { rows: IssueRow[]; sources: IssueSource[] };

export function IssuesTab(_props: LaunchpadTabViewProps) {
  useTranslations();
  const { profileId, accounts, accountsKey } = useProfileAccounts();
  const { trackers, loaded } = useIssueTrackers();
  const sites = usableJiraSites(trackers);
  const [rows, setRows] = useState<IssueRow[] | null>(null);
  const [sources, setSources] = useState<IssueSource[]>([]);
  const [errors, setErrors] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState("");
  const [sourceId, setSourceId] = useState("");
  const { folded, toggle } = useFolded();
  const [me, setMe] = useState<Record<string, JiraUser>>({});
  const [open, setOpen] = useState<{ site: IssueTracker; key: string } | null>(null);
  const generation = useRef(0);
  const loadedProfile = useRef<string | null>(null);
  const askedMe = useRef(new Set<string>());

  const siteKey = sites.map((s) => s.id).join(",");
  const trelloKey = trackers
    .filter((tr) => tr.provider === "trello")
    .map((tr) => `${tr.id}:${tr.name}:${tr.enabled !== false}`)
    .join(",");

  const refresh = async () => {
    if (!loaded) return;
    const gen = ++generation.current;
    const current = () => gen === generation.current;
    if (loadedProfile.current !== profileId) {
      loadedProfile.current = profileId;
      setRows(null);
      setSources([]);
    }
    const key = issuesCacheKey(profileId);
    void cacheRead<Cached>(key).then((cached) => {
      if (!cached || !current()) return;
      setRows((shown) => shown ?? cached.rows ?? []);
      setSources((shown) => (shown.length > 0 ? shown : (cached.sources ?? [])));
    });
    setLoading(true);
    const found = await loadIssueRows(sites, accounts, trackers);
    if (!current()) return;
    setRows(found.rows);
    setSources(found.sources);
    setErrors(found.errors);
    setLoading(false);
    cacheWrite(key, { rows: found.rows, sources: found.sources });
  };

  useEffect(() => {
    void refresh();
    // The keys stand for the sources; the closure reads them whole.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, profileId, siteKey, accountsKey, trelloKey]);

  // The own Jira user of each site, once, for the issue dialog.
  useEffect(() => {
    for (const site of sites) {
      if (askedMe.current.has(site.id)) continue;
      askedMe.current.add(site.id);
      jiraMyself(site).then(
        (user) => setMe((known) => ({ ...known, [site.id]: user })),
        () => undefined, // The dialog works without it; only its "assign to me" waits for it.
      );
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [siteKey]);

  if (open) {
    return (
      <IssueDialog
        site={open.site}
        issueKey={open.key}
        me={me[open.site.id] ?? null}
        onClose={() => {
          setOpen(null);
          void refresh();
        }}
        onChanged={() => void refresh()}
        onOpenIssue={(key) => setOpen({ site: open.site, key })}
      />
    );
  }

  if (loaded && accounts.length === 0 && trackers.length === 0) {
    return (
      <p className="lp-empty" data-testid="launchpad-issues-no-sources">
        {t("views.launchpadIssues.noSources")}
      </p>
    );
  }

  const groups = issueGroups(rows ?? [], sources, search, sourceId);
  const siteOf = (row: IssueRow) => sites.find((s) => row.sourceId === `jira:${s.id}`);

  return (
    <div className="lp-list" data-testid="launchpad-issues">
      <div className="lp-toolbar">
        <SearchField value={search} label={t("views.launchpadIssues.search")} onChange={setSearch} testid="launchpad-issues-search" />
        {sources.length > 1 && (
          <FilterSelect
            label={t("views.launchpadIssues.source")}
            allLabel={t("views.launchpadIssues.allSources")}
            value={sourceId}
            options={sources.map((s) => ({ value: s.id, label: s.label }))}
            onChange={setSourceId}
            testid="launchpad-issues-source"
          />
        )}
        <RefreshButton loading={loading} onClick={() => void refresh()} testid="launchpad-issues-refresh" />
      </div>
      <ErrorLines lines={errors} testid="launchpad-issues-error" />

      {rows === null ? (
        <div className="lp-placeholders" role="status" aria-label={t("views.launchpadIssues.loading")} data-testid="launchpad-issues-loading">
          {Array.from({ length: PLACEHOLDER_ROWS }, (_, i) => (
            <div key={i} className="lp-placeholder">
              <span style={{ width: `${placeholderWidth(i)}%` }} />
              <span />
            </div>
          ))}
        </div>
      ) : groups.length === 0 ? (
        <p className="lp-empty">{t(search.trim() || sourceId ? "views.launchpadIssues.noMatch" : "views.launchpadIssues.empty")}</p>
      ) : (
        groups.map(({ source, rows: members }) => {
          const shut = folded(source.id);
          return (
            <section key={source.id} className="lp-group" data-testid="launchpad-issues-group" data-source={source.id}>
              <GroupHead shut={shut} mark={<PlatformMark platform={source.platform ?? source.kind} />} label={source.label} count={members.length} onToggle={() => toggle(source.id)} />
              {!shut &&
                members.map((row) =>
                  row.issue ? (
                    <JiraRow key={row.key} row={row} site={siteOf(row)} onOpen={(site, key) => setOpen({ site, key })} />
                  ) : (
                    <OutsideRow key={row.key} row={row} />
                  ),
                )}
            </section>
          );
        })
      )}
    </div>
  );
}

function JiraRow({ row, site, onOpen }: { row: IssueRow; site?: IssueTracker; onOpen: (site: IssueTracker, key: string) => void }) {
  const issue = row.issue!;
  return (
    <div className="lp-row" data-testid="launchpad-issue" data-key={row.key}>
      <button type="button" className="lp-row-main" disabled={!site} onClick={() => site && onOpen(site, issue.key)}>
        <IssueTypeIcon type={issue.type} />
        <span className="lp-title">{issue.summary}</span>
        <span className="lp-key">{issue.key}</span>
        {issue.parent?.summary && <span className="lp-muted">{issue.parent.summary}</span>}
        <span className="lp-muted">{issue.project.name}</span>
        <PriorityIcon priority={issue.priority} />
        <StatusLozenge status={issue.status} />
        <JiraAvatar user={issue.assignee} />
        <span className="lp-muted lp-when">{relativeTime(row.updatedAt)}</span>
      </button>
    </div>
  );
}

function OutsideRow({ row }: { row: IssueRow }) {
  const item = row.item!;
  const StateIcon = item.state === "closed" ? CircleCheck : CircleDot;
  return (
    <div className="lp-row" data-testid="launchpad-issue" data-key={row.key}>
      <button type="button" className="lp-row-main" onClick={() => openExternal(item.url)}>
        <StateIcon size={14} className={item.state === "closed" ? "lp-closed" : "lp-open"} aria-hidden="true" />
        <span className="lp-title">{item.title}</span>
        {row.kind === "git" && <span className="lp-muted">#{item.number}</span>}
        {row.repo && <span className="lp-muted">{row.repo}</span>}
        {item.labels.slice(0, 3).map((label) => (
          <span key={label} className="lp-tag">
            {label}
          </span>
        ))}
        <span className={`lp-lozenge ${item.state}`}>{t(`views.launchpadIssues.state.${item.state}`)}</span>
        <span className="lp-muted lp-when">{relativeTime(row.updatedAt)}</span>
        <ExternalLink size={12} className="lp-muted" aria-hidden="true" />
      </button>
    </div>
  );
}
