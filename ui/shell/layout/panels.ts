// Which view the centre of the layout shows: pure, so the order of the rules can be tested.
export const TOOL_PANELS = [
  "blame",
  "interactive-rebase",
  "submodules",
  "worktrees",
  "reflog",
  "backups",
  "bisect",
  "lfs",
  "integrations",
] as const;

export type CenterView =
  | { kind: "merge-editor" }
  | { kind: "panel"; id: string }
  | { kind: "file-history" }
  | { kind: "diff" }
  | { kind: "graph" };

export type CenterInputs = {
  mainPanel: string;
  openPr: unknown;
  selectedFilePath: string | null;
  conflicts: boolean;
  mergeEditorDismissed: boolean;
};

export function chooseCenter(x: CenterInputs): CenterView {
  if (x.conflicts && !x.mergeEditorDismissed) return { kind: "merge-editor" };
  if ((TOOL_PANELS as readonly string[]).includes(x.mainPanel)) return { kind: "panel", id: x.mainPanel };
  if (x.mainPanel === "pull-request" && x.openPr) return { kind: "panel", id: "pull-request" };
  if (x.mainPanel === "file-history") return { kind: "file-history" };
  if (x.mainPanel === "diff" || x.selectedFilePath) return { kind: "diff" };
  return { kind: "graph" };
}

/** Whether a panel that takes the graph's place is shown: the search view or a panel of the centre. */
export function showsPanelInGraphPlace(x: CenterInputs): boolean {
  if (x.mainPanel === "search") return true;
  const view = chooseCenter(x);
  return view.kind === "panel" || view.kind === "file-history";
}

/** The key that ties "merge editor dismissed" to one conflict: a new conflict brings the editor back. */
export function conflictKey(operation: string | null, paths: string[]): string {
  return paths.length === 0 ? "" : `${operation ?? ""}:${paths.join("\0")}`;
}

export const PAUSED_OPERATIONS: Record<string, "merge" | "rebase" | "cherryPick" | "revert"> = {
  merge: "merge",
  rebase: "rebase",
  cherry_pick: "cherryPick",
  revert: "revert",
};

/** The operation whose banner shows: one that paused with no conflicted path left. */
export function pausedOperation(operation: string | null, paths: string[]): "merge" | "rebase" | "cherryPick" | "revert" | null {
  if (!operation || paths.length > 0) return null;
  return PAUSED_OPERATIONS[operation] ?? null;
}

export function changeSummary(staged: number, unstaged: number, t: (key: string, params?: Record<string, unknown>) => string): string {
  if (staged === 0 && unstaged === 0) return t("statusbar.clean");
  const parts: string[] = [];
  if (staged > 0) parts.push(t("statusbar.staged", { count: staged }));
  if (unstaged > 0) parts.push(t("statusbar.unstaged", { count: unstaged }));
  return parts.join(" · ");
}

export const ZOOM_LEVELS = [80, 90, 100, 110, 125, 150] as const;
export const ZOOM_KEY = "dovrelan-statusbar-zoom";

export function parseZoom(stored: string | null): number {
  const n = Number(stored);
  return stored !== null && (ZOOM_LEVELS as readonly number[]).includes(n) ? n : 100;
}
