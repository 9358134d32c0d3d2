// A bounded, per-profile history of operations that moved HEAD, walked back and forth only after
// checking that the repository is still where the entry expects it.
import { create } from "zustand";
import { t } from "../i18n";
import {
  gitBackupRestore,
  gitCheckout,
  gitComposerDiscard,
  gitComposerRestore,
  gitLog,
  gitReset,
  gitStatus,
  normalizeCommandError,
} from "../shell/commands";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { samePath } from "./paths";
import { composerIsBusy } from "./services";

export const UNDO_LIMIT = 100;

export type UndoType = "commit" | "checkout" | "merge" | "rebase" | "reset" | "cherry-pick" | "revert" | "composer";
/** A step's name kept as its translation key, so that it reads in the language shown at the time. */
export type StepLabel = { key: string; params?: Record<string, string | number> };
/** A step's name as stored: entries of older versions hold it already translated. */
export type StoredLabel = StepLabel | string;

/** The stored name in the current language (an older entry's text as it was stored). */
export function labelText(label: StoredLabel | undefined): string {
  if (label === undefined) return "";
  return typeof label === "string" ? label : t(label.key, label.params);
}

export type UndoEntry = {
  type: UndoType;
  description: StoredLabel;
  sha: string;
  headAfter?: string;
  branch?: string;
  branchBefore?: string;
  repoId?: string;
  /** The folder, so that an entry still matches after a restart gives the repository a new id. */
  repoPath?: string;
  runId?: string;
  /** "hard" for a hard reset, whose undo must bring the working files back too. */
  resetMode?: string;
  /** The safety backup the hard reset took of the work it replaced, when there was any. */
  backupRef?: string;
  /** A commit's whole message, given back to the message box when the commit is undone. */
  message?: string;
  /**
   * A step of the program's own that records no entry ("Pull", a merge from the branch list) and
   * moved the repository past this entry: walking back from here would reach past that step.
   */
  passedBy?: StoredLabel;
  /** Where the repository was when `passedBy` was last named: a step that moves it on is named instead. */
  passedAt?: Place;
  timestamp: number;
};
export type UndoResult = { success: boolean; error?: string };
export type Direction = "undo" | "redo";

/** A branch name, as opposed to "", "HEAD" or the "(abc1234)" of a detached HEAD. */
export function isNamedBranch(branch: string | null | undefined): boolean {
  return !!branch && branch !== "HEAD" && !(branch.startsWith("(") && branch.endsWith(")"));
}

/**
 * The commit HEAD points at: the log entry that carries the "head" ref. The newest commit of the log
 * is not enough, since a stash made later sorts before it.
 */
export async function readCurrentHead(repoId: string): Promise<string> {
  try {
    const { commits } = await gitLog(repoId, { maxCount: 1, allRefs: false });
    const head = commits.find((c) => c.refs.some((r) => r.type === "head"));
    return head?.sha ?? "";
  } catch {
    return "";
  }
}

/** Whether an entry belongs to the open repository: by folder when it knows one, else by id. */
export function entryMatchesOpenRepo(entry: Pick<UndoEntry, "repoId" | "repoPath">): boolean {
  const repo = useRepoStore.getState();
  if (entry.repoPath) return samePath(entry.repoPath, repo.repoPath);
  return !entry.repoId || entry.repoId === repo.repoId;
}

const belongsToOpenRepo = (entry: UndoEntry): boolean =>
  entry.repoPath ? samePath(entry.repoPath, useRepoStore.getState().repoPath) : entry.repoId === useRepoStore.getState().repoId;

/** Why an entry of another repository cannot be walked here; null for the open repository's own. */
function otherRepoText(entry: UndoEntry, direction: Direction): string | null {
  return entryMatchesOpenRepo(entry) ? null : t(direction === "undo" ? "utils.undo.otherRepoUndo" : "utils.undo.otherRepoRedo");
}

/**
 * Why the open repository offers no walk of this entry, told without asking git (another
 * repository's entry, or one a step of the program's own moved past); null when it may be tried.
 */
export function entryUnavailable(entry: UndoEntry, direction: Direction): string | null {
  return otherRepoText(entry, direction) ?? passedText(entry, direction);
}

export async function verifyEntry(repoId: string, entry: UndoEntry, direction: Direction): Promise<string | null> {
  const other = otherRepoText(entry, direction);
  if (other) return other;
  if (!isWhereExpected(entry, direction, await readPlace(repoId))) {
    return t(direction === "undo" ? "utils.undo.repoChangedUndo" : "utils.undo.repoChangedRedo", {
      description: labelText(entry.description),
    });
  }
  return null;
}

type Place = { branch: string; head: string };

const readPlace = async (repoId: string): Promise<Place> => {
  const [status, head] = await Promise.all([gitStatus(repoId), readCurrentHead(repoId)]);
  return { branch: status.branch, head };
};

/**
 * Whether the repository is where walking the entry in that direction starts from: for an undo where
 * the operation left it, for a redo where it was before.
 */
