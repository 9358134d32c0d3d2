// The working-tree views: importing this module hands the staging view to the frame.
import { registerSlot } from "../shell/layout/registry";
import { StagingView } from "./StagingView";

registerSlot("staging", StagingView);

export * from "./CodeEditor";
export * from "./conflictMarkers";
export * from "./lineStaging";
export * from "./partialPatch";
export * from "./PopConfirm";
export * from "./stageAll";
export * from "./StagingView";
export * from "./stagingLists";
export * from "./tokenizer";
