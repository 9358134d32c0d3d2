import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { resetCoordinatorForTests } from "../../workspace/coordinator";
import { defaultProfile, useProfileStore } from "../../workspace/profiles";
import { workspaceServices } from "../../workspace/services";
import { useRecentReposStore, useTabStore, type RecentRepo } from "../../workspace/tabStore";
import { cancelWorkspaceSave } from "../../workspace/workspaceSave";
import type { Commit } from "../commands";
import { registerRemoteRunner } from "../shortcuts/run";
import { useRepoStore } from "../stores/repo";
import { useSettingsStore } from "../stores/settings";
import { defaultUiFields, useUiStore } from "../stores/ui";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { toast, useToastStore } from "../toast";
import { registerAtlassianSignIn, useAtlassianReconnectAction } from "./atlassian";
import { useLinkRemoteUrl } from "./deepLink";
import { DeepLinkHandler, listenForDeepLinks, resetDeepLinksForTests } from "./DeepLinkHandler";
import { useMenuBridge } from "./menu";
import { INSTALL_ID_KEY, screenForTelemetry, useUsageTelemetry, type ShellState, type TelemetryScreen } from "./telemetry";
import { useTrayBridge } from "./tray";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  setLocaleForTests("en");
  localStorage.clear();
  host = installFakeHost();
  host.handle("plugin:event|listen", () => null);
  host.handle("plugin:event|unlisten", () => null);
  useUiStore.setState(defaultUiFields());
  useRepoStore.getState().clearRepo();
  useToastStore.setState({ toasts: [] });
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  resetDeepLinksForTests();
  host.stop();
  registerRemoteRunner(null);
  registerAtlassianSignIn(null);
  delete workspaceServices.pickFolder;
  setLocaleForTests("en");
});

const render = (node: ReactNode) =>
  act(async () => {
    root.render(node);
    // The fake host answers in microtasks; one timer turn lets a chain of answers land inside act.
    await new Promise((r) => setTimeout(r, 0));
  });
const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const emitHost = (event: string, payload: unknown = null) =>
  act(async () => {
    document.dispatchEvent(new CustomEvent("dovrelan:event", { detail: JSON.stringify({ event, payload }) }));
  });
/** Waits inside act, so that state set by answers arriving meanwhile is applied quietly. */
const settleUntil = (check: () => void) => act(() => vi.waitFor(check));
const toasts = () => useToastStore.getState().toasts.map((x) => [x.type, x.message]);

function Hooks({ menu, tray }: { menu?: boolean; tray?: boolean }) {
  if (menu) useMenuBridge();
  if (tray) useTrayBridge();
  return null;
}

describe("menu bridge", () => {
  it("runs each menu item's action, remote ones only with an open repository, and stops when unmounted", async () => {
    const runs: string[] = [];
    registerRemoteRunner(async (kind, options) => void runs.push(options ? `${kind}+` : kind));
    const pickerTitles: string[] = [];
    workspaceServices.pickFolder = async (title) => (pickerTitles.push(title), null);
    await render(<Hooks menu />);
    await vi.waitFor(() => expect(calls("plugin:event|listen")).toHaveLength(7));

    await emitHost("menu://fetch");
    await emitHost("menu://pull");
    expect(runs).toEqual([]);

    useRepoStore.setState({ repoId: "r1" });
    for (const e of ["menu://fetch", "menu://pull", "menu://push", "menu://toggle-sidebar", "menu://preferences"]) await emitHost(e);
    expect(runs).toEqual(["fetch", "pull", "push"]);
    expect(useUiStore.getState()).toMatchObject({ sidebarCollapsed: true, settingsOpen: true });
    await emitHost("menu://toggle-settings");
    await emitHost("menu://toggle-sidebar");
    expect(useUiStore.getState()).toMatchObject({ sidebarCollapsed: false, settingsOpen: false });
    await emitHost("menu://open-repo");
    await vi.waitFor(() => expect(pickerTitles).toEqual(["Open Git repository"]));

    await act(async () => root.unmount());
    root = createRoot(container);
    expect(calls("plugin:event|unlisten")).toHaveLength(7);
    await emitHost("menu://push");
    expect(runs).toEqual(["fetch", "pull", "push"]);
  });
});

