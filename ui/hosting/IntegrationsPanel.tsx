// The integrations panel: the hosting service of the open repository's "origin" with its recent pull
// requests, open issues and CI runs, and two delivery figures from them. Rows open in the browser.
import {
  CheckCircle2,
  Circle,
  CircleDot,
  Clock,
  GitMerge,
  GitPullRequest,
  GitPullRequestClosed,
  Loader2,
  MessageSquare,
  MinusCircle,
  Plug,
  RefreshCw,
  XCircle,
} from "lucide-react";
import type { ReactNode } from "react";
import { openExternal } from "../accounts/links";
import { relativeTime } from "../history/graph/refs";
import { PanelClose } from "../history/inspect/PanelClose";
import { useTranslations } from "../i18n";
import { useProfileStore } from "../workspace/profiles";
import { usePlatformStore } from "./accounts";
import { ciSuccessRate, leadTimeHours, useRepoIntegration, type IssueRow, type PullRequestRow, type RunRow } from "./integration";
import { pickAccount } from "./remote";
import "./hosting.css";

export const PLATFORM_NAMES: Record<string, string> = { github: "GitHub", gitlab: "GitLab", bitbucket: "Bitbucket", azure: "Azure DevOps" };

type IconState = PullRequestRow["state"] | IssueRow["state"] | RunRow["status"];

export function StatusIcon({ state }: { state: IconState }) {
  const size = 14;
  switch (state) {
    case "open":
      return <GitPullRequest size={size} className="hosting-icon open" aria-label={state} />;
    case "merged":
      return <GitMerge size={size} className="hosting-icon merged" aria-label={state} />;
    case "closed":
      return <GitPullRequestClosed size={size} className="hosting-icon closed" aria-label={state} />;
    case "success":
      return <CheckCircle2 size={size} className="hosting-icon success" aria-label={state} />;
    case "failure":
      return <XCircle size={size} className="hosting-icon failure" aria-label={state} />;
    case "running":
      return <Loader2 size={size} className="hosting-icon running spin" aria-label={state} />;
    case "cancelled":
      return <MinusCircle size={size} className="hosting-icon cancelled" aria-label={state} />;
    default:
      return <Clock size={size} className="hosting-icon pending" aria-label={state} />;
  }
}

function Section({ title, loading, children, testId }: { title: string; loading: boolean; children: ReactNode; testId: string }) {
  return (
    <section className="hosting-section" data-testid={testId}>
      <h4 className="hosting-section-title">
        {title}
        {loading && <Loader2 size={12} className="spin" aria-hidden="true" />}
      </h4>
      {children}
    </section>
  );
}

const Labels = ({ labels }: { labels: { name: string; color?: string }[] }) =>
  labels.length === 0 ? null : (
    <span className="hosting-labels">
      {labels.map((l) => (
        <span key={l.name} className="hosting-label" style={l.color ? { background: l.color } : undefined}>
          {l.name}
        </span>
      ))}
    </span>
  );

