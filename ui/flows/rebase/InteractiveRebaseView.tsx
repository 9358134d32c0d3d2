// The main panel "interactive-rebase": the newest commits of the current branch as a plan the user
// reorders by dragging, with an action per commit and message boxes where commits are reworded or melded.
import { useEffect, useState } from "react";
import { useTranslations } from "../../i18n";
import { gitLog, normalizeCommandError } from "../../shell/commands";
import { ConfirmDialog } from "../../shell/layout/MainLayout";
import type { PanelProps } from "../../shell/layout/registry";
import { useRepoStore } from "../../shell/stores/repo";
import { useUiStore } from "../../shell/stores/ui";
import { toast } from "../../shell/toast";
import { abortRebase, rebaseInteractive } from "../../workspace/actions";
import { refreshConflicts } from "../../workspace/repoView";
import { checkRebaseRows, messageRowIndexes, moveRow, REBASE_ACTIONS, rowsFromCommits, toTodoList, type RebaseAction, type RebaseRow } from "./model";

const PAGE = 20;

const ACTION_COLOUR: Record<RebaseAction, string> = {
  pick: "var(--success)",
  squash: "var(--warning)",
  fixup: "var(--info)",
  reword: "var(--accent)",
  edit: "#e67e22",
  drop: "var(--danger)",
};

const toGraph = () => useUiStore.getState().setMainPanel("graph");

export function InteractiveRebaseView(_: PanelProps) {
  const { t, tn } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const [rows, setRows] = useState<RebaseRow[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirmAbort, setConfirmAbort] = useState(false);
  const [dragged, setDragged] = useState<number | null>(null);

  useEffect(() => {
    setRows(null);
    if (!repoId) return;
    let live = true;
    gitLog(repoId, { maxCount: PAGE, allRefs: false, hiddenRefs: [], soloRefs: [] }).then(
      (reply) => live && setRows(rowsFromCommits(reply.commits ?? [])),
      (error) => live && toast.error(normalizeCommandError(error).message),
    );
    return () => {
      live = false;
    };
  }, [repoId]);

  const boxes = rows ? messageRowIndexes(rows) : new Set<number>();
  const update = (i: number, change: Partial<RebaseRow>) => setRows((list) => list && list.map((r, j) => (j === i ? { ...r, ...change } : r)));

  // A rebase left open (or a state that cannot be read) takes the user to the graph and its banner.
  const leaveIfStopped = async () => {
    try {
      const state = await refreshConflicts(repoId);
      if (state.operation === "rebase" || (state.conflicts ?? []).length > 0) toGraph();
    } catch {
      // Without the state the view stays, with the user's edits.
    }
  };

  const start = async () => {
    if (!rows || busy) return;
    const problem = checkRebaseRows(rows);
    if (problem) return void toast.error(t(problem));
    const { onto, todo } = toTodoList(rows);
    setBusy(true);
    try {
      const result = await rebaseInteractive(onto, todo);
      if (result.success && (result.value as { completed?: boolean } | null)?.completed !== false) {
        toast.success(t("panels.rebase.completed"));
        toGraph();
      } else if (result.success) {
        await refreshConflicts(repoId).catch(() => undefined);
        toast.info(t("panels.rebase.paused"));
        toGraph();
      } else {
        toast.error(result.error || t("panels.rebase.failed"));
        await leaveIfStopped();
      }
    } finally {
      setBusy(false);
    }
  };

  const cancel = async () => {
    try {
      const state = await refreshConflicts(repoId);
      if (state.operation === "rebase") setConfirmAbort(true);
      else toGraph();
    } catch {
      setConfirmAbort(true);
    }
  };

  const abort = async () => {
    setConfirmAbort(false);
    const result = await abortRebase();
    if (result.success) {
      toast.info(t("panels.rebase.aborted"));
      toGraph();
    } else toast.error(result.error || t("panels.rebase.abortFailed"));
  };

  return (
    <div className="rebase-view" data-testid="interactive-rebase">
      <header className="rebase-head">
        <h2>{t("panels.rebase.title")}</h2>
        <p className="rebase-subtitle" data-testid="rebase-subtitle">
          {rows ? tn("panels.rebase.subtitle", rows.length) : t("panels.rebase.loading")}
        </p>
      </header>
      <ol className="rebase-rows">
        {(rows ?? []).map((row, i) => (
          <li
            key={row.sha}
            className={`rebase-row${row.action === "drop" ? " dropped" : ""}${dragged === i ? " dragging" : ""}`}
            data-sha={row.sha}
            onDragOver={(e) => {
              if (dragged === null) return;
              e.preventDefault();
              if (dragged !== i) {
                setRows((list) => list && moveRow(list, dragged, i));
                setDragged(i);
              }
            }}
            onDrop={(e) => {
              e.preventDefault();
              setDragged(null);
            }}
          >
            <div className="rebase-line">
              <span
                className="rebase-handle"
                draggable={!busy}
                title={t("panels.rebase.dragHandle")}
                aria-hidden
                onDragStart={(e) => {
                  e.dataTransfer.setData("text/plain", row.sha);
                  e.dataTransfer.effectAllowed = "move";
                  setDragged(i);
                }}
                onDragEnd={() => setDragged(null)}
              >
                ⠿
              </span>
              <select
                className="rebase-action"
                aria-label={t("panels.rebase.actionFor", { sha: row.sha.slice(0, 7) })}
                value={row.action}
                disabled={busy}
                style={{ borderColor: ACTION_COLOUR[row.action] }}
                onChange={(e) => update(i, { action: e.target.value as RebaseAction })}
              >
                {REBASE_ACTIONS.map((a) => (
                  <option key={a} value={a}>
                    {t(`panels.rebase.action.${a}`)}
                  </option>
                ))}
              </select>
              <code className="rebase-sha">{row.sha.slice(0, 7)}</code>
              <span className="rebase-subject">{row.subject}</span>
            </div>
            {boxes.has(i) && (
              <label className="rebase-message">
                <span>{t(row.action === "reword" ? "panels.rebase.newMessage" : "panels.rebase.combinedMessage")}</span>
                <textarea rows={3} value={row.draft ?? row.original} disabled={busy} onChange={(e) => update(i, { draft: e.target.value })} />
              </label>
            )}
          </li>
        ))}
      </ol>
      <footer className="rebase-foot">
        <button type="button" className="btn" disabled={busy} onClick={() => void cancel()}>
          {t("panels.rebase.cancel")}
        </button>
        <button type="button" className="btn primary" disabled={busy} onClick={() => void start()}>
          {busy ? t("panels.rebase.rebasing") : t("panels.rebase.start")}
        </button>
      </footer>
      {confirmAbort && (
        <ConfirmDialog
          title={t("panels.rebase.abortTitle")}
          body={t("panels.rebase.abortBody")}
          confirm={t("panels.rebase.abortConfirm")}
          cancelLabel={t("shared.cancel")}
          danger
          onConfirm={() => void abort()}
          onCancel={() => setConfirmAbort(false)}
        />
      )}
    </div>
  );
}
