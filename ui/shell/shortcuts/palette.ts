// The command palette's list: built from what is available now, filtered by the typed query.
import { t } from "../../i18n";
import type { MappedBranch } from "../../workspace/actions";
import type { UiTheme } from "../theme";

export type PaletteCategory = "repo" | "git" | "branch" | "tag" | "settings" | "file" | "integrations";
export type PaletteCommand = { id: string; label: string; category: PaletteCategory; shortcut?: string; action: () => void };

/** What the palette can reach; every effect goes through `run`, so the list itself stays pure. */
export type PaletteInputs = {
  theme: UiTheme;
  hasRepo: boolean;
  selectedFile: boolean;
  branches: MappedBranch[];
  dialogs: (id: string) => boolean;
  panels: (id: string) => boolean;
  remote: boolean;
  composer: boolean;
  run: {
    openRepo: () => void;
    compose: () => void;
    mainPanel: (panel: string) => void;
    dialog: (id: string) => void;
    toggleTheme: () => void;
    openSettings: () => void;
    refresh: () => void;
    remote: (kind: "fetch" | "pull" | "push") => void;
    stageAll: () => void;
    checkout: (name: string) => void;
  };
};

export function buildPaletteCommands(x: PaletteInputs): PaletteCommand[] {
  const list: PaletteCommand[] = [];
  const add = (id: string, key: string, category: PaletteCategory, action: () => void, shortcut?: string) =>
    list.push({ id, label: t(`palette.cmd.${key}`), category, action, ...(shortcut ? { shortcut } : {}) });
  const panel = (id: string, key: string, category: PaletteCategory, name: string) => {
    if (x.panels(name)) add(id, key, category, () => x.run.mainPanel(name));
  };
  const dialog = (id: string, key: string, category: PaletteCategory, name: string) => {
    if (x.dialogs(name)) add(id, key, category, () => x.run.dialog(name));
  };

  add("repo.open", "openRepo", "repo", x.run.openRepo);
  if (x.composer && x.hasRepo) add("commit.compose", "compose", "git", x.run.compose);
  panel("search.commits", "searchCommits", "git", "search");
  panel("panel.interactive-rebase", "interactiveRebase", "git", "interactive-rebase");
  panel("panel.reflog", "reflog", "git", "reflog");
  panel("panel.backups", "backups", "git", "backups");
  dialog("repo.remotes", "remotes", "git", "remote-manager");
  panel("panel.worktrees", "worktrees", "git", "worktrees");
  panel("panel.submodules", "submodules", "git", "submodules");
  panel("panel.bisect", "bisect", "git", "bisect");
  dialog("branch.create", "createBranch", "branch", "create-branch");
  dialog("repo.gitFlow", "gitFlow", "branch", "git-flow");
  dialog("repo.settings", "repoSettings", "repo", "repo-settings");
  dialog("repo.sparseCheckout", "sparseCheckout", "repo", "sparse-checkout");
  dialog("branch.cleanup", "branchCleanup", "branch", "branch-cleanup");
  dialog("tag.create", "createTag", "tag", "create-tag");
  dialog("repo.clone", "clone", "repo", "clone");
  add("theme.toggle", x.theme === "dark" ? "themeLight" : "themeDark", "settings", x.run.toggleTheme);
  add("settings", "settings", "settings", x.run.openSettings, "Ctrl+,");

  if (x.selectedFile) {
    panel("file.history", "fileHistory", "file", "file-history");
    panel("file.blame", "blame", "file", "blame");
  }

  if (x.hasRepo) {
    add("git.refresh", "refresh", "git", x.run.refresh, "F5");
    if (x.remote) {
      add("git.fetch", "fetch", "git", () => x.run.remote("fetch"), "Ctrl+Shift+F");
      add("git.pull", "pull", "git", () => x.run.remote("pull"), "Ctrl+Shift+L");
      add("git.push", "push", "git", () => x.run.remote("push"), "Ctrl+Shift+U");
    }
    add("git.stageAll", "stageAll", "git", x.run.stageAll, "Ctrl+Shift+A");
    dialog("pr.create", "createPr", "integrations", "create-pr");
    dialog("issue.create", "createIssue", "integrations", "create-issue");
    dialog("patch.cloud", "patch", "git", "cloud-patch");
    for (const b of x.branches) {
      if (b.is_current || b.is_remote) continue;
      list.push({
        id: `checkout.${b.name}`,
        label: t("palette.cmd.checkout", { name: b.name }),
        category: "branch",
        action: () => x.run.checkout(b.name),
      });
    }
  }
  return list;
}

export function filterCommands(commands: PaletteCommand[], query: string): PaletteCommand[] {
  const q = query.trim().toLowerCase();
  if (!q) return commands;
  return commands.filter((c) => c.label.toLowerCase().includes(q) || categoryLabel(c.category).toLowerCase().includes(q));
}

export const categoryLabel = (category: PaletteCategory): string => t(`palette.cat.${category}`);
