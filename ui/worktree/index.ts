// The working-tree views: importing this module hands the staging view, the commit panel and
// the patch dialog to the frame.
import { registerDialog, registerSlot } from "../shell/layout/registry";
import { CommitPanel } from "./CommitPanel";
import { PatchDialog } from "./PatchDialog";
import { STAGE_CONFLICTS_DIALOG } from "./stageAll";
import { StageConflictsDialog } from "./StageConflictsDialog";
import { StagingView } from "./StagingView";

registerSlot("staging", StagingView);
registerSlot("commitPanel", CommitPanel);
registerDialog("cloud-patch", PatchDialog);
registerDialog(STAGE_CONFLICTS_DIALOG, StageConflictsDialog);

export * from "./CodeEditor";
export * from "./commitMessage";
export * from "./CommitPanel";
export * from "./conflictMarkers";
export * from "./editorFile";
export * from "./fileActions";
export * from "./lineStaging";
export * from "./partialPatch";
export * from "./PatchDialog";
export * from "./PopConfirm";
export * from "./repoPrefs";
export * from "./stageAll";
export * from "./StageConflictsDialog";
export * from "./StagingView";
export * from "./stagingLists";
export * from "./tokenizer";
