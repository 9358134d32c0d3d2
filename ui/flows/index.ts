// Importing this module hands the rebase, stash and git-flow views to the frame (see
// ../shell/layout/registry) and the STASHES section to the sidebar.
import { registerSidebarSection } from "../branches/sidebar";
import { registerDialog, registerPanel } from "../shell/layout/registry";
import { GitFlowDialog } from "./gitflow/GitFlowDialog";
import { InteractiveRebaseView } from "./rebase/InteractiveRebaseView";
import { RebaseDialog } from "./rebase/RebaseDialog";
import { StashSaveDialog } from "./stash/StashSaveDialog";
import { StashSection } from "./stash/StashSection";
import { stashCountSource } from "./stash/stashes";
import "./flows.css";

registerPanel("interactive-rebase", InteractiveRebaseView);
registerDialog("rebase", RebaseDialog);
registerDialog("stash-save", StashSaveDialog);
registerDialog("git-flow", GitFlowDialog);
registerSidebarSection("stashes", {
  title: "layout.sidebar.stashes",
  body: StashSection,
  countSource: stashCountSource,
  reloadLabel: "layout.sidebar.reloadStashes",
});
