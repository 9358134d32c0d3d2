import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ComponentType, type ReactNode } from "react";
import { useTranslations } from "../../i18n";
import { CommitGraph } from "../../history/graph/CommitGraph";
import { abortMerge, continueMerge } from "../../workspace/actions";
import { useOperationLogStore } from "../../workspace/operationLog";
import { refreshAll } from "../../workspace/repoView";
import { useRepoStore } from "../stores/repo";
import { useSettingsStore } from "../stores/settings";
import { useUiStore } from "../stores/ui";
import { toast } from "../toast";
import { FolderGone } from "./FolderGone";
import { ALL_PARTS, builtBehind, hasPart, LayoutBehind } from "./layoutParts";
import { useDefaultSizesFollowWindow } from "./paneDefaults";
import { mergeKeepsSideColumns } from "./mergeRoom";
import { chooseCenter, conflictKey, pausedOperation } from "./panels";
import { useFrameRegistry } from "./registry";
import { useSeam } from "./seams";
import { useDialogFrame } from "../dialogStack";

const OPERATION_NAMES = { merge: "merge", rebase: "rebase", cherryPick: "cherry-pick", revert: "revert" } as const;

/**
 * `behind` builds the layout out of sight and out of reach, laid out but not shown, and `parts` says
 * how much of it is built yet (see the application frame).
 */
export function MainLayout({ behind = false, parts = ALL_PARTS }: { behind?: boolean; parts?: number } = {}) {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const loading = useRepoStore((s) => s.loading);
  const error = useRepoStore((s) => s.error);
  const folderGone = useRepoStore((s) => s.folderGone);
  const operation = useOperationLogStore((s) => s.current);
  // Field by field: the whole store changes on every scroll step of the graph, and re-rendering
  // the layout with it would redraw the sidebar and both side panels on each one.
  const sidebarCollapsed = useUiStore((s) => s.sidebarCollapsed);
  const sidebarWidth = useUiStore((s) => s.sidebarWidth);
  const mainPanel = useUiStore((s) => s.mainPanel);
  const rightPanelWidth = useUiStore((s) => s.rightPanelWidth);
  const selectedCommitSha = useUiStore((s) => s.selectedCommitSha);
  const commitPanelHeight = useUiStore((s) => s.commitPanelHeight);
  const slots = useFrameRegistry((s) => s.slots);
  const sidebarEl = useRef<HTMLDivElement>(null);
  const rightEl = useRef<HTMLDivElement>(null);
  const commitEl = useRef<HTMLDivElement>(null);
  const sidebarSeam = useSeam("sidebar", useCallback(() => sidebarEl.current, []));
  const rightSeam = useSeam("right", useCallback(() => rightEl.current, []));
  const commitSeam = useSeam("commitPanel", useCallback(() => commitEl.current, []));
  useDefaultSizesFollowWindow();
  const mergeRoom = useMergeEditorRoom(mainPanel, sidebarCollapsed ? 0 : sidebarWidth, rightPanelWidth);

  // A repository error is reported once, as a toast, and then cleared.
  useEffect(() => {
    if (!error) return;
    toast.error(error);
    useRepoStore.getState().setError(null);
  }, [error]);

  // The panels as elements made once per registered component: the layout itself re-renders when
  // loading starts or ends, when it comes out from behind the home view or a seam moves, and the
  // same element tells React to leave that panel as it is (a sidebar of a thousand branches
  // takes tens of milliseconds to render again).
  const panels = useMemo(() => {
    const made = (Component: ComponentType | undefined) => (Component ? <Component /> : null);
    return {
      sidebar: made(slots.sidebar),
      staging: made(slots.staging),
      commitPanel: made(slots.commitPanel),
      details: made(slots.commitDetails),
      search: made(slots.search),
      integration: made(slots.repoIntegration),
      center: <CenterColumn />,
    };
  }, [slots]);

  if (!repoId) return null;
  const busy = loading || !!operation;

  return (
    <LayoutBehind.Provider value={!!behind}>
      <div {...builtBehind("app-layout", behind)} data-testid="app-layout">
        {panels.integration}
        {/* Not behind the home view: unseen, it would still cost every frame of its animation. */}
        {busy && !behind && <div className="progress-bar" role="progressbar" aria-label={operation ?? t("shared.working")} />}
        <div className={mergeRoom ? "app-body app-body--merge-room" : "app-body"}>
          {folderGone ? (
            <FolderGone />
          ) : (
            <>
              {!sidebarCollapsed && (
                <>
                  <aside className="app-sidebar" data-testid="app-sidebar" ref={sidebarEl} style={{ width: sidebarWidth }}>
                    {hasPart(parts, "sidebar") && panels.sidebar}
                  </aside>
                  <div className="app-seam app-seam-col" data-testid="seam-sidebar" role="separator" aria-orientation="vertical" onPointerDown={sidebarSeam} />
                </>
              )}
              <main className="app-main">
                {mainPanel === "search" && panels.search ? panels.search : panels.center}
              </main>
              <div className="app-seam app-seam-col" data-testid="seam-right" role="separator" aria-orientation="vertical" onPointerDown={rightSeam} />
              <aside className="app-right-panel" data-testid="app-right-panel" ref={rightEl} style={{ width: rightPanelWidth }}>
                {selectedCommitSha ? (
                  hasPart(parts, "staging") && panels.details
                ) : (
                  <>
                    <div className="app-staging">{hasPart(parts, "staging") && panels.staging}</div>
                    <div className="app-seam app-seam-row" role="separator" aria-orientation="horizontal" onPointerDown={commitSeam} />
                    <div className="app-commit-panel" ref={commitEl} style={{ height: commitPanelHeight }}>
                      {hasPart(parts, "commitPanel") && panels.commitPanel}
                    </div>
                  </>
                )}
              </aside>
            </>
          )}
        </div>
      </div>
    </LayoutBehind.Provider>
  );
}

