// The workspace's services on the desktop host: the system's folder dialog, the file manager and
// the clipboard. Registered once by the main page's entry; outside the host none of them exists.
import { open } from "../host/dialog";
import { openPath, revealItemInDir } from "../host/opener";
import { isInsideHost } from "../shell/persist";
import { registerWorkspaceServices } from "./services";

/** The system folder dialog for one folder; null when cancelled. */
export async function pickFolderOnHost(title: string): Promise<string | null> {
  const chosen = await open({ title, directory: true, multiple: false });
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

/** Shows the folder selected in the file manager; where that cannot be done the folder opens. */
export async function revealFolderOnHost(path: string): Promise<void> {
  try {
    await revealItemInDir(path);
  } catch {
    await openPath(path);
  }
}

export const copyTextOnHost = (text: string): Promise<void> => navigator.clipboard.writeText(text);

export function registerDesktopServices(): void {
  if (!isInsideHost()) return;
  registerWorkspaceServices({ pickFolder: pickFolderOnHost, revealFolder: revealFolderOnHost, copyText: copyTextOnHost });
}
