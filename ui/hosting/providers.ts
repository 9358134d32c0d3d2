// One pull-request provider per hosting service: the common operations of the pull-request view and
// the inbox as the service's REST calls, and its answers as common records.
import { apiJson, apiText, PrError, type ProviderAuth } from "./api";
import type { ProviderConfig } from "./accounts";
import { lineDiff } from "./lineDiff";
import { pathSegment } from "./remote";
import { list, str, time, type J } from "./looseJson";

export type PrRef = { platform: string; apiBase: string; owner: string; repo: string; number: number; project?: string };
export type PrUser = { name: string; login?: string; avatarUrl?: string };
export type ReviewState = "approved" | "changes" | "pending" | "commented";
export type PrReviewer = { user: PrUser; state: ReviewState };
export type PrDetail = {
  number: number;
  title: string;
  state: "open" | "merged" | "closed";
  draft: boolean;
  author: PrUser;
  sourceBranch: string;
  sourceRepo?: string;
  targetBranch: string;
  description: string;
  createdAt: number;
  updatedAt: number;
  url: string;
  reviewers: PrReviewer[];
  headSha?: string;
  meta?: Record<string, string>;
};
export type FileStatus = "added" | "deleted" | "renamed" | "modified";
export type PrFile = { path: string; oldPath?: string; status: FileStatus; additions: number; deletions: number };
export type PrCommit = { sha: string; message: string; author: PrUser; date: number; url?: string };
export type InlineAnchor = { path: string; line: number; side: "new" | "old" };
export type PrComment = {
  id: string;
  author: PrUser;
  body: string;
  createdAt: number;
  kind: "comment" | "review" | "event";
  parentId?: string;
  inline?: InlineAnchor;
  reviewState?: "approved" | "changes" | "commented";
};
export type CheckState = "success" | "failure" | "pending";
export type PrCheck = { name: string; state: CheckState; url?: string; description?: string };
export type MergeOptions = { strategy: string; message: string; closeSourceBranch: boolean };
export type Capabilities = { requestChanges: boolean; strategies: string[]; closeSourceBranch: boolean; inlineComments: boolean };

export type PrProvider = {
  capabilities: Capabilities;
  detail(ref: PrRef): Promise<PrDetail>;
  files(ref: PrRef, detail: PrDetail): Promise<PrFile[]>;
  diff(ref: PrRef, detail: PrDetail): Promise<string>;
  commits(ref: PrRef, detail: PrDetail): Promise<PrCommit[]>;
  comments(ref: PrRef, detail: PrDetail): Promise<PrComment[]>;
  checks(ref: PrRef, detail: PrDetail): Promise<PrCheck[]>;
  approve(ref: PrRef, detail: PrDetail): Promise<void>;
  unapprove(ref: PrRef, detail: PrDetail): Promise<void>;
  requestChanges(ref: PrRef, detail: PrDetail, text: string): Promise<void>;
  merge(ref: PrRef, detail: PrDetail, options: MergeOptions): Promise<void>;
  decline(ref: PrRef, detail: PrDetail): Promise<void>;
  comment(ref: PrRef, detail: PrDetail, text: string, where?: { parentId?: string; inline?: InlineAnchor }): Promise<void>;
  me(ref: PrRef): Promise<PrUser | null>;
};

// ---- reading loose JSON ----

const withQuery = (url: string, query: string): string => url + (url.includes("?") ? "&" : "?") + query;
const blank = (text: string | undefined): boolean => !text || !text.trim();

function fileStatus(added: boolean, deleted: boolean, renamed: boolean): FileStatus {
  return added ? "added" : deleted ? "deleted" : renamed ? "renamed" : "modified";
}
const textStatus = (status: unknown): FileStatus => fileStatus(status === "added", status === "removed", status === "renamed");

// ---- pagers ----

async function numberedPages(auth: ProviderAuth, url: string, limit: number): Promise<J[]> {
  const all: J[] = [];
  for (let page = 1; ; page++) {
    const items = list(await apiJson(auth, withQuery(url, `per_page=100&page=${page}`)));
    all.push(...items);
    if (items.length < 100 || all.length >= limit) return all;
  }
}

const originOf = (url: string): string | null => {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
};

/**
 * Follows Bitbucket's `next` links. A link to another origin would receive the token, and a page
 * without values that still announces `next` would never end: both end the listing.
 */
