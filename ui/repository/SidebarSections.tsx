// The sidebar's WORKTREES and SUBMODULES sections: the worktrees the last refresh listed, and a way
// into the submodule panel.
import { GitFork } from "lucide-react";
import { useState } from "react";
import { useTranslations } from "../i18n";
import { ContextMenu, SectionAction } from "../branches/sidebar/pieces";
import { useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { openInWorktree } from "../workspace/actions";
import { worktreeBranchLabel } from "./structure";
import { useWorktreeRemovalDialog } from "./WorktreeRemovalDialog";

export function WorktreeSection() {
  const { t } = useTranslations();
  const worktrees = useRepoStore((s) => s.worktrees);
  const [menu, setMenu] = useState<{ x: number; y: number; path: string } | null>(null);
  const removal = useWorktreeRemovalDialog();

  return (
    <div className="worktree-section" data-testid="worktree-section">
      <div role="list">
        {worktrees.map((w, index) => (
          <div
            key={w.path}
            role="listitem"
            className="branch-row"
            title={w.path}
            data-testid="sidebar-worktree-row"
            onContextMenu={(e) => {
              // The main worktree, listed first, is the repository already open.
              if (index === 0) return;
              e.preventDefault();
              e.stopPropagation();
              setMenu({ x: e.clientX, y: e.clientY, path: w.path });
            }}
          >
            <GitFork size={13} aria-hidden />
            <span className="branch-name">{worktreeBranchLabel(w.branch, t("panels.worktree.detached"))}</span>
          </div>
        ))}
      </div>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          entries={[
            { label: t("layout.sidebar.openWorktree"), onClick: () => void openInWorktree(menu.path) },
            { label: t("panels.worktree.remove"), danger: true, onClick: () => removal.requestRemoval(menu.path) },
          ]}
        />
      )}
      {removal.dialog}
    </div>
  );
}

function AddWorktreeButton() {
  const { t } = useTranslations();
  return (
    <SectionAction label={t("layout.sidebar.addWorktree")} testId="sidebar-add-worktree" onClick={() => useUiStore.getState().setMainPanel("worktrees")}>
      +
    </SectionAction>
  );
}

export function SubmoduleSection() {
  const { t } = useTranslations();
  return (
    <div className="submodule-section">
      <button type="button" className="btn sidebar-wide-button" onClick={() => useUiStore.getState().setMainPanel("submodules")}>
        {t("layout.sidebar.manageSubmodules")}
      </button>
    </div>
  );
}

function OpenSubmodulesButton() {
  const { t } = useTranslations();
  return (
    <SectionAction label={t("layout.sidebar.openSubmodules")} onClick={() => useUiStore.getState().setMainPanel("submodules")}>
      ↗
    </SectionAction>
  );
}

/** The WORKTREES count: the worktrees of the last refresh; the key changes with the list. */
export const worktreeCountSource = {
  key: (repoId: string) => `worktrees:${repoId}:${useRepoStore.getState().worktrees.map((w) => w.path).join("\0")}`,
  load: async () => useRepoStore.getState().worktrees.length,
};

export const worktreeActions = () => <AddWorktreeButton />;
export const submoduleActions = () => <OpenSubmodulesButton />;
