// One Jira issue over the whole window: the summary edited in place, description, attachments,
// sub-tasks, links, activity, and a side column with status, "Start work", details and time tracking.
import { useEffect, useState, type ReactElement } from "react";
import { ExternalLink, FileText, GitBranch, X } from "lucide-react";
import { openExternal } from "../../accounts/links";
import { dateLocale, t, useTranslations } from "../../i18n";
import { useRepoStore } from "../../shell/stores/repo";
import { toast } from "../../shell/toast";
import { createBranch } from "../../workspace/actions";
import {
  addComment,
  assignIssue,
  attachmentUrl,
  issueComments,
  issueDetail,
  issueTransitions,
  setIssueSummary,
  toJiraIssue,
  toJiraUser,
  transitionIssue,
  type JiraComment,
  type JiraIssue,
  type JiraTransition,
  type JiraUser,
} from "../jira";
import { formatDuration, issueBranchName, relativeTime } from "../jiraDisplay";
import type { IssueTracker } from "../types";
import { useWorkViews } from "../viewRegistry";
import {
  attachmentsOf,
  historyOf,
  linkedIssuesOf,
  otherFieldsOf,
  sizeText,
  subtasksOf,
  timeTrackingOf,
  type AttachmentInfo,
  type FieldValue,
  type IssueRef,
} from "./issueDetail";
import { JiraHtml } from "./JiraHtml";
import { IssueTypeIcon, JiraAvatar, PriorityIcon, StatusLozenge } from "./pieces";
import "./issueDialog.css";
import { errorText } from "../errorText";

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
type Props = {
  site: IssueTracker;
  issueKey: string;
  me: JiraUser | null;
  onClose: () => void;
  onChanged: () => void;
  onOpenIssue: (key: string) => void;
};

const siteAddress = (site: IssueTracker) => (site.baseUrl ?? "").replace(/\/$/, "");

/** Whether a changed summary is worth saving: trimmed, non-empty and different. */
export function summaryToSave(draft: string, current: string): string | null {
  const next = draft.trim();
  return next && next !== current.trim() ? next : null;
}

