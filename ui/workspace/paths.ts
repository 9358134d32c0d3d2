// How the workspace compares repository folders: trimmed, with forward slashes and no trailing
// slash; otherwise exact, so two spellings of one folder on a case-sensitive disk stay apart.

export function normalizeRepoPath(path: string | null | undefined): string {
  return (path ?? "").trim().replace(/\\/g, "/").replace(/\/+$/, "");
}

export function samePath(a: string | null | undefined, b: string | null | undefined): boolean {
  const x = normalizeRepoPath(a);
  return x !== "" && x === normalizeRepoPath(b);
}

/** The last segment of a folder path, split at "/" or "\". */
export function folderName(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts[parts.length - 1] ?? path;
}

/** A home folder at the start of a path shown as "~". */
export function shortenHome(path: string): string {
  return path
    .replace(/^\/(home|Users)\/[^/]+(?=\/|$)/, "~")
    .replace(/^[A-Za-z]:[\\/]Users[\\/][^\\/]+(?=[\\/]|$)/, "~");
}
