// Importing this module hands the area's views to the frame (see ../../shell/layout/registry).
import { registerSlot } from "../../shell/layout/registry";
import { MergeEditor } from "./MergeEditor";

registerSlot("mergeEditor", MergeEditor);