function isWhereExpected(entry: UndoEntry, direction: Direction, place: Place): boolean {
  const expectedBranch = direction === "undo" ? entry.branch : entry.type === "checkout" ? entry.branchBefore : entry.branch;
  const expectedHead = direction === "undo" ? entry.headAfter : entry.sha;
  const branchMatches =
    expectedBranch === undefined ||
    (isNamedBranch(expectedBranch) ? place.branch === expectedBranch : !isNamedBranch(place.branch));
  return branchMatches && !!place.head && place.head === expectedHead;
}

/** Why the entry cannot be walked: a step of the program's own moved the repository past it. */
export function passedText(entry: UndoEntry, direction: Direction): string | null {
  if (!entry.passedBy) return null;
  return t(direction === "undo" ? "utils.undo.passedUndo" : "utils.undo.passedRedo", {
    step: labelText(entry.passedBy),
    description: labelText(entry.description),
  });
}

async function applyEntry(repoId: string, entry: UndoEntry, direction: Direction): Promise<void> {
  const target = direction === "undo" ? entry.sha : (entry.headAfter ?? "");
  if (entry.type === "checkout") {
    const branch = direction === "undo" ? entry.branchBefore : entry.branch;
    if (isNamedBranch(branch)) await gitCheckout(repoId, branch as string);
    else await gitCheckout(repoId, target, { detach: true });
    return;
  }
  if (entry.type === "reset" && entry.resetMode === "hard") {
    // A mixed reset would leave the files at the reset's target and the replaced work in the backup.
    if (direction === "undo" && entry.backupRef) await gitBackupRestore(repoId, entry.backupRef, entry.sha, { confirm: true });
    else await gitReset(repoId, "hard", target, { confirm: true });
    return;
  }
  // A merge, rebase, cherry-pick or revert brought files in: they go back with the branch, and a
  // change of the user's that the step would overwrite stops it instead (git's keep mode). A mixed
  // reset would leave the brought files behind as changes the user never made.
  await gitReset(repoId, BROUGHT_FILES.has(entry.type) ? "keep" : "mixed", target, { confirm: true });
}

const BROUGHT_FILES: ReadonlySet<UndoType> = new Set(["merge", "rebase", "cherry-pick", "revert"]);

/** The message as the commit panel's two fields: the first line, and the rest after the blank line. */
function messageDrafts(message: string): { commitSummaryDraft: string; commitDescriptionDraft: string } {
  const [first, ...rest] = message.replace(/\r\n/g, "\n").split("\n");
  while (rest.length > 0 && rest[0].trim() === "") rest.shift();
  return { commitSummaryDraft: first, commitDescriptionDraft: rest.join("\n").trimEnd() };
}

/**
 * An undone commit's message goes back into an empty message box, so that committing again does
 * not mean typing it again; redoing takes it out if it is still there unchanged.
 */
function carryMessage(entry: UndoEntry, direction: Direction): void {
  if (entry.type !== "commit" || !entry.message) return;
  const ui = useUiStore.getState();
  const drafts = messageDrafts(entry.message);
  if (direction === "undo" && !ui.commitSummaryDraft.trim() && !ui.commitDescriptionDraft.trim()) ui.setCommitDraft(drafts);
  else if (
    direction === "redo" &&
    ui.commitSummaryDraft === drafts.commitSummaryDraft &&
    ui.commitDescriptionDraft === drafts.commitDescriptionDraft
  ) {
    ui.setCommitDraft({ commitSummaryDraft: "", commitDescriptionDraft: "" });
  }
}

type UndoState = {
  undoStack: UndoEntry[];
  redoStack: UndoEntry[];
  inFlight: boolean;
  push: (entry: Omit<UndoEntry, "timestamp">) => void;
  undo: () => Promise<UndoResult>;
  redo: () => Promise<UndoResult>;
  canUndo: () => boolean;
  canRedo: () => boolean;
  clear: () => void;
  removeComposerEntries: (repoId: string) => void;
  loadStacks: (undoStack: unknown, redoStack: unknown, options?: { dropWithoutPath?: boolean }) => void;
  notePassed: (repoId: string, step: StepLabel) => Promise<void>;
};

const isEntry = (e: unknown): e is UndoEntry =>
  !!e && typeof e === "object" && typeof (e as UndoEntry).type === "string" && typeof (e as UndoEntry).sha === "string";

function loadedStack(value: unknown, dropWithoutPath: boolean): UndoEntry[] {
  const list = Array.isArray(value) ? value.filter(isEntry) : [];
  return (dropWithoutPath ? list.filter((e) => !!e.repoPath) : list).slice(-UNDO_LIMIT);
}

