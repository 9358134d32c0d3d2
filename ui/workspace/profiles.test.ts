import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests, t } from "../i18n";
import { deleteProfile, validateProfileForm } from "./profileForm";
import { useRepoStore } from "../shell/stores/repo";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { buildHubEntries, chipsFor, filterHubEntries, groupHubEntries } from "./hub";
import {
  chooseProfileForRepo,
  defaultProfile,
  deriveColor,
  remoteHost,
  repairProfiles,
  switchProfile,
  useProfileStore,
  type Profile,
  writeActiveProfileSSHConfig,
} from "./profiles";
import { useRecentReposStore, type RepoTab } from "./tabStore";
import { watchRepository } from "./useRepoWatcher";
import { extendQuietWindow, resetCoordinatorForTests } from "./coordinator";
import { cancelWorkspaceSave } from "./workspaceSave";

const withHosts = (id: string, hosts: { host: string; identityFile: string }[]): Profile => ({
  ...defaultProfile(),
  id,
  name: id,
  isDefault: false,
  sshConfig: { profileId: id, hosts, createdAt: 0, updatedAt: 0 },
});

beforeEach(() => {
  setLocaleForTests("en");
  useProfileStore.setState({ profiles: [defaultProfile()], activeProfileId: "default", profileWorkspaces: { default: { recentRepos: [], favorites: [] } } });
});
afterEach(() => cancelWorkspaceSave());

describe("profiles", () => {
  it("binds a folder to one profile only, compares paths loosely, and never removes the built-in profile", () => {
    const s = useProfileStore.getState();
    const work = s.addProfile("Work Place", "w@x.io");
    s.addRepoToProfile("default", "/repos/a/");
    s.addRepoToProfile(work, "  /repos/a ");
    const [def, w] = useProfileStore.getState().profiles;
    expect(def.repoPaths).toEqual([]);
    expect(w.repoPaths).toEqual(["/repos/a"]);
    expect(w.initials).toBe("WP");
    s.setActiveProfileId(work);
    s.removeProfile("default");
    s.removeProfile(work);
    expect(useProfileStore.getState().profiles.map((p) => p.id)).toEqual(["default"]);
    expect(useProfileStore.getState().activeProfileId).toBe("default");
  });

  it("a stored list without the built-in profile gets it back, and numbering continues after the highest id", () => {
    const repaired = repairProfiles({ profiles: [withHosts("profile-7", [])], activeProfileId: "profile-7", profileWorkspaces: {} });
    expect(repaired.profiles.map((p) => p.id)).toEqual(["default", "profile-7"]);
    expect(repaired.profileWorkspaces.default).toEqual({ recentRepos: [], favorites: [] });
    expect(useProfileStore.getState().addProfile("Next", "")).toBe("profile-8");
  });

  it("derives the badge colour from a hash of the name that keeps its sign", () => {
    expect(deriveColor("")).toBe("hsl(0, 65%, 55%)");
    expect(deriveColor("Work")).toMatch(/^hsl\(-?\d+, 65%, 55%\)$/);
    expect(deriveColor("Work")).toBe(deriveColor("Work"));
  });

  it.each([
    ["git@github.com:o/r.git", "github.com"],
    ["ssh://git@gitlab.example.com:2222/o/r.git", "gitlab.example.com"],
    ["https://user@bitbucket.org/o/r", "bitbucket.org"],
    ["/local/folder", ""],
  ])("reads the host of %s", (url, host) => expect(remoteHost(url)).toBe(host));

  it("asks only when another profile is bound or holds the only key for the host", async () => {
    const work = withHosts("profile-1", [{ host: "*.corp.example", identityFile: "~/.ssh/work" }]);
    const star = withHosts("profile-2", [{ host: "*", identityFile: "~/.ssh/any" }]);
    const profiles = [defaultProfile(), work, star];
    const ask = vi.fn(async (_req: { suggestion: unknown }) => "profile-1" as string | null);
    const base = { repoPath: "/r", profiles, activeProfileId: "default", ask };

    expect(await chooseProfileForRepo({ ...base, remoteUrl: null, readProfileId: async () => "default" })).toBe("default");
    expect(ask).not.toHaveBeenCalled();

    expect(await chooseProfileForRepo({ ...base, remoteUrl: null, readProfileId: async () => "profile-1" })).toBe("profile-1");
    expect(ask.mock.calls[0]![0].suggestion).toMatchObject({ reason: "last-used", candidates: [work] });

    await chooseProfileForRepo({ ...base, remoteUrl: "git@git.corp.example:a/b.git", readProfileId: async () => null });
    expect(ask.mock.calls[1]![0].suggestion).toMatchObject({ reason: "ssh-host", candidates: [work], host: "git.corp.example" });

    ask.mockClear();
    expect(await chooseProfileForRepo({ ...base, remoteUrl: "git@github.com:a/b.git", readProfileId: async () => { throw "x"; } })).toBe("default");
    expect(ask).not.toHaveBeenCalled();
  });

  it("switching to the active profile does nothing; a switch restores the target's tabs and recent list", async () => {
    const host: FakeHost = installFakeHost();
    try {
      host.handle("ssh_write_config", () => ({ success: true, error: null }));
      expect(await switchProfile({ targetProfileId: "default" })).toEqual({ success: true, previousProfileId: "default" });
      expect(host.calls).toEqual([]);

      const other = useProfileStore.getState().addProfile("Other", "");
      useRecentReposStore.getState().addRecentRepo("/mine", "mine");
      useProfileStore.getState().setProfileWorkspace(other, { recentRepos: [{ path: "/theirs", name: "theirs", lastOpened: 1, isMissing: false }], favorites: [] });
      const result = await switchProfile({ targetProfileId: other });
      expect(result.success).toBe(true);
      expect(useRecentReposStore.getState().recentRepos.map((r) => r.path)).toEqual(["/theirs"]);
      expect(useProfileStore.getState().getProfileWorkspace("default").recentRepos.map((r) => r.path)).toEqual(["/mine"]);
      expect(useRepoStore.getState().repoId).toBeNull();
    } finally {
      host.stop();
    }
  });
});

