// What a panel loads for the selected file of the open repository.
import { useEffect, useState } from "react";
import { normalizeCommandError } from "../../shell/commands";
import { useRepoStore } from "../../shell/stores/repo";
import { useUiStore } from "../../shell/stores/ui";

/** `partial` while the value shown is the first part of an answer whose rest still comes. */
export type FileAnswer<T> = { path: string | null; value: T; loading: boolean; partial: boolean; error: string | null };
/** Loads the answer for a file; a loader may hand over a first part of it early. */
export type FileLoader<T> = (repoId: string, path: string, early: (first: T) => void) => Promise<T>;

/**
 * Loads `load(repoId, path)` for the selected file whenever the repository or the file changes.
 * `loading` is derived from which file the held answer is for rather than set by an effect, so the
 * first paint, before any effect runs, never counts another file's answer (or none) under this
 * file's name. The last answer stays in `value` until the next one comes; `empty` before any.
 */
export function useSelectedFileAnswer<T>(load: FileLoader<T>, empty: T): FileAnswer<T> {
  const repoId = useRepoStore((s) => s.repoId);
  const path = useUiStore((s) => s.selectedFilePath);
  const [held, setHeld] = useState<{ of: string; value: T; partial: boolean; error: string | null }>({
    of: "",
    value: empty,
    partial: false,
    error: null,
  });
  const key = repoId && path ? `${repoId}\n${path}` : "";

  useEffect(() => {
    if (!repoId || !path) return;
    let live = true;
    load(repoId, path, (first) => live && setHeld({ of: key, value: first, partial: true, error: null })).then(
      (value) => live && setHeld({ of: key, value, partial: false, error: null }),
      (error) => live && setHeld({ of: key, value: empty, partial: false, error: normalizeCommandError(error).message }),
    );
    return () => {
      live = false;
    };
    // `load` and `empty` are fixed per panel.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  const loading = key !== "" && held.of !== key;
  return { path, value: held.value, loading, partial: !loading && held.partial, error: loading ? null : held.error };
}
