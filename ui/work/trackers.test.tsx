import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetTokenCacheForTests } from "../accounts/tokenStorage";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../shell/testing/mount";
import { defaultProfile, rehydrateProfiles, useProfileStore } from "../workspace/profiles";
import { loadAccountToken } from "./accountTokens";
import { TRACKERS_KEY, usableJiraSites, useIssueTrackers, type IssueTrackersHook } from "./trackers";
import type { IssueTracker } from "./types";

let host: FakeHost;
let root: MountedRoot;
let hook: IssueTrackersHook;
const config = () => host.file("dovrelan-config.json");
const stored = () => config().get(TRACKERS_KEY) as IssueTracker[];
const JIRA_FORM = { provider: "jira" as const, name: " Acme ", baseUrl: "https://acme.example.net", email: "me@acme.io", apiKey: "", token: "secret-1" };

function Probe() {
  hook = useIssueTrackers();
  return null;
}

async function start() {
  root?.unmount();
  root = mountRoot();
  await root.render(<Probe />);
  // Each step is its own act, so the hook's state is rendered before it is read again.
  for (let i = 0; i < 50 && !hook.loaded; i++) await act(() => new Promise((r) => setTimeout(r, 5)));
}

beforeEach(async () => {
  host = installFakeHost();
  // "cache": secrets of this run stay in memory only.
  config().set("credentialHelper", "cache");
  resetTokenCacheForTests();
  useProfileStore.setState({ profiles: [defaultProfile()], activeProfileId: "default" });
  await rehydrateProfiles();
});
afterEach(() => {
  root.unmount();
  host.stop();
});

describe("where tracker secrets go", () => {
  it("in session mode the token stays in memory: never in the file, gone after a restart", async () => {
    await start();
    await act(async () => void (await hook.addTracker(JIRA_FORM)));
    const [record] = stored();
    expect(record).toMatchObject({ name: "Acme", token: "", hasToken: true, hasApiKey: false, profileSource: "user" });
    expect(JSON.stringify(config().get(TRACKERS_KEY))).not.toContain("secret-1");
    expect(usableJiraSites(hook.trackers).map((t) => t.token)).toEqual(["secret-1"]);

    resetTokenCacheForTests();
    await start();
    expect(hook.trackers.map((t) => t.token)).toEqual([""]);
    expect(usableJiraSites(hook.trackers)).toEqual([]);
  });

  it("a plain token found in a record serves the run and leaves the file", async () => {
    config().set(TRACKERS_KEY, [{ id: "jira-1", provider: "jira", name: "Old", email: "a@b.io", baseUrl: "https://x", token: "plain", profileSource: "user" }]);
    await start();
    expect(hook.trackers[0].token).toBe("plain");
    expect(stored()[0]).toMatchObject({ token: "", hasToken: true });
    expect(await loadAccountToken("tracker_token_jira-1")).toBe("plain");
  });

  it("in file mode the record keeps its secrets, as the user chose", async () => {
    config().set("credentialHelper", "store");
    await start();
    await act(async () => void (await hook.addTracker({ ...JIRA_FORM, provider: "trello", apiKey: "key-1" })));
    expect(stored()[0]).toMatchObject({ token: "secret-1", apiKey: "key-1" });
  });

  it("removing a connection deletes its secrets", async () => {
    await start();
    await act(async () => void (await hook.addTracker(JIRA_FORM)));
    const id = hook.trackers[0].id;
    await act(() => hook.removeTracker(id));
    expect(stored()).toEqual([]);
    expect(await loadAccountToken(`tracker_token_${id}`)).toBeNull();
  });

  it("refuses incomplete forms and keeps the records of other profiles", async () => {
    config().set(TRACKERS_KEY, [{ id: "t-9", provider: "trello", name: "Elsewhere", token: "x", apiKey: "k", profileId: "profile-9", profileSource: "user" }]);
    useProfileStore.setState({ profiles: [...useProfileStore.getState().profiles, { ...useProfileStore.getState().profiles[0], id: "profile-9", isDefault: false }] });
    await start();
    expect(await hook.addTracker({ ...JIRA_FORM, email: " " })).toBe(false);
    await act(async () => void (await hook.addTracker(JIRA_FORM)));
    expect(stored().map((t) => t.id)).toEqual(["t-9", expect.stringMatching(/^jira-\d+$/)]);
  });
});

describe("profile of a record", () => {
  it("follows the profile e-mail unless the user chose it", async () => {
    const base = useProfileStore.getState().profiles[0];
    useProfileStore.setState({
      profiles: [base, { ...base, id: "profile-2", email: "Me@Work.io", isDefault: false }],
    });
    config().set(TRACKERS_KEY, [
      { id: "a", provider: "jira", name: "A", email: "me@work.io ", token: "", profileId: "default" },
      { id: "b", provider: "jira", name: "B", email: "me@work.io", token: "", profileId: "default", profileSource: "user" },
      { id: "c", provider: "jira", name: "C", email: "boss@work.io", token: "", profileId: "default" },
    ]);
    await start();
    expect(stored().map((t) => [t.id, t.profileId])).toEqual([
      ["a", "profile-2"],
      ["b", "default"],
      ["c", "profile-2"],
    ]);
  });
});

describe("usable Jira sites", () => {
  it.each<[string, Partial<IssueTracker>, boolean]>([
    ["token site with e-mail, enabled missing", { token: "t", email: "a@b" }, true],
    ["token site without e-mail", { token: "t" }, false],
    ["disabled", { token: "t", email: "a@b", enabled: false }, false],
    ["Atlassian site with cloud id", { authMethod: "oauth", cloudId: "c1" }, true],
    ["Atlassian site without cloud id", { authMethod: "oauth" }, false],
    ["Trello", { provider: "trello", token: "t", email: "a@b" }, false],
  ])("%s", (_, fields, usable) => {
    const record: IssueTracker = { id: "x", provider: "jira", name: "X", token: "", ...fields };
    expect(usableJiraSites([record])).toHaveLength(usable ? 1 : 0);
  });
});
