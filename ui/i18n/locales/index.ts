// The dictionaries of each language: the base file, then the namespace files in merge order.

import enBase from "./en.json";
import en_account from "./en/account.json";
import en_backend from "./en/backend.json";
import en_branches from "./en/branches.json";
import en_clone from "./en/clone.json";
import en_commit from "./en/commit.json";
import en_diff from "./en/diff.json";
import en_files from "./en/files.json";
import en_git from "./en/git.json";
import en_graph from "./en/graph.json";
import en_integrations from "./en/integrations.json";
import en_layout from "./en/layout.json";
import en_merge from "./en/merge.json";
import en_modals from "./en/modals.json";
import en_palette from "./en/palette.json";
import en_panels from "./en/panels.json";
import en_services from "./en/services.json";
import en_settings from "./en/settings.json";
import en_shared from "./en/shared.json";
import en_shortcuts from "./en/shortcuts.json";
import en_terminal from "./en/terminal.json";
import en_utils from "./en/utils.json";
import en_views from "./en/views.json";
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

type Dictionary = Record<string, string>;

export const enFiles: Dictionary[] = [
  enBase,
  en_account,
  en_backend,
  en_branches,
  en_clone,
  en_commit,
  en_diff,
  en_files,
  en_git,
  en_graph,
  en_integrations,
  en_layout,
  en_merge,
  en_modals,
  en_palette,
  en_panels,
  en_services,
  en_settings,
  en_shared,
  en_shortcuts,
  en_terminal,
  en_utils,
  en_views,
];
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
