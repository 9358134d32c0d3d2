// The interface updater. Importing it plugs the update step into the boot and the update notices
// into the notification centre.
export { useUpdateStore, useUpdateTimer, UpdateTimer, type UpdatePhase } from "./store";
export { UpdatesSection } from "./UpdatesSection";
export {
  checkForUpdate,
  compareVersions,
  downloadAndInstallUpdate,
  updateKind,
  type CheckResult,
  type DownloadProgress,
  type HostUpdate,
  type UpdateNotice,
} from "./updater";
