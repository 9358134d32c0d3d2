// Services of areas that are built separately (remotes and SSH, hosting accounts, the change
// composer, desktop notices, the folder picker). Each area registers its part here; until then the
// workspace runs without it: nothing is rewritten, nothing is busy, no folder can be picked.
import type { NormalizedError } from "../shell/commands";
import { askFolder } from "./folderPrompt";

export type RemoteFailure = { kind: string; message: string; detail?: string; remote?: string; url?: string };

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

/** The system folder dialog when one is registered, else the page's own path prompt. */
export function pickFolder(title: string): Promise<string | null> {
  return (workspaceServices.pickFolder ?? askFolder)(title);
}
