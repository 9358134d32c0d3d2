// Services of areas that are built separately (remotes and SSH, hosting accounts, the change
// composer, desktop notices, the folder picker). Each area registers its part here; until then the
// workspace runs without it: nothing is rewritten, nothing is busy, no folder can be picked.
import { normalizeCommandError, type NormalizedError } from "../shell/commands";
import { translateBackendMessage } from "../i18n";
import { toast } from "../shell/toast";

export type RemoteFailure = { kind: string; message: string; detail?: string | null; remote?: string; url?: string };

export type WorkspaceServices = {
  /** Remote names whose URL was switched to SSH for the active profile's keys. */
  rewriteRemotesToSsh?: (repoId: string) => Promise<string[]>;
  classifyRemoteFailure?: (error: NormalizedError) => RemoteFailure;
  formatRemoteFailure?: (failure: RemoteFailure) => string;
  notifyDesktop?: (kind: "fetch" | "pull" | "push", repoName: string | null) => void;
  composerBusy?: () => boolean;
  clearRepoIntegration?: () => void;
  removeAccountsForProfile?: (profileId: string) => void;
  /** A folder chosen by the user, or null when cancelled. */
  pickFolder?: (title: string) => Promise<string | null>;
  revealFolder?: (path: string) => Promise<void>;
  copyText?: (text: string) => Promise<void>;
};

export const workspaceServices: WorkspaceServices = {};

export function registerWorkspaceServices(services: WorkspaceServices): void {
  Object.assign(workspaceServices, services);
}

export async function rewriteRemotes(repoId: string): Promise<string[]> {
  const rewrite = workspaceServices.rewriteRemotesToSsh;
  if (!rewrite) return [];
  try {
    return await rewrite(repoId);
  } catch {
    // A failed rewrite leaves the remotes as they were; the operation goes on.
    return [];
  }
}

export const composerIsBusy = (): boolean => workspaceServices.composerBusy?.() ?? false;

/** A folder from the system's folder dialog; null when cancelled or when no dialog is registered. */
export async function pickFolder(title: string): Promise<string | null> {
  const pick = workspaceServices.pickFolder;
  if (!pick) return null;
  try {
    return await pick(title);
  } catch (error) {
    // The dialog could not be shown: say so, and go on as if it was cancelled.
    toast.error(translateBackendMessage(normalizeCommandError(error).message));
    return null;
  }
}
