// Importing this module hands the area's views to the frame (see ../../shell/layout/registry): the
// diff viewer fills the centre when a working file or a commit file is selected.
import { registerSlot } from "../../shell/layout/registry";
import { DiffView } from "./DiffViewer";

registerSlot("diff", DiffView);

export { CommitDiffView, DiffView, openCommitFileDiff, WorkingDiffView } from "./DiffViewer";
export { MarkdownComparison, PreviewDispatcher } from "./Previews";
export * from "./fileKinds";