describe("tray bridge", () => {
  it("sends the flag with translated texts on every change of setting or language, ignoring refusals", async () => {
    // The first call is refused, as before the native side exists.
    await render(<Hooks tray />);
    await vi.waitFor(() => expect(calls("set_close_to_background")).toHaveLength(1));
    host.handle("set_close_to_background", () => null);
    await act(async () => useSettingsStore.getState().setCloseToBackground(true));
    await act(async () => setLocaleForTests("tr"));
    await act(async () => useSettingsStore.getState().setCloseToBackground(false));
    await act(async () => setLocaleForTests("en"));
    expect(calls("set_close_to_background")).toEqual([
      { enabled: false, showLabel: "Show Dovrelan", quitLabel: "Quit" },
      { enabled: true, showLabel: "Show Dovrelan", quitLabel: "Quit" },
      { enabled: true, showLabel: "Dovrelan'ı Göster", quitLabel: "Çık" },
      { enabled: false, showLabel: "Dovrelan'ı Göster", quitLabel: "Çık" },
      { enabled: false, showLabel: "Show Dovrelan", quitLabel: "Quit" },
    ]);
  });

  it("says why the window stayed open when no tray would lead back to it", async () => {
    await render(<Hooks tray />);
    await vi.waitFor(() => expect(calls("plugin:event|listen")).toEqual([{ event: "tray://unavailable" }]));
    await emitHost("tray://unavailable", { message: "No tray is available on this desktop" });
    await act(async () => setLocaleForTests("tr"));
    await emitHost("tray://unavailable", { message: "No tray is available on this desktop" });
    expect(toasts()).toEqual([
      ["warning", "No tray is available on this desktop, so closing the main window keeps it open instead of hiding it. Use Quit in the File menu to leave."],
      ["warning", "Bu masaüstünde sistem tepsisi yok, bu yüzden ana pencereyi kapatmak onu gizlemek yerine açık tutar. Çıkmak için Dosya menüsündeki Çık'ı kullanın."],
    ]);
  });

  it("stays silent outside the host", async () => {
    host.stop();
    host = installFakeHost({ inside: false });
    await render(<Hooks tray />);
    expect(calls("set_close_to_background")).toEqual([]);
  });
});

describe("usage telemetry", () => {
  const shell: ShellState = {
    onboardingShown: false,
    settingsShown: false,
    homeShown: false,
    conflictOperation: null,
    conflictPaths: [],
    mergeEditorDismissed: false,
    mainPanel: "graph",
    selectedFilePath: null,
  };
  it.each<[string, Partial<ShellState>, string, string]>([
    ["onboarding over everything", { onboardingShown: true, settingsShown: true, homeShown: true }, "/onboarding", "Onboarding"],
    ["settings over home", { settingsShown: true, homeShown: true }, "/settings", "Settings"],
    ["home", { homeShown: true, mainPanel: "reflog" }, "/launchpad", "Launchpad"],
    ["conflicts", { conflictOperation: "merge", conflictPaths: ["a"], mainPanel: "reflog" }, "/merge-conflicts", "Merge Conflicts"],
    ["dismissed merge editor", { conflictOperation: "merge", conflictPaths: ["a"], mergeEditorDismissed: true, mainPanel: "reflog" }, "/reflog", "Reflog"],
    ["operation without conflicted paths", { conflictOperation: "merge", selectedFilePath: "a" }, "/diff", "Diff"],
    ["a panel", { mainPanel: "interactive-rebase" }, "/interactive-rebase", "Interactive Rebase"],
    ["the diff panel", { mainPanel: "diff" }, "/diff", "Diff"],
    ["a selected file", { selectedFilePath: "a" }, "/diff", "Diff"],
    ["a selected file while conflicted", { conflictOperation: "merge", conflictPaths: ["a"], mergeEditorDismissed: true, selectedFilePath: "a" }, "/graph", "Graph"],
    ["an unknown panel", { mainPanel: "composer" }, "/graph", "Graph"],
  ])("screen: %s", (_, state, path, title) => {
    expect(screenForTelemetry({ ...shell, ...state })).toEqual({ path, title });
  });

  function Telemetry({ active, screen }: { active: boolean; screen: TelemetryScreen | null }) {
    useUsageTelemetry(active, screen);
    return null;
  }
  const graph = { path: "/graph", title: "Graph" };

  it("replaces an invalid stored id, configures with it and reports each new screen once", async () => {
    host.file("dovrelan-persist.json").set(INSTALL_ID_KEY, "0F8E4A7C-1B2D-4E3F-8A9B-0C1D2E3F4A5B");
    await render(<Telemetry active={false} screen={graph} />);
    expect(host.calls.filter((c) => c.cmd.startsWith("telemetry_"))).toEqual([]);

    await render(<Telemetry active screen={graph} />);
    await settleUntil(() => expect(calls("telemetry_configure")).toHaveLength(1));
    const id = host.file("dovrelan-persist.json").get(INSTALL_ID_KEY) as string;
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const config = { enabled: true, installId: id, language: "en-US", screen: `${window.screen.width}x${window.screen.height}` };
    expect(calls("telemetry_configure")).toEqual([{ config }]);

    await render(<Telemetry active screen={{ ...graph }} />);
    await render(<Telemetry active screen={{ path: "/reflog", title: "Reflog" }} />);
    await render(<Telemetry active screen={{ path: "", title: "" }} />);
    await act(async () => useSettingsStore.getState().toggleUsageData());
    await act(async () => setLocaleForTests("tr"));
    expect(calls("telemetry_screen")).toEqual([
      { url: "/graph", title: "Graph" },
      { url: "/reflog", title: "Reflog" },
    ]);
    expect(calls("telemetry_configure")).toEqual([
      { config },
      { config: { ...config, enabled: false } },
      { config: { ...config, enabled: false, language: "tr-TR" } },
    ]);
    await act(async () => useSettingsStore.getState().toggleUsageData());
  });

  it("keeps a valid stored id", async () => {
    const id = "0f8e4a7c-1b2d-4e3f-8a9b-0c1d2e3f4a5b";
    host.file("dovrelan-persist.json").set(INSTALL_ID_KEY, id);
    await render(<Telemetry active screen={graph} />);
    await settleUntil(() => expect(calls("telemetry_configure")).toHaveLength(1));
    expect((calls("telemetry_configure")[0].config as { installId: string }).installId).toBe(id);
  });
});

