import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests, t } from "../i18n";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { registerDesktopServices } from "./desktop";
import { defaultProfile, useProfileStore, writeProfilesStore, rehydrateProfiles } from "./profiles";
import { useOperationLogStore } from "./operationLog";
import { RepositoryHub } from "./RepositoryHub";
import { workspaceServices } from "./services";
import { useRecentReposStore, useTabStore, RECENT_KEY } from "./tabStore";
import { cancelWorkspaceSave } from "./workspaceSave";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let root: Root;
let el: HTMLDivElement;

const rows = () => [...el.querySelectorAll<HTMLElement>('[data-testid="hub-row"]')].map((r) => r.dataset.path);
const click = async (selector: string) => act(async () => el.querySelector<HTMLElement>(selector)!.click());
const menuItem = (label: string) => [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((b) => b.textContent === label)!;

beforeEach(async () => {
  setLocaleForTests("en");
  localStorage.clear();
  host = installFakeHost();
  host.handle("fs_repo_paths_exist", (a) => (a.paths as string[]).map(() => true));
  useProfileStore.setState({ profiles: [defaultProfile()], activeProfileId: "default", profileWorkspaces: {} });
  useTabStore.setState({
    tabs: [{ id: "t1", repo_id: "r1", path: "/repos/open", name: "open", branch: "main", dirty: false }],
    activeTabId: "t1",
    uiSnapshots: {},
  });
  useRecentReposStore.getState().setFavorites([{ path: "/repos/open", name: "open" }, { path: "/repos/fav", name: "fav" }]);
  useRecentReposStore.getState().setRecentRepos([
    { path: "/repos/open", name: "open", lastOpened: 3, isMissing: false },
    { path: "/repos/old", name: "old", lastOpened: 1, isMissing: false },
  ]);
  el = document.createElement("div");
  document.body.append(el);
  root = createRoot(el);
  await act(async () => root.render(<RepositoryHub />));
});
afterEach(() => {
  delete workspaceServices.pickFolder;
  delete workspaceServices.revealFolder;
  delete workspaceServices.copyText;
  act(() => root.unmount());
  el.remove();
  cancelWorkspaceSave();
  host.stop();
});

describe("repositories page", () => {
  it("lists a repository open in a tab once, in the open group; removing all recent keeps tabs and favourites", async () => {
    expect(rows()).toEqual(["/repos/open", "/repos/fav", "/repos/old"]);
    expect(el.querySelector('[data-testid="hub-group-open"]')!.textContent).toContain("open");
    await click('[data-testid="hub-group-recent"] .hub-link');
    expect(rows()).toEqual(["/repos/open", "/repos/fav"]);
    expect(el.querySelector('[data-testid="hub-detail-open"]')!.textContent).toBe(t("views.home.workingHere"));
  });

  it("keeps the list it shows while an open started from it runs, and shows what changed once it has ended", async () => {
    const shown = () => [rows(), el.querySelector('[data-testid="hub-detail"] h2')?.textContent];
    const before = shown();
    act(() => useOperationLogStore.getState().begin(t("git.opening")));
    act(() => {
      useRecentReposStore.getState().addRecentRepo("/repos/new", "new");
      useTabStore.getState().addTab({ repo_id: "r2", path: "/repos/new", name: "new", branch: "main" });
    });
    expect(shown()).toEqual(before);
    act(() => useOperationLogStore.getState().end(t("git.opening")));
    expect(shown()).toEqual([["/repos/open", "/repos/new", "/repos/fav", "/repos/old"], "new"]);
  });

  it("a scan that finds nothing reports that none were imported", async () => {
    registerDesktopServices();
    host.handle("plugin:dialog|open", () => "/somewhere");
    host.handle("fs_scan_repos", () => []);
    await click('[data-testid="hub-more"]');
    await act(async () => menuItem(t("views.welcome.scanFolder")).click());
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(host.calls.find((c) => c.cmd === "plugin:dialog|open")!.args).toEqual({
      options: { title: t("views.welcome.scanDialogTitle"), directory: true, multiple: false },
    });
    expect(el.querySelector('[data-testid="hub-status"]')!.textContent).toBe(t("views.welcome.imported", { count: 0 }));
    expect(host.calls.find((c) => c.cmd === "fs_scan_repos")!.args).toEqual({ rootPath: "/somewhere" });
  });

  it("a scan names a repository this git cannot read instead of importing it", async () => {
    registerDesktopServices();
    const why = "this git cannot read the repository at /somewhere/rt: it is stored in a format this git does not know (refstorage); a newer git can open it";
    host.handle("plugin:dialog|open", () => "/somewhere");
    host.handle("fs_scan_repos", () => [
      { path: "/somewhere/ok", name: "ok", remote_url: null, default_branch: "main", unreadable: null },
      { path: "/somewhere/rt", name: "rt", remote_url: null, default_branch: null, unreadable: why },
    ]);
    await click('[data-testid="hub-more"]');
    await act(async () => menuItem(t("views.welcome.scanFolder")).click());
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(el.querySelector('[data-testid="hub-status"]')!.textContent).toBe(t("views.welcome.imported", { count: 1 }));
    expect(useRecentReposStore.getState().recentRepos.map((r) => r.path)).toContain("/somewhere/ok");
    expect(useRecentReposStore.getState().recentRepos.map((r) => r.path)).not.toContain("/somewhere/rt");
    expect(useToastStore.getState().toasts.map((x) => [x.type, x.message])).toContainEqual(["warning", why]);
  });
});

describe("the detail panel on the desktop", () => {
  it("offers copy and reveal; revealing asks the file manager, and opens the folder where that fails", async () => {
    registerDesktopServices();
    const copied: string[] = [];
    workspaceServices.copyText = async (text) => void copied.push(text);
    await act(async () => root.render(<RepositoryHub />));
    const button = (label: string) =>
      [...el.querySelectorAll<HTMLButtonElement>('[data-testid="hub-detail"] button')].find((b) => b.textContent === label)!;
    await act(async () => button(t("views.home.copyPath")).click());
    expect(copied).toEqual(["/repos/open"]);

    host.handle("plugin:opener|reveal_item_in_dir", () => null);
    await act(async () => button(t("views.home.reveal")).click());
    host.handle("plugin:opener|reveal_item_in_dir", () => {
      throw "no file manager";
    });
    host.handle("plugin:opener|open_path", () => null);
    await act(async () => button(t("views.home.reveal")).click());
    await act(async () => new Promise((r) => setTimeout(r, 10)));
    expect(host.calls.filter((c) => c.cmd.startsWith("plugin:opener")).map((c) => [c.cmd, c.args.path])).toEqual([
      ["plugin:opener|reveal_item_in_dir", "/repos/open"],
      ["plugin:opener|reveal_item_in_dir", "/repos/open"],
      ["plugin:opener|open_path", "/repos/open"],
    ]);
  });
});

describe("profile storage", () => {
  it("writes {state, version 0} and repairs a stored list without the built-in profile", async () => {
    await writeProfilesStore();
    const stored = JSON.parse(host.file("dovrelan-persist.json").get("dovrelan-profiles") as string);
    expect(Object.keys(stored)).toEqual(["state", "version"]);
    expect(stored.version).toBe(0);
    expect(Object.keys(stored.state)).toEqual(["profiles", "activeProfileId", "profileWorkspaces"]);

    const other = { ...defaultProfile(), id: "profile-3", name: "Other", isDefault: false };
    host.file("dovrelan-persist.json").set(
      "dovrelan-profiles",
      JSON.stringify({ state: { profiles: [other], activeProfileId: "profile-3", profileWorkspaces: {} }, version: 0 }),
    );
    await rehydrateProfiles();
    expect(useProfileStore.getState().profiles.map((p) => p.id)).toEqual(["default", "profile-3"]);
    expect(useProfileStore.getState().addProfile("Next", "")).toBe("profile-4");
    expect(localStorage.getItem(RECENT_KEY)).not.toBeNull();
  });
});
