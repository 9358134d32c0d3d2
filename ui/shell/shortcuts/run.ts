// What the window-wide keys, the toolbar and the palette start: one place, so they act alike.
import { t } from "../../i18n";
import { useRepoStore } from "../stores/repo";
import { useUiStore } from "../stores/ui";
import { toast } from "../toast";
import { refreshAll } from "../../workspace/repoView";
import { openRepo, stageAll } from "../../workspace/actions";
import { useUndoStore } from "../../workspace/undo";

/**
 * The remote operation runner plugs in here when it lands; until then fetch, pull and push are not
 * offered anywhere and their keys do nothing.
 */
export type RemoteRunner = (kind: "fetch" | "pull" | "push", options?: { mode?: string }) => Promise<unknown>;
let remoteRunner: RemoteRunner | null = null;

export function registerRemoteRunner(runner: RemoteRunner | null): void {
  remoteRunner = runner;
}
export const remoteRunnerAvailable = (): boolean => remoteRunner !== null;
export function runRemote(kind: "fetch" | "pull" | "push", options?: { mode?: string }): Promise<unknown> {
  return remoteRunner ? remoteRunner(kind, options) : Promise.resolve(undefined);
}

export async function runUndoRedo(direction: "undo" | "redo"): Promise<void> {
  const store = useUndoStore.getState();
  const result = await (direction === "undo" ? store.undo() : store.redo());
  const repoId = useRepoStore.getState().repoId;
  if (result.success) {
    if (repoId) await refreshAll(repoId).catch(() => undefined);
    toast.success(t(direction === "undo" ? "layout.tb.undone" : "layout.tb.redone"));
  } else {
    toast.error(result.error || t(direction === "undo" ? "layout.tb.undoFailed" : "layout.tb.redoFailed"));
  }
}

export async function runRefresh(): Promise<boolean> {
  const repoId = useRepoStore.getState().repoId;
  if (!repoId) return false;
  try {
    await refreshAll(repoId, { readOnly: true });
    return true;
  } catch {
    return false;
  }
}

export const runStageAll = () => stageAll();
export const runOpenRepo = () => openRepo();
export const toggleTerminalDock = () => useUiStore.getState().toggleTerminal();
