import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetTokenCacheForTests, saveAccountToken } from "../../accounts/tokenStorage";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { defaultProfile, rehydrateProfiles, useProfileStore } from "../../workspace/profiles";
import { resetAtlassianForTests } from "../atlassian";
import { setWorkEndpoints } from "../endpoints";
import { resetJiraCacheForTests } from "../jiraCache";
import { startWorkFake, type WorkFake } from "../testing/fakeWorkServices";
import { TRACKERS_KEY } from "../trackers";
import { JiraPage } from "./JiraPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let jira: WorkFake;
let host: FakeHost;
let view: MountedRoot;

beforeAll(async () => {
  jira = await startWorkFake();
});
afterAll(() => jira.stop());

/** A token site without boards and an Atlassian site whose board list needs new permissions. */
beforeEach(async () => {
  host = installFakeHost();
  const config = host.file("dovrelan-config.json");
  config.set("credentialHelper", "cache");
  config.set(TRACKERS_KEY, [
    { id: "jira-1", provider: "jira", name: "Acme", baseUrl: jira.origin, email: "a@b.io", token: "t", profileSource: "user" },
    { id: "jira-default-c2", provider: "jira", name: "Beta", baseUrl: "https://beta.example.net", token: "", authMethod: "oauth", cloudId: "c2", atlassianAccountId: "acc", profileSource: "user" },
  ]);
  setWorkEndpoints({ atlassianApi: jira.origin });
  resetAtlassianForTests();
  resetJiraCacheForTests();
  resetTokenCacheForTests();
  await saveAccountToken("atlassian_access_acc", "access");
  await saveAccountToken("atlassian_expires_acc", String(Date.now() + 3_600_000));
  useProfileStore.setState({ profiles: [defaultProfile()], activeProfileId: "default" });
  await rehydrateProfiles();
  jira.route("GET", "/rest/api/3/myself", () => ({ json: { accountId: "me", displayName: "Me" } }));
  jira.route("GET", "/rest/agile/1.0/board", (req) =>
    req.cloudId ? { status: 401, json: { message: "Unauthorized" } } : { json: { values: [], isLast: true } },
  );
  jira.route("POST", "/rest/api/3/search/jql", () => ({ json: { issues: [] } }));
});
afterEach(() => {
  view.unmount();
  host.stop();
  jira.reset();
  setWorkEndpoints(null);
});

const $ = (selector: string) => view.container.querySelector(selector);
const until = async (check: () => boolean) => {
  for (let i = 0; i < 400 && !check(); i++) await act(() => new Promise((done) => setTimeout(done, 10)));
  expect(check()).toBe(true);
};
const chooseSite = (id: string) =>
  act(() => {
    const select = $('select[aria-label="Site"]') as HTMLSelectElement;
    select.value = id;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });

describe("the Jira page", { timeout: 30_000 }, () => {
  it("keeps the site select beside the reconnect notice, so another site can still be chosen", async () => {
    view = mountRoot();
    await view.render(<JiraPage active={false} />);
    await until(() => !!$('[data-testid="jira-search"]'));
    await chooseSite("jira-default-c2");
    await until(() => !!$('[data-testid="jira-reconnect"]'));
    expect($('[data-testid="jira-reconnect"] span')?.textContent).toBe("Boards need new Jira permissions. Reconnect Atlassian once to grant them.");
    expect($('select[aria-label="Site"]')).not.toBeNull();

    await chooseSite("jira-1");
    await until(() => !!$('[data-testid="jira-search"]') && !$('[data-testid="jira-reconnect"]'));
  });
});