const onWindowResize = (listener: () => void) => {
  window.addEventListener("resize", listener);
  return () => window.removeEventListener("resize", listener);
};

/**
 * Whether the sidebar and the right panel step aside for the merge editor: while it is shown and
 * three panes that read a whole line do not fit between them (they keep their state and sizes).
 */
function useMergeEditorRoom(mainPanel: string, sidebarWidth: number, rightPanelWidth: number): boolean {
  const conflicts = useRepoStore((s) => s.conflictPaths.length > 0);
  const dismissed = useUiStore((s) => s.mergeEditorDismissed);
  const hasEditor = useFrameRegistry((s) => !!s.slots.mergeEditor);
  const editorShown = hasEditor && conflicts && !dismissed && mainPanel !== "search";
  const fontSize = useSettingsStore((s) => s.fontSize);
  return useSyncExternalStore(onWindowResize, () => editorShown && !mergeKeepsSideColumns(window.innerWidth, sidebarWidth, rightPanelWidth, fontSize));
}

function CenterColumn() {
  const mainPanel = useUiStore((s) => s.mainPanel);
  const openPr = useUiStore((s) => s.openPr);
  const selectedFilePath = useUiStore((s) => s.selectedFilePath);
  const dismissed = useUiStore((s) => s.mergeEditorDismissed);
  const operation = useRepoStore((s) => s.conflictOperation);
  const paths = useRepoStore((s) => s.conflictPaths);
  const repoId = useRepoStore((s) => s.repoId);
  const registry = useFrameRegistry();

  useEffect(() => {
    useUiStore.getState().syncMergeEditorDismiss(conflictKey(operation, paths));
  }, [operation, paths]);

  const view = chooseCenter({ mainPanel, openPr, selectedFilePath, conflicts: paths.length > 0, mergeEditorDismissed: dismissed });
  let center: React.ReactNode = null;
  const graph = <CommitGraph onRefresh={() => repoId && void refreshAll(repoId).catch(() => undefined)} />;
  if (view.kind === "merge-editor") {
    const Editor = registry.slots.mergeEditor;
    center = Editor ? <Editor /> : graph;
  } else if (view.kind === "panel") {
    const Panel = registry.panels[view.id];
    center = Panel ? <Panel onClose={() => useUiStore.getState().setMainPanel("graph")} /> : graph;
  } else if (view.kind === "file-history") {
    const Panel = registry.panels["file-history"];
    center = Panel ? <Panel onClose={() => useUiStore.getState().setMainPanel("graph")} /> : graph;
  } else if (view.kind === "diff") {
    const Diff = registry.slots.diff;
    center = Diff ? <Diff /> : graph;
  } else {
    center = graph;
  }
  const Terminal = registry.slots.terminal;
  return (
    <div className="app-graph-center">
      <ConflictsBanner />
      <OperationBanner />
      <div className="app-center-panel" data-testid="center-panel">
        {/* Panels measure their own height; an absolutely placed box gives them a definite one. */}
        <div className="app-center-fill">{center}</div>
      </div>
      {/* Always there: the dock keeps its drag handle while closed and holds height 0 itself. */}
      {Terminal && <Terminal />}
    </div>
  );
}

function ConflictsBanner() {
  const { t, tn } = useTranslations();
  const paths = useRepoStore((s) => s.conflictPaths);
  const dismissed = useUiStore((s) => s.mergeEditorDismissed);
  if (paths.length === 0 || !dismissed) return null;
  return (
    <div className="merge-dismiss-banner" data-testid="merge-dismiss-banner">
      <span>{tn("layout.shell.conflictsBanner", paths.length)}</span>
      <button type="button" className="banner-button" onClick={() => useUiStore.getState().openMergeEditor()}>
        {t("layout.shell.resolve")}
      </button>
    </div>
  );
}

