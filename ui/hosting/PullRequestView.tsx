// One pull request: overview with conversation, files with line comments, commits, and the review,
// merge and decline actions. A failed action leaves the view as it was, typed text included.
import { ArrowLeft, Check, ExternalLink as ExternalIcon, GitBranch, Loader2, MessageSquarePlus, RefreshCw, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { openExternal } from "../accounts/links";
import { ModalFrame } from "../accounts/modal";
import { useTranslations } from "../i18n";
import { ConfirmDialog } from "../shell/layout/MainLayout";
import { renderMarkdown } from "../shell/notifications/sanitize";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { toast } from "../shell/toast";
import { checkoutBranch, fetch as fetchRepo } from "../workspace/actions";
import { relativeTime } from "../workspace/hub";
import { useProfileStore } from "../workspace/profiles";
import { usePlatformStore } from "./accounts";
import { providerConfigFor } from "./refresh";
import { PLATFORM_NAMES } from "./IntegrationsPanel";
import {
  createPrProvider,
  type InlineAnchor,
  type PrCheck,
  type PrComment,
  type PrCommit,
  type PrDetail,
  type PrFile,
  type PrProvider,
  type PrRef,
  type PrUser,
  type ReviewState,
} from "./providers";
import { pickAccount } from "./remote";
import { parseUnifiedDiff, type ParsedDiffFile, type ParsedDiffLine } from "./unifiedDiff";
import "./hosting.css";

type Tab = "overview" | "files" | "commits";
type Dialog = null | "merge" | "changes" | "decline";
type Setup = { state: "loading" } | { state: "message"; text: string } | { state: "ready"; provider: PrProvider };

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean).slice(0, 2);
  return words.map((w) => w[0].toUpperCase()).join("") || "?";
}

function Avatar({ user, size = 20 }: { user: PrUser; size?: number }) {
  const [broken, setBroken] = useState(false);
  const style = { width: size, height: size, fontSize: Math.round(size * 0.42) };
  if (user.avatarUrl && !broken) return <img className="pr-avatar" src={user.avatarUrl} alt="" title={user.name} style={style} onError={() => setBroken(true)} />;
  return (
    <span className="pr-avatar pr-avatar-initials" title={user.name} style={style}>
      {initialsOf(user.name)}
    </span>
  );
}

/** Markdown that opens its links in the browser instead of the window. */
function Markdown({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const link = (event.target as HTMLElement).closest("a");
    if (!link) return;
    event.preventDefault();
    openExternal(link.getAttribute("href"));
  };
  return <div className="pr-markdown" onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}

function ReviewBadge({ state }: { state: ReviewState }) {
  const { t } = useTranslations();
  return <span className={`pr-review-badge ${state}`}>{t(`views.pr.review.${state}`)}</span>;
}

/** A three-row comment box: the text goes out trimmed and is emptied only once the action succeeded. */
function CommentBox(p: { busy: boolean; autoFocus?: boolean; placeholder?: string; onSend: (text: string) => Promise<boolean>; onCancel?: () => void; testId: string }) {
  const { t } = useTranslations();
  const [text, setText] = useState("");
  const send = async () => {
    if (await p.onSend(text.trim())) setText("");
  };
  return (
    <div className="pr-comment-box" data-testid={p.testId}>
      <textarea rows={3} value={text} autoFocus={p.autoFocus} placeholder={p.placeholder ?? t("views.pr.addComment")} onChange={(e) => setText(e.target.value)} />
      <div className="pr-comment-actions">
        {p.onCancel && (
          <button type="button" className="btn" onClick={p.onCancel}>
            {t("views.pr.cancel")}
          </button>
        )}
        <button type="button" className="btn primary" disabled={p.busy || !text.trim()} onClick={() => void send()}>
          {t("views.pr.comment")}
        </button>
      </div>
    </div>
  );
}

type Thread = { root: PrComment; replies: PrComment[] };

function threadsOf(comments: PrComment[]): Thread[] {
  const roots = comments.filter((c) => !c.parentId).sort((a, b) => a.createdAt - b.createdAt);
  return roots.map((root) => ({ root, replies: comments.filter((c) => c.parentId === root.id).sort((a, b) => a.createdAt - b.createdAt) }));
}