export function IntegrationsPanel() {
  const { t, tn } = useTranslations();
  const { refresh } = useRepoIntegration();
  const remoteInfo = usePlatformStore((s) => s.remoteInfo);
  const accounts = usePlatformStore((s) => s.accounts);
  const prs = usePlatformStore((s) => s.pullRequests) as PullRequestRow[];
  const issues = usePlatformStore((s) => s.issues) as IssueRow[];
  const runs = usePlatformStore((s) => s.pipelines) as RunRow[];
  const loadingPRs = usePlatformStore((s) => s.loadingPRs);
  const loadingIssues = usePlatformStore((s) => s.loadingIssues);
  const loadingRuns = usePlatformStore((s) => s.loadingPipelines);
  const profileId = useProfileStore((s) => s.activeProfileId.trim() || "default");

  const header = (title: ReactNode, refreshable: boolean) => (
    <div className="inspect-header">
      <span className="inspect-title repo-title" data-testid="integrations-title">
        <Plug size={14} />
        {title}
      </span>
      {refreshable && (
        <button
          type="button"
          className="inspect-icon-button"
          title={t("integrations.refresh")}
          aria-label={t("integrations.refresh")}
          disabled={loadingPRs}
          onClick={() => void refresh()}
        >
          <RefreshCw size={13} className={loadingPRs ? "spin" : undefined} />
        </button>
      )}
      <PanelClose />
    </div>
  );

  if (!remoteInfo?.platform) {
    return (
      <div className="repo-panel hosting-panel" data-testid="integrations-panel" data-view="no-platform">
        {header(t("integrations.title"), false)}
        <div className="repo-placeholder">
          <Plug size={40} />
          <h3>{t("integrations.noPlatform.title")}</h3>
          <p>{t("integrations.noPlatform.body")}</p>
        </div>
      </div>
    );
  }
  const name = PLATFORM_NAMES[remoteInfo.platform] ?? remoteInfo.platform;
  const slug = `${remoteInfo.owner}/${remoteInfo.repo}`;
  if (!pickAccount(accounts, remoteInfo.platform, profileId, remoteInfo.apiBase)) {
    const [before, after = ""] = t("integrations.tokenRequired.body").split("{platform}");
    return (
      <div className="repo-panel hosting-panel" data-testid="integrations-panel" data-view="token-required">
        {header(t("integrations.title"), false)}
        <div className="repo-placeholder">
          <Plug size={40} />
          <h3>{t("integrations.tokenRequired.title")}</h3>
          <p>
            {before}
            <strong>{name}</strong>
            {after}
          </p>
          <p className="repo-row-mono">{slug}</p>
        </div>
      </div>
    );
  }

  const lead = leadTimeHours(prs);
  const rate = ciSuccessRate(runs);
  const merged = prs.filter((p) => p.state === "merged").length;
  const open = prs.filter((p) => p.state === "open").length;
  const openIssues = issues.filter((i) => i.state === "open").length;
  const hasRuns = remoteInfo.platform !== "bitbucket";
  const showIssues = remoteInfo.platform !== "bitbucket" || issues.length > 0;

  return (
    <div className="repo-panel hosting-panel" data-testid="integrations-panel" data-view="lists">
      {header(`${name} — ${slug}`, true)}
      <div className="repo-list hosting-lists">
        <Section title={t("integrations.dora.title")} loading={loadingPRs || loadingRuns} testId="integrations-dora">
          {lead === null && rate === null ? (
            <div className="inspect-empty">{t("integrations.dora.empty")}</div>
          ) : (
            <div className="hosting-dora">
              <div className="hosting-dim">{t("integrations.dora.signals")}</div>
              {lead !== null && <div>{t("integrations.dora.leadTime", { hours: lead.toFixed(2) })}</div>}
              {rate !== null && <div>{t("integrations.dora.successRate", { rate })}</div>}
              <div>{tn("integrations.dora.merged", merged)}</div>
            </div>
          )}
        </Section>

        <Section
          title={prs.length > 0 ? t("integrations.prs.title", { count: open }) : t("integrations.prs.empty")}
          loading={loadingPRs}
          testId="integrations-prs"
        >
          {prs.map((pr) => (
            <a key={pr.id} className="hosting-row" href={pr.url} onClick={(e) => (e.preventDefault(), openExternal(pr.url))}>
              <StatusIcon state={pr.state} />
              <span className="hosting-number">#{pr.number}</span>
              <span className="hosting-row-title">{pr.title}</span>
              {pr.draft && <span className="hosting-badge">{t("integrations.draft")}</span>}
              <span className="hosting-dim">{pr.author}</span>
              <span className="hosting-dim hosting-mono">
                {pr.sourceBranch} → {pr.targetBranch}
              </span>
              <span className="hosting-dim">{relativeTime(pr.updatedAt)}</span>
              {pr.commentCount > 0 && (
                <span className="hosting-dim">
                  <MessageSquare size={11} /> {pr.commentCount}
                </span>
              )}
              <Labels labels={pr.labels.map((name) => ({ name }))} />
            </a>
          ))}
        </Section>

        {showIssues && (
          <Section
            title={
              issues.length === 0
                ? t("integrations.issues.empty")
                : t(remoteInfo.platform === "azure" ? "integrations.workItems.title" : "integrations.issues.title", { count: openIssues })
            }
            loading={loadingIssues}
            testId="integrations-issues"
          >
            {issues.map((issue) => (
              <a key={issue.id} className="hosting-row" href={issue.url} onClick={(e) => (e.preventDefault(), openExternal(issue.url))}>
                {issue.state === "open" ? <CircleDot size={14} className="hosting-icon open" /> : <Circle size={14} className="hosting-icon closed" />}
                <span className="hosting-number">#{issue.number}</span>
                <span className="hosting-row-title">{issue.title}</span>
                <span className="hosting-dim">{issue.author}</span>
                <span className="hosting-dim">{relativeTime(issue.updatedAt)}</span>
                {issue.commentCount > 0 && (
                  <span className="hosting-dim">
                    <MessageSquare size={11} /> {issue.commentCount}
                  </span>
                )}
                <Labels labels={issue.labels} />
              </a>
            ))}
          </Section>
        )}

        {hasRuns && (
          <Section
            title={runs.length === 0 ? t("integrations.runs.empty") : t(remoteInfo.platform === "github" ? "integrations.actions" : "integrations.pipelines")}
            loading={loadingRuns}
            testId="integrations-runs"
          >
            {runs.map((run) => (
              <a key={run.id} className="hosting-row" href={run.url} onClick={(e) => (e.preventDefault(), openExternal(run.url))}>
                <StatusIcon state={run.status} />
                <span className="hosting-row-title">{run.message}</span>
                <span className="hosting-dim hosting-mono">{run.sha}</span>
                <span className="hosting-dim hosting-mono">{run.branch}</span>
                <span className="hosting-dim">{relativeTime(run.createdAt)}</span>
                {run.duration !== undefined && <span className="hosting-dim">⏱ {Math.round(run.duration / 1000)}s</span>}
              </a>
            ))}
          </Section>
        )}
      </div>
    </div>
  );
}
