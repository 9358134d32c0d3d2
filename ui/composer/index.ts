// Importing this module tells the workspace whether a composer run is under way.
import { registerWorkspaceServices } from "../workspace/services";
import { isComposerBusy } from "./store";

registerWorkspaceServices({ composerBusy: isComposerBusy });

export * from "./store";
export * from "./cluster";
export * from "./planning";
export * from "./service";

import { paletteServices } from "../shell/shortcuts/CommandPalette";
import { registerDialog } from "../shell/layout/registry";
import { useRepoStore } from "../shell/stores/repo";
import { ComposerDialog } from "./ComposerDialog";
import { ComposerRecoveryDialog } from "./ComposerRecoveryDialog";
import { openComposer } from "./service";

registerDialog("composer", ComposerDialog);
registerDialog("composer-recovery", ComposerRecoveryDialog);
paletteServices.compose = () => {
  const repoId = useRepoStore.getState().repoId;
  if (repoId) void openComposer(repoId);
};