describe("deep links", () => {
  const SHA = "0123456789abcdef0123456789abcdef01234567";
  const commit = (sha: string): Commit => ({
    sha,
    short_sha: sha.slice(0, 7),
    message: "m",
    body: "",
    author: { name: "A", email: "a@x" },
    committer: { name: "A", email: "a@x" },
    parents: [],
    timestamp: 0,
    refs: [],
  });
  const APP = "https://host/team/app.git";
  const link = (path = "", url = APP) => `dovrelan://repo${path}?url=${encodeURIComponent(url)}`;
  const recent = (path: string, lastOpened: number, remoteUrl?: string, isMissing = false): RecentRepo => ({
    path,
    name: path.split("/").pop()!,
    lastOpened,
    isMissing,
    ...(remoteUrl ? { remoteUrl } : {}),
  });
  let refs: Record<string, string | null>;
  let remotes: Record<string, string>;
  let links: string[];

  beforeEach(() => {
    resetCoordinatorForTests();
    refs = {};
    remotes = {};
    links = [];
    host.handle("plugin:deep-link|get_current", () => links);
    host.handle("repo_open", (a) => {
      const path = (a.req as { path: string }).path;
      return { repo_id: `id:${path}`, path, name: path.split("/").pop(), branch: "main", is_bare: false };
    });
    host.handle("git_remote_list", (a) => {
      const url = remotes[(a.req as { repo_id: string }).repo_id.slice(3)];
      if (url === undefined) throw "cannot list remotes";
      return { repo_id: "x", remotes: [{ name: "origin", fetch_url: url }] };
    });
    host.handle("git_resolve_ref", (a) => {
      const { kind, name } = a.req as { kind: string; name: string };
      if (name === "broken") throw "git rev-parse exploded";
      return { repo_id: "x", sha: refs[`${kind}:${name}`] ?? null };
    });
    host.handle("git_fetch", () => ({ repo_id: "x", ok: true }));
    host.handle("git_status", () => ({ repo_id: "x", branch: "main", files: [] }));
    host.handle("git_log", () => ({ repo_id: "x", commits: [commit(SHA)] }));
    host.handle("git_diff", () => ({ repo_id: "x", files: [] }));
    host.handle("git_conflicts", () => ({ repo_id: "x", operation: null, conflicts: [] }));
    host.handle("git_worktree_list", () => ({ repo_id: "x", worktrees: [] }));
    host.handle("git_set_identity", () => ({ repo_id: "x", ok: true }));
    host.handle("git_config_get", () => ({ value: null }));
    useTabStore.setState({ tabs: [], activeTabId: null, uiSnapshots: {} });
    useRecentReposStore.setState({ recentRepos: [], favorites: [] });
    useProfileStore.setState({ profiles: [defaultProfile()], activeProfileId: "default", profileWorkspaces: {} });
  });
  afterEach(() => cancelWorkspaceSave());

  const opened = () => calls("repo_open").map((a) => (a.req as { path: string }).path);
  const dialog = (id: string) => container.querySelector(`[data-testid="${id}"]`);
  const press = (id: string, text: string) =>
    act(async () => {
      const button = [...(dialog(id)?.querySelectorAll("button") ?? [])].find((b) => b.textContent === text);
      if (!button) throw new Error(`no button ${text} in ${id}`);
      button.click();
    });

  it("holds links from before mounting until ready, then handles them one at a time, the next waiting for the open dialog", async () => {
    useRecentReposStore.setState({ recentRepos: [recent("/r/app", 1, "git@host:team/app.git")] });
    links = [link("/branch/feature/x"), "dovrelan://repo/nonsense"];
    // The page listens before the frame exists; what arrives then waits for the handler.
    listenForDeepLinks();
    await vi.waitFor(() => expect(calls("plugin:event|listen")).toHaveLength(1));
    await emitHost("deep-link://new-url", [link("/tag/v1")]);
    await render(<DeepLinkHandler ready={false} />);
    expect(opened()).toEqual([]);

    await render(<DeepLinkHandler ready />);
    await vi.waitFor(() => expect(dialog("deep-link-fetch")?.textContent).toContain("Branch feature/x is not in this clone yet."));
    expect(calls("git_resolve_ref")).toEqual([{ req: { repo_id: "id:/r/app", kind: "branch", name: "feature/x" } }]);
    expect(toasts()).toEqual([]);

    await press("deep-link-fetch", "Cancel");
    await vi.waitFor(() => expect(dialog("deep-link-fetch")?.textContent).toContain("Tag v1 is not in this clone yet."));
    expect(toasts()).toEqual([["error", "That Dovrelan link is not valid."]]);
    expect(calls("git_fetch")).toEqual([]);

    // Fetching finds nothing either: the dialog closes with the reason.
    await press("deep-link-fetch", "Fetch");
    await vi.waitFor(() => expect(dialog("deep-link-fetch")).toBeNull());
    expect(calls("git_fetch")).toEqual([{ req: { repo_id: "id:/r/app", prune: false } }]);
    expect(toasts()).toContainEqual(["error", "Tag v1 was not found, even after fetching."]);
  });

  it("opens the open repository first, then the latest, skipping missing and foreign ones", async () => {
    useRecentReposStore.setState({
      recentRepos: [
        recent("/r/old", 1, "https://u:t@host/team/app"),
        recent("/r/new", 5, APP),
        recent("/r/gone", 9, APP, true),
        recent("/r/other", 9, "https://host/team/other.git"),
        recent("/r/plain", 9),
      ],
    });
    await render(<DeepLinkHandler ready />);
    await emitHost("deep-link://new-url", [link()]);
    await vi.waitFor(() => expect(toasts()).toEqual([["success", "Opened the linked repository."]]));
    useRepoStore.setState({ repoPath: "/r/old" });
    await emitHost("deep-link://new-url", [link()]);
    await vi.waitFor(() => expect(opened()).toEqual(["/r/new", "/r/old"]));
  });

  it("reveals the linked commit, found at once or after a fetch", async () => {
    useRecentReposStore.setState({ recentRepos: [recent("/r/app", 1, APP)] });
    refs["commit:0123456"] = SHA;
    const row = document.createElement("div");
    const scrolled = vi.fn();
    row.scrollIntoView = scrolled;
    row.dataset.sha = SHA;
    useUiStore.setState({ showDashboard: true });
    await render(<DeepLinkHandler ready />);
    await emitHost("deep-link://new-url", [link("/commit/0123456")]);
    await vi.waitFor(() => expect(useUiStore.getState()).toMatchObject({ selectedCommitSha: SHA, showDashboard: false }));
    // The row is drawn a few frames later.
    document.body.appendChild(row);
    await vi.waitFor(() => expect(scrolled).toHaveBeenCalledWith({ block: "center" }));
    row.remove();

    await emitHost("deep-link://new-url", [link("/branch/late")]);
    await vi.waitFor(() => expect(dialog("deep-link-fetch")).not.toBeNull());
    refs["branch:late"] = "fedcba9876543210fedcba9876543210fedcba98";
    await press("deep-link-fetch", "Fetch");
    await vi.waitFor(() => expect(dialog("deep-link-fetch")).toBeNull());
    expect(useUiStore.getState().selectedCommitSha).toBe("fedcba9876543210fedcba9876543210fedcba98");
    expect(toasts()).toEqual([
      ["info", "The linked commit is older than the commits loaded in the graph. Load more commits in Settings to see it."],
    ]);
  });

  it("without a known copy offers cloning or a folder that must have the linked remote", async () => {
    const folders = ["/d/wrong", "/d/unlisted", "/d/right"];
    workspaceServices.pickFolder = async () => folders.shift() ?? null;
    remotes = { "/d/wrong": "https://host/team/other.git", "/d/right": "git@ssh.host:team/app.git" };
    refs["tag:v2"] = SHA;
    await render(<DeepLinkHandler ready />);
    await emitHost("deep-link://new-url", [link("/tag/v2"), link("/tag/v2"), link("/tag/v2"), link("/tag/v2")]);
    await vi.waitFor(() => expect(dialog("deep-link-repo-not-found")?.textContent).toContain(`None of your recent repositories uses ${APP}.`));
    await press("deep-link-repo-not-found", "Clone…");
    expect(useUiStore.getState()).toMatchObject({ activeModal: "clone", cloneUrl: APP });

    for (const expected of [
      ["error", "The repository you picked does not have the linked remote."],
      ["error", "The repository you picked does not have the linked remote."],
    ]) {
      await vi.waitFor(() => expect(dialog("deep-link-repo-not-found")).not.toBeNull());
      await press("deep-link-repo-not-found", "Locate on disk…");
      await vi.waitFor(() => expect(toasts().at(-1)).toEqual(expected));
      useToastStore.setState({ toasts: [] });
    }
    await vi.waitFor(() => expect(dialog("deep-link-repo-not-found")).not.toBeNull());
    await press("deep-link-repo-not-found", "Locate on disk…");
    await vi.waitFor(() => expect(useUiStore.getState().selectedCommitSha).toBe(SHA));
    expect(opened()).toEqual(["/d/wrong", "/d/unlisted", "/d/right"]);
    expect(calls("git_resolve_ref")).toHaveLength(1);
  });

  it("reports a failed step and goes on with the next link", async () => {
    useRecentReposStore.setState({ recentRepos: [recent("/r/app", 1, APP)] });
    links = [link("/branch/broken"), link()];
    await render(<DeepLinkHandler ready />);
    await vi.waitFor(() =>
      expect(toasts()).toEqual([
        ["error", "git rev-parse exploded"],
        ["success", "Opened the linked repository."],
      ]),
    );
  });
});

