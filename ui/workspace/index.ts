// The repository workspace: what the frame hosts and calls. Importing this module plugs the
// profile and workspace steps into the boot sequence.
import { bootHooks } from "../shell/boot";
import { registerScheduledSave } from "../shell/persist";
import { flushWorkspaceSave, rehydrateProfiles, restoreProfileAtStartup } from "./profiles";
import { flushScheduledWorkspaceSave } from "./workspaceSave";

bootHooks.rehydrateProfiles = rehydrateProfiles;
bootHooks.restoreProfileAtStartup = restoreProfileAtStartup;
bootHooks.flushOnUnload = () => void flushWorkspaceSave().catch(() => undefined);
registerScheduledSave(flushScheduledWorkspaceSave);

export * from "./actions";
export * from "./coordinator";
export * from "./operationLog";
export * from "./paths";
export * from "./profiles";
export * from "./repoView";
export * from "./services";
export * from "./tabStore";
export * from "./undo";
export * from "./useRepoWatcher";
export { scheduleWorkspaceSave } from "./workspaceSave";
export * from "./WorkspaceHost";
export * from "./RepositoryHub";
export * from "./ProfilePromptDialog";
export * from "./desktop";
export * from "./profileForm";
export * from "./ProfileSettingsPage";
