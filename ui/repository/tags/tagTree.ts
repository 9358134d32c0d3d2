// The tags as the panel shows them: the filter, the tree of "/"-separated names, and the flat list
// of rows that the panel draws a window of.
import { sameRecords } from "../../shell/lists";

export type Person = { name: string; email: string };
export type Tag = { name: string; sha: string; message?: string; tagger?: Person; is_annotated: boolean };

/** The filter input appears only for lists longer than this. */
export const FILTER_ABOVE = 5;

export function filterTags(tags: readonly Tag[], filter: string): Tag[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return [...tags];
  return tags.filter((tag) => tag.name.toLowerCase().includes(needle));
}

/** The same tags in the same order: the panel need not draw them again. */
export const sameTags = (a: readonly Tag[], b: readonly Tag[]): boolean => sameRecords(a, b, ["name", "sha", "is_annotated", "message"]);

/** The parts of a tag name: split at "/", trimmed, empty parts dropped. */
export function nameParts(name: string): string[] {
  const parts = name
    .split("/")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  // A name made only of separators still needs a row of its own.
  return parts.length > 0 ? parts : [name];
}

type Folder = { part: string; key: string; tags: Tag[]; folders: Map<string, Folder> };

export type TagRow =
  | { kind: "folder"; key: string; part: string; depth: number; count: number; open: boolean }
  | { kind: "tag"; key: string; tag: Tag; label: string; depth: number };

function newFolder(part: string, key: string): Folder {
  return { part, key, tags: [], folders: new Map() };
}

function countTags(folder: Folder): number {
  let n = folder.tags.length;
  for (const child of folder.folders.values()) n += countTags(child);
  return n;
}

/**
 * The rows of the tree, in drawing order. A level lists its own tags first, then its folders, each
 * in order of first appearance; a name that is a tag and also holds others is a folder whose first
 * row is that tag. Folders start open: `closed` holds the keys of those the user closed.
 */
export function tagRows(tags: readonly Tag[], closed: ReadonlySet<string> = new Set()): TagRow[] {
  const root = newFolder("", "");
  const leafAt = new Map<Folder, Map<string, Tag[]>>();
  for (const tag of tags) {
    const parts = nameParts(tag.name);
    let folder = root;
    for (const part of parts.slice(0, -1)) {
      let next = folder.folders.get(part);
      if (!next) {
        next = newFolder(part, `${folder.key}${part}/`);
        folder.folders.set(part, next);
      }
      folder = next;
    }
    const last = parts[parts.length - 1];
    const leaves = leafAt.get(folder) ?? new Map<string, Tag[]>();
    leafAt.set(folder, leaves);
    leaves.set(last, [...(leaves.get(last) ?? []), tag]);
  }

  // A leaf whose name is also a folder at the same level moves into that folder as its first row.
  const settle = (folder: Folder) => {
    const leaves = leafAt.get(folder) ?? new Map<string, Tag[]>();
    for (const [last, list] of leaves) {
      const twin = folder.folders.get(last);
      if (twin) twin.tags.unshift(...list);
      else folder.tags.push(...list);
    }
    for (const child of folder.folders.values()) settle(child);
  };
  settle(root);

  const rows: TagRow[] = [];
  const emit = (folder: Folder, depth: number) => {
    for (const tag of folder.tags) {
      const parts = nameParts(tag.name);
      rows.push({ kind: "tag", key: `tag:${tag.name}`, tag, label: parts[parts.length - 1], depth });
    }
    for (const child of folder.folders.values()) {
      const open = !closed.has(child.key);
      rows.push({ kind: "folder", key: child.key, part: child.part, depth, count: countTags(child), open });
      if (open) emit(child, depth + 1);
    }
  };
  emit(root, 0);
  return rows;
}

// The characters a new tag's name may hold; git's own rules are the backend's to apply.
const TAG_NAME = /^[A-Za-z0-9._/-]+$/;

/** Whether the create-tag dialog may submit: a name of the allowed characters, and a message when annotated. */
export function canCreateTag(name: string, annotated: boolean, message: string): boolean {
  return TAG_NAME.test(name) && (!annotated || message.trim() !== "");
}
