// What the time views' tests share: the loopback work fake as Jira and Tempo (Tempo reached through
// the real `http_fetch`), a fake host keeping secrets in memory, a Tempo site, and waits on the page.
import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import { resetTokenCacheForTests } from "../../../accounts/tokenStorage";
import { runCli } from "../../../shell/testing/cliHost";
import { installFakeHost, type FakeHost } from "../../../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../../../shell/testing/mount";
import { useToastStore } from "../../../shell/toast";
import { setWorkEndpoints } from "../../endpoints";
import { resetJiraCacheForTests } from "../../jiraCache";
import { resetTempoForTests } from "../../tempo";
import { resetTempoSitesForTests } from "../../tempoSite";
import { startWorkFake, type WorkFake } from "../../testing/fakeWorkServices";
import type { IssueTracker } from "../../types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export const TOKEN = "tempo-secret";
export const ME = { accountId: "me-1", displayName: "Me" };

export type TimeFixture = { fake: WorkFake; host: FakeHost; site: IssueTracker; mount: () => MountedRoot };

/** Registers the hooks; each test gets a fresh host and site, and the fake answers that the site runs Tempo. */
export function useTimeFixture(): TimeFixture {
  const fx = {} as TimeFixture;
  let root: MountedRoot | null = null;
  beforeAll(async () => {
    fx.fake = await startWorkFake({ tempoToken: TOKEN });
  });
  afterAll(() => fx.fake.stop());
  beforeEach(() => {
    fx.host = installFakeHost();
    fx.host.file("dovrelan-config.json").set("credentialHelper", "cache");
    fx.host.handle("http_fetch", (args) => runCli("http_fetch", args));
    setWorkEndpoints({ tempoApi: fx.fake.origin });
    for (const reset of [resetTokenCacheForTests, resetTempoForTests, resetTempoSitesForTests, resetJiraCacheForTests]) reset();
    for (const x of useToastStore.getState().toasts) useToastStore.getState().remove(x.id);
    localStorage.clear();
    fx.site = { id: "s1", provider: "jira", name: "S", baseUrl: fx.fake.origin, email: "a@b", token: "t" };
    fx.fake.route("GET", "/rest/api/3/field", () => ({ json: [{ id: "customfield_9", schema: { custom: "io.tempo.jira__account" } }] }));
    fx.fake.route("GET", "/4/work-attributes", () => ({ json: { results: [] } }));
    fx.mount = () => (root = mountRoot());
  });
  afterEach(() => {
    root?.unmount();
    root = null;
    fx.host.stop();
    fx.fake.reset();
    setWorkEndpoints(null);
  });
  return fx;
}

/** Lets the page work until `done` holds (bounded by a count of short waits, not by a clock). */
export async function settle(done: () => boolean): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 3_000 && !done(); i++) await new Promise((r) => setTimeout(r, 10));
  });
}

export const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
export const toasts = (): string[] => useToastStore.getState().toasts.map((x) => x.message);

export async function typeInto(el: HTMLInputElement, text: string): Promise<void> {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
