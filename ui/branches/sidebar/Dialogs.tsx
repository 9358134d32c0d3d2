// The create-branch, rename-branch and clean-up dialogs, opened by modal id with the opener's context.
import { useEffect, useMemo, useState } from "react";
import { dateLocale, useTranslations } from "../../i18n";
import { gitBranchCleanupCandidates, gitRemoteBranchDelete, normalizeCommandError } from "../../shell/commands";
import type { DialogProps } from "../../shell/layout/registry";
import { useRepoStore } from "../../shell/stores/repo";
import { toast } from "../../shell/toast";
import { createBranch, deleteBranch, listBranches, renameBranch } from "../../workspace/actions";
import { refreshAll } from "../../workspace/repoView";
import {
  canRename,
  cleanupPlan,
  cleanupRows,
  createStartPoint,
  DEFAULT_CLEANUP_FILTER,
  isDetachedLabel,
  branchNameProblem,
  parseDays,
  passesCleanupFilter,
  remoteBranchOf,
  type CleanupCandidate,
  type CleanupFilter,
} from "./model";
import { answerLeaveDetached, type LeaveDetachedAnswer } from "./leaveDetached";
import { DialogActions, DialogFrame } from "./pieces";
import { usePlatformStore } from "../../hosting/accounts";
import { openPullRequestsByBranch, type PullRequestRow } from "../../hosting/integration";

const contextField = (context: unknown, key: string): string | null => {
  const value = context && typeof context === "object" ? (context as Record<string, unknown>)[key] : null;
  return typeof value === "string" && value !== "" ? value : null;
};

/** The names of the local branches, so that a taken name is refused before git refuses it. */
function useLocalBranchNames(): string[] {
  const [names, setNames] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    void listBranches().then((r) => live && r.ok && setNames(r.branches.filter((b) => !b.is_remote).map((b) => b.name)));
    return () => {
      live = false;
    };
  }, []);
  return names;
}

/** Why the typed name is refused, once there is a name to judge. */
function NameProblem({ problem }: { problem: string | null }) {
  const { t } = useTranslations();
  if (!problem || problem === "branches.name.empty") return null;
  return (
    <p className="branch-field-problem" role="alert" data-testid="branch-name-problem">
      {t(problem)}
    </p>
  );
}

