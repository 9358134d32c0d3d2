// The STASHES section of the sidebar: the entries of the open repository, a filter once the list is
// long, apply at once, pop and drop after a question, and a click shows the stash in the commit details.
import { ArrowUp, PackageOpen, Trash2, Undo2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslations } from "../../i18n";
import { ContextMenu, FilterInput, type MenuEntry } from "../../branches/sidebar/pieces";
import { gitStashApply, gitStashDrop, gitStashList, gitStashPop, normalizeCommandError } from "../../shell/commands";
import { ConfirmDialog } from "../../shell/layout/MainLayout";
import { useRepoStore } from "../../shell/stores/repo";
import { useUiStore } from "../../shell/stores/ui";
import { relativeTime } from "../../history/graph/refs";
import { refreshAll } from "../../workspace/repoView";
import { stashErrorText } from "../../workspace/errorText";
import { filterStashes, sameStashes, stashAsCommit, stashBranch, stashDisplayName, stashLabel, type StashEntry } from "./model";

const FILTER_FROM = 6;

type Banner = { text: string; kind: "error" | "info" };
type Pending = { kind: "pop" | "drop"; entry: StashEntry };

const lastSegment = (branch: string) => branch.split(/[/\\]/).pop() || branch;

export function StashSection({ reloadSignal }: { reloadSignal: number }) {
  const { t, tn } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const selected = useUiStore((s) => s.selectedCommitSha);
  const [entries, setEntries] = useState<StashEntry[]>([]);
  const [filter, setFilter] = useState("");
  const [busy, setBusy] = useState(false);
  const [banner, setBanner] = useState<Banner | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; entry: StashEntry } | null>(null);
  const ticket = useRef(0);
  const lastAsked = useRef("");

  const load = useCallback((repoId: string, reloadSignal: number) => {
    const mine = ++ticket.current;
    // A reload that follows the epoch (every refresh bumps it, the section's own apply and pop
    // included) keeps the banner, so the outcome of that apply or pop stays readable, marks nothing
    // busy, and, finding the entries as they were, draws nothing again.
    const asked = `${repoId}\n${reloadSignal}`;
    if (asked !== lastAsked.current) {
      setBusy(true);
      setBanner(null);
    }
    lastAsked.current = asked;
    // Each load asks git again: the reload button exists for changes made outside the program.
    gitStashList(repoId)
      .then(
        (reply) => {
          if (mine !== ticket.current) return;
          const next = (reply as { stashes?: StashEntry[] } | null)?.stashes ?? [];
          setEntries((prev) => (sameStashes(prev, next) ? prev : next));
        },
        (error) => {
          if (mine !== ticket.current) return;
          const message = normalizeCommandError(error).message;
          setEntries([]);
          setBanner({ text: message, kind: "error" });
          useRepoStore.getState().setError(message);
        },
      )
      .finally(() => mine === ticket.current && setBusy(false));
  }, []);
  const signal = useRef(reloadSignal);
  signal.current = reloadSignal;
  useEffect(() => {
    if (repoId) load(repoId, reloadSignal);
  }, [repoId, reloadSignal, load]);
  // Again after each raise of the list's epoch (every refresh, the section's own actions), read from
  // the store rather than rendered from it: a refresh that finds the entries as they were draws nothing.
  useEffect(() => {
    if (!repoId) return;
    return useUiStore.subscribe((s, prev) => {
      if (s.stashListEpoch !== prev.stashListEpoch) load(repoId, signal.current);
    });
  }, [repoId, load]);

  if (!repoId) return <p className="sidebar-empty">{t("panels.stash.openRepo")}</p>;

  const begin = () => {
    setBusy(true);
    setBanner(null);
    useRepoStore.getState().setError(null);
  };
  const failWith = (text: string) => {
    setBanner({ text, kind: "error" });
    useRepoStore.getState().setError(text);
  };
  // An apply or pop may leave conflicts: the merge editor shows them and the entry stays.
  const showConflicts = () => {
    const count = useRepoStore.getState().conflictPaths.length;
    if (count === 0) return;
    useUiStore.getState().openMergeEditor();
    setBanner({ text: tn("panels.stash.conflicts", count), kind: "info" });
  };

  const apply = async (entry: StashEntry) => {
    begin();
    try {
      await gitStashApply(repoId, entry.index, { sha: entry.sha });
      await refreshAll(repoId);
      useUiStore.getState().closeDiffPreview();
      showConflicts();
    } catch (error) {
      failWith(stashErrorText(normalizeCommandError(error)));
      await refreshAll(repoId).catch(() => undefined);
    } finally {
      setBusy(false);
    }
  };

  const pop = async (entry: StashEntry) => {
    begin();
    try {
      await gitStashPop(repoId, entry.index, { sha: entry.sha });
      setPending(null);
      await refreshAll(repoId);
      useUiStore.getState().closeDiffPreview();
      useUiStore.getState().bumpStashList();
      showConflicts();
    } catch (error) {
      failWith(stashErrorText(normalizeCommandError(error)));
      setPending(null);
      // The list may have changed underneath (the guard refused): show what is there now.
      await refreshAll(repoId).catch(() => undefined);
      useUiStore.getState().bumpStashList();
    } finally {
      setBusy(false);
    }
  };

  const drop = async (entry: StashEntry) => {
    begin();
    try {
      await gitStashDrop(repoId, entry.index, { sha: entry.sha, confirm: true });
      setPending(null);
      useUiStore.getState().closeDiffPreview();
      useUiStore.getState().bumpStashList();
    } catch (error) {
      // The question stays open so the user can try again or cancel.
      failWith(normalizeCommandError(error).message);
    } finally {
      setBusy(false);
    }
  };

  const select = (entry: StashEntry) => {
    const ui = useUiStore.getState();
    if (ui.selectedCommitSha === entry.sha) return ui.selectCommit(null);
    const repo = useRepoStore.getState();
    if (!repo.commits.some((c) => c.sha === entry.sha)) repo.setCommits([stashAsCommit(entry), ...repo.commits]);
    ui.selectCommit(entry.sha);
  };

  const menuEntries = (entry: StashEntry): MenuEntry[] => [
    { label: t("panels.stash.menuApply"), disabled: busy, onClick: () => void apply(entry) },
    { label: t("panels.stash.menuPop"), disabled: busy, onClick: () => setPending({ kind: "pop", entry }) },
    { separator: true },
    { label: t("panels.stash.menuDrop"), danger: true, disabled: busy, onClick: () => setPending({ kind: "drop", entry }) },
  ];

  const rows = [...filterStashes(entries, filter)].sort((a, b) => a.index - b.index);
  const bold = (text: string, name: string) => {
    const [before, after] = text.split("{name}");
    return (
      <>
        {before}
        <strong>{name}</strong>
        {after}
      </>
    );
  };

  return (
    <div className="stash-section" data-testid="stash-section">
      {banner && (
        <div className={`sidebar-banner ${banner.kind}`} role={banner.kind === "error" ? "alert" : "status"}>
          {banner.text}
        </div>
      )}
      {entries.length >= FILTER_FROM && (
        <FilterInput
          className="stash-filter"
          value={filter}
          onChange={setFilter}
          placeholder={t("panels.stash.filterPlaceholder")}
          label={t("panels.stash.filterLabel")}
          disabled={busy && entries.length === 0}
        />
      )}
      {rows.length === 0 ? (
        <p className="sidebar-empty">{t("panels.stash.empty")}</p>
      ) : (
        <div role="list">
          {rows.map((entry) => {
            const branch = stashBranch(entry);
            const rowButton = (label: string, icon: React.ReactNode, onClick: () => void, danger = false) => (
              <button
                type="button"
                className={`branch-row-button${danger ? " danger" : ""}`}
                title={label}
                aria-label={label}
                disabled={busy}
                onClick={(e) => {
                  e.stopPropagation();
                  onClick();
                }}
              >
                {icon}
              </button>
            );
            return (
              <div
                key={`${entry.index}:${entry.sha}`}
                className={`branch-row stash-row${selected === entry.sha ? " current" : ""}`}
                role="listitem"
                tabIndex={0}
                data-stash={entry.index}
                aria-current={selected === entry.sha || undefined}
                onClick={() => select(entry)}
                onKeyDown={(e) => {
                  if ((e.key === "Enter" || e.key === " ") && e.target === e.currentTarget) {
                    e.preventDefault();
                    select(entry);
                  }
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ x: e.clientX, y: e.clientY, entry });
                }}
              >
                <PackageOpen size={13} className="stash-icon" aria-hidden />
                {branch && (
                  <span className="stash-branch" title={branch}>
                    {lastSegment(branch)}
                  </span>
                )}
                <span className="branch-name stash-label" title={`${stashDisplayName(entry)} — ${relativeTime(entry.date)}`}>
                  {stashLabel(entry)}
                </span>
                <span className="branch-row-buttons">
                  {rowButton(t("panels.stash.apply"), <Undo2 size={13} />, () => void apply(entry))}
                  {rowButton(t("panels.stash.pop"), <ArrowUp size={13} />, () => setPending({ kind: "pop", entry }))}
                  {rowButton(t("panels.stash.drop"), <Trash2 size={13} />, () => setPending({ kind: "drop", entry }), true)}
                </span>
              </div>
            );
          })}
        </div>
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menuEntries(menu.entry)} onClose={() => setMenu(null)} />}
      {pending?.kind === "pop" && (
        <ConfirmDialog
          title={t("panels.stash.popTitle")}
          body={bold(t("panels.stash.popBody"), stashDisplayName(pending.entry))}
          confirm={t("panels.stash.popConfirm")}
          disabled={busy}
          onConfirm={() => void pop(pending.entry)}
          onCancel={() => setPending(null)}
        />
      )}
      {pending?.kind === "drop" && (
        <ConfirmDialog
          title={t("panels.stash.dropTitle")}
          body={bold(t("panels.stash.dropBody"), stashDisplayName(pending.entry))}
          confirm={t("panels.stash.dropConfirm")}
          danger
          disabled={busy}
          onConfirm={() => void drop(pending.entry)}
          onCancel={() => setPending(null)}
        />
      )}
    </div>
  );
}
