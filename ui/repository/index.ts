// Importing this module hands the repository views (tags, signing, settings pages) to the
// frame (see ../shell/layout/registry).
import { registerSidebarSection } from "../branches/sidebar";
import { registerDialog, registerPanel } from "../shell/layout/registry";
import { LargeFilePanel } from "./LargeFilePanel";
import { RepoSettingsDialog } from "./RepoSettingsDialog";
import { SubmoduleSection, submoduleActions, WorktreeSection, worktreeActions, worktreeCountSource } from "./SidebarSections";
import { SparseCheckoutDialog } from "./SparseCheckoutDialog";
import { SubmodulePanel } from "./SubmodulePanel";
import { WorktreePanel } from "./WorktreePanel";
import "./repository.css";

registerPanel("worktrees", WorktreePanel);
registerPanel("submodules", SubmodulePanel);
registerPanel("lfs", LargeFilePanel);
registerDialog("sparse-checkout", SparseCheckoutDialog);
registerDialog("repo-settings", RepoSettingsDialog);
registerSidebarSection("worktrees", {
  title: "layout.sidebar.worktrees",
  body: WorktreeSection,
  countSource: worktreeCountSource,
  actions: worktreeActions,
});
registerSidebarSection("submodules", {
  title: "layout.sidebar.submodules",
  body: SubmoduleSection,
  actions: submoduleActions,
});