function OperationBanner() {
  const { t } = useTranslations();
  const operation = useRepoStore((s) => s.conflictOperation);
  const paths = useRepoStore((s) => s.conflictPaths);
  const stepConflicted = useRepoStore((s) => s.rebaseStepConflicted);
  const [running, setRunning] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const op = pausedOperation(operation, paths);
  if (!op) return null;
  const name = OPERATION_NAMES[op];
  const text = (k: string) => t(`merge.paused.${op}.${k}`);

  const complete = async () => {
    setRunning(true);
    try {
      const result = await continueMerge();
      const again = (result.value as { completed?: boolean } | undefined)?.completed === false;
      if (!result.success) toast.error(result.error ?? "");
      else if (result.droppedCommit) toast.warning(t(again ? "merge.droppedCommitAgain" : "merge.droppedCommitDone"));
      else if (again) toast.info(text("again"));
      else toast.success(text("done"));
    } finally {
      setRunning(false);
    }
  };
  const abort = async () => {
    setConfirming(false);
    setRunning(true);
    try {
      const result = await abortMerge();
      if (result.success) toast.info(t("merge.paused.aborted", { name: name[0].toUpperCase() + name.slice(1) }));
      else toast.error(result.error ?? "");
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="operation-banner" data-testid="operation-banner" role="status">
      {/* A rebase stopped on a conflict only needs its resolution to go on: committing by hand
          there would split the step (a squash in two). */}
      <span>{op === "rebase" && stepConflicted ? t("merge.paused.rebase.resolved") : text("message")}</span>
      <button type="button" className="banner-button" disabled={running} onClick={() => void complete()}>
        {text("action")}
      </button>
      <button type="button" className="banner-button danger" disabled={running} onClick={() => setConfirming(true)}>
        {t("merge.abort")}
      </button>
      {confirming && (
        <ConfirmDialog
          title={t("merge.paused.abortTitle", { name })}
          body={t("merge.paused.abortBody", { name })}
          confirm={t("merge.paused.abortConfirm", { name })}
          danger
          onConfirm={() => void abort()}
          onCancel={() => setConfirming(false)}
        />
      )}
    </div>
  );
}

/** The shared question before an action: Escape and the backdrop cancel unless it is disabled, the
 * focus starts on its first enabled control and Tab keeps it inside. */
export function ConfirmDialog(p: {
  title: string;
  body: ReactNode;
  confirm?: string;
  cancelLabel?: string;
  danger?: boolean;
  disabled?: boolean;
  /** Only the confirm button waits (for what the question must show first); cancel stays. */
  confirmDisabled?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const { t } = useTranslations();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    firstEnabled(box.current)?.focus();
  }, []);
  const cancel = () => {
    if (!p.disabled) p.onCancel();
  };
  const escape = useDialogFrame(box, cancel);
  return (
    <div className="frame-backdrop" onMouseDown={(e) => e.target === e.currentTarget && cancel()}>
      <div
        ref={box}
        className="frame-dialog frame-confirm"
        role="alertdialog"
        aria-label={p.title}
        onKeyDown={(e) => {
          if (e.key === "Tab") keepTabInside(e, box.current);
          else escape(e);
        }}
      >
        <div className="frame-dialog-head">
          <h2>{p.title}</h2>
        </div>
        <div className="frame-dialog-body">{p.body}</div>
        <div className="frame-dialog-foot">
          <button type="button" className="btn" disabled={p.disabled} onClick={cancel}>
            {p.cancelLabel ?? t("shared.cancel")}
          </button>
          <button
            type="button"
            className={p.danger ? "btn danger" : "btn primary"}
            disabled={p.disabled || p.confirmDisabled}
            onClick={p.onConfirm}
          >
            {p.confirm ?? t("shared.confirm")}
          </button>
        </div>
      </div>
    </div>
  );
}

const FOCUSABLE = "button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled)";

function firstEnabled(box: HTMLElement | null): HTMLElement | null {
  return box?.querySelector<HTMLElement>(FOCUSABLE) ?? null;
}

function keepTabInside(e: React.KeyboardEvent, box: HTMLElement | null): void {
  const items = box ? [...box.querySelectorAll<HTMLElement>(FOCUSABLE)] : [];
  if (items.length === 0) {
    e.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  if (e.shiftKey && (document.activeElement === first || !box!.contains(document.activeElement))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (document.activeElement === last || !box!.contains(document.activeElement))) {
    e.preventDefault();
    first.focus();
  }
}

/** At most one dialog over every view, chosen by the UI store's `activeModal`. */
export function DialogHost() {
  const activeModal = useUiStore((s) => s.activeModal);
  const context = useUiStore((s) => s.modalContext);
  const dialogs = useFrameRegistry((s) => s.dialogs);
  const View = activeModal ? dialogs[activeModal] : undefined;
  if (!View) return null;
  return <View context={context} onClose={() => useUiStore.getState().setActiveModal(null)} />;
}
