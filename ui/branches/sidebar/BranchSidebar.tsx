// The sidebar frame: the branch filter, collapsible sections in the stored order (a closed one can
// be moved by a long press), resizable section bodies, and links to the main panels.
import { useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from "react";
import { create } from "zustand";
import { useTranslations } from "../../i18n";
import { useFrameRegistry } from "../../shell/layout/registry";
import { useRepoStore } from "../../shell/stores/repo";
import { useUiStore } from "../../shell/stores/ui";
import { useBranchList } from "../../workspace/branchList";
import { dropIndex, moveSection, type SectionId } from "./model";
import { FilterInput, SectionAction, SectionBody } from "./pieces";
import { FavoriteBranchesSection, LocalBranchesSection, RemoteBranchesSection, type BranchListState } from "./Sections";
import { readLayout, setSectionOpen, setSectionOrder, useSectionLayout } from "./stores";

const LONG_PRESS_MS = 550;
const MOVE_TOLERANCE_PX = 8;
const RESIZE_STEP_PX = 16;

/** What a section brings to the frame; the areas that own the other sections add theirs. */
export type SectionView = {
  title: string;
  body: ComponentType<{ list: BranchListState; reloadSignal: number }>;
  /** A count read from the branch list. */
  count?: (list: BranchListState) => number | null;
  /** A count of the section's own, loaded beside the branch list. `key` names one load: the same key
   * reuses it, so it carries what makes the count stale (the repository, an epoch). */
  countSource?: { key: (repoId: string) => string; load: (repoId: string) => Promise<number> };
  /** The label of a "↻" header button that adds 1 to the body's `reloadSignal`. */
  reloadLabel?: string;
  actions?: () => ReactNode;
};

type SectionRegistry = { views: Partial<Record<SectionId, SectionView>> };
export const useSidebarSections = create<SectionRegistry>()(() => ({ views: {} }));
export function registerSidebarSection(id: SectionId, view: SectionView): void {
  useSidebarSections.setState((s) => ({ views: { ...s.views, [id]: view } }));
}

registerSidebarSection("favoriteBranches", { title: "layout.sidebar.favorites", body: FavoriteBranchesSection });
registerSidebarSection("local", {
  title: "layout.sidebar.local",
  body: LocalBranchesSection,
  count: (l) => (l.failed ? null : l.branches.filter((b) => !b.is_remote).length),
  actions: () => <NewBranchButton />,
});
registerSidebarSection("remote", {
  title: "layout.sidebar.remote",
  body: RemoteBranchesSection,
  count: (l) => (l.failed ? null : l.branches.filter((b) => b.is_remote).length),
});

function NewBranchButton() {
  const { t } = useTranslations();
  return (
    <SectionAction label={t("layout.sidebar.newBranch")} testId="sidebar-new-branch" onClick={() => useUiStore.getState().setActiveModal("create-branch")}>
      +
    </SectionAction>
  );
}

const NAV_PANELS: [string, string][] = [
  ["submodules", "layout.sidebar.navSubmodules"],
  ["worktrees", "layout.sidebar.navWorktrees"],
  ["bisect", "layout.sidebar.navBisect"],
  ["reflog", "layout.sidebar.navReflog"],
  ["backups", "layout.sidebar.navBackups"],
  ["lfs", "Git LFS"],
  ["interactive-rebase", "layout.sidebar.navInteractiveRebase"],
];

/** The branch list every branch section reads: one load per repository and refresh. */
function useSidebarBranchList(repoId: string | null, filter: string): BranchListState {
  const { branches, loaded, error, failed, reload } = useBranchList(repoId, { reportError: true });
  // The same object while nothing in it changes, so that the sections are left as they are.
  return useMemo(() => ({ branches, loaded, error, failed, reload, filter }), [branches, loaded, error, failed, reload, filter]);
}

type SourcedCounts = { counts: Partial<Record<SectionId, number>>; failed: boolean };

const sameCounts = (a: SourcedCounts, b: SourcedCounts) =>
  a.failed === b.failed && Object.keys(a.counts).length === Object.keys(b.counts).length && Object.entries(a.counts).every(([id, n]) => b.counts[id as SectionId] === n);

/** The sections' own counts, loaded together; one failed load (or a failed branch list) hides every count. */
function useSourcedCounts(repoId: string | null, views: Partial<Record<SectionId, SectionView>>, branchListFailed: boolean) {
  const [state, setState] = useState<SourcedCounts>({ counts: {}, failed: false });
  useEffect(() => {
    const sources = (Object.entries(views) as [SectionId, SectionView][]).filter(([, v]) => v.countSource);
    if (!repoId || sources.length === 0) return;
    let live = true;
    let asked = "";
    let queued = false;
    // The keys may read either store (an epoch) and are read from them, not rendered from them: the
    // counts are loaded again when a key changes, and drawn again only when a count does. Counted once
    // the repository has loaded: the refresh that ends the load raises the epochs anyway.
    const check = () => {
      queued = false;
      if (!live || useRepoStore.getState().loading) return;
      const key = sources.map(([id, v]) => `${id}=${v.countSource!.key(repoId)}`).join("|");
      if (key === asked) return;
      asked = key;
      const show = (next: SourcedCounts) => live && asked === key && setState((prev) => (sameCounts(prev, next) ? prev : next));
      void Promise.all(sources.map(([id, v]) => v.countSource!.load(repoId).then((n) => [id, n] as const))).then(
        (pairs) => show({ counts: Object.fromEntries(pairs), failed: false }),
        () => show({ counts: {}, failed: true }),
      );
    };
    const soon = () => {
      if (queued) return;
      queued = true;
      queueMicrotask(check);
    };
    check();
    const offRepo = useRepoStore.subscribe(soon);
    const offUi = useUiStore.subscribe(soon);
    return () => {
      live = false;
      offRepo();
      offUi();
    };
  }, [repoId, views]);
  return { counts: state.counts, failed: state.failed || branchListFailed };
}

export function BranchSidebar() {
  const { t } = useTranslations();
  const repoId = useRepoStore((s) => s.repoId);
  const repoPath = useRepoStore((s) => s.repoPath);
  const [filter, setFilter] = useState("");
  const list = useSidebarBranchList(repoId, filter);
  const layout = useSectionLayout(repoPath);
  const views = useSidebarSections((s) => s.views);
  const panels = useFrameRegistry((s) => s.panels);
  const mainPanel = useUiStore((s) => s.mainPanel);
  const [drag, setDrag] = useState<{ id: SectionId; y: number; x: number } | null>(null);
  const sectionEls = useRef(new Map<SectionId, HTMLElement>());
  const sourced = useSourcedCounts(repoId, views, list.failed);

  if (!repoId) return null;
  const shown = layout.order.filter((id) => views[id]);

  const finishDrag = (id: SectionId, y: number) => {
    const middles = shown.map((s) => {
      const r = sectionEls.current.get(s)?.getBoundingClientRect();
      return r ? r.top + r.height / 2 : 0;
    });
    const index = dropIndex(middles, y);
    // The drop index counts shown sections; hidden ones keep their place in the stored order.
    const before = shown[index];
    const full = readLayout(repoPath).order;
    const next = moveSection(full, id, before ? full.indexOf(before) : full.length);
    if (next.join() !== full.join()) setSectionOrder(repoPath, next);
  };

  return (
    <div className="branch-sidebar" data-testid="branch-sidebar">
      <FilterInput
        value={filter}
        onChange={setFilter}
        placeholder={t("layout.sidebar.filterBranches")}
        label={t("layout.sidebar.filterBranchesAria")}
        testId="sidebar-filter"
      />
      <div className="sidebar-sections">
        {shown.map((id) => (
          <Section
            key={id}
            id={id}
            view={views[id]!}
            open={layout.open[id]}
            list={list}
            count={sectionCount(views[id]!, id, list, sourced)}
            dragging={drag?.id === id}
            register={(el) => (el ? sectionEls.current.set(id, el) : sectionEls.current.delete(id))}
            onToggle={() => setSectionOpen(repoPath, id, !layout.open[id])}
            onDrag={(x, y) => setDrag({ id, x, y })}
            onDrop={(y) => {
              setDrag(null);
              finishDrag(id, y);
            }}
          />
        ))}
      </div>
      {drag && views[drag.id] && (
        <div className="sidebar-drag-ghost" style={{ left: drag.x + 8, top: drag.y + 8 }}>
          {t(views[drag.id]!.title)}
        </div>
      )}
      <nav className="sidebar-nav">
        {NAV_PANELS.filter(([id]) => id in panels).map(([id, key]) => (
          // The link of the panel on show takes the user back to the graph.
          <button
            key={id}
            type="button"
            className={mainPanel === id ? "sidebar-nav-link active" : "sidebar-nav-link"}
            aria-pressed={mainPanel === id}
            onClick={() => useUiStore.getState().setMainPanel(mainPanel === id ? "graph" : id)}
          >
            {t(key)}
          </button>
        ))}
      </nav>
    </div>
  );
}

function sectionCount(
  view: SectionView,
  id: SectionId,
  list: BranchListState,
  sourced: { counts: Partial<Record<SectionId, number>>; failed: boolean },
): number | null {
  if (view.countSource) return sourced.failed ? null : (sourced.counts[id] ?? null);
  if (sourced.failed) return null;
  return view.count?.(list) ?? null;
}

function Section(p: {
  id: SectionId;
  view: SectionView;
  open: boolean;
  list: BranchListState;
  count: number | null;
  dragging: boolean;
  register: (el: HTMLElement | null) => void;
  onToggle: () => void;
  onDrag: (x: number, y: number) => void;
  onDrop: (y: number) => void;
}) {
  const { t } = useTranslations();
  const height = useUiStore((s) => s.sidebarSectionHeights[p.id]);
  const press = useRef<{ x: number; y: number; timer: ReturnType<typeof setTimeout> | null; active: boolean } | null>(null);
  const swallowClick = useRef(false);
  const title = t(p.view.title);
  const count = p.count;
  const Body = p.view.body;
  const [reloadSignal, setReloadSignal] = useState(0);
  // Held as state, not a ref: the lists inside need the element once it exists to window their rows.
  const [body, setBody] = useState<HTMLDivElement | null>(null);
  // The same element while the list and the reload signal stay, so that the header's own changes
  // (its count, a drag) leave the rows as they are.
  const content = useMemo(() => <Body list={p.list} reloadSignal={reloadSignal} />, [Body, p.list, reloadSignal]);

  useEffect(() => () => {
    if (press.current?.timer) clearTimeout(press.current.timer);
  }, []);

  const onPointerDown = (e: React.PointerEvent) => {
    // Only a closed section moves, and only from the header itself, not its buttons.
    if (p.open || e.button !== 0 || (e.target as HTMLElement).closest("button.sidebar-section-action")) return;
    const start = { x: e.clientX, y: e.clientY, timer: null as ReturnType<typeof setTimeout> | null, active: false };
    start.timer = setTimeout(() => {
      start.active = true;
      start.timer = null;
      p.onDrag(start.x, start.y);
    }, LONG_PRESS_MS);
    press.current = start;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const s = press.current;
    if (!s) return;
    if (s.active) p.onDrag(e.clientX, e.clientY);
    else if (Math.hypot(e.clientX - s.x, e.clientY - s.y) > MOVE_TOLERANCE_PX) {
      if (s.timer) clearTimeout(s.timer);
      press.current = null;
    }
  };
  const onPointerUp = (e: React.PointerEvent) => {
    const s = press.current;
    press.current = null;
    if (!s) return;
    if (s.timer) clearTimeout(s.timer);
    if (s.active) {
      swallowClick.current = true;
      p.onDrop(e.clientY);
    }
  };

  const resizeBy = (delta: number) => useUiStore.getState().setSidebarSectionHeight(p.id, height + delta);
  const onResizeDown = (e: React.PointerEvent) => {
    e.preventDefault();
    const startY = e.clientY;
    const startH = height;
    const move = (ev: PointerEvent) => useUiStore.getState().setSidebarSectionHeight(p.id, startH + ev.clientY - startY);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <section ref={p.register} className={`sidebar-section${p.dragging ? " dragging" : ""}`} data-section={p.id} data-testid={`sidebar-section-${p.id}`}>
      <div
        className="sidebar-section-header"
        role="button"
        tabIndex={0}
        aria-expanded={p.open}
        onClick={() => {
          if (swallowClick.current) {
            swallowClick.current = false;
            return;
          }
          p.onToggle();
        }}
        onKeyDown={(e) => {
          if ((e.key === "Enter" || e.key === " ") && e.target === e.currentTarget) {
            e.preventDefault();
            p.onToggle();
          }
        }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={() => {
          if (press.current?.timer) clearTimeout(press.current.timer);
          press.current = null;
        }}
      >
        <span className="sidebar-chevron">{p.open ? "▾" : "▸"}</span>
        <span className="sidebar-section-title">{title}</span>
        {count !== null && <span className="sidebar-section-count">{count}</span>}
        <span className="sidebar-section-actions" onClick={(e) => e.stopPropagation()}>
          {p.view.reloadLabel && (
            <button
              type="button"
              className="sidebar-section-action"
              title={t(p.view.reloadLabel)}
              aria-label={t(p.view.reloadLabel)}
              onClick={() => setReloadSignal((n) => n + 1)}
            >
              ↻
            </button>
          )}
          {p.view.actions?.()}
        </span>
      </div>
      {p.open && (
        <>
          <div ref={setBody} className="sidebar-section-body" style={{ maxHeight: height }}>
            <SectionBody.Provider value={body}>
              {content}
            </SectionBody.Provider>
          </div>
          <div
            className="sidebar-section-resize"
            role="separator"
            aria-orientation="horizontal"
            tabIndex={0}
            aria-label={t("layout.sidebar.resizeSection", { title })}
            onPointerDown={onResizeDown}
            onKeyDown={(e) => {
              if (e.key === "ArrowUp" || e.key === "ArrowDown") {
                e.preventDefault();
                resizeBy(e.key === "ArrowUp" ? -RESIZE_STEP_PX : RESIZE_STEP_PX);
              }
            }}
          />
        </>
      )}
    </section>
  );
}