async function bitbucketPages(auth: ProviderAuth, apiBase: string, url: string, limit = 1000): Promise<J[]> {
  const all: J[] = [];
  const home = originOf(apiBase);
  let next: string | undefined = url;
  while (next && all.length < limit) {
    const page = ((await apiJson(auth, next)) ?? {}) as J;
    const values = list(page.values);
    all.push(...values);
    const link = str(page.next);
    next = values.length > 0 && link && home !== null && originOf(link) === home ? link : undefined;
  }
  return all;
}

// ---- GitHub ----

const ghUser = (u: J | null | undefined): PrUser => ({ name: str(u?.name) ?? str(u?.login) ?? "", login: str(u?.login), avatarUrl: str(u?.avatar_url) });

function githubProvider(auth: ProviderAuth): PrProvider {
  let myLogin: string | undefined;
  const repoBase = (ref: PrRef) => `${ref.apiBase}/repos/${pathSegment(ref.owner)}/${pathSegment(ref.repo)}`;
  const pullBase = (ref: PrRef) => `${repoBase(ref)}/pulls/${pathSegment(String(ref.number))}`;
  const reviews = (ref: PrRef) => numberedPages(auth, `${pullBase(ref)}/reviews`, 1000);
  const me = async (ref: PrRef): Promise<PrUser | null> => {
    try {
      const user = (await apiJson(auth, `${ref.apiBase}/user`)) as J;
      myLogin = str(user?.login);
      return ghUser(user);
    } catch {
      return null;
    }
  };
  const post = (url: string, body?: unknown, method = "POST") => apiJson(auth, url, { method, body }).then(() => undefined);
  return {
    capabilities: { requestChanges: true, strategies: ["merge", "squash", "rebase"], closeSourceBranch: false, inlineComments: true },
    async detail(ref) {
      const [pr, reviewList] = await Promise.all([apiJson(auth, pullBase(ref)) as Promise<J>, reviews(ref)]);
      const states = new Map<string, PrReviewer>();
      const sorted = [...reviewList].sort((a, b) => time(a.submitted_at) - time(b.submitted_at));
      const byState: Record<string, ReviewState> = { APPROVED: "approved", CHANGES_REQUESTED: "changes", DISMISSED: "pending", COMMENTED: "commented" };
      for (const review of sorted) {
        const login = str(review.user?.login);
        const state = byState[review.state];
        if (!login || !state) continue;
        const earlier = states.get(login);
        // A comment after a verdict keeps the verdict.
        if (state === "commented" && earlier && earlier.state !== "pending") continue;
        states.set(login, { user: ghUser(review.user), state });
      }
      for (const requested of list(pr.requested_reviewers)) {
        const login = str(requested.login);
        if (login) states.set(login, { user: ghUser(requested), state: "pending" });
      }
      const authorLogin = str(pr.user?.login);
      if (authorLogin) states.delete(authorLogin);
      return {
        number: pr.number,
        title: str(pr.title) ?? "",
        state: pr.merged || pr.merged_at ? "merged" : pr.state === "open" ? "open" : "closed",
        draft: pr.draft === true,
        author: ghUser(pr.user),
        sourceBranch: str(pr.head?.ref) ?? "",
        sourceRepo: str(pr.head?.repo?.full_name),
        targetBranch: str(pr.base?.ref) ?? "",
        description: str(pr.body) ?? "",
        createdAt: time(pr.created_at),
        updatedAt: time(pr.updated_at),
        url: str(pr.html_url) ?? "",
        reviewers: [...states.values()],
        headSha: str(pr.head?.sha),
      };
    },
    async files(ref) {
      return (await numberedPages(auth, `${pullBase(ref)}/files`, 3000)).map((f) => ({
        path: f.filename,
        oldPath: str(f.previous_filename),
        status: textStatus(f.status),
        additions: f.additions ?? 0,
        deletions: f.deletions ?? 0,
      }));
    },
    diff: (ref) => apiText(auth, pullBase(ref), "application/vnd.github.v3.diff"),
    async commits(ref) {
      return (await numberedPages(auth, `${pullBase(ref)}/commits`, 250)).map((c) => {
        const name = str(c.commit?.author?.name);
        const author = c.author ? { ...ghUser(c.author), ...(name ? { name } : {}) } : { name: name ?? "" };
        return { sha: c.sha, message: str(c.commit?.message) ?? "", author, date: time(c.commit?.author?.date), url: str(c.html_url) };
      });
    },
    async comments(ref) {
      const [issue, review, reviewList] = await Promise.all([
        numberedPages(auth, `${repoBase(ref)}/issues/${pathSegment(String(ref.number))}/comments`, 1000),
        numberedPages(auth, `${pullBase(ref)}/comments`, 1000),
        reviews(ref),
      ]);
      const verdicts: Record<string, PrComment["reviewState"]> = { APPROVED: "approved", CHANGES_REQUESTED: "changes", COMMENTED: "commented" };
      return [
        ...issue.map((c): PrComment => ({ id: `i${c.id}`, author: ghUser(c.user), body: str(c.body) ?? "", createdAt: time(c.created_at), kind: "comment" })),
        ...review.map(
          (c): PrComment => ({
            id: `c${c.id}`,
            author: ghUser(c.user),
            body: str(c.body) ?? "",
            createdAt: time(c.created_at),
            kind: "comment",
            // Only a thread's first comment carries the anchor.
            ...(c.in_reply_to_id
              ? { parentId: `c${c.in_reply_to_id}` }
              : { inline: { path: c.path, line: c.line ?? c.original_line ?? 0, side: c.side === "LEFT" ? "old" : "new" } }),
          }),
        ),
        ...reviewList
          .filter((r) => r.state !== "PENDING" && (!blank(r.body) || r.state !== "COMMENTED"))
          .map(
            (r): PrComment => ({
              id: `r${r.id}`,
              author: ghUser(r.user),
              body: str(r.body) ?? "",
              createdAt: time(r.submitted_at),
              kind: "review",
              reviewState: verdicts[r.state],
            }),
          ),
      ];
    },
    async checks(ref, detail) {
      if (!detail.headSha) return [];
      const commit = `${repoBase(ref)}/commits/${pathSegment(detail.headSha)}`;
      const [runs, status] = await Promise.all([
        (apiJson(auth, `${commit}/check-runs?per_page=100`) as Promise<J>).catch(() => ({}) as J),
        (apiJson(auth, `${commit}/status`) as Promise<J>).catch(() => ({}) as J),
      ]);
      const passed = new Set(["success", "neutral", "skipped"]);
      return [
        ...list(runs?.check_runs).map((r) => ({
          name: str(r.name) ?? "",
          state: (r.status !== "completed" ? "pending" : passed.has(r.conclusion) ? "success" : "failure") as CheckState,
          url: str(r.html_url),
          description: str(r.output?.title),
        })),
        ...list(status?.statuses).map((s) => ({
          name: str(s.context) ?? "",
          state: (s.state === "success" ? "success" : s.state === "pending" ? "pending" : "failure") as CheckState,
          url: str(s.target_url),
        })),
      ];
    },
    approve: (ref) => post(`${pullBase(ref)}/reviews`, { event: "APPROVE" }),
    async unapprove(ref) {
      const login = myLogin ?? (await me(ref))?.login;
      const mine = (await reviews(ref)).filter((r) => r.user?.login === login && r.state === "APPROVED").pop();
      if (mine) await post(`${pullBase(ref)}/reviews/${pathSegment(String(mine.id))}/dismissals`, { message: "Approval withdrawn", event: "DISMISS" }, "PUT");
    },
    requestChanges: (ref, _detail, text) => post(`${pullBase(ref)}/reviews`, { event: "REQUEST_CHANGES", body: blank(text) ? "Changes requested" : text.trim() }),
    merge: (ref, detail, options) =>
      post(
        `${pullBase(ref)}/merge`,
        {
          merge_method: options.strategy,
          ...(blank(options.message) ? {} : { commit_title: options.message.trim() }),
          ...(detail.headSha ? { sha: detail.headSha } : {}),
        },
        "PUT",
      ),
    decline: (ref) => post(pullBase(ref), { state: "closed" }, "PATCH"),
    comment(ref, detail, body, where = {}) {
      if (where.parentId?.startsWith("c")) return post(`${pullBase(ref)}/comments/${pathSegment(where.parentId.slice(1))}/replies`, { body });
      if (where.inline) {
        const { path, line, side } = where.inline;
        return post(`${pullBase(ref)}/comments`, { body, commit_id: detail.headSha, path, line, side: side === "old" ? "LEFT" : "RIGHT" });
      }
      return post(`${repoBase(ref)}/issues/${pathSegment(String(ref.number))}/comments`, { body });
    },
    me,
  };
}