export function PullRequestView({ prRef, onClose }: { prRef: PrRef; onClose: () => void }) {
  const { t } = useTranslations();
  const accounts = usePlatformStore((s) => s.accounts);
  const profileId = useProfileStore((s) => s.activeProfileId.trim() || "default");
  const repoId = useRepoStore((s) => s.repoId);
  const [setup, setSetup] = useState<Setup>({ state: "loading" });
  const [detail, setDetail] = useState<PrDetail | null>(null);
  const [me, setMe] = useState<PrUser | null>(null);
  const [tab, setTab] = useState<Tab>("overview");
  const [comments, setComments] = useState<PrComment[]>([]);
  const [checks, setChecks] = useState<PrCheck[]>([]);
  const [files, setFiles] = useState<PrFile[] | null>(null);
  const [diff, setDiff] = useState<Map<string, ParsedDiffFile> | null>(null);
  const [commits, setCommits] = useState<PrCommit[] | "loading" | null>(null);
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [chosenFile, setChosenFile] = useState<string | null>(null);
  const [lineBox, setLineBox] = useState<InlineAnchor | null>(null);
  const [replyTo, setReplyTo] = useState<string | null>(null);
  const live = useRef(0);
  const { platform, owner, repo, number, apiBase, project } = prRef;

  // Account and provider; everything starts over when another pull request is shown.
  useEffect(() => {
    const run = ++live.current;
    setSetup({ state: "loading" });
    setDetail(null);
    setFiles(null);
    setDiff(null);
    setCommits(null);
    setTab("overview");
    const account = pickAccount(accounts, platform, profileId, apiBase);
    if (!account) {
      setSetup({ state: "message", text: t("views.pr.noAccount", { platform: PLATFORM_NAMES[platform] ?? platform }) });
      return;
    }
    providerConfigFor(account).then(
      (config) => {
        if (run !== live.current) return;
        setSetup(config ? { state: "ready", provider: createPrProvider(config) } : { state: "message", text: t("views.pr.noToken") });
      },
      (error) => run === live.current && setSetup({ state: "message", text: messageOf(error) }),
    );
    // The account list changes on every token refresh; the pull request's identity decides.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [platform, owner, repo, number, apiBase, project, profileId]);

  const provider = setup.state === "ready" ? setup.provider : null;
  const ref = useMemo<PrRef>(() => ({ platform, owner, repo, number, apiBase, ...(project ? { project } : {}) }), [platform, owner, repo, number, apiBase, project]);

  const load = useCallback(async () => {
    if (!provider) return;
    const run = live.current;
    try {
      const read = await provider.detail(ref);
      const [c, k] = await Promise.all([provider.comments(ref, read).catch(() => []), provider.checks(ref, read).catch(() => [])]);
      if (run !== live.current) return;
      setDetail(read);
      setComments(c);
      setChecks(k);
    } catch (error) {
      if (run === live.current) toast.error(messageOf(error));
    }
  }, [provider, ref]);

  useEffect(() => {
    if (!provider) return;
    void provider.me(ref).then((user) => setMe(user), () => undefined);
    void load();
  }, [provider, ref, load]);

  // Files and diff once, the first time the overview or files tab shows with a detail.
  useEffect(() => {
    if (!provider || !detail || files !== null || tab === "commits") return;
    const run = live.current;
    setFiles([]);
    Promise.all([provider.files(ref, detail), provider.diff(ref, detail)]).then(
      ([list, text]) => {
        if (run !== live.current) return;
        setFiles(list);
        setDiff(parseUnifiedDiff(text));
        setChosenFile((chosen) => chosen ?? list[0]?.path ?? null);
      },
      (error) => {
        if (run !== live.current) return;
        toast.error(messageOf(error));
        setDiff(new Map());
      },
    );
  }, [provider, detail, tab, files, ref]);

  useEffect(() => {
    if (!provider || !detail || commits !== null || tab !== "commits") return;
    const run = live.current;
    setCommits("loading");
    provider.commits(ref, detail).then(
      (list) => run === live.current && setCommits(list),
      (error) => {
        if (run !== live.current) return;
        toast.error(messageOf(error));
        setCommits([]);
      },
    );
  }, [provider, detail, tab, commits, ref]);

  /** Runs an action; true when it succeeded. */
  const act = async (action: (p: PrProvider, d: PrDetail) => Promise<void>, successKey: string): Promise<boolean> => {
    if (!provider || !detail) return false;
    setBusy(true);
    try {
      await action(provider, detail);
      toast.success(t(successKey));
      setDialog(null);
      await load();
      return true;
    } catch (error) {
      toast.error(messageOf(error));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const sendComment = (text: string, where?: { parentId?: string; inline?: InlineAnchor }) => act((p, d) => p.comment(ref, d, text, where), "views.pr.commented");

  if (setup.state !== "ready" || !detail) {
    return (
      <div className="pr-view" data-testid="pr-view">
        {setup.state === "message" ? (
          <div className="pr-message" data-testid="pr-message">
            <p>{setup.text}</p>
            <button type="button" className="btn" onClick={onClose}>
              {t("views.pr.back")}
            </button>
          </div>
        ) : (
          <div className="pr-spinner" data-testid="pr-loading">
            <Loader2 size={20} className="spin" />
          </div>
        )}
      </div>
    );
  }

  const caps = provider!.capabilities;
  const isMe = (u: PrUser) => !!me && (u.login ? u.login === me.login : u.name === me.name);
  const authorIsMe = isMe(detail.author);
  const mayReview = !(authorIsMe && (platform === "github" || platform === "bitbucket"));
  const myState = detail.reviewers.find((r) => isMe(r.user))?.state;
  const open = detail.state === "open";
  const badge = open && detail.draft ? "draft" : detail.state;
  const headline = detail.state === "merged" ? "views.pr.wasMerged" : detail.state === "closed" ? "views.pr.wasDeclined" : "views.pr.wantsToMerge";
  const sameRepo = !detail.sourceRepo || detail.sourceRepo.toLowerCase() === `${owner}/${repo}`.toLowerCase();
  const canCheckout = !!repoId && !!detail.sourceBranch && sameRepo;
  const threads = threadsOf(comments);
  const diffTotals = diff ? [...diff.values()].reduce((s, f) => ({ add: s.add + f.additions, del: s.del + f.deletions }), { add: 0, del: 0 }) : null;

  const checkout = async () => {
    setBusy(true);
    try {
      const fetched = await fetchRepo();
      if (!fetched.success) {
        toast.error(fetched.error ?? "");
        return;
      }
      const result = await checkoutBranch(detail.sourceBranch);
      if (!result.success && !("cancelled" in result && result.cancelled)) toast.error(result.error ?? "");
    } finally {
      setBusy(false);
    }
  };

  const threadView = ({ root, replies }: Thread, replyable: boolean) => (
    <div className="pr-thread" key={root.id} data-testid="pr-thread">
      <CommentView comment={root} />
      {replies.map((r) => (
        <div className="pr-reply" key={r.id}>
          <CommentView comment={r} />
        </div>
      ))}
      {replyable && root.kind === "comment" && replyTo !== root.id && (
        <button type="button" className="pr-link" onClick={() => setReplyTo(root.id)}>
          {t("views.pr.reply")}
        </button>
      )}
      {replyTo === root.id && (
        <CommentBox
          testId="pr-reply-box"
          busy={busy}
          autoFocus
          onCancel={() => setReplyTo(null)}
          onSend={async (text) => {
            const ok = await sendComment(text, { parentId: root.id });
            if (ok) setReplyTo(null);
            return ok;
          }}
        />
      )}
    </div>
  );

  return (
    <div className="pr-view" data-testid="pr-view">
      <header className="pr-header">
        <button type="button" className="btn" onClick={onClose}>
          <ArrowLeft size={13} /> {t("views.pr.back")}
        </button>
        <div className="pr-heading">
          <h2 className="pr-title">
            {detail.title} <span className="hosting-dim">#{detail.number}</span>
          </h2>
          <div className="pr-subline">
            <span className={`pr-state ${badge}`} data-testid="pr-state">
              {t(`views.pr.state.${badge}`)}
            </span>
            <Avatar user={detail.author} />
            <span>{t(headline, { author: detail.author.name })}</span>
            <span className="hosting-mono">
              {detail.sourceBranch} → {detail.targetBranch}
            </span>
            <span className="hosting-dim">{relativeTime(detail.createdAt)}</span>
          </div>
        </div>
        <div className="pr-header-buttons">
          {canCheckout && (
            <button type="button" className="btn" disabled={busy} title={t("views.pr.checkoutHint", { branch: detail.sourceBranch })} onClick={() => void checkout()}>
              <GitBranch size={13} /> {t("views.pr.checkout")}
            </button>
          )}
          <button type="button" className="btn" onClick={() => void load()}>
            <RefreshCw size={13} /> {t("views.pr.refresh")}
          </button>
          <button type="button" className="btn" onClick={() => openExternal(detail.url)}>
            <ExternalIcon size={13} /> {t("views.pr.openInBrowser")}
          </button>
        </div>
      </header>

      {open && (
        <div className="pr-actions" data-testid="pr-actions">
          {mayReview &&
            (myState === "approved" ? (
              <button type="button" className="btn" disabled={busy} onClick={() => void act((p, d) => p.unapprove(ref, d), "views.pr.unapproved")}>
                {t("views.pr.unapprove")}
              </button>
            ) : (
              <button type="button" className="btn" disabled={busy} onClick={() => void act((p, d) => p.approve(ref, d), "views.pr.approved")}>
                <Check size={13} /> {t("views.pr.approve")}
              </button>
            ))}
          {mayReview && caps.requestChanges && (
            <button type="button" className="btn" disabled={busy} onClick={() => setDialog("changes")}>
              {t("views.pr.requestChanges")}
            </button>
          )}
          <button type="button" className="btn danger" disabled={busy} onClick={() => setDialog("decline")}>
            <X size={13} /> {t("views.pr.decline")}
          </button>
          <button type="button" className="btn primary" disabled={busy} onClick={() => setDialog("merge")}>
            {t("views.pr.merge")}
          </button>
        </div>
      )}

      <div className="pr-tabs" role="tablist">
        {(["overview", "files", "commits"] as Tab[]).map((id) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "pr-tab active" : "pr-tab"} onClick={() => setTab(id)}>
            {id === "overview"
              ? t("views.pr.tab.overview")
              : id === "files"
                ? files && diff
                  ? t("views.pr.tab.filesN", { n: files.length })
                  : t("views.pr.tab.files")
                : Array.isArray(commits)
                  ? t("views.pr.tab.commitsN", { n: commits.length })
                  : t("views.pr.tab.commits")}
          </button>
        ))}
      </div>

      <div className="pr-body">
        {tab === "overview" && (
          <div className="pr-overview">
            <div className="pr-main-column">
              <div className="pr-card">
                <div className="pr-card-head">
                  <Avatar user={detail.author} /> <strong>{detail.author.name}</strong>
                </div>
                {detail.description.trim() ? <Markdown text={detail.description} /> : <p className="hosting-dim">{t("views.pr.noDescription")}</p>}
              </div>
              <div className="pr-conversation">
                {threads.length === 0 ? <p className="hosting-dim">{t("views.pr.noComments")}</p> : threads.map((thread) => threadView(thread, true))}
              </div>
              <CommentBox testId="pr-comment-box" busy={busy} onSend={(text) => sendComment(text)} />
            </div>
            <aside className="pr-side-column">
              <h4>{t("views.pr.reviewers")}</h4>
              {detail.reviewers.length === 0 ? (
                <p className="hosting-dim">{t("views.pr.noReviewers")}</p>
              ) : (
                detail.reviewers.map((r) => (
                  <div className="pr-side-row" key={`${r.user.login ?? r.user.name}`}>
                    <Avatar user={r.user} /> <span>{r.user.name}</span> <ReviewBadge state={r.state} />
                  </div>
                ))
              )}
              <h4>{t("views.pr.checks")}</h4>
              {checks.length === 0 ? (
                <p className="hosting-dim">{t("views.pr.noChecks")}</p>
              ) : (
                checks.map((c, i) => (
                  <div className="pr-side-row" key={`${c.name}-${i}`} title={c.description}>
                    {c.state === "success" ? (
                      <Check size={13} className="hosting-icon success" />
                    ) : c.state === "failure" ? (
                      <X size={13} className="hosting-icon failure" />
                    ) : (
                      <Loader2 size={13} className="hosting-icon running spin" />
                    )}
                    {c.url ? (
                      <a href={c.url} onClick={(e) => (e.preventDefault(), openExternal(c.url))}>
                        {c.name}
                      </a>
                    ) : (
                      <span>{c.name}</span>
                    )}
                  </div>
                ))
              )}
              <h4>{t("views.pr.changes")}</h4>
              <p data-testid="pr-changes">
                {diff && diffTotals ? t("views.pr.changesSummary", { files: diff.size, add: diffTotals.add, del: diffTotals.del }) : t("views.pr.loading")}
              </p>
            </aside>
          </div>
        )}

        {tab === "files" && (
          <FilesTab
            files={files}
            diff={diff}
            comments={comments}
            chosen={chosenFile}
            onChoose={setChosenFile}
            lineComments={caps.inlineComments}
            lineBox={lineBox}
            onLineBox={setLineBox}
            busy={busy}
            thread={(thread) => threadView(thread, true)}
            onSend={async (text, inline) => {
              const ok = await sendComment(text, { inline });
              if (ok) setLineBox(null);
              return ok;
            }}
          />
        )}

        {tab === "commits" && (
          <div className="pr-commits">
            {!Array.isArray(commits) ? (
              <Loader2 size={18} className="spin" />
            ) : (
              commits.map((c) => (
                <div className="pr-commit" key={c.sha}>
                  <Avatar user={c.author} />
                  <span className="hosting-row-title">{c.message.split("\n")[0]}</span>
                  <span className="hosting-dim">{c.author.name}</span>
                  <span className="hosting-dim">{relativeTime(c.date)}</span>
                  {c.url ? (
                    <a className="hosting-mono" href={c.url} onClick={(e) => (e.preventDefault(), openExternal(c.url))}>
                      {c.sha.slice(0, 7)}
                    </a>
                  ) : (
                    <span className="hosting-mono">{c.sha.slice(0, 7)}</span>
                  )}
                </div>
              ))
            )}
          </div>
        )}
      </div>

      {dialog === "merge" && (
        <MergeDialog detail={detail} strategies={caps.strategies} closeSource={caps.closeSourceBranch} busy={busy} onCancel={() => setDialog(null)} onMerge={(options) => void act((p, d) => p.merge(ref, d, options), "views.pr.merged")} />
      )}
      {dialog === "changes" && <ChangesDialog busy={busy} onCancel={() => setDialog(null)} onSend={(text) => void act((p, d) => p.requestChanges(ref, d, text), "views.pr.changesRequested")} />}
      {dialog === "decline" && (
        <ConfirmDialog
          title={t("views.pr.decline")}
          body={t("views.pr.declineBody", { number: detail.number })}
          confirm={t("views.pr.decline")}
          danger
          disabled={busy}
          onCancel={() => setDialog(null)}
          onConfirm={() => void act((p, d) => p.decline(ref, d), "views.pr.declined")}
        />
      )}
    </div>
  );
}

function CommentView({ comment }: { comment: PrComment }) {
  return (
    <div className={comment.kind === "event" ? "pr-comment pr-event" : "pr-comment"} data-testid="pr-comment">
      <div className="pr-comment-head">
        <Avatar user={comment.author} />
        <strong>{comment.author.name}</strong>
        {comment.reviewState && <ReviewBadge state={comment.reviewState} />}
        {comment.inline && (
          <span className="hosting-mono hosting-dim">
            {comment.inline.path}:{comment.inline.line}
          </span>
        )}
        <span className="hosting-dim">{relativeTime(comment.createdAt)}</span>
      </div>
      {comment.body.trim() && <Markdown text={comment.body} />}
    </div>
  );
}

/** Where a line comment goes: the old side for a removed line, else the new side. */
export function lineAnchor(path: string, line: ParsedDiffLine): InlineAnchor | null {
  if (line.type === "del") return line.oldLine === undefined ? null : { path, line: line.oldLine, side: "old" };
  return line.newLine === undefined ? null : { path, line: line.newLine, side: "new" };
}

function FilesTab(p: {
  files: PrFile[] | null;
  diff: Map<string, ParsedDiffFile> | null;
  comments: PrComment[];
  chosen: string | null;
  onChoose: (path: string) => void;
  lineComments: boolean;
  lineBox: InlineAnchor | null;
  onLineBox: (anchor: InlineAnchor | null) => void;
  busy: boolean;
  thread: (thread: Thread) => React.ReactNode;
  onSend: (text: string, inline: InlineAnchor) => Promise<boolean>;
}) {
  const { t } = useTranslations();
  if (!p.files || !p.diff) return <Loader2 size={18} className="spin" />;
  const threads = threadsOf(p.comments).filter((th) => th.root.inline);
  const parsed = p.chosen ? p.diff.get(p.chosen) : undefined;
  const same = (a: InlineAnchor | null, b: InlineAnchor | null) => !!a && !!b && a.path === b.path && a.line === b.line && a.side === b.side;
  return (
    <div className="pr-files">
      <ul className="pr-file-list">
        {p.files.map((f) => {
          const d = p.diff!.get(f.path);
          const count = threads.filter((th) => th.root.inline!.path === f.path).length;
          const slash = f.path.lastIndexOf("/");
          return (
            <li key={f.path}>
              <button
                type="button"
                className={f.path === p.chosen ? "pr-file active" : "pr-file"}
                title={f.oldPath ? `${f.oldPath} → ${f.path}` : f.path}
                onClick={() => p.onChoose(f.path)}
              >
                <span className="pr-file-status">{f.status[0].toUpperCase()}</span>
                <span>{f.path.slice(slash + 1)}</span>
                <span className="hosting-dim">{slash > 0 ? f.path.slice(0, slash) : ""}</span>
                {count > 0 && <span className="hosting-badge">{count}</span>}
                <span className="pr-add">+{d ? d.additions : f.additions}</span>
                <span className="pr-del">−{d ? d.deletions : f.deletions}</span>
              </button>
            </li>
          );
        })}
      </ul>
      <div className="pr-diff" data-testid="pr-diff">
        {!p.chosen ? null : !parsed ? (
          <p className="hosting-dim">{t("views.pr.noDiff")}</p>
        ) : parsed.binary ? (
          <p className="hosting-dim">{t("views.pr.binary")}</p>
        ) : (
          <>
            <div className="hosting-mono pr-diff-path">{parsed.path}</div>
            <table className="pr-diff-table">
              <tbody>
                {parsed.hunks.map((hunk, h) => [
                  <tr key={`h${h}`} className="pr-hunk">
                    <td colSpan={4}>{hunk.header}</td>
                  </tr>,
                  ...hunk.lines.map((line, i) => {
                    const anchor = lineAnchor(parsed.path, line);
                    const here = threads.filter((th) => same(th.root.inline!, anchor));
                    return [
                      <tr key={`l${h}-${i}`} className={`pr-line ${line.type}`} data-testid="pr-diff-line">
                        <td className="pr-num">{line.oldLine ?? ""}</td>
                        <td className="pr-num">{line.newLine ?? ""}</td>
                        <td className="pr-plus">
                          {p.lineComments && anchor && (
                            <button type="button" className="pr-line-comment" aria-label={t("views.pr.commentOnLine")} title={t("views.pr.commentOnLine")} onClick={() => p.onLineBox(anchor)}>
                              <MessageSquarePlus size={11} />
                            </button>
                          )}
                        </td>
                        <td className="pr-code">
                          {line.type === "add" ? "+" : line.type === "del" ? "-" : " "}
                          {line.text}
                        </td>
                      </tr>,
                      ...(here.length > 0 || same(p.lineBox, anchor)
                        ? [
                            <tr key={`t${h}-${i}`} className="pr-line-threads">
                              <td colSpan={4}>
                                {here.map((th) => p.thread(th))}
                                {same(p.lineBox, anchor) && (
                                  <CommentBox testId="pr-line-box" busy={p.busy} autoFocus onCancel={() => p.onLineBox(null)} onSend={(text) => p.onSend(text, anchor!)} />
                                )}
                              </td>
                            </tr>,
                          ]
                        : []),
                    ];
                  }),
                ])}
              </tbody>
            </table>
          </>
        )}
      </div>
    </div>
  );
}

const MERGE_WITHOUT_MESSAGE = new Set(["rebase", "fast_forward"]);

function MergeDialog(p: {
  detail: PrDetail;
  strategies: string[];
  closeSource: boolean;
  busy: boolean;
  onCancel: () => void;
  onMerge: (options: { strategy: string; message: string; closeSourceBranch: boolean }) => void;
}) {
  const { t } = useTranslations();
  const [strategy, setStrategy] = useState(p.strategies[0] ?? "merge");
  const [message, setMessage] = useState(`Merged in ${p.detail.sourceBranch} (pull request #${p.detail.number})`);
  const [closeSource, setCloseSource] = useState(true);
  const withMessage = !MERGE_WITHOUT_MESSAGE.has(strategy);
  return (
    <ModalFrame
      title={t("views.pr.mergeTitle", { number: p.detail.number })}
      width={480}
      onClose={p.onCancel}
      testId="pr-merge-dialog"
      footer={
        <>
          <button type="button" className="btn" onClick={p.onCancel}>
            {t("views.pr.cancel")}
          </button>
          <button type="button" className="btn primary" disabled={p.busy} onClick={() => p.onMerge({ strategy, message, closeSourceBranch: p.closeSource && closeSource })}>
            {t("views.pr.merge")}
          </button>
        </>
      }
    >
      <p>{t("views.pr.mergeBody", { source: p.detail.sourceBranch, target: p.detail.targetBranch })}</p>
      <label className="pr-field">
        <span>{t("views.pr.strategy")}</span>
        <select value={strategy} onChange={(e) => setStrategy(e.target.value)}>
          {p.strategies.map((s) => (
            <option key={s} value={s}>
              {t(`views.pr.strategies.${s}`)}
            </option>
          ))}
        </select>
      </label>
      {withMessage && (
        <label className="pr-field">
          <span>{t("views.pr.mergeMessage")}</span>
          <textarea rows={3} value={message} onChange={(e) => setMessage(e.target.value)} />
        </label>
      )}
      {p.closeSource && (
        <label className="pr-check">
          <input type="checkbox" checked={closeSource} onChange={(e) => setCloseSource(e.target.checked)} />
          {t("views.pr.closeSource", { branch: p.detail.sourceBranch })}
        </label>
      )}
    </ModalFrame>
  );
}

function ChangesDialog(p: { busy: boolean; onCancel: () => void; onSend: (text: string) => void }) {
  const { t } = useTranslations();
  const [text, setText] = useState("");
  return (
    <ModalFrame
      title={t("views.pr.requestChanges")}
      width={460}
      onClose={p.onCancel}
      testId="pr-changes-dialog"
      footer={
        <>
          <button type="button" className="btn" onClick={p.onCancel}>
            {t("views.pr.cancel")}
          </button>
          <button type="button" className="btn primary" disabled={p.busy} onClick={() => p.onSend(text)}>
            {t("views.pr.requestChanges")}
          </button>
        </>
      }
    >
      <label className="pr-field">
        <span>{t("views.pr.changesComment")}</span>
        <textarea rows={4} autoFocus value={text} onChange={(e) => setText(e.target.value)} />
      </label>
    </ModalFrame>
  );
}

/** The main panel: the pull request the UI store holds, back to the graph when closed. */
export function PullRequestPanel({ onClose }: { onClose: () => void }) {
  const openPr = useUiStore((s) => s.openPr) as PrRef | null;
  if (!openPr) return null;
  return <PullRequestView prRef={openPr} onClose={onClose} />;
}
