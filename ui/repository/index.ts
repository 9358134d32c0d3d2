// Importing this module hands the repository views (tags, worktrees, submodules, large files, backups,
// sparse checkout, signing and settings) to the frame (see ../shell/layout/registry) and their
// sections to the sidebar.
import { createElement } from "react";
import { registerSidebarSection } from "../branches/sidebar";
import { registerDialog, registerPanel, registerSettingsPage } from "../shell/layout/registry";
import { BackupsPanel } from "./BackupsPanel";
import { LargeFilePanel } from "./LargeFilePanel";
import { RepoSettingsDialog } from "./RepoSettingsDialog";
import { SubmoduleSection, submoduleActions, WorktreeSection, worktreeActions, worktreeCountSource } from "./SidebarSections";
import { SparseCheckoutDialog } from "./SparseCheckoutDialog";
import { SubmodulePanel } from "./SubmodulePanel";
import { WorktreePanel } from "./WorktreePanel";
import { GitSettingsPage } from "./settings/GitPage";
import { SigningSettingsPage } from "./settings/SigningPage";
import { CreateTagDialog } from "./tags/CreateTagDialog";
import { CreateTagButton } from "./tags/CreateTagButton";
import { TagsPanel } from "./tags/TagsPanel";
import { tagCountSource } from "./tags/tags";
import "./repository.css";

registerDialog("create-tag", CreateTagDialog);
registerSettingsPage("git", GitSettingsPage);
registerSettingsPage("signing", SigningSettingsPage);
registerSidebarSection("tags", {
  title: "layout.sidebar.tags",
  body: TagsPanel,
  countSource: tagCountSource,
  reloadLabel: "layout.sidebar.reloadTags",
  actions: () => createElement(CreateTagButton),
});
registerPanel("worktrees", WorktreePanel);
registerPanel("submodules", SubmodulePanel);
registerPanel("lfs", LargeFilePanel);
registerPanel("backups", BackupsPanel);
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
