// Importing this module tells the workspace whether a composer run is under way.
import { registerWorkspaceServices } from "../workspace/services";
import { isComposerBusy } from "./store";

registerWorkspaceServices({ composerBusy: isComposerBusy });

export * from "./store";
export * from "./cluster";
export * from "./planning";
export * from "./service";
