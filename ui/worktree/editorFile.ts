// How an editing view opens and saves a repository file: the version it opened travels with the
// save, so a file another program changed is never overwritten silently.
import { fsReadRepoFile, fsWriteRepoFile, normalizeCommandError } from "../shell/commands";
import { restoreLineEndings } from "./tokenizer";

export type OpenedFile = { path: string; text: string; sha: string | null };

/** Null when the file does not exist and the view may not create it. */
export async function openRepoFile(repoId: string, path: string, options: { mayCreate?: boolean } = {}): Promise<OpenedFile | null> {
  try {
    const read = await fsReadRepoFile(repoId, path);
    return { path, text: read.content, sha: read.sha };
  } catch (error) {
    if (normalizeCommandError(error).code === "not_found") return options.mayCreate ? { path, text: "", sha: null } : null;
    throw error;
  }
}

/**
 * Saves the edited text with the opened file's line breaks and version. The answer is the file as
 * now opened (its new version), or the refusal's message; the caller keeps the edits on refusal.
 */
export async function saveRepoFile(
  repoId: string,
  opened: OpenedFile,
  edited: string,
): Promise<{ ok: true; file: OpenedFile } | { ok: false; message: string }> {
  const content = restoreLineEndings(opened.text, edited);
  try {
    const saved = await fsWriteRepoFile(repoId, opened.path, content, { expectedSha: opened.sha });
    return { ok: true, file: { path: opened.path, text: content, sha: saved.sha } };
  } catch (error) {
    return { ok: false, message: normalizeCommandError(error).message };
  }
}