describe("expired Atlassian session", () => {
  function Reconnect() {
    useAtlassianReconnectAction();
    return null;
  }
  const expired = "Your Atlassian sign-in has expired. Connect Atlassian again in Settings → Integrations.";
  const offered = () => useToastStore.getState().toasts.find((x) => x.message === expired)?.action;

  it("offers Reconnect only while mounted, and reports how the sign-in went", async () => {
    const signIns: string[] = [];
    registerAtlassianSignIn(async () => {
      signIns.push("sign-in");
      if (signIns.length > 1) throw new Error("Atlassian said no");
    });
    await render(<Reconnect />);
    for (const expected of [["success", "Atlassian connected again"], ["error", "Atlassian said no"]]) {
      toast.error(expired);
      expect(offered()?.label).toBe("Reconnect");
      await act(async () => offered()!.onClick());
      await vi.waitFor(() => expect(toasts().at(-1)).toEqual(expected));
      useToastStore.setState({ toasts: [] });
    }
    expect(signIns).toHaveLength(2);

    await act(async () => root.unmount());
    root = createRoot(container);
    toast.error(expired);
    expect(offered()).toBeUndefined();
  });
});

describe("the remote of a repository's links", () => {
  function Shown() {
    return <span data-testid="url">{useLinkRemoteUrl() ?? "none"}</span>;
  }
  it("is origin's fetch URL, else the first remote's, read again when the branches change", async () => {
    let remotes = [
      { name: "upstream", fetch_url: "https://host/up.git" },
      { name: "origin", fetch_url: "git@host:me/app.git" },
    ];
    host.handle("git_remote_list", () => ({ repo_id: "r1", remotes }));
    const shown = () => container.querySelector('[data-testid="url"]')?.textContent;
    await render(<Shown />);
    expect(shown()).toBe("none");
    await act(async () => useRepoStore.setState({ repoId: "r1" }));
    await vi.waitFor(() => expect(shown()).toBe("git@host:me/app.git"));
    remotes = remotes.slice(0, 1);
    await act(async () => useRepoStore.getState().bumpBranchListEpoch());
    await vi.waitFor(() => expect(shown()).toBe("https://host/up.git"));
    remotes = [];
    await act(async () => useRepoStore.getState().bumpBranchListEpoch());
    await vi.waitFor(() => expect(shown()).toBe("none"));
  });
});