export function IssueDialog({ site, issueKey, me, onClose, onChanged, onOpenIssue }: Props) {
  useTranslations();
  const repoOpen = useRepoStore((s) => !!s.repoId);
  const activityTabs = useWorkViews((s) => s.activityTabs);
  const [raw, setRaw] = useState<Json | null>(null);
  const [issue, setIssue] = useState<JiraIssue | null>(null);
  const [transitions, setTransitions] = useState<JiraTransition[]>([]);
  const [comments, setComments] = useState<JiraComment[] | null>(null);
  const [summary, setSummary] = useState("");
  const [busy, setBusy] = useState(false);
  const [tab, setTab] = useState("comments");
  const [draft, setDraft] = useState("");
  const [viewer, setViewer] = useState<AttachmentInfo | null>(null);

  const load = async () => {
    const [detail, moves] = await Promise.all([issueDetail(site, issueKey), issueTransitions(site, issueKey).catch(() => [])]);
    setRaw(detail);
    const normal = toJiraIssue(detail);
    setIssue(normal);
    setSummary(normal.summary);
    setTransitions(moves);
  };
  const loadComments = () =>
    issueComments(site, issueKey).then(
      (list) => setComments(list),
      () => setComments([]),
    );

  useEffect(() => {
    setRaw(null);
    setIssue(null);
    setComments(null);
    load().catch((error) => toast.error(errorText(error)));
    void loadComments();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [site.id, issueKey]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !viewer) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [viewer, onClose]);

  /** Every action: one at a time, its success text, the issue read again and the caller told. */
  const act = async (run: () => Promise<string | void>) => {
    if (busy) return;
    setBusy(true);
    try {
      const text = await run();
      if (text) toast.success(text);
      await load().catch(() => undefined);
      onChanged();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const branch = issue ? issueBranchName(issue.key, issue.summary) : "";
  const startWork = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const result = await createBranch(branch, { checkout: true });
      if (result.ok) toast.success(t("views.jira.branchCreated", { branch }));
      else toast.error(result.message);
    } finally {
      setBusy(false);
    }
  };

  const names: Json = raw?.names ?? {};
  const fieldLabel = (id: string, key: string) => (typeof names[id] === "string" ? names[id] : t(key));
  const rendered: Json = raw?.renderedFields ?? {};
  const attachments = raw ? attachmentsOf(raw) : [];
  const subtasks = raw ? subtasksOf(raw) : [];
  const links = raw ? linkedIssuesOf(raw) : [];
  const history = raw ? historyOf(raw) : [];
  const tracking = raw ? timeTrackingOf(raw) : null;
  const others = raw ? otherFieldsOf(raw) : [];
  const reporter = raw ? toJiraUser(raw.fields?.reporter) : undefined;
  const ExtraTab = activityTabs[tab]?.view;

  return (
    <div className="issue-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="issue-dialog" role="dialog" aria-label={issueKey} data-testid="issue-dialog">
        <header className="issue-head">
          <nav className="issue-crumbs" aria-label={t("views.jira.breadcrumbs")}>
            {issue && <span>{issue.project.name}</span>}
            {issue?.parent && (
              <button type="button" className="issue-link" onClick={() => onOpenIssue(issue.parent!.key)}>
                {issue.parent.key}
              </button>
            )}
            {issue && <IssueTypeIcon type={issue.type} />}
            <span className="issue-key">{issueKey}</span>
          </nav>
          <button type="button" className="jira-button" onClick={() => openExternal(`${siteAddress(site)}/browse/${issueKey}`)}>
            <ExternalLink size={14} /> {t("views.jira.openInJira")}
          </button>
          <button type="button" className="jira-icon-button" aria-label={t("shared.close")} onClick={onClose}>
            <X size={16} />
          </button>
        </header>
        {!issue || !raw ? (
          <div className="jira-spinner" aria-busy="true" />
        ) : (
          <div className="issue-body">
            <main className="issue-main">
              <textarea
                className="issue-summary"
                aria-label={t("views.jira.summary")}
                data-testid="issue-summary"
                rows={Math.max(1, Math.ceil(summary.length / 60))}
                value={summary}
                onChange={(e) => setSummary(e.target.value)}
                onBlur={() => {
                  const next = summaryToSave(summary, issue.summary);
                  if (next) void act(async () => (await setIssueSummary(site, issue.key, next), t("views.jira.saved")));
                }}
              />
              <h4>{t("views.jira.description")}</h4>
              {rendered.description ? <JiraHtml site={site} html={String(rendered.description)} /> : <p className="jira-empty">{t("views.jira.noDescription")}</p>}
              {rendered.environment && (
                <>
                  <h4>{typeof names.environment === "string" ? names.environment : t("views.jira.environment")}</h4>
                  <JiraHtml site={site} html={String(rendered.environment)} />
                </>
              )}
              {attachments.length > 0 && (
                <>
                  <h4>
                    {t("views.jira.attachments")} <span className="jira-count">{attachments.length}</span>
                  </h4>
                  <div className="issue-tiles">
                    {attachments.map((a) => (
                      <AttachmentTile key={a.id} site={site} attachment={a} onView={() => setViewer(a)} />
                    ))}
                  </div>
                </>
              )}
              {subtasks.length > 0 && (
                <>
                  <h4>
                    {t("views.jira.subtasks")} <span className="jira-count">{subtasks.length}</span>
                  </h4>
                  {subtasks.map((s) => (
                    <RefRow key={s.key} issue={s} onOpen={onOpenIssue} />
                  ))}
                </>
              )}
              {links.length > 0 && (
                <>
                  <h4>{t("views.jira.linkedIssues")}</h4>
                  {[...new Set(links.map((l) => l.label))].map((label) => (
                    <div key={label}>
                      <h5>{label}</h5>
                      {links
                        .filter((l) => l.label === label)
                        .map((l) => (
                          <RefRow key={`${l.id}:${l.key}`} issue={l} onOpen={onOpenIssue} />
                        ))}
                    </div>
                  ))}
                </>
              )}
              <h4>{t("views.jira.activity")}</h4>
              <div className="jira-tabs" role="tablist">
                {["all", "comments", "history", ...Object.keys(activityTabs)].map((id) => (
                  <button key={id} type="button" role="tab" aria-selected={id === tab} className={id === tab ? "jira-tab active" : "jira-tab"} onClick={() => setTab(id)}>
                    {activityTabs[id] ? t(activityTabs[id].labelKey) : t(`views.jira.activityTab.${id}`)}
                  </button>
                ))}
              </div>
              {ExtraTab ? (
                <ExtraTab site={site} issueKey={issue.key} issueId={issue.id} me={me} onChanged={() => void load().then(onChanged, () => undefined)} />
              ) : (
                <>
                  {tab !== "history" && (
                    <form
                      className="issue-comment-form"
                      onSubmit={(e) => {
                        e.preventDefault();
                        const text = draft;
                        void act(async () => {
                          await addComment(site, issue.key, text);
                          setDraft("");
                          void loadComments();
                          return t("views.jira.commented");
                        });
                      }}
                    >
                      <textarea className="jira-input" placeholder={t("views.jira.addComment")} aria-label={t("views.jira.addComment")} value={draft} onChange={(e) => setDraft(e.target.value)} />
                      {draft.trim() && (
                        <button type="submit" className="jira-button primary" disabled={busy}>
                          {t("views.jira.comment")}
                        </button>
                      )}
                    </form>
                  )}
                  <Feed site={site} tab={tab} comments={comments} history={history} />
                </>
              )}
            </main>
            <aside className="issue-side">
              <select
                className="jira-select"
                aria-label={t("views.jira.status")}
                data-testid="issue-status"
                disabled={busy || transitions.length === 0}
                value=""
                onChange={(e) => {
                  const move = transitions.find((x) => x.id === e.target.value);
                  if (move) void act(async () => (await transitionIssue(site, issue.key, move.id), t("views.jira.moved", { status: move.to.name || move.name })));
                }}
              >
                <option value="">{issue.status.name}</option>
                {transitions.map((x) => (
                  <option key={x.id} value={x.id}>
                    {x.name}
                  </option>
                ))}
              </select>
              <button
                type="button"
                className="jira-button primary"
                data-testid="issue-start-work"
                disabled={!repoOpen || busy}
                title={repoOpen ? t("views.jira.startWorkHint", { branch }) : t("views.jira.openRepoFirst")}
                onClick={() => void startWork()}
              >
                <GitBranch size={14} /> {t("views.jira.startWork")}
              </button>
              <h4>{t("views.jira.details")}</h4>
              <dl className="issue-facts">
                <dt>{t("views.jira.assignee")}</dt>
                <dd>
                  <JiraAvatar user={issue.assignee} /> {issue.assignee?.displayName ?? t("views.jira.unassigned")}
                  {me &&
                    (issue.assignee?.accountId === me.accountId ? (
                      <button type="button" className="issue-link" disabled={busy} onClick={() => void act(async () => (await assignIssue(site, issue.key, null), t("views.jira.unassignedDone")))}>
                        {t("views.jira.unassign")}
                      </button>
                    ) : (
                      <button type="button" className="issue-link" disabled={busy} onClick={() => void act(async () => (await assignIssue(site, issue.key, me.accountId), t("views.jira.assignedDone")))}>
                        {t("views.jira.assignToMe")}
                      </button>
                    ))}
                </dd>
                {reporter && (
                  <>
                    <dt>{fieldLabel("reporter", "views.jira.reporter")}</dt>
                    <dd>
                      <JiraAvatar user={reporter} /> {reporter.displayName}
                    </dd>
                  </>
                )}
                {issue.priority && (
                  <>
                    <dt>{fieldLabel("priority", "views.jira.priority")}</dt>
                    <dd>
                      <PriorityIcon priority={issue.priority} /> {issue.priority.name}
                    </dd>
                  </>
                )}
                {issue.labels.length > 0 && (
                  <>
                    <dt>{fieldLabel("labels", "views.jira.labels")}</dt>
                    <dd>
                      {issue.labels.map((l) => (
                        <span key={l} className="jira-chip">
                          {l}
                        </span>
                      ))}
                    </dd>
                  </>
                )}
                {issue.parent && (
                  <>
                    <dt>{fieldLabel("parent", "views.jira.parent")}</dt>
                    <dd>
                      <button type="button" className="issue-link" onClick={() => onOpenIssue(issue.parent!.key)}>
                        {issue.parent.key} {issue.parent.summary}
                      </button>
                    </dd>
                  </>
                )}
                {others.map((f) => (
                  <OtherFieldRow key={f.id} label={f.label} value={f.value} />
                ))}
                <dt>{t("views.jira.branch")}</dt>
                <dd>
                  <code>{branch}</code>
                </dd>
              </dl>
              {tracking && (
                <>
                  <h4>{t("views.jira.timeTracking")}</h4>
                  <TimeBars tracking={tracking} />
                </>
              )}
              <p className="jira-when">{t("views.jira.createdAgo", { when: relativeTime(issue.created) })}</p>
              <p className="jira-when">{t("views.jira.updatedAgo", { when: relativeTime(issue.updated) })}</p>
            </aside>
          </div>
        )}
        {viewer && <AttachmentViewer site={site} attachment={viewer} onClose={() => setViewer(null)} />}
      </div>
    </div>
  );
}

