import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetTokenCacheForTests } from "../../accounts/tokenStorage";
import { runCli } from "../../shell/testing/cliHost";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { useToastStore } from "../../shell/toast";
import { setWorkEndpoints } from "../endpoints";
import { resetJiraCacheForTests } from "../jiraCache";
import { loadTempoToken, resetTempoForTests } from "../tempo";
import { resetTempoSitesForTests, useTempoSite } from "../tempoSite";
import { startWorkFake, type WorkFake } from "../testing/fakeWorkServices";
import type { IssueTracker } from "../types";
import { TempoConnectDialog } from "./TempoConnectDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const TOKEN = "tempo-secret";
let fake: WorkFake;
let host: FakeHost;
let root: MountedRoot;
let site: IssueTracker;
beforeAll(async () => {
  fake = await startWorkFake({ tempoToken: TOKEN });
});
afterAll(() => fake.stop());
beforeEach(() => {
  host = installFakeHost();
  host.handle("http_fetch", (args) => runCli("http_fetch", args));
  setWorkEndpoints({ tempoApi: fake.origin });
  resetTokenCacheForTests();
  resetTempoForTests();
  resetTempoSitesForTests();
  resetJiraCacheForTests();
  fake.route("GET", "/rest/api/3/field", () => ({ json: [{ id: "customfield_1", schema: { custom: "io.tempo.jira__account" } }] }));
  fake.route("GET", "/4/work-attributes", () => ({ json: { results: [] } }));
  site = { id: "s1", provider: "jira", name: "S", baseUrl: fake.origin, email: "a@b", token: "t" };
  for (const x of useToastStore.getState().toasts) useToastStore.getState().remove(x.id);
});
afterEach(() => {
  root?.unmount();
  host.stop();
  fake.reset();
  setWorkEndpoints(null);
});

function Dialog() {
  const tempo = useTempoSite(site);
  return <TempoConnectDialog site={site} tempo={tempo} onClose={() => undefined} />;
}

async function settle(done: () => boolean) {
  await act(async () => {
    for (let i = 0; i < 1_000 && !done(); i++) await new Promise((r) => setTimeout(r, 10));
  });
}

const body = () => document.querySelector('[data-testid="tempo-connect-body"]')?.textContent ?? "";
const toasts = () => useToastStore.getState().toasts.map((x) => x.message);

async function open(helper: string | null) {
  if (helper !== null) host.file("dovrelan-config.json").set("credentialHelper", helper);
  root = mountRoot();
  await root.render(<Dialog />);
  await settle(() => body() !== "");
}

describe("connecting Tempo", { timeout: 60_000 }, () => {
  it.each([
    ["the keychain", null, "Dovrelan stores it in your system keychain."],
    ["the settings file", "store", "Dovrelan stores it in its settings file."],
    ["memory only", "", "Dovrelan keeps it only until you quit."],
    ["memory only (cache)", "cache", "Dovrelan keeps it only until you quit."],
  ])("says the token goes to %s", async (_, helper, ending) => {
    await open(helper);
    expect(body().startsWith("Tempo keeps its own worklog data (work types, accounts, approvals).")).toBe(true);
    expect(body().endsWith(ending)).toBe(true);
  });

  it("a refused token is reported with Tempo's reason and not kept; the right one is", async () => {
    // The fake answers 401 with its own reason to any other bearer.
    await open("cache");
    const input = document.querySelector<HTMLInputElement>('[data-testid="tempo-token"]')!;
    const submit = async (token: string) => {
      await act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        setter.call(input, token);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => document.querySelector<HTMLFormElement>('[data-testid="tempo-connect"] form')!.requestSubmit());
    };
    await submit("wrong");
    await settle(() => toasts().length > 0);
    expect(toasts()).toEqual(["Tempo did not accept the token: The token is not valid"]);
    expect(await loadTempoToken(site.id)).toBeNull();
    await submit(` ${TOKEN} `);
    await settle(() => toasts().includes("Tempo connected."));
    expect(await loadTempoToken(site.id)).toBe(TOKEN);
  });
});
