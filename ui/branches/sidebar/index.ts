// Importing this module hands the area's views to the frame (see ../../shell/layout/registry): the
// branch sidebar and the create, rename and clean-up dialogs.
import { registerDialog, registerSlot } from "../../shell/layout/registry";
import { BranchSidebar } from "./BranchSidebar";
import { BranchCleanupDialog, CreateBranchDialog, LeaveDetachedDialog, RenameBranchDialog } from "./Dialogs";
import { LEAVE_DETACHED_DIALOG } from "./leaveDetached";
import "./sidebar.css";

registerSlot("sidebar", BranchSidebar);
registerDialog("create-branch", CreateBranchDialog);
registerDialog("rename-branch", RenameBranchDialog);
registerDialog("branch-cleanup", BranchCleanupDialog);
registerDialog(LEAVE_DETACHED_DIALOG, LeaveDetachedDialog);

export { BranchCombobox, comboOptions } from "./BranchCombobox";
export { registerSidebarSection, type SectionView } from "./BranchSidebar";
