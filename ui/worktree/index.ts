// The working-tree views: importing this module hands the staging view and the commit panel to the frame.
import { registerSlot } from "../shell/layout/registry";
import { CommitPanel } from "./CommitPanel";
import { StagingView } from "./StagingView";

registerSlot("staging", StagingView);
registerSlot("commitPanel", CommitPanel);

export * from "./CodeEditor";
export * from "./commitMessage";
export * from "./CommitPanel";
export * from "./conflictMarkers";
export * from "./fileActions";
export * from "./lineStaging";
export * from "./partialPatch";
export * from "./PopConfirm";
export * from "./stageAll";
export * from "./StagingView";
export * from "./stagingLists";
export * from "./tokenizer";
