import { afterEach, describe, expect, it } from "vitest";
import { t } from "../../i18n";
import type { MappedBranch } from "../../workspace/actions";
import { useRepoStore } from "../stores/repo";
import { useUiStore } from "../stores/ui";
import { handleGlobalKey, shortcutFor } from "./keyHandler";
import { buildPaletteCommands, filterCommands, type PaletteInputs } from "./palette";
import { registerRemoteRunner } from "./run";
import { isWindowKeyInTerminal, matchesShortcut } from "./table";

const key = (k: string, mods: Partial<Record<"ctrl" | "meta" | "shift" | "alt", boolean>> = {}, target?: EventTarget) => {
  const e = new KeyboardEvent("keydown", { key: k, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, shiftKey: !!mods.shift, altKey: !!mods.alt, cancelable: true });
  if (target) Object.defineProperty(e, "target", { value: target });
  return e;
};

afterEach(() => {
  registerRemoteRunner(null);
  useUiStore.setState({ settingsOpen: false, showDashboard: false, sidebarCollapsed: false, commandPaletteOpen: false, workspacePreparing: false });
});

describe("matching", () => {
  it.each([
    ["Ctrl+B", ["Mod", "B"], key("b", { ctrl: true }), true],
    ["Cmd+B", ["Mod", "B"], key("b", { meta: true }), true],
    ["Ctrl+` toggles", ["Ctrl", "`"], key("`", { ctrl: true }), true],
    ["Cmd+` does not", ["Ctrl", "`"], key("`", { meta: true }), false],
    ["Ctrl+Meta+` does not", ["Ctrl", "`"], key("`", { ctrl: true, meta: true }), false],
    ["Shift must match", ["Mod", "Z"], key("Z", { ctrl: true, shift: true }), false],
    ["Ctrl+Alt+Z", ["Mod", "Z"], key("z", { ctrl: true, alt: true }), false],
    ["F5 alone", ["F5"], key("F5"), true],
    ["F5 with Ctrl", ["F5"], key("F5", { ctrl: true }), false],
    ["no main key", ["Mod", "Shift"], key("Shift", { ctrl: true, shift: true }), false],
  ])("%s", (_, keys, event, expected) => {
    expect(matchesShortcut(event, { keys })).toBe(expected);
  });

  it("applies the table's rules for fields, the settings page and the home view", () => {
    const field = document.createElement("textarea");
    expect(shortcutFor(key("Z", { ctrl: true, alt: true }))).toBeNull();
    expect(shortcutFor(key("b", { meta: true }))).toBe("toggleSidebar");
    expect(shortcutFor(key("`", { meta: true }))).toBeNull();
    expect(shortcutFor(key("A", { ctrl: true, shift: true }, field))).toBeNull();
    expect(shortcutFor(key("F5", {}, field))).toBe("refreshAll");
    expect(shortcutFor(key("`", { ctrl: true }, field))).toBe("toggleTerminal");
    useUiStore.setState({ showDashboard: true });
    expect(shortcutFor(key("F5"))).toBeNull();
    expect(shortcutFor(key(",", { ctrl: true }))).toBe("openSettings");
  });

  it("takes from the terminal only the palette and the dock's toggle, and leaves the shell every other key", () => {
    const term = document.createElement("div");
    term.className = "xterm";
    const input = term.appendChild(document.createElement("textarea"));
    registerRemoteRunner(async () => undefined);
    expect(shortcutFor(key("P", { ctrl: true, shift: true }, input))).toBe("commandPalette");
    expect(shortcutFor(key("`", { ctrl: true }, input))).toBe("toggleTerminal");
    expect(isWindowKeyInTerminal(key("P", { ctrl: true, shift: true }))).toBe(true);
    expect(isWindowKeyInTerminal(key("`", { ctrl: true }))).toBe(true);
    const shells = [
      key("A", { ctrl: true, shift: true }),
      key("F", { ctrl: true, shift: true }),
      key("L", { ctrl: true, shift: true }),
      key("U", { ctrl: true, shift: true }),
      key("Z", { ctrl: true, shift: true }),
      key(",", { ctrl: true }),
      key("F5"),
      ...["b", "o", "z"].map((k) => key(k, { ctrl: true })),
    ];
    for (const typed of shells) {
      expect(isWindowKeyInTerminal(typed), typed.key).toBe(false);
      Object.defineProperty(typed, "target", { value: input });
      expect(shortcutFor(typed), typed.key).toBeNull();
    }
  });

  it("leaves fetch, pull and push alone until the remote runner lands", () => {
    expect(shortcutFor(key("F", { ctrl: true, shift: true }))).toBeNull();
    registerRemoteRunner(async () => undefined);
    expect(shortcutFor(key("F", { ctrl: true, shift: true }))).toBe("fetch");
    useUiStore.setState({ settingsOpen: true });
    expect(shortcutFor(key("F", { ctrl: true, shift: true }))).toBeNull();
  });

  it("toggles the settings page with Ctrl+, and closes it with Escape; swallows keys while a profile is prepared", () => {
    handleGlobalKey(key(",", { ctrl: true }));
    expect(useUiStore.getState().settingsOpen).toBe(true);
    handleGlobalKey(key(",", { ctrl: true }));
    expect(useUiStore.getState().settingsOpen).toBe(false);
    useUiStore.getState().openSettings("editor");
    handleGlobalKey(key("Escape"));
    expect(useUiStore.getState().settingsOpen).toBe(false);
    useUiStore.setState({ workspacePreparing: true });
    const typed = key("b", { ctrl: true });
    handleGlobalKey(typed);
    expect(typed.defaultPrevented).toBe(true);
    expect(useUiStore.getState().sidebarCollapsed).toBe(false);
  });
});

