import { Search } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslations } from "../../i18n";
import { checkoutBranch, listBranches, openRepoAtPath, type MappedBranch } from "../../workspace/actions";
import { pickFolder } from "../../workspace/services";
import { useFrameRegistry } from "../layout/registry";
import { useRepoStore } from "../stores/repo";
import { useUiStore } from "../stores/ui";
import { toast } from "../toast";
import { buildPaletteCommands, categoryLabel, filterCommands } from "./palette";
import { remoteRunnerAvailable, runRefresh, runRemote, runStageAll } from "./run";

export type PaletteServices = { compose?: () => void };
/** The change composer registers its start here when it lands. */
export const paletteServices: PaletteServices = {};

async function openFromPalette(title: string): Promise<void> {
  const path = await pickFolder(title);
  if (path) await openRepoAtPath(path, { source: "browse" });
}

export function CommandPalette() {
  const { t } = useTranslations();
  const open = useUiStore((s) => s.commandPaletteOpen);
  const theme = useUiStore((s) => s.theme);
  const selectedFile = useUiStore((s) => !!s.selectedFilePath);
  const repoId = useRepoStore((s) => s.repoId);
  const dialogs = useFrameRegistry((s) => s.dialogs);
  const panels = useFrameRegistry((s) => s.panels);
  const [branches, setBranches] = useState<MappedBranch[]>([]);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  // Closing gives the focus back to where it was when the palette opened (the terminal, a list's
  // row), unless what was chosen took it elsewhere (a dialog's field).
  useLayoutEffect(() => {
    if (!open) return;
    const opener = document.activeElement as HTMLElement | null;
    return () => {
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected;
      if (lost && opener?.isConnected && opener !== document.body) opener.focus({ preventScroll: true });
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    setQuery("");
    setSelected(0);
    input.current?.focus();
    if (!repoId) return setBranches([]);
    let live = true;
    void listBranches(repoId).then((r) => {
      // A load that finishes after the palette closed is dropped.
      if (live && r.ok) setBranches(r.branches);
    });
    return () => {
      live = false;
    };
  }, [open, repoId]);

  const commands = useMemo(() => {
    const ui = () => useUiStore.getState();
    return buildPaletteCommands({
      theme,
      hasRepo: !!repoId,
      selectedFile,
      branches,
      dialogs: (id) => id in dialogs,
      panels: (id) => id in panels,
      remote: remoteRunnerAvailable(),
      composer: !!paletteServices.compose,
      run: {
        openRepo: () => void openFromPalette(t("palette.openRepoTitle")),
        compose: () => paletteServices.compose?.(),
        mainPanel: (panel) => ui().setMainPanel(panel),
        dialog: (id) => ui().setActiveModal(id),
        toggleTheme: () => ui().toggleLightDarkTheme(),
        openSettings: () => ui().openSettings(),
        refresh: () => void runRefresh(),
        remote: (kind) => void runRemote(kind),
        stageAll: () => void runStageAll(),
        checkout: (name) =>
          void checkoutBranch(name).then((r) =>
            r.success
              ? toast.success(t("layout.switcher.switched", { name }))
              : !r.cancelled && toast.error(r.error || t("layout.switcher.failed")),
          ),
      },
    });
  }, [theme, repoId, selectedFile, branches, dialogs, panels, t]);

  const shown = useMemo(() => filterCommands(commands, query), [commands, query]);

  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  if (!open) return null;
  const close = () => useUiStore.setState({ commandPaletteOpen: false });
  const runAt = (index: number) => {
    const command = shown[index];
    if (!command) return;
    close();
    command.action();
  };

  return (
    <div className="cmd-overlay" data-testid="cmd-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="cmd-palette" role="dialog" aria-label={t("palette.title")}>
        <div className="cmd-input-row">
          <Search size={16} aria-hidden="true" />
          <input
            ref={input}
            className="cmd-input"
            data-testid="cmd-input"
            value={query}
            placeholder={t("palette.placeholder")}
            aria-label={t("palette.placeholder")}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                setSelected((i) => Math.min(Math.max(shown.length - 1, 0), i + 1));
              } else if (e.key === "ArrowUp") {
                e.preventDefault();
                setSelected((i) => Math.max(0, i - 1));
              } else if (e.key === "Enter") {
                e.preventDefault();
                runAt(selected);
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                close();
              }
            }}
          />
        </div>
        <div className="cmd-list" ref={list} role="listbox">
          {shown.length === 0 ? (
            <div className="cmd-empty">{t("palette.noResults")}</div>
          ) : (
            shown.map((c, i) => (
              <div
                key={c.id}
                role="option"
                aria-selected={i === selected}
                data-index={i}
                data-command={c.id}
                className={i === selected ? "cmd-row selected" : "cmd-row"}
                onMouseEnter={() => setSelected(i)}
                onClick={() => runAt(i)}
              >
                <span className="cmd-cat">{categoryLabel(c.category)}</span>
                <span className="cmd-label">{c.label}</span>
                {c.shortcut && <kbd className="cmd-shortcut">{c.shortcut}</kbd>}
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
