// The Turkish dictionary, loaded apart from the page when the language is chosen; files in the
// same merge order as English (./index.ts).
import type { Dictionary } from "./index";
import trBase from "./tr.json";
import tr_account from "./tr/account.json";
import tr_backend from "./tr/backend.json";
import tr_branches from "./tr/branches.json";
import tr_clone from "./tr/clone.json";
import tr_commit from "./tr/commit.json";
import tr_diff from "./tr/diff.json";
import tr_files from "./tr/files.json";
import tr_git from "./tr/git.json";
import tr_graph from "./tr/graph.json";
import tr_integrations from "./tr/integrations.json";
import tr_layout from "./tr/layout.json";
import tr_merge from "./tr/merge.json";
import tr_modals from "./tr/modals.json";
import tr_palette from "./tr/palette.json";
import tr_panels from "./tr/panels.json";
import tr_services from "./tr/services.json";
import tr_settings from "./tr/settings.json";
import tr_shared from "./tr/shared.json";
import tr_shortcuts from "./tr/shortcuts.json";
import tr_terminal from "./tr/terminal.json";
import tr_utils from "./tr/utils.json";
import tr_views from "./tr/views.json";

export const trFiles: Dictionary[] = [
  trBase,
  tr_account,
  tr_backend,
  tr_branches,
  tr_clone,
  tr_commit,
  tr_diff,
  tr_files,
  tr_git,
  tr_graph,
  tr_integrations,
  tr_layout,
  tr_merge,
  tr_modals,
  tr_palette,
  tr_panels,
  tr_services,
  tr_settings,
  tr_shared,
  tr_shortcuts,
  tr_terminal,
  tr_utils,
  tr_views,
];