describe("the managed SSH block", () => {
  let host: FakeHost;
  let config: string | null;
  beforeEach(() => {
    host = installFakeHost();
    config = null;
    host.handle("ssh_read_text_file", () => {
      if (config === null) throw "/home/u/.ssh/config: No such file or directory";
      return config;
    });
    host.handle("ssh_write_config", () => ({ success: true, path: "/home/u/.ssh/config", error: null }));
  });
  afterEach(() => host.stop());
  const writes = () => host.calls.filter((c) => c.cmd === "ssh_write_config").map((c) => c.args.req);

  it("writes hosts with the fields the backend reads, and keeps an old block in step when the last host goes", async () => {
    const profile = withHosts("default", [{ host: "git.test", identityFile: "~/.ssh/id_a" }]);
    useProfileStore.setState({ profiles: [profile], activeProfileId: "default" });
    expect(await writeActiveProfileSSHConfig()).toBe(true);
    expect(writes()).toEqual([
      { profile_id: "default", hosts: [{ host: "git.test", identity_file: "~/.ssh/id_a", identities_only: true, user: "git" }] },
    ]);

    useProfileStore.setState({ profiles: [withHosts("default", [])] });
    // No block and no hosts: an existing config is left alone.
    config = "Host *\n  ServerAliveInterval 30\n";
    expect(await writeActiveProfileSSHConfig()).toBe(true);
    expect(writes()).toHaveLength(1);
    config += "# BEGIN dovrelan-active\nHost git.test\n# END dovrelan-active\n";
    expect(await writeActiveProfileSSHConfig()).toBe(true);
    expect(writes()[1]).toEqual({ profile_id: "default", hosts: [] });
  });
});

