// Registers the pull-request drawer and the issue dialog; the title bar and the palette offer them
// once they are here.
import { registerDialog } from "../shell/layout/registry";
import { CreateIssueDialog } from "./CreateIssueDialog";
import { CreatePullRequestDrawer } from "./CreatePullRequestDrawer";

registerDialog("create-pr", CreatePullRequestDrawer);
registerDialog("create-issue", CreateIssueDialog);
