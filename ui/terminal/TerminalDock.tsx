// The terminal dock below the centre column: a drag handle that opens, sizes and closes it, a header
// with the tabs and the shell picker, and one terminal per tab. Tabs live as long as the dock.
import { ChevronDown, Plus, SquareTerminal, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslations } from "../i18n";
import { Menu, menuButton } from "../shell/menuKeys";
import { useRepoStore } from "../shell/stores/repo";
import { useSettingsStore } from "../shell/stores/settings";
import { useUiStore } from "../shell/stores/ui";
import { scheduleWorkspaceSave } from "../workspace/workspaceSave";
import { addTab, closeTab, dragEndHeight, dragHeight, shellName, type DockTab } from "./dock";
import type { ShellState, TerminalRunner } from "./runner";

// The emulator is loaded when the first terminal runs, not with the page: most starts never open one.
let runnerModule: Promise<typeof import("./runner")> | null = null;
const loadRunner = () => (runnerModule ??= import("./runner"));

const firstTab = (): DockTab => ({ id: crypto.randomUUID(), label: "1" });

export function TerminalDock() {
  const { t } = useTranslations();
  const open = useUiStore((s) => s.terminalOpen);
  const height = useUiStore((s) => s.terminalHeight);
  const repoId = useRepoStore((s) => s.repoId);
  const [tabs, setTabs] = useState<DockTab[]>(() => [firstTab()]);
  const [active, setActive] = useState(() => tabs[0].id);
  const [visited, setVisited] = useState<ReadonlySet<string>>(() => new Set());
  const [openDrag, setOpenDrag] = useState(false);
  const [resizing, setResizing] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [shell, setShell] = useState<ShellState | null>(null);
  const dock = useRef<HTMLDivElement>(null);
  const mayRun = open && !openDrag;
  // The picker shows the active tab's shell only: a newly active tab reports its own once it runs.
  const activate = (id: string) => {
    if (id === active) return;
    setShell(null);
    setMenuOpen(false);
    setActive(id);
  };

  useEffect(() => {
    if (mayRun) setVisited((v) => (v.has(active) ? v : new Set(v).add(active)));
  }, [mayRun, active]);

  const startDrag = (down: React.MouseEvent) => {
    if (down.button !== 0 || !dock.current) return;
    down.preventDefault();
    const el = dock.current;
    const startedOpen = useUiStore.getState().terminalOpen;
    const start = startedOpen ? el.getBoundingClientRect().height : 0;
    el.style.height = `${start}px`;
    if (startedOpen) setResizing(true);
    else setOpenDrag(true);
    const origin = down.clientY;
    document.body.classList.add("resizing-row");
    const move = (e: MouseEvent) => {
      el.style.height = `${dragHeight(start, e.clientY - origin)}px`;
    };
    const up = (e: MouseEvent) => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      document.body.classList.remove("resizing-row");
      const measured = parseFloat(el.style.height) || el.getBoundingClientRect().height;
      setOpenDrag(false);
      setResizing(false);
      setMenuOpen(false);
      const ui = useUiStore.getState();
      if (startedOpen && !ui.terminalOpen) return;
      const next = dragEndHeight({ startedOpen, measured, stored: ui.terminalHeight, delta: e.clientY - origin });
      if (next === null) ui.closeTerminal();
      else {
        ui.setTerminalHeight(next);
        if (!ui.terminalOpen) useUiStore.setState({ terminalOpen: true });
      }
      scheduleWorkspaceSave();
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const close = (id: string) => {
    const next = closeTab(tabs, active, id);
    setTabs(next.tabs);
    activate(next.active);
    setVisited((v) => {
      const rest = new Set(v);
      rest.delete(id);
      return rest;
    });
  };

  const dragging = openDrag || resizing;
  // The handle writes the height while a drag runs; otherwise the store's state decides it.
  useLayoutEffect(() => {
    if (!dragging && dock.current) dock.current.style.height = `${open ? height : 0}px`;
  }, [dragging, open, height]);

  const name = shell ? (shellName(shell.shells, shell.current) ?? t("terminal.shell")) : null;
  return (
    <>
      <DragHandle title={t(open ? "terminal.dragResize" : "terminal.dragUp")} onMouseDown={startDrag} />
      <div
        ref={dock}
        className={`terminal-dock${dragging ? " dragging" : ""}`}
        data-testid="terminal-dock"
      >
        {(open || openDrag) && (
          <>
            <div className="terminal-head">
              <span className="terminal-title">
                <SquareTerminal size={13} aria-hidden="true" /> {t("terminal.title")}
              </span>
              <div className="terminal-tabs" role="tablist" aria-label={t("terminal.tabs")}>
                {tabs.map((tab) => (
                  <div key={tab.id} className={`terminal-tab${tab.id === active ? " active" : ""}`}>
                    <button type="button" role="tab" aria-selected={tab.id === active} onClick={() => activate(tab.id)}>
                      {tab.label}
                    </button>
                    {tabs.length > 1 && (
                      <button
                        type="button"
                        className="terminal-tab-close"
                        aria-label={t("terminal.closeTab", { label: tab.label })}
                        onClick={() => close(tab.id)}
                      >
                        <X size={11} />
                      </button>
                    )}
                  </div>
                ))}
                <button
                  type="button"
                  className="terminal-icon"
                  aria-label={t("terminal.newTab")}
                  onClick={() => {
                    const id = crypto.randomUUID();
                    setTabs((list) => addTab(list, id));
                    activate(id);
                  }}
                >
                  <Plus size={13} />
                </button>
              </div>
              <span className="terminal-spacer" />
              {mayRun && shell && shell.shells.length > 0 && (
                <div className="terminal-shell">
                  <button type="button" className="terminal-shell-button" {...menuButton(menuOpen, () => setMenuOpen(true))} onClick={() => setMenuOpen(!menuOpen)}>
                    {name} <ChevronDown size={11} aria-hidden="true" />
                  </button>
                  {menuOpen && (
                    <Menu className="terminal-shell-menu" onClose={() => setMenuOpen(false)}>
                      {shell.shells.map((s) => (
                        <button
                          key={s.path}
                          type="button"
                          role="menuitemradio"
                          aria-checked={s.path === shell.current}
                          onClick={() => {
                            setMenuOpen(false);
                            shell.switchTo(s.path);
                          }}
                        >
                          {s.name}
                        </button>
                      ))}
                    </Menu>
                  )}
                </div>
              )}
              <button type="button" className="terminal-icon" aria-label={t("terminal.close")} onClick={() => useUiStore.getState().toggleTerminal()}>
                <X size={13} />
              </button>
            </div>
            <div className="terminal-body">
              {tabs.map((tab) => (
                <div key={tab.id} className="terminal-panel" hidden={tab.id !== active} data-tab={tab.label}>
                  {repoId ? (
                    <TerminalView
                      repoId={repoId}
                      active={tab.id === active}
                      run={mayRun && (tab.id === active || visited.has(tab.id))}
                      onShellState={setShell}
                    />
                  ) : (
                    <div className="terminal-empty">{t("terminal.openRepo")}</div>
                  )}
                </div>
              ))}
            </div>
          </>
        )}
      </div>
    </>
  );
}

/** The bar above the dock; its tooltip shows above it after half a second. */
function DragHandle({ title, onMouseDown }: { title: string; onMouseDown: (e: React.MouseEvent) => void }) {
  const [tip, setTip] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const leave = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setTip(false);
  };
  useEffect(() => leave, []);
  return (
    <div
      className="terminal-handle"
      data-testid="terminal-handle"
      role="separator"
      aria-orientation="horizontal"
      aria-label={title}
      onMouseDown={(e) => {
        leave();
        onMouseDown(e);
      }}
      onMouseEnter={() => {
        timer.current = setTimeout(() => setTip(true), 500);
      }}
      onMouseLeave={leave}
    >
      {tip && <span className="terminal-handle-tip" role="tooltip">{title}</span>}
    </div>
  );
}

