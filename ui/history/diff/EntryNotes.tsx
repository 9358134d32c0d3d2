// What git says of a file besides its lines: what kind of entry it is (link, submodule, large-file
// pointer, deleted file), a mode or type change, a conflict; and so why only the whole of it is taken.
import { useTranslations } from "../../i18n";
import type { FileDiff } from "../../shell/commands";
import { formatBytes } from "../../shell/formatBytes";
import { entryKind, modeChange, onlyInsideSubmodule, submoduleChange, typeChange } from "./fileShape";

const KIND_WORD = { file: "file", link: "link", submodule: "submodule", large_file: "file" } as const;
const short = (sha: string | null) => (sha ?? "").slice(0, 7);

/** The notes to show, as translation keys with their values, in reading order. */
export function entryNotes(file: FileDiff, side: "unstaged" | "staged" | "commit"): { key: string; values?: Record<string, string> }[] {
  const notes: { key: string; values?: Record<string, string> }[] = [];
  const became = typeChange(file);
  const mode = modeChange(file);
  if (became) notes.push({ key: `diff.became.${KIND_WORD[became.from]}To${KIND_WORD[became.to][0].toUpperCase()}${KIND_WORD[became.to].slice(1)}` });
  else if (mode) notes.push({ key: "diff.modeChanged", values: mode });
  if (file.conflicted) notes.push({ key: "diff.conflicted" });
  const kind = entryKind(file);
  if (kind === "link" && !became) notes.push({ key: "diff.entry.link" });
  if (kind === "large_file") {
    const size = file.large_file_size;
    notes.push(size === undefined ? { key: "diff.entry.largeFile" } : { key: "diff.entry.largeFileSized", values: { size: formatBytes(size) } });
  }
  const sub = submoduleChange(file);
  if (sub && !became) {
    if (onlyInsideSubmodule(file)) notes.push({ key: "diff.entry.submoduleInside" });
    else {
      notes.push(sub.from ? { key: "diff.entry.submoduleMoved", values: { from: short(sub.from), to: short(sub.to) } } : { key: "diff.entry.submoduleAt", values: { to: short(sub.to) } });
      if (sub.dirty) notes.push({ key: "diff.entry.submoduleDirty" });
    }
  }
  if (file.deleted) notes.push({ key: side === "unstaged" ? "diff.entry.deletedUnstaged" : side === "staged" ? "diff.entry.deletedStaged" : "diff.entry.deleted" });
  return notes;
}

export function EntryNotes({ file, side }: { file: FileDiff; side: "unstaged" | "staged" | "commit" }) {
  const { t } = useTranslations();
  const notes = entryNotes(file, side);
  if (notes.length === 0) return null;
  return (
    <div className="diff-notes" data-testid="diff-notes">
      {notes.map((n) => (
        <div
          key={n.key}
          className="diff-message diff-note"
          role={n.key === "diff.conflicted" ? "status" : undefined}
          data-testid={n.key === "diff.conflicted" ? "diff-conflicted" : n.key === "diff.modeChanged" ? "diff-mode-change" : undefined}
          data-note={n.key}
        >
          {t(n.key, n.values)}
        </div>
      ))}
    </div>
  );
}