// ---- GitLab ----

const glUser = (u: J | null | undefined): PrUser => ({ name: str(u?.name) ?? str(u?.username) ?? "", login: str(u?.username), avatarUrl: str(u?.avatar_url) });
const pipelineState = (status: unknown): CheckState =>
  status === "success" || status === "skipped" || status === "manual" ? "success" : status === "failed" || status === "canceled" ? "failure" : "pending";

function gitlabProvider(auth: ProviderAuth): PrProvider {
  // "owner/repo" is one project path segment.
  const projectBase = (ref: PrRef) => `${ref.apiBase}/projects/${pathSegment(`${ref.owner}/${ref.repo}`)}`;
  const mrBase = (ref: PrRef) => `${projectBase(ref)}/merge_requests/${pathSegment(String(ref.number))}`;
  const changes = (ref: PrRef) => numberedPages(auth, `${mrBase(ref)}/diffs`, 2000);
  const post = (url: string, body?: unknown, method = "POST") => apiJson(auth, url, { method, body }).then(() => undefined);
  return {
    capabilities: { requestChanges: false, strategies: ["merge", "squash"], closeSourceBranch: true, inlineComments: true },
    async detail(ref) {
      const [mr, approvals] = await Promise.all([apiJson(auth, mrBase(ref)) as Promise<J>, (apiJson(auth, `${mrBase(ref)}/approvals`) as Promise<J>).catch(() => ({}) as J)]);
      const reviewers = new Map<string, PrReviewer>();
      for (const r of list(mr.reviewers)) reviewers.set(r.username, { user: glUser(r), state: "pending" });
      for (const a of list(approvals?.approved_by)) if (a.user) reviewers.set(a.user.username, { user: glUser(a.user), state: "approved" });
      reviewers.delete(mr.author?.username);
      const refs = (mr.diff_refs ?? {}) as J;
      return {
        number: mr.iid,
        title: str(mr.title) ?? "",
        state: mr.state === "merged" ? "merged" : mr.state === "opened" ? "open" : "closed",
        draft: (mr.draft ?? mr.work_in_progress) === true,
        author: glUser(mr.author),
        sourceBranch: str(mr.source_branch) ?? "",
        targetBranch: str(mr.target_branch) ?? "",
        description: str(mr.description) ?? "",
        createdAt: time(mr.created_at),
        updatedAt: time(mr.updated_at),
        url: str(mr.web_url) ?? "",
        reviewers: [...reviewers.values()],
        headSha: str(refs.head_sha) ?? str(mr.sha),
        meta: { base_sha: str(refs.base_sha) ?? "", start_sha: str(refs.start_sha) ?? "", head_sha: str(refs.head_sha) ?? "" },
      };
    },
    async files(ref) {
      return (await changes(ref)).map((c) => {
        const lines = (str(c.diff) ?? "").split("\n");
        return {
          path: c.new_path,
          oldPath: c.renamed_file ? str(c.old_path) : undefined,
          status: fileStatus(c.new_file === true, c.deleted_file === true, c.renamed_file === true),
          additions: lines.filter((l) => l.startsWith("+") && !l.startsWith("+++")).length,
          deletions: lines.filter((l) => l.startsWith("-") && !l.startsWith("---")).length,
        };
      });
    },
    async diff(ref) {
      return (await changes(ref))
        .map((c) => {
          let text = `diff --git a/${c.old_path} b/${c.new_path}\n`;
          if (c.new_file) text += "new file mode 100644\n";
          if (c.deleted_file) text += "deleted file mode 100644\n";
          text += `--- ${c.new_file ? "/dev/null" : `a/${c.old_path}`}\n+++ ${c.deleted_file ? "/dev/null" : `b/${c.new_path}`}\n`;
          return text + (str(c.diff) ?? "");
        })
        .join("\n");
    },
    async commits(ref) {
      return (await numberedPages(auth, `${mrBase(ref)}/commits`, 500)).map((c) => ({
        sha: c.id,
        message: str(c.message) ?? "",
        author: { name: str(c.author_name) ?? "" },
        date: time(c.created_at),
        url: str(c.web_url),
      }));
    },
    async comments(ref) {
      const out: PrComment[] = [];
      for (const discussion of await numberedPages(auth, `${mrBase(ref)}/discussions`, 2000)) {
        const notes = list(discussion.notes);
        if (notes.length === 0) continue;
        const firstId = `${discussion.id}/${notes[0].id}`;
        notes.forEach((note, i) => {
          const comment: PrComment = {
            id: `${discussion.id}/${note.id}`,
            author: glUser(note.author),
            body: str(note.body) ?? "",
            createdAt: time(note.created_at),
            kind: note.system ? "event" : "comment",
          };
          if (i > 0) comment.parentId = firstId;
          const position = note.position as J | undefined;
          if (i === 0 && (position?.new_path || position?.old_path)) {
            comment.inline = { path: position.new_path ?? position.old_path, line: position.new_line ?? position.old_line ?? 0, side: position.new_line == null ? "old" : "new" };
          }
          out.push(comment);
        });
      }
      return out;
    },
    async checks(ref) {
      const pipelines = list(await (apiJson(auth, `${mrBase(ref)}/pipelines`) as Promise<unknown>).catch(() => []));
      const pipeline = pipelines[0];
      if (!pipeline) return [];
      const jobs = list(await (apiJson(auth, `${projectBase(ref)}/pipelines/${pathSegment(String(pipeline.id))}/jobs?per_page=100`) as Promise<unknown>).catch(() => []));
      return [
        { name: `Pipeline #${pipeline.id}`, state: pipelineState(pipeline.status), url: str(pipeline.web_url) },
        ...jobs.map((j) => ({ name: j.stage ? `${j.stage}: ${j.name}` : String(j.name ?? ""), state: pipelineState(j.status), url: str(j.web_url) })),
      ];
    },
    approve: (ref) => post(`${mrBase(ref)}/approve`),
    unapprove: (ref) => post(`${mrBase(ref)}/unapprove`),
    requestChanges: () => Promise.reject(new PrError("GitLab has no request-changes action", 0)),
    merge(ref, _detail, options) {
      const squash = options.strategy === "squash";
      const message = blank(options.message) ? {} : { [squash ? "squash_commit_message" : "merge_commit_message"]: options.message.trim() };
      return post(`${mrBase(ref)}/merge`, { squash, should_remove_source_branch: options.closeSourceBranch, ...message }, "PUT");
    },
    decline: (ref) => post(mrBase(ref), { state_event: "close" }, "PUT"),
    comment(ref, detail, body, where = {}) {
      if (where.parentId) return post(`${mrBase(ref)}/discussions/${pathSegment(where.parentId.split("/")[0])}/notes`, { body });
      if (where.inline) {
        const { path, line, side } = where.inline;
        const meta = detail.meta ?? {};
        return post(`${mrBase(ref)}/discussions`, {
          body,
          position: {
            position_type: "text",
            base_sha: meta.base_sha ?? "",
            start_sha: meta.start_sha ?? "",
            head_sha: meta.head_sha ?? "",
            new_path: path,
            old_path: path,
            [side === "new" ? "new_line" : "old_line"]: line,
          },
        });
      }
      return post(`${mrBase(ref)}/notes`, { body });
    },
    async me(ref) {
      try {
        return glUser((await apiJson(auth, `${ref.apiBase}/user`)) as J);
      } catch {
        return null;
      }
    },
  };
}