export const useUndoStore = create<UndoState>()((set, get) => {
  const removeEntry = (stack: "undoStack" | "redoStack", entry: UndoEntry) =>
    set({ [stack]: get()[stack].filter((e) => e !== entry) } as Partial<UndoState>);

  const step = async (direction: Direction): Promise<UndoResult> => {
    const from = direction === "undo" ? "undoStack" : "redoStack";
    const to = direction === "undo" ? "redoStack" : "undoStack";
    if (composerIsBusy()) return { success: false, error: t("utils.undo.composerRunning") };
    if (get().inFlight) return { success: false, error: t(direction === "undo" ? "utils.undo.undoInProgress" : "utils.undo.redoInProgress") };
    const stack = get()[from];
    if (stack.length === 0) return { success: false, error: t(direction === "undo" ? "utils.undo.nothingToUndo" : "utils.undo.nothingToRedo") };
    const repoId = useRepoStore.getState().repoId;
    if (!repoId) return { success: false, error: t("utils.undo.noRepo") };
    set({ inFlight: true });
    const entry = stack[stack.length - 1];
    try {
      if (direction === "undo" && entry.type === "composer" && entry.runId) {
        if ((entry.repoId || entry.repoPath) && !entryMatchesOpenRepo(entry)) {
          return { success: false, error: t("utils.undo.composerOtherRepo") };
        }
        try {
          await gitComposerRestore(repoId, entry.runId);
          removeEntry(from, entry);
          return { success: true };
        } catch (error) {
          const e = normalizeCommandError(error);
          if (e.code === "invalid_argument") {
            removeEntry(from, entry);
            // The run is gone either way; a failed discard leaves nothing to undo.
            await gitComposerDiscard(repoId, entry.runId).catch(() => undefined);
          }
          return { success: false, error: e.message };
        }
      }
      if ((!entry.repoId && !entry.repoPath) || !entry.headAfter) {
        removeEntry(from, entry);
        return { success: false, error: t(direction === "undo" ? "utils.undo.olderUndo" : "utils.undo.olderRedo") };
      }
      const passed = belongsToOpenRepo(entry) ? passedText(entry, direction) : null;
      // Kept: dropping it would let the next undo reach further back, past the step as well.
      if (passed) return { success: false, error: passed };
      const problem = await verifyEntry(repoId, entry, direction);
      if (problem) {
        // A stale entry of this repository would block every older one behind it.
        if (belongsToOpenRepo(entry)) removeEntry(from, entry);
        return { success: false, error: problem };
      }
      await applyEntry(repoId, entry, direction);
      carryMessage(entry, direction);
      set({ [from]: get()[from].filter((e) => e !== entry), [to]: [...get()[to], entry] } as Partial<UndoState>);
      return { success: true };
    } catch (error) {
      return { success: false, error: normalizeCommandError(error).message };
    } finally {
      set({ inFlight: false });
    }
  };

  return {
    undoStack: [],
    redoStack: [],
    inFlight: false,
    push: (entry) => set({ undoStack: [...get().undoStack, { ...entry, timestamp: Date.now() }].slice(-UNDO_LIMIT), redoStack: [] }),
    undo: () => step("undo"),
    redo: () => step("redo"),
    canUndo: () => !composerIsBusy() && get().undoStack.length > 0,
    canRedo: () => !composerIsBusy() && get().redoStack.length > 0,
    clear: () => set({ undoStack: [], redoStack: [] }),
    removeComposerEntries: (repoId) => {
      const path = useRepoStore.getState().repoId === repoId ? useRepoStore.getState().repoPath : null;
      const keep = (e: UndoEntry) =>
        e.type !== "composer" || !(e.repoPath && path ? samePath(e.repoPath, path) : e.repoId === repoId);
      set({ undoStack: get().undoStack.filter(keep), redoStack: get().redoStack.filter(keep) });
    },
    // After a step that records no entry: the open repository's newest undo and redo are marked as
    // passed when the step moved it away from where they start, and unmarked when it came back (an
    // aborted merge). The mark names the last step that moved the repository on, the one the user
    // just took, and not an older one; a step that left it where it was keeps the name it has.
    notePassed: async (repoId, step) => {
      const tops = (["undoStack", "redoStack"] as const).filter((stack) => {
        const top = get()[stack].at(-1);
        return !!top && !!top.headAfter && belongsToOpenRepo(top);
      });
      if (tops.length === 0) return;
      let place: Place;
      try {
        place = await readPlace(repoId);
      } catch {
        return;
      }
      for (const stack of tops) {
        const top = get()[stack].at(-1);
        if (!top || !belongsToOpenRepo(top)) continue;
        const here = isWhereExpected(top, stack === "undoStack" ? "undo" : "redo", place);
        let marked: UndoEntry;
        if (here) {
          if (!top.passedBy) continue;
          marked = { ...top, passedBy: undefined, passedAt: undefined };
        } else if (!top.passedBy) {
          marked = { ...top, passedBy: step, passedAt: place };
        } else if (!top.passedAt) {
          // Marked by an older version, which kept no place: its name stays, the place is learnt.
          marked = { ...top, passedAt: place };
        } else if (top.passedAt.head !== place.head || top.passedAt.branch !== place.branch) {
          marked = { ...top, passedBy: step, passedAt: place };
        } else continue;
        set({ [stack]: [...get()[stack].slice(0, -1), marked] } as Partial<UndoState>);
      }
    },
    loadStacks: (undoStack, redoStack, options = {}) =>
      set({
        undoStack: loadedStack(undoStack, !!options.dropWithoutPath),
        redoStack: loadedStack(redoStack, !!options.dropWithoutPath),
      }),
  };
});
