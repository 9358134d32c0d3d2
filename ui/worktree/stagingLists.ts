// What the staging view lists: both sections from the status records, the folder tree, and the
// .gitignore candidates of a path.
import type { FileStatus } from "../shell/commands";

const STATUS_PRIORITY: Record<string, number> = { U: 7, "!": 6, D: 5, M: 4, R: 3, C: 2, A: 1, "?": 0 };
const priority = (status: string) => STATUS_PRIORITY[status] ?? -1;

/** One record per path, at the place of its first record; the stronger status wins. */
export function mergeRecordsByPath(records: FileStatus[]): FileStatus[] {
  const byPath = new Map<string, FileStatus>();
  for (const record of records) {
    const seen = byPath.get(record.path);
    if (!seen) {
      byPath.set(record.path, record);
      continue;
    }
    const [winner, other] = priority(record.status) > priority(seen.status) ? [record, seen] : [seen, record];
    byPath.set(record.path, {
      ...winner,
      staged: seen.staged || record.staged,
      old_path: winner.old_path ?? other.old_path ?? null,
    });
  }
  return [...byPath.values()];
}

/** A conflicted file is shown once, in the Unstaged section. */
export function splitStagingLists(
  stagedFiles: FileStatus[],
  unstagedFiles: FileStatus[],
): { unstaged: FileStatus[]; staged: FileStatus[] } {
  const staged = mergeRecordsByPath(stagedFiles);
  const unstaged = mergeRecordsByPath(unstagedFiles);
  const conflicts = new Set([...staged, ...unstaged].filter((f) => f.status === "U").map((f) => f.path));
  const shownUnstaged = mergeRecordsByPath([...unstaged, ...staged.filter((f) => conflicts.has(f.path))]).map((f) =>
    conflicts.has(f.path) ? { ...f, status: "U", staged: false } : f,
  );
  return { unstaged: shownUnstaged, staged: staged.filter((f) => !conflicts.has(f.path)) };
}

type StagingLists = ReturnType<typeof splitStagingLists>;
let latest: { staged: FileStatus[]; unstaged: FileStatus[]; lists: StagingLists } | null = null;

/**
 * The lists of the status now shown, made once for every view that shows them (the staging view,
 * the status bar's counts): each status of a large work tree would otherwise be merged and split
 * once per view, in the frame that brings it.
 */
export function stagingListsOf(stagedFiles: FileStatus[], unstagedFiles: FileStatus[]): StagingLists {
  if (latest?.staged !== stagedFiles || latest.unstaged !== unstagedFiles) {
    latest = { staged: stagedFiles, unstaged: unstagedFiles, lists: splitStagingLists(stagedFiles, unstagedFiles) };
  }
  return latest.lists;
}

/** Files changed: a file partly staged has a row in each section but is one file. */
export function changedFileCount(lists: { unstaged: FileStatus[]; staged: FileStatus[] }): number {
  return new Set([...lists.unstaged, ...lists.staged].map((f) => f.path)).size;
}

export type FileTreeNode =
  | { kind: "folder"; name: string; path: string; children: FileTreeNode[]; fileCount: number }
  | { kind: "file"; name: string; path: string; file: FileStatus };

export function buildFileTree(files: FileStatus[], locale?: string): FileTreeNode[] {
  type Folder = Extract<FileTreeNode, { kind: "folder" }>;
  const root: Folder = { kind: "folder", name: "", path: "", children: [], fileCount: 0 };
  for (const file of files) {
    const parts = file.path.replace(/\\/g, "/").split("/").filter(Boolean);
    let folder = root;
    folder.fileCount += 1;
    for (const [i, name] of parts.slice(0, -1).entries()) {
      const path = parts.slice(0, i + 1).join("/");
      let next = folder.children.find((c): c is Folder => c.kind === "folder" && c.name === name);
      if (!next) folder.children.push((next = { kind: "folder", name, path, children: [], fileCount: 0 }));
      next.fileCount += 1;
      folder = next;
    }
    folder.children.push({ kind: "file", name: parts[parts.length - 1] ?? file.path, path: file.path, file });
  }
  const collator = new Intl.Collator(locale);
  const sort = (nodes: FileTreeNode[]): FileTreeNode[] =>
    nodes
      .map((n) => (n.kind === "folder" ? { ...n, children: sort(n.children) } : n))
      .sort((a, b) => (a.kind === b.kind ? collator.compare(a.name, b.name) : a.kind === "folder" ? -1 : 1));
  return sort(root.children);
}

/** One drawn row of a section: a file, or a folder of the tree view. */
export type StagingRow =
  | { kind: "file"; key: string; file: FileStatus; name: string; depth: number }
  | { kind: "folder"; key: string; name: string; fileCount: number; depth: number; open: boolean };

/**
 * The rows of a section as drawn from top to bottom: the files in list order in the path view, the
 * folder tree with the children of closed folders left out in the tree view. `closed` holds the
 * keys of closed folders, which are the folder paths behind `keyPrefix`.
 */
export function stagingRows(files: FileStatus[], mode: "path" | "tree", closed: ReadonlySet<string>, keyPrefix: string): StagingRow[] {
  if (mode === "path") return files.map((file) => ({ kind: "file", key: file.path, file, name: file.path, depth: 0 }));
  const rows: StagingRow[] = [];
  const walk = (nodes: FileTreeNode[], depth: number) => {
    for (const n of nodes) {
      if (n.kind === "file") {
        rows.push({ kind: "file", key: n.path, file: n.file, name: n.name, depth });
        continue;
      }
      const key = `${keyPrefix}${n.path}`;
      const open = !closed.has(key);
      rows.push({ kind: "folder", key, name: n.name, fileCount: n.fileCount, depth, open });
      if (open) walk(n.children, depth + 1);
    }
  };
  walk(buildFileTree(files), 0);
  return rows;
}

/** The path itself, then each folder above it with a final "/", deepest first. */
export function gitignoreCandidates(path: string): string[] {
  const clean = path.trim().replace(/\\/g, "/");
  const parts = clean.split("/").filter(Boolean);
  const folders = parts.slice(0, -1).map((_, i) => parts.slice(0, i + 1).join("/") + "/");
  return [clean, ...folders.reverse()];
}

export type GitignoreAppend = { ok: true; content: string; changed: boolean } | { ok: false; messageKey: string };

export function appendGitignorePattern(content: string, pattern: string): GitignoreAppend {
  const p = pattern.trim();
  if (!p) return { ok: false, messageKey: "panels.common.gitignoreRequired" };
  if (p.startsWith("-")) return { ok: false, messageKey: "panels.common.gitignoreDash" };
  if (content.split("\n").some((line) => line.trim() === p)) return { ok: true, content, changed: false };
  const sep = content && !content.endsWith("\n") ? "\n" : "";
  return { ok: true, content: `${content}${sep}${p}\n`, changed: true };
}