// ---- Bitbucket ----

const bbUser = (u: J | null | undefined): PrUser => ({
  name: str(u?.display_name) ?? str(u?.nickname) ?? "",
  login: str(u?.account_id) ?? str(u?.nickname),
  avatarUrl: str(u?.links?.avatar?.href),
});
const bbKey = (u: J | null | undefined): string => str(u?.account_id) ?? str(u?.display_name) ?? "";

function bitbucketProvider(auth: ProviderAuth): PrProvider {
  const pullBase = (ref: PrRef) =>
    `${ref.apiBase}/repositories/${pathSegment(ref.owner)}/${pathSegment(ref.repo)}/pullrequests/${pathSegment(String(ref.number))}`;
  const post = (url: string, body?: unknown, method = "POST") => apiJson(auth, url, { method, body }).then(() => undefined);
  const pages = (ref: PrRef, url: string, limit?: number) => bitbucketPages(auth, ref.apiBase, url, limit);
  return {
    capabilities: { requestChanges: true, strategies: ["merge", "squash", "fast_forward"], closeSourceBranch: true, inlineComments: true },
    async detail(ref) {
      const pr = (await apiJson(auth, pullBase(ref))) as J;
      const reviewers = new Map<string, PrReviewer>();
      for (const r of list(pr.reviewers)) reviewers.set(bbKey(r), { user: bbUser(r), state: "pending" });
      for (const p of list(pr.participants)) {
        if (p.role !== "REVIEWER" && p.approved !== true && p.state !== "changes_requested") continue;
        const state: ReviewState = p.state === "changes_requested" ? "changes" : p.approved ? "approved" : "pending";
        reviewers.set(bbKey(p.user), { user: bbUser(p.user), state });
      }
      const authorId = str(pr.author?.account_id);
      const kept = [...reviewers.values()].filter((r) => !authorId || r.user.login !== authorId);
      return {
        number: pr.id,
        title: str(pr.title) ?? "",
        state: pr.state === "MERGED" ? "merged" : pr.state === "OPEN" ? "open" : "closed",
        draft: pr.draft === true,
        author: bbUser(pr.author),
        sourceBranch: str(pr.source?.branch?.name) ?? "",
        sourceRepo: str(pr.source?.repository?.full_name),
        targetBranch: str(pr.destination?.branch?.name) ?? "",
        description: str(pr.summary?.raw) ?? str(pr.description) ?? "",
        createdAt: time(pr.created_on),
        updatedAt: time(pr.updated_on),
        url: str(pr.links?.html?.href) ?? "",
        reviewers: kept,
        headSha: str(pr.source?.commit?.hash),
      };
    },
    async files(ref) {
      return (await pages(ref, `${pullBase(ref)}/diffstat?pagelen=100`)).map((f) => ({
        path: str(f.new?.path) ?? str(f.old?.path) ?? "",
        oldPath: f.status === "renamed" ? str(f.old?.path) : undefined,
        status: textStatus(f.status),
        additions: f.lines_added ?? 0,
        deletions: f.lines_removed ?? 0,
      }));
    },
    diff: (ref) => apiText(auth, `${pullBase(ref)}/diff`),
    async commits(ref) {
      return (await pages(ref, `${pullBase(ref)}/commits?pagelen=50`, 500)).map((c) => ({
        sha: c.hash,
        message: str(c.message) ?? "",
        author: c.author?.user ? bbUser(c.author.user) : { name: (str(c.author?.raw) ?? "").replace(/\s*<[^>]*>$/, "") },
        date: time(c.date),
        url: str(c.links?.html?.href),
      }));
    },
    async comments(ref) {
      return (await pages(ref, `${pullBase(ref)}/comments?pagelen=100`))
        .filter((c) => !c.deleted)
        .map((c): PrComment => {
          const comment: PrComment = { id: String(c.id), author: bbUser(c.user), body: str(c.content?.raw) ?? "", createdAt: time(c.created_on), kind: "comment" };
          if (c.parent?.id !== undefined) comment.parentId = String(c.parent.id);
          if (c.inline?.path) comment.inline = { path: c.inline.path, line: c.inline.to ?? c.inline.from ?? 0, side: c.inline.to == null ? "old" : "new" };
          return comment;
        });
    },
    async checks(ref) {
      return (await pages(ref, `${pullBase(ref)}/statuses?pagelen=50`, 200)).map((s) => ({
        name: str(s.name) ?? str(s.key) ?? "",
        state: (s.state === "SUCCESSFUL" ? "success" : s.state === "FAILED" || s.state === "STOPPED" ? "failure" : "pending") as CheckState,
        url: str(s.url),
      }));
    },
    approve: (ref) => post(`${pullBase(ref)}/approve`),
    unapprove: (ref) => post(`${pullBase(ref)}/approve`, undefined, "DELETE"),
    async requestChanges(ref, _detail, text) {
      await post(`${pullBase(ref)}/request-changes`);
      if (!blank(text)) await post(`${pullBase(ref)}/comments`, { content: { raw: text } });
    },
    merge: (ref, _detail, options) =>
      post(`${pullBase(ref)}/merge`, {
        type: "pullrequest",
        merge_strategy: options.strategy === "merge" ? "merge_commit" : options.strategy,
        close_source_branch: options.closeSourceBranch,
        ...(blank(options.message) ? {} : { message: options.message.trim() }),
      }),
    decline: (ref) => post(`${pullBase(ref)}/decline`),
    comment(ref, _detail, text, where = {}) {
      const body: J = { content: { raw: text } };
      if (where.inline && !where.parentId) {
        const { path, line, side } = where.inline;
        body.inline = side === "new" ? { path, to: line } : { path, from: line };
      }
      if (where.parentId) body.parent = { id: Number(where.parentId) };
      return post(`${pullBase(ref)}/comments`, body);
    },
    async me(ref) {
      try {
        return bbUser((await apiJson(auth, `${ref.apiBase}/user`)) as J);
      } catch {
        return null;
      }
    },
  };
}

