// Importing this module hands the repository views (tags, signing, settings pages) to the frame (see
// ../shell/layout/registry) and the TAGS section to the sidebar.
import { createElement } from "react";
import { registerSidebarSection } from "../branches/sidebar";
import { registerDialog, registerSettingsPage } from "../shell/layout/registry";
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