function TerminalView(p: { repoId: string; active: boolean; run: boolean; onShellState: (s: ShellState | null) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const runner = useRef<TerminalRunner | null>(null);
  const active = useRef(p.active);
  active.current = p.active;
  const report = useRef(p.onShellState);
  report.current = p.onShellState;

  useEffect(() => {
    const el = box.current;
    if (!p.run || !el) return;
    let ended = false;
    let stop: (() => void) | null = null;
    void loadRunner().then(({ TerminalRunner }) => {
      if (ended) return;
      // Only the active tab tells the picker about its shell.
      const r = new TerminalRunner(el, p.repoId, (state) => active.current && report.current(state));
      runner.current = r;
      r.start(useSettingsStore.getState().fontSize);
      const stopFont = useSettingsStore.subscribe((s, before) => s.fontSize !== before.fontSize && r.setFontSize(s.fontSize));
      const stopTheme = useUiStore.subscribe((s, before) => s.theme !== before.theme && r.applyTheme());
      stop = () => {
        stopFont();
        stopTheme();
        r.end();
        runner.current = null;
      };
      if (active.current) {
        r.focus();
        r.reportShell();
      }
    });
    return () => {
      ended = true;
      stop?.();
      if (active.current) report.current(null);
    };
  }, [p.run, p.repoId]);

  useEffect(() => {
    if (!p.active || !runner.current) return;
    runner.current.focus();
    runner.current.reportShell();
  }, [p.active]);

  return p.run ? <div ref={box} className="terminal-view" data-testid="terminal-view" /> : <div className="terminal-placeholder" />;
}