function RefRow({ issue, onOpen }: { issue: IssueRef; onOpen: (key: string) => void }) {
  return (
    <button type="button" className="jira-row" onClick={() => onOpen(issue.key)}>
      <IssueTypeIcon type={{ name: issue.typeName }} />
      <span className="jira-key">{issue.key}</span>
      <span className="jira-summary">{issue.summary}</span>
      <StatusLozenge status={issue.status} />
    </button>
  );
}

function OtherFieldRow({ label, value }: { label: string; value: FieldValue }) {
  let shown;
  if (value.kind === "user") {
    shown = value.users.map((u) => (
      <span key={u.accountId} className="issue-user">
        <JiraAvatar user={u} /> {u.displayName}
      </span>
    ));
  } else if (value.kind === "date") {
    const date = new Date(value.withTime ? value.iso : `${value.iso.slice(0, 10)}T00:00:00`);
    shown = value.withTime
      ? date.toLocaleString(dateLocale(), { dateStyle: "medium", timeStyle: "short" })
      : date.toLocaleDateString(dateLocale(), { dateStyle: "medium" });
  } else if (value.kind === "number") {
    shown = value.value.toLocaleString(dateLocale());
  } else if (value.kind === "chips") {
    shown = value.items.map((item) => (
      <span key={item} className="jira-chip">
        {item}
      </span>
    ));
  } else {
    shown = value.text;
  }
  return (
    <>
      <dt>{label}</dt>
      <dd>{shown}</dd>
    </>
  );
}

