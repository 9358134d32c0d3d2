// The clone dialog's rules: the folder a clone goes to and the request it sends.

/** The folder name an address suggests: its last segment without a final ".git", else "repo". */
export function cloneTargetName(url: string): string {
  const trimmed = url.trim();
  const last = trimmed.slice(trimmed.lastIndexOf("/") + 1);
  const name = last.endsWith(".git") ? last.slice(0, -".git".length) : last;
  return name || "repo";
}

/** The target inside `folder`, unless the chosen folder already is the one the address names. */
export function cloneTargetIn(folder: string, url: string): string {
  const name = cloneTargetName(url);
  if (folder.endsWith(`/${name}`)) return folder;
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

/** The depth typed: a whole number; nothing or 0 gives 1 (a negative one is sent for the backend to refuse). */
export function cloneDepth(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) || n === 0 ? 1 : n;
}

export type CloneForm = { url: string; target: string; shallow: boolean; depth: string; singleBranch: boolean };

export function cloneRequest(form: CloneForm): { url: string; dir: string; shallow?: number; singleBranch: boolean } {
  return {
    url: form.url.trim(),
    dir: form.target,
    ...(form.shallow ? { shallow: cloneDepth(form.depth) } : {}),
    singleBranch: form.singleBranch,
  };
}
