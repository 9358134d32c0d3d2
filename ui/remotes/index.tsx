// Importing this module hands the remote views and services to the frame: the fetch/pull/push
// runner for the toolbar, palette, keys and menu; the remote manager and clone dialogs; the URL
// rewrite and failure wording the repository actions use.
import { registerSidebarSection, useSidebarSections } from "../branches/sidebar/BranchSidebar";
import { registerDialog, registerSettingsPage } from "../shell/layout/registry";
import { registerRemoteRunner } from "../shell/shortcuts/run";
import { registerWorkspaceServices } from "../workspace/services";
import { AuthSettingsPage } from "./AuthSettingsPage";
import { useAutoFetch } from "./autoFetch";
import { CloneDialog } from "./CloneDialog";
import { classifyRemoteFailure, remoteFailureText } from "./failure";
import { PullBlockedDialog } from "./PullBlockedDialog";
import { RemoteManagerDialog } from "./RemoteManagerDialog";
import { RemoteSectionActions } from "./RemoteSectionActions";
import { useRemoteSshHealth } from "./RemoteSshHealth";
import { rewriteRemotesToSsh } from "./rewrite";
import { runForOpenRepo } from "./runner";
import "./remotes.css";

registerDialog("remote-manager", RemoteManagerDialog);
registerDialog("clone", CloneDialog);
registerSettingsPage("auth", AuthSettingsPage);
registerRemoteRunner((kind, options) => runForOpenRepo(kind, options));
registerWorkspaceServices({
  classifyRemoteFailure,
  formatRemoteFailure: (failure) => remoteFailureText({ message: failure.message, detail: failure.detail ?? null }),
  rewriteRemotesToSsh,
});

// The remote section of the sidebar is the branch area's; its header actions are these.
const remoteSection = useSidebarSections.getState().views.remote;
if (remoteSection) registerSidebarSection("remote", { ...remoteSection, actions: () => <RemoteSectionActions /> });

/** What the remote area keeps running in the window: the pull question and the background fetch. */
export function RemoteFrameServices() {
  useAutoFetch();
  useRemoteSshHealth();
  return <PullBlockedDialog />;
}

export { classifyRemoteFailure, gitDetailLine, remoteFailureText } from "./failure";
export { forkRemoteName } from "./RemoteManagerDialog";
export { rewriteRemotesForProfile, rewriteRemotesToSsh, sshRewriteFor } from "./rewrite";
export { RemoteOperationRunner, runRemoteOperation, usePullBlockedStore, useRemoteOperationRunner } from "./runner";
export { useSshStatusStore } from "./sshStatus";
export { SshStatusBadge } from "./SshStatusBadge";
export { RemoteSshHealth } from "./RemoteSshHealth";
export { registerHostingServices } from "./hosting";
export { AccountSshKeyPanel, AccountSshSection } from "./AccountSshSection";
export { addPublicKeyToProvider, findWorkingSshKey, parseOpenSshPublicKey, suggestSshKeys } from "./accountSsh";
export { AuthSettingsPage, GitAuthSettingsPage, HintText, registerAuthSettingsSlot } from "./AuthSettingsPage";
export { CloneDialog, PullBlockedDialog, RemoteManagerDialog, useAutoFetch };