/** Each bar is its seconds as a share of the larger of the estimate and spent plus remaining. */
export function TimeBars({ tracking }: { tracking: { originalSeconds?: number; remainingSeconds?: number; spentSeconds?: number } }) {
  const whole = Math.max(tracking.originalSeconds ?? 0, (tracking.spentSeconds ?? 0) + (tracking.remainingSeconds ?? 0));
  const rows: [string, number | undefined][] = [
    ["views.jira.estimated", tracking.originalSeconds],
    ["views.jira.remaining", tracking.remainingSeconds],
    ["views.jira.loggedLabel", tracking.spentSeconds],
  ];
  return (
    <div className="issue-time">
      {rows.map(([key, seconds]) => (
        <div key={key} className="issue-time-row" data-testid="issue-time-row">
          <span>{t(key)}</span>
          <span className="issue-time-bar">
            <span style={{ width: `${seconds !== undefined && whole > 0 ? Math.min(100, (seconds / whole) * 100) : 0}%` }} />
          </span>
          <span>{seconds === undefined ? t("views.jira.notSpecified") : formatDuration(seconds) || "0m"}</span>
        </div>
      ))}
    </div>
  );
}

function Feed({ site, tab, comments, history }: { site: IssueTracker; tab: string; comments: JiraComment[] | null; history: ReturnType<typeof historyOf> }) {
  type Entry = { at: number; node: ReactElement };
  const entries: Entry[] = [];
  if (tab !== "history") {
    for (const c of comments ?? []) {
      entries.push({
        at: c.created,
        node: (
          <div key={`c${c.id}`} className="issue-entry">
            <JiraAvatar user={c.author} size={28} />
            <div>
              <strong>{c.author?.displayName}</strong> <span className="jira-when">{relativeTime(c.created)}</span>
              <JiraHtml site={site} html={c.bodyHtml} />
            </div>
          </div>
        ),
      });
    }
  }
  if (tab !== "comments") {
    for (const h of history) {
      entries.push({
        at: h.created,
        node: (
          <div key={`h${h.id}`} className="issue-entry">
            <JiraAvatar user={h.author} size={28} />
            <div>
              <strong>{h.author?.displayName}</strong> <span className="jira-when">{relativeTime(h.created)}</span>
              {h.changes.map((c, i) => (
                <p key={i} className="issue-change">
                  {t("views.jira.changed", { field: c.field })} {c.from}
                  {c.from || c.to ? " → " : ""}
                  {c.to}
                </p>
              ))}
            </div>
          </div>
        ),
      });
    }
  }
  if (comments === null && entries.length === 0) return <p className="jira-empty">{t("views.jira.loading")}</p>;
  if (entries.length === 0) return <p className="jira-empty">{t("views.jira.noActivity")}</p>;
  return <div className="issue-feed">{entries.sort((a, b) => b.at - a.at).map((e) => e.node)}</div>;
}

