// File actions of the staging view that go beyond staging: .gitignore additions and deleting files.
import { openPath, revealItemInDir } from "../host/opener";
import { t } from "../i18n";
import { fsDeleteRepoFile, fsReadRepoFile, fsWriteRepoFile, gitStage, gitStashSave, normalizeCommandError, type FileStatus } from "../shell/commands";
import { useUiStore } from "../shell/stores/ui";
import { toast } from "../shell/toast";
import { appendGitignorePattern } from "./stagingLists";

export type FileActionResult = { ok: true } | { ok: false; message?: string };

export async function addToGitignore(repoId: string, pattern: string): Promise<FileActionResult> {
  try {
    let content = "";
    let sha: string | null = null;
    try {
      const read = await fsReadRepoFile(repoId, ".gitignore");
      content = read.content;
      sha = read.sha;
    } catch (error) {
      if (normalizeCommandError(error).code !== "not_found") throw error;
    }
    const appended = appendGitignorePattern(content, pattern);
    if (!appended.ok) return { ok: false, message: t(appended.messageKey) };
    const shown = pattern.trim();
    if (!appended.changed) {
      toast.info(t("files.gitignoreAlready", { pattern: shown }));
      return { ok: true };
    }
    // The blob id guards against another program changing the file since it was read.
    await fsWriteRepoFile(repoId, ".gitignore", appended.content, { expectedSha: sha });
    await gitStage(repoId, [".gitignore"]);
    toast.success(t("files.gitignoreAdded", { pattern: shown }));
    return { ok: true };
  } catch (error) {
    return { ok: false, message: normalizeCommandError(error).message };
  }
}

/** Stashes the unstaged changes of the given files; untracked ones go along when any is picked. */
export async function stashFiles(repoId: string, files: Pick<FileStatus, "path" | "status">[]): Promise<FileActionResult> {
  const paths = files.map((f) => f.path);
  const one = paths.length === 1;
  try {
    await gitStashSave(repoId, {
      message: one ? `Stash: ${paths[0]}` : `Stash: ${paths.length} files`,
      paths,
      includeUntracked: files.some((f) => f.status === "?"),
      stagedOnly: false,
    });
    toast.success(t(one ? "files.stashedOne" : "files.stashedMany"));
    useUiStore.getState().closeDiffPreview();
    useUiStore.getState().bumpStashList();
    return { ok: true };
  } catch (error) {
    return { ok: false, message: normalizeCommandError(error).message };
  }
}

/** Deletes the files one after the other; the first failure stops the rest. */
export async function deleteFiles(repoId: string, paths: string[]): Promise<FileActionResult> {
  for (const path of paths) {
    try {
      await fsDeleteRepoFile(repoId, path);
    } catch (error) {
      return { ok: false, message: normalizeCommandError(error).message };
    }
  }
  toast.success(t(paths.length > 1 ? "files.deletedMany" : "files.deletedOne"));
  return { ok: true };
}

/** The file's place on disk: the repository folder and the repository-relative path. */
export function repoFilePath(repoPath: string, path: string): string {
  return `${repoPath.replace(/\/+$/, "")}/${path}`;
}

/** Opens the file in the desktop's default program; a failure is an error notification. */
export async function openFileOnDesktop(repoPath: string, path: string): Promise<boolean> {
  try {
    await openPath(repoFilePath(repoPath, path));
    return true;
  } catch {
    toast.error(t("files.openFailed"));
    return false;
  }
}

/** Shows the file in the file manager; where that cannot be done the file is opened instead. */
export async function revealFileOnDesktop(repoPath: string, path: string): Promise<boolean> {
  const full = repoFilePath(repoPath, path);
  try {
    await revealItemInDir(full);
    return true;
  } catch {
    try {
      await openPath(full);
      return true;
    } catch {
      toast.error(t("files.revealFailed"));
      return false;
    }
  }
}
