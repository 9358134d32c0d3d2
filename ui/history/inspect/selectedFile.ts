// What a panel loads for the selected file of the open repository.
import { useEffect, useState } from "react";
import { normalizeCommandError } from "../../shell/commands";
import { useRepoStore } from "../../shell/stores/repo";
import { useUiStore } from "../../shell/stores/ui";

export type FileAnswer<T> = { path: string | null; value: T; loading: boolean; error: string | null };

/**
 * Loads `load(repoId, path)` for the selected file whenever the repository or the file changes.
 * `loading` is derived from which file the held answer is for rather than set by an effect, so the
 * first paint, before any effect runs, never counts another file's answer (or none) under this
 * file's name. The last answer stays in `value` until the next one comes; `empty` before any.
 */
export function useSelectedFileAnswer<T>(load: (repoId: string, path: string) => Promise<T>, empty: T): FileAnswer<T> {
  const repoId = useRepoStore((s) => s.repoId);
  const path = useUiStore((s) => s.selectedFilePath);
  const [held, setHeld] = useState<{ of: string; value: T; error: string | null }>({ of: "", value: empty, error: null });
  const key = repoId && path ? `${repoId}\n${path}` : "";

  useEffect(() => {
    if (!repoId || !path) return;
    let live = true;
    load(repoId, path).then(
      (value) => live && setHeld({ of: key, value, error: null }),
      (error) => live && setHeld({ of: key, value: empty, error: normalizeCommandError(error).message }),
    );
    return () => {
      live = false;
    };
    // `load` and `empty` are fixed per panel.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  const loading = key !== "" && held.of !== key;
  return { path, value: held.value, loading, error: loading ? null : held.error };
}