// ---- Azure DevOps ----

const azUser = (u: J | null | undefined): PrUser => ({ name: str(u?.displayName) ?? "", login: str(u?.id) ?? str(u?.uniqueName), avatarUrl: str(u?.imageUrl) });
const voteState = (vote: unknown): ReviewState => (typeof vote !== "number" || vote === 0 ? "pending" : vote > 0 ? "approved" : "changes");
const noLeadingSlash = (path: string | undefined): string | undefined => path?.replace(/^\//, "");
const API_VERSION = "api-version=7.1";

function azureProvider(auth: ProviderAuth): PrProvider {
  let myId: string | undefined;
  const project = (ref: PrRef) => pathSegment(ref.project || ref.owner);
  const repoBase = (ref: PrRef) => `${ref.apiBase}/${project(ref)}/_apis/git/repositories/${pathSegment(ref.repo)}`;
  const pullBase = (ref: PrRef) => `${repoBase(ref)}/pullRequests/${pathSegment(String(ref.number))}`;
  const get = (url: string) => apiJson(auth, withQuery(url, API_VERSION)) as Promise<J>;
  const send = (url: string, method: string, body?: unknown) => apiJson(auth, withQuery(url, API_VERSION), { method, body }).then(() => undefined);
  const connection = async (ref: PrRef): Promise<J | undefined> => ((await apiJson(auth, `${ref.apiBase}/_apis/connectionData`)) as J)?.authenticatedUser;
  const ownId = async (ref: PrRef): Promise<string> => {
    if (myId) return myId;
    const id = str((await connection(ref))?.id);
    if (!id) throw new PrError("Azure DevOps did not return the signed-in user", 0);
    return (myId = id);
  };
  const vote = async (ref: PrRef, value: number) => send(`${pullBase(ref)}/reviewers/${pathSegment(await ownId(ref))}`, "PUT", { vote: value });
  const changeList = async (ref: PrRef): Promise<J[]> => {
    const iterations = list((await get(`${pullBase(ref)}/iterations`))?.value);
    const last = iterations[iterations.length - 1];
    if (!last) return [];
    const changes = await get(`${pullBase(ref)}/iterations/${pathSegment(String(last.id))}/changes?$top=2000`);
    return list(changes?.changeEntries).filter((c) => !String(c.item?.path ?? "").endsWith("/"));
  };
  const fileAt = async (ref: PrRef, path: string, commit: string | undefined): Promise<string> => {
    if (!commit) return "";
    const url = `${repoBase(ref)}/items?path=${encodeURIComponent(path)}&versionDescriptor.version=${encodeURIComponent(commit)}&versionDescriptor.versionType=commit&includeContent=true`;
    return apiText(auth, withQuery(url, API_VERSION)).catch(() => "");
  };
  const changeStatus = (type: unknown): FileStatus => {
    const t = String(type ?? "").toLowerCase();
    return fileStatus(t.includes("add"), t.includes("delete"), t.includes("rename"));
  };
  const comment = async (ref: PrRef, text: string, where: { parentId?: string; inline?: InlineAnchor } = {}) => {
    if (where.parentId) {
      const [thread, commentId] = where.parentId.split("/");
      return send(`${pullBase(ref)}/threads/${pathSegment(thread)}/comments`, "POST", { content: text, parentCommentId: Number(commentId), commentType: 1 });
    }
    const body: J = { comments: [{ content: text, commentType: 1, parentCommentId: 0 }], status: 1 };
    if (where.inline) {
      const { path, line, side } = where.inline;
      const anchor = { line, offset: 1 };
      body.threadContext =
        side === "new" ? { filePath: `/${path}`, rightFileStart: anchor, rightFileEnd: anchor } : { filePath: `/${path}`, leftFileStart: anchor, leftFileEnd: anchor };
    }
    return send(`${pullBase(ref)}/threads`, "POST", body);
  };
  return {
    capabilities: { requestChanges: true, strategies: ["merge", "squash", "rebase"], closeSourceBranch: true, inlineComments: true },
    async detail(ref) {
      const pr = await get(pullBase(ref));
      const branch = (name: unknown) => (str(name) ?? "").replace(/^refs\/heads\//, "");
      return {
        number: pr.pullRequestId,
        title: str(pr.title) ?? "",
        state: pr.status === "completed" ? "merged" : pr.status === "abandoned" ? "closed" : "open",
        draft: pr.isDraft === true,
        author: azUser(pr.createdBy),
        sourceBranch: branch(pr.sourceRefName),
        targetBranch: branch(pr.targetRefName),
        description: str(pr.description) ?? "",
        createdAt: time(pr.creationDate),
        updatedAt: time(pr.closedDate) || time(pr.creationDate),
        url: `${ref.apiBase}/${project(ref)}/_git/${pathSegment(ref.repo)}/pullrequest/${ref.number}`,
        reviewers: list(pr.reviewers).map((r) => ({ user: azUser(r), state: voteState(r.vote) })),
        headSha: str(pr.lastMergeSourceCommit?.commitId),
        meta: { targetSha: str(pr.lastMergeTargetCommit?.commitId) ?? "" },
      };
    },
    async files(ref) {
      return (await changeList(ref)).map((c) => ({
        path: noLeadingSlash(c.item?.path) ?? "",
        oldPath: noLeadingSlash(str(c.originalPath)),
        status: changeStatus(c.changeType),
        additions: 0,
        deletions: 0,
      }));
    },
    async diff(ref, detail) {
      const entries = (await changeList(ref)).slice(0, 300);
      const parts = await Promise.all(
        entries.map(async (c) => {
          const status = changeStatus(c.changeType);
          const newPath = noLeadingSlash(c.item?.path) ?? "";
          const oldPath = noLeadingSlash(str(c.originalPath)) ?? newPath;
          const [before, after] = await Promise.all([
            status === "added" ? "" : fileAt(ref, `/${oldPath}`, detail.meta?.targetSha),
            status === "deleted" ? "" : fileAt(ref, `/${newPath}`, detail.headSha),
          ]);
          const head = `diff --git a/${oldPath} b/${newPath}\n--- ${status === "added" ? "/dev/null" : `a/${oldPath}`}\n+++ ${status === "deleted" ? "/dev/null" : `b/${newPath}`}\n`;
          return head + lineDiff(before, after);
        }),
      );
      return parts.join("\n");
    },
    async commits(ref) {
      return list((await get(`${pullBase(ref)}/commits?$top=500`))?.value).map((c) => ({
        sha: c.commitId,
        message: str(c.comment) ?? "",
        author: { name: str(c.author?.name) ?? "" },
        date: time(c.author?.date),
        url: str(c.remoteUrl),
      }));
    },
    async comments(ref) {
      const out: PrComment[] = [];
      for (const thread of list((await get(`${pullBase(ref)}/threads`))?.value)) {
        if (thread.isDeleted) continue;
        const context = thread.threadContext as J | undefined;
        for (const c of list(thread.comments)) {
          if (c.isDeleted) continue;
          const comment: PrComment = {
            id: `${thread.id}/${c.id}`,
            author: azUser(c.author),
            body: str(c.content) ?? "",
            createdAt: time(c.publishedDate),
            kind: c.commentType === "system" ? "event" : "comment",
          };
          if (c.parentCommentId) comment.parentId = `${thread.id}/${c.parentCommentId}`;
          else if (context?.filePath) {
            comment.inline = {
              path: noLeadingSlash(context.filePath) ?? "",
              line: context.rightFileStart?.line ?? context.leftFileStart?.line ?? 0,
              side: context.rightFileStart ? "new" : "old",
            };
          }
          out.push(comment);
        }
      }
      return out;
    },
    async checks(ref) {
      const statuses = list(await get(`${pullBase(ref)}/statuses`).then((s) => s?.value, () => []));
      return statuses.map((s) => ({
        name: [str(s.context?.genre), str(s.context?.name)].filter(Boolean).join("/"),
        state: (s.state === "succeeded" ? "success" : s.state === "failed" || s.state === "error" ? "failure" : "pending") as CheckState,
        url: str(s.targetUrl),
      }));
    },
    approve: (ref) => vote(ref, 10),
    unapprove: (ref) => vote(ref, 0),
    async requestChanges(ref, _detail, text) {
      await vote(ref, -5);
      if (!blank(text)) await comment(ref, text.trim());
    },
    merge: (ref, detail, options) =>
      send(pullBase(ref), "PATCH", {
        status: "completed",
        lastMergeSourceCommit: { commitId: detail.headSha },
        completionOptions: {
          mergeStrategy: options.strategy === "merge" ? "noFastForward" : options.strategy,
          deleteSourceBranch: options.closeSourceBranch,
          ...(blank(options.message) ? {} : { mergeCommitMessage: options.message.trim() }),
        },
      }),
    decline: (ref) => send(pullBase(ref), "PATCH", { status: "abandoned" }),
    comment: (ref, _detail, text, where) => comment(ref, text, where),
    async me(ref) {
      try {
        const user = await connection(ref);
        if (!user) return null;
        myId = str(user.id) ?? myId;
        return { name: str(user.providerDisplayName) ?? "", login: str(user.id) };
      } catch {
        return null;
      }
    },
  };
}

export function createPrProvider(config: ProviderConfig): PrProvider {
  const auth: ProviderAuth = { platform: config.platform, token: config.token, bbIdentifier: config.bbIdentifier };
  if (config.platform === "bitbucket") return bitbucketProvider(auth);
  if (config.platform === "gitlab") return gitlabProvider(auth);
  if (config.platform === "azure") return azureProvider(auth);
  return githubProvider(auth);
}
