// The one debounced save of the active profile's workspace. The profile module installs the saver;
// the tab and recent stores only ask for a save.

export const WORKSPACE_SAVE_DELAY_MS = 250;

let saver: (() => Promise<void>) | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;

export function installWorkspaceSaver(save: (() => Promise<void>) | null): void {
  saver = save;
}

export function scheduleWorkspaceSave(): void {
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    // A failed write is retried by the next change; nothing else depends on it.
    void saver?.().catch(() => undefined);
  }, WORKSPACE_SAVE_DELAY_MS);
}

export async function flushWorkspaceSave(): Promise<void> {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  await saver?.();
}

/** Writes a save still waiting on its timer now; nothing when none waits. */
export async function flushScheduledWorkspaceSave(): Promise<void> {
  if (timer !== null) await flushWorkspaceSave();
}

export function cancelWorkspaceSave(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
}