export function CreateBranchDialog({ context, onClose }: DialogProps) {
  const { t } = useTranslations();
  const branch = useRepoStore((s) => s.branch);
  const [startPoint] = useState(() => createStartPoint(contextField(context, "sha"), branch));
  const [name, setName] = useState("");
  const [checkout, setCheckout] = useState(true);
  const [busy, setBusy] = useState(false);
  const taken = useLocalBranchNames();
  const problem = branchNameProblem(name, taken);
  const valid = problem === null;

  const submit = async () => {
    if (!valid || busy) return;
    setBusy(true);
    try {
      // The current branch is where HEAD is: no start point, which a tag named like it cannot take over.
      const result = await createBranch(name, { startPoint: startPoint === branch ? undefined : (startPoint ?? undefined), checkout });
      if (result.ok) {
        toast.success(t("modals.createBranch.created", { name }));
        onClose();
      } else toast.error(result.message || t("modals.createBranch.failed"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogFrame
      title={t("modals.createBranch.title")}
      testId="create-branch-dialog"
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={
        <DialogActions onCancel={onClose}>
          <button type="submit" className="btn primary" disabled={!valid || busy} data-testid="create-branch-submit">
            {busy ? t("modals.creating") : t("modals.createBranch.title")}
          </button>
        </DialogActions>
      }
    >
      {startPoint && (
        <p className="branch-dialog-line">
          {t("modals.createBranch.basedOn")} <code>{startPoint}</code>
        </p>
      )}
      <label className="branch-field">
        <span>{t("modals.createBranch.name")}</span>
        <input
          className="mono"
          value={name}
          placeholder="feature/my-branch"
          autoFocus
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          spellCheck={false}
          data-testid="create-branch-name"
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <NameProblem problem={problem} />
      <label className="branch-check">
        <input type="checkbox" checked={checkout} onChange={(e) => setCheckout(e.target.checked)} />
        {t("modals.createBranch.checkout")}
      </label>
    </DialogFrame>
  );
}

export function RenameBranchDialog({ context, onClose }: DialogProps) {
  const { t } = useTranslations();
  const [oldName] = useState(() => contextField(context, "branchName") ?? "");
  const [name, setName] = useState(oldName);
  const [busy, setBusy] = useState(false);
  const taken = useLocalBranchNames();
  const valid = canRename(oldName, name, taken);
  const problem = name === oldName ? null : branchNameProblem(name, taken);

  const submit = async () => {
    if (!valid || busy) return;
    setBusy(true);
    try {
      const result = await renameBranch(oldName, name);
      if (result.ok) {
        toast.success(t("modals.renameBranch.done", { name }));
        await refreshAll().catch(() => undefined);
        onClose();
      } else toast.error(result.message || t("modals.renameBranch.failed"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <DialogFrame
      title={t("modals.renameBranch.title")}
      testId="rename-branch-dialog"
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={
        <DialogActions onCancel={onClose}>
          <button type="submit" className="btn primary" disabled={!valid || busy} data-testid="rename-branch-submit">
            {busy ? t("modals.renameBranch.renaming") : t("modals.renameBranch.rename")}
          </button>
        </DialogActions>
      }
    >
      <p className="branch-dialog-line">
        {t("modals.renameBranch.label")} <code>{oldName}</code>
      </p>
      <label className="branch-field">
        <span>{t("modals.renameBranch.newName")}</span>
        <input
          className="mono"
          value={name}
          placeholder="new-branch-name"
          autoFocus
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          spellCheck={false}
          data-testid="rename-branch-name"
          onChange={(e) => setName(e.target.value)}
        />
      </label>
      <NameProblem problem={problem} />
    </DialogFrame>
  );
}

/** The clean-up dialog's base: the opener's branch, else the current one, else "main". */
export function cleanupBase(contextBranch: string | null, currentBranch: string): string {
  if (contextBranch) return contextBranch;
  // A detached HEAD has no branch to be merged into.
  return currentBranch && !isDetachedLabel(currentBranch) ? currentBranch : "main";
}

export function BranchCleanupDialog({ context, onClose }: DialogProps) {
  const { t, tn } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const branch = useRepoStore((s) => s.branch);
  const [base, setBase] = useState(() => cleanupBase(contextField(context, "branchName"), branch));
  const [filter, setFilter] = useState<CleanupFilter>(DEFAULT_CLEANUP_FILTER);
  const [daysText, setDaysText] = useState("0");
  const [candidates, setCandidates] = useState<CleanupCandidate[] | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [alsoRemote, setAlsoRemote] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [generation, setGeneration] = useState(0);
  const pullRequests = usePlatformStore((s) => s.pullRequests) as PullRequestRow[];
  const openPrs = useMemo(() => openPullRequestsByBranch(pullRequests), [pullRequests]);

  useEffect(() => {
    if (!repoId || !base) return;
    let live = true;
    setCandidates(null);
    (gitBranchCleanupCandidates(repoId, { base }) as Promise<{ branches?: CleanupCandidate[] }>)
      .then((reply) => live && setCandidates(reply?.branches ?? []))
      .catch((error) => {
        if (!live) return;
        toast.error(normalizeCommandError(error).message);
        setCandidates([]);
      });
    return () => {
      live = false;
    };
  }, [repoId, base, generation]);

  const now = Math.floor(Date.now() / 1000);
  const rows = cleanupRows(candidates ?? [], filter, selected, now, openPrs);
  const passing = (candidates ?? []).filter((c) => passesCleanupFilter(c, filter, now, openPrs));
  const allTicked = passing.length > 0 && passing.every((c) => selected.has(c.name));
  const plan = cleanupPlan(rows, selected, alsoRemote);
  const unmerged = plan.filter((s) => s.force).length;
  const remoteDeletes = plan.filter((s) => s.remote).length;
  const formatDate = (unix: number) =>
    new Intl.DateTimeFormat(dateLocale(), { year: "numeric", month: "short", day: "numeric" }).format(new Date(unix * 1000));

  const toggleRemote = (name: string) =>
    setAlsoRemote((s) => {
      const next = new Set(s);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  const toggle = (name: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });

  const run = async () => {
    if (busy || plan.length === 0) return;
    setBusy(true);
    const failures: string[] = [];
    let done = 0;
    try {
      // One after another: git would refuse parallel ref updates, and a failure must not stop the rest.
      for (const step of plan) {
        const result = await deleteBranch(step.name, step.force);
        if (!result.ok) {
          failures.push(`${step.name}: ${result.message}`);
          continue;
        }
        if (step.remote && repoId) {
          try {
            await gitRemoteBranchDelete(repoId, step.remote.remote, step.remote.branch);
          } catch (error) {
            failures.push(`${step.name}: ${normalizeCommandError(error).message}`);
            continue;
          }
        }
        done += 1;
      }
      await refreshAll().catch(() => undefined);
      if (failures.length > 0) toast.error(failures.join("\n"));
      if (done > 0) toast.success(tn("branches.cleanup.deleted", done));
      if (failures.length > 0) {
        setSelected(new Set());
        setGeneration((g) => g + 1);
      } else onClose();
    } finally {
      setBusy(false);
    }
  };

  const select = <V extends string>(label: string, value: V, options: [V, string][], onChange: (v: V) => void) => (
    <label className="branch-field">
      <span>{label}</span>
      <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value as V)}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <DialogFrame
      title={t("branches.cleanup.title")}
      width={760}
      testId="branch-cleanup-dialog"
      onClose={onClose}
      footer={
        <DialogActions onCancel={onClose}>
          <button type="button" className="btn danger" disabled={busy || plan.length === 0} data-testid="cleanup-delete" onClick={() => void run()}>
            {tn("branches.cleanup.deleteCount", plan.length)}
          </button>
        </DialogActions>
      }
    >
      <div className="cleanup-filters">
        <label className="branch-field">
          <span>{t("branches.cleanup.base")}</span>
          <input className="mono" value={base} spellCheck={false} data-testid="cleanup-base" onChange={(e) => setBase(e.target.value.trim())} />
        </label>
        <label className="branch-field narrow">
          <span>{t("branches.cleanup.olderThan")}</span>
          <input
            type="number"
            min={0}
            value={daysText}
            onChange={(e) => {
              setDaysText(e.target.value);
              setFilter((f) => ({ ...f, olderThanDays: parseDays(e.target.value) }));
            }}
          />
        </label>
        {select(
          t("branches.cleanup.mergeStatus"),
          filter.merge,
          [
            ["merged", t("branches.cleanup.merged")],
            ["unmerged", t("branches.cleanup.unmerged")],
            ["any", t("branches.cleanup.any")],
          ],
          (merge) => setFilter((f) => ({ ...f, merge })),
        )}
        {select(
          t("branches.cleanup.remoteStatus"),
          filter.upstream,
          [
            ["any", t("branches.cleanup.any")],
            ["has", t("branches.cleanup.hasUpstream")],
            ["none", t("branches.cleanup.noUpstream")],
          ],
          (upstream) => setFilter((f) => ({ ...f, upstream })),
        )}
        {select(
          t("branches.cleanup.prStatus"),
          filter.pr,
          [
            ["any", t("branches.cleanup.any")],
            ["open", t("branches.cleanup.openPr")],
            ["none", t("branches.cleanup.noPr")],
          ],
          (pr) => setFilter((f) => ({ ...f, pr })),
        )}
      </div>
      {candidates === null ? (
        <p className="sidebar-empty">{t("branches.cleanup.loading")}</p>
      ) : rows.length === 0 ? (
        <p className="sidebar-empty">{t("branches.cleanup.none")}</p>
      ) : (
        <table className="cleanup-table" data-testid="cleanup-table">
          <thead>
            <tr>
              <th>
                <input
                  type="checkbox"
                  aria-label={t("branches.cleanup.selectAll")}
                  checked={allTicked}
                  onChange={() => setSelected(allTicked ? new Set() : new Set(passing.map((c) => c.name)))}
                />
              </th>
              <th>{t("branches.cleanup.colBranch")}</th>
              <th>{t("branches.cleanup.colLastCommit")}</th>
              <th>{t("branches.cleanup.colRemote")}</th>
              <th>{t("branches.cleanup.colPr")}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map(({ candidate: c, pinned }) => (
              <tr key={c.name} className={pinned ? "pinned" : undefined} data-branch={c.name}>
                <td>
                  <input type="checkbox" aria-label={c.name} checked={selected.has(c.name)} onChange={() => toggle(c.name)} />
                </td>
                <td className="mono">
                  {c.name}
                  {!c.merged && <span className="cleanup-badge">{t("branches.cleanup.notMerged")}</span>}
                </td>
                <td>{formatDate(c.last_commit_unix)}</td>
                <td className="mono">
                  {c.upstream && remoteBranchOf(c) ? (
                    <label className="cleanup-also-remote">
                      <input type="checkbox" checked={alsoRemote.has(c.name)} onChange={() => toggleRemote(c.name)} />
                      {t("branches.cleanup.alsoRemote", { name: c.upstream })}
                    </label>
                  ) : (
                    (c.upstream ?? t("branches.cleanup.none2"))
                  )}
                </td>
                <td className="mono">{openPrs.has(c.name) ? `#${openPrs.get(c.name)}` : "—"}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {unmerged > 0 && <p className="branch-warning">{tn("branches.cleanup.unmergedNote", unmerged)}</p>}
      {remoteDeletes > 0 && <p className="branch-warning">{tn("branches.cleanup.remoteWarning", remoteDeletes)}</p>}
    </DialogFrame>
  );
}

export function LeaveDetachedDialog({ context, onClose }: DialogProps) {
  const { t, tn } = useTranslations();
  const count = (context as { count?: number } | null)?.count ?? 0;
  // The answer comes first: closing the dialog answers "cancel" to a question still open.
  const answer = (a: LeaveDetachedAnswer) => {
    answerLeaveDetached(a);
    onClose();
  };
  return (
    <DialogFrame
      title={t("branches.leaveDetached.title")}
      testId="leave-detached-dialog"
      onClose={() => answer("cancel")}
      footer={
        <DialogActions onCancel={() => answer("cancel")}>
          <button type="button" className="btn" onClick={() => answer("branch")}>
            {t("branches.leaveDetached.createBranch")}
          </button>
          <button type="button" className="btn danger" onClick={() => answer("switch")}>
            {t("branches.leaveDetached.switch")}
          </button>
        </DialogActions>
      }
    >
      <p className="branch-dialog-line">{tn("branches.leaveDetached.body", count)}</p>
    </DialogFrame>
  );
}