function AttachmentTile({ site, attachment, onView }: { site: IssueTracker; attachment: AttachmentInfo; onView: () => void }) {
  const [thumb, setThumb] = useState<string | null>(null);
  useEffect(() => {
    if (!attachment.isImage) return;
    attachmentUrl(site, "thumbnail", attachment.id)
      .catch(() => attachmentUrl(site, "content", attachment.id))
      .then(setThumb, () => undefined);
  }, [site, attachment]);
  return (
    <button
      type="button"
      className="issue-tile"
      onClick={() => (attachment.isImage ? onView() : openExternal(`${siteAddress(site)}/rest/api/3/attachment/content/${attachment.id}`))}
    >
      {attachment.isImage && thumb ? <img src={thumb} alt="" /> : <FileText size={28} />}
      <span className="issue-tile-name">{attachment.filename}</span>
      <span className="jira-when">
        {sizeText(attachment.size)} · {new Date(attachment.created).toLocaleDateString(dateLocale())}
      </span>
    </button>
  );
}

function AttachmentViewer({ site, attachment, onClose }: { site: IssueTracker; attachment: AttachmentInfo; onClose: () => void }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    attachmentUrl(site, "content", attachment.id).then(setUrl, (error) => toast.error(errorText(error)));
  }, [site, attachment]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div className="issue-viewer" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <header className="issue-head">
        <span>{attachment.filename}</span>
        <button type="button" className="jira-button" onClick={() => openExternal(`${siteAddress(site)}/rest/api/3/attachment/content/${attachment.id}`)}>
          {t("views.jira.openInJira")}
        </button>
        <button type="button" className="jira-icon-button" aria-label={t("shared.close")} onClick={onClose}>
          <X size={16} />
        </button>
      </header>
      {url ? <img src={url} alt={attachment.filename} /> : <div className="jira-spinner" aria-busy="true" />}
    </div>
  );
}