describe("Escape and the panel in the graph's place", () => {
  afterEach(() => useRepoStore.getState().clearRepo());

  it("leaves the panel unless a dialog is in front or the key was typed outside the panel", () => {
    useRepoStore.setState({ repoId: "r1" });
    const commitMessage = document.createElement("textarea");
    const searchField = document.createElement("input");
    const panel = document.createElement("div");
    panel.dataset.testid = "center-panel";
    panel.appendChild(searchField);
    document.body.append(commitMessage, panel);
    const cases: [string, Partial<ReturnType<typeof useUiStore.getState>>, EventTarget | undefined, string][] = [
      ["reflog, nothing focused", { mainPanel: "reflog" }, undefined, "graph"],
      ["blame, a field of the panel", { mainPanel: "blame" }, searchField, "graph"],
      ["search view", { mainPanel: "search" }, undefined, "graph"],
      ["file history, the commit message", { mainPanel: "file-history" }, commitMessage, "file-history"],
      ["bisect under a dialog", { mainPanel: "bisect", activeModal: "create-branch" }, undefined, "bisect"],
      ["the graph itself", { mainPanel: "graph" }, undefined, "graph"],
    ];
    for (const [what, state, target, expected] of cases) {
      useUiStore.setState({ activeModal: null, ...state });
      handleGlobalKey(key("Escape", {}, target));
      expect(useUiStore.getState().mainPanel, what).toBe(expected);
    }
    useUiStore.setState({ mainPanel: "reflog", activeModal: null });
    const handled = key("Escape");
    handled.preventDefault();
    handleGlobalKey(handled);
    expect(useUiStore.getState().mainPanel).toBe("reflog");
    commitMessage.remove();
    panel.remove();
  });
});

describe("palette", () => {
  const branch = (name: string, extra: Partial<MappedBranch> = {}): MappedBranch => ({
    name, full_name: `refs/heads/${name}`, is_current: false, is_remote: false, remote_name: null, upstream: null, sha: "", ahead: 0, behind: 0, ...extra,
  });
  const inputs = (over: Partial<PaletteInputs> = {}): PaletteInputs => {
    const noop = () => undefined;
    return {
      theme: "dark", hasRepo: true, selectedFile: false, dialogs: () => true, panels: () => true, remote: false, composer: false,
      branches: [branch("main", { is_current: true }), branch("feature"), branch("origin/main", { is_remote: true, remote_name: "origin" })],
      run: { openRepo: noop, compose: noop, mainPanel: noop, dialog: noop, toggleTheme: noop, openSettings: noop, refresh: noop, remote: noop, stageAll: noop, checkout: noop },
      ...over,
    };
  };

  it("lists only what can be reached now", () => {
    const ids = buildPaletteCommands(inputs()).map((c) => c.id);
    expect(ids).toContain("checkout.feature");
    expect(ids).not.toContain("checkout.main");
    expect(ids).not.toContain("checkout.origin/main");
    expect(ids.filter((i) => i.startsWith("git.")).sort()).toEqual(["git.refresh", "git.stageAll"]);
    expect(buildPaletteCommands(inputs({ remote: true })).map((c) => c.id)).toEqual(expect.arrayContaining(["git.fetch", "git.pull", "git.push"]));
    const bare = buildPaletteCommands(inputs({ hasRepo: false, dialogs: () => false, panels: () => false })).map((c) => c.id);
    expect(bare).toEqual(["repo.open", "theme.toggle", "settings"]);
  });

  it("filters by label or category and says when nothing matches", () => {
    const all = buildPaletteCommands(inputs());
    const git = filterCommands(all, " git ");
    expect(git.length).toBeGreaterThan(0);
    for (const c of all) {
      const expected = c.category === "git" || c.label.toLowerCase().includes("git");
      expect(git.includes(c)).toBe(expected);
    }
    expect(git.map((c) => c.id)).toContain("repo.gitFlow");
    expect(filterCommands(all, "   ")).toBe(all);
    expect(filterCommands(all, "zzzz")).toEqual([]);
    expect(t("palette.noResults")).toBe("No commands found");
  });
});