describe("repositories page list", () => {
  const tab: RepoTab = { id: "t", repo_id: "r", path: "/a", name: "a", branch: "main", dirty: false };

  it("lists a folder once, in its first group, and offers the local chip only when needed", () => {
    const entries = buildHubEntries(
      [tab],
      [{ path: "/a/", name: "a" }, { path: "/f", name: "f", remoteUrl: "git@github.com:o/f.git" }],
      [
        { path: "/old", name: "old", lastOpened: 1, isMissing: false, remoteUrl: "https://gitlab.com/o/old" },
        { path: "/new", name: "new", lastOpened: 9, isMissing: true, remoteUrl: "https://github.com/o/new" },
      ],
    );
    expect(entries.map((e) => e.path)).toEqual(["/a", "/f", "/new", "/old"]);
    expect(groupHubEntries(entries).map((g) => [g.id, g.entries.map((e) => e.path)])).toEqual([
      ["open", ["/a"]],
      ["fav", ["/f"]],
      ["recent", ["/new", "/old"]],
    ]);
    expect(chipsFor(entries)).toEqual(["all", "open", "favorites", "github", "gitlab", "local"]);
    expect(chipsFor(entries.slice(1))).not.toContain("local");
    expect(filterHubEntries(entries, "all", " MAIN ").map((e) => e.path)).toEqual(["/a"]);
    expect(filterHubEntries(entries, "github", "").map((e) => e.path)).toEqual(["/f", "/new"]);
  });

  it("tells a repository a scan found and nobody opened since from one opened at the time of the scan", () => {
    const [scanned, opened] = buildHubEntries([], [], [
      { path: "/s", name: "s", lastOpened: 5, openedFrom: "scan", isMissing: false },
      { path: "/o", name: "o", lastOpened: 5, openedFrom: "reopen", isMissing: false },
    ]);
    expect([scanned.lastOpened, scanned.neverOpened]).toEqual([undefined, true]);
    expect([opened.lastOpened, opened.neverOpened]).toEqual([5, undefined]);
  });
});

describe("watcher hook", () => {
  it("stops the watcher and never subscribes when torn down while the start is outstanding", async () => {
    const host = installFakeHost();
    try {
      resetCoordinatorForTests();
      host.handle("watcher_start", () => null);
      host.handle("watcher_stop", () => null);
      host.handle("plugin:event|listen", () => null);
      const refresh = vi.fn();
      const stop = watchRepository("r1", refresh);
      // Torn down before the start's answer arrives.
      stop();
      await vi.waitFor(() => expect(host.calls.filter((c) => c.cmd === "watcher_stop").length).toBeGreaterThanOrEqual(1));
      await new Promise((r) => setTimeout(r, 20));
      expect(host.calls.some((c) => c.cmd === "plugin:event|listen")).toBe(false);

      const stop2 = watchRepository("r1", refresh);
      await vi.waitFor(() => expect(host.calls.some((c) => c.cmd === "plugin:event|listen")).toBe(true));
      const emit = (payload: unknown) =>
        document.dispatchEvent(new CustomEvent("dovrelan:event", { detail: JSON.stringify({ event: "repo_changed", payload }) }));
      emit({ repo_id: "other", worktree: true });
      emit({ repo_id: "r1", worktree: true });
      expect(refresh.mock.calls).toEqual([["r1"]]);

      // In a window our own operation left, a metadata change is its echo and is dropped...
      extendQuietWindow(40, true);
      emit({ repo_id: "r1", worktree: false });
      await new Promise((r) => setTimeout(r, 80));
      expect(refresh).toHaveBeenCalledTimes(1);
      // ...but after a refresh the watcher asked for, it comes from outside and waits its turn.
      extendQuietWindow(40, false);
      emit({ repo_id: "r1", worktree: false });
      expect(refresh).toHaveBeenCalledTimes(1);
      await vi.waitFor(() => expect(refresh).toHaveBeenCalledTimes(2));
      stop2();
    } finally {
      host.stop();
    }
  });
});


describe("profile form", () => {
  const form = { name: "Work", email: "", alias: "", initials: "", color: "#58a6ff" };

  it.each([
    [{ name: "   " }, "utils.profile.nameRequired"],
    [{ name: "x".repeat(65) }, "utils.profile.nameTooLong"],
    [{ alias: "a".repeat(25) }, "utils.profile.aliasTooLong"],
    [{ email: "a@b" }, "utils.profile.emailInvalid"],
    [{ email: "a b@c.de" }, "utils.profile.emailInvalid"],
    [{ color: "hsl(1, 2%, 3%)" }, "utils.profile.colorInvalid"],
    [{ name: "x".repeat(64), email: "me@work.example", alias: "a".repeat(24) }, null],
  ])("%j gives %s", (change, key) => {
    expect(validateProfileForm({ ...form, ...change })).toBe(key === null ? null : t(key));
  });

  it("the built-in profile cannot be deleted", async () => {
    expect(await deleteProfile("default")).toBe(t("settings.profiles.defaultNoDelete"));
    expect(useProfileStore.getState().profiles).toHaveLength(1);
  });
});
