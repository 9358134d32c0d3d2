// The dictionaries of each language: the base file, then the namespace files in merge order. Only
// English is part of the page; another language is loaded when it is chosen (see ./turkish.ts).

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

export type Dictionary = Record<string, string>;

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
