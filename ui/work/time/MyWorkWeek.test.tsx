import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { resetTokenCacheForTests } from "../../accounts/tokenStorage";
import { runCli } from "../../shell/testing/cliHost";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { useToastStore } from "../../shell/toast";
import { setWorkEndpoints } from "../endpoints";
import { resetJiraCacheForTests } from "../jiraCache";
import { resetTempoForTests, saveTempoToken, tempoDate } from "../tempo";
import { resetTempoSitesForTests } from "../tempoSite";
import { rawIssue, startWorkFake, type WorkFake } from "../testing/fakeWorkServices";
import type { IssueTracker } from "../types";
import { TempoSections } from "./TempoPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const TOKEN = "tempo-secret";
const ME = { accountId: "me-1", displayName: "Me" };
const today = tempoDate(new Date());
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
  host.file("dovrelan-config.json").set("credentialHelper", "cache");
  host.handle("http_fetch", (args) => runCli("http_fetch", args));
  setWorkEndpoints({ tempoApi: fake.origin });
  for (const reset of [resetTokenCacheForTests, resetTempoForTests, resetTempoSitesForTests, resetJiraCacheForTests]) reset();
  for (const x of useToastStore.getState().toasts) useToastStore.getState().remove(x.id);
  localStorage.clear();
  site = { id: "s1", provider: "jira", name: "S", baseUrl: fake.origin, email: "a@b", token: "t" };
  fake.route("GET", "/rest/api/3/field", () => ({ json: [{ id: "customfield_9", schema: { custom: "io.tempo.jira__account" } }] }));
  fake.route("POST", "/rest/api/3/search/jql", (req) => ({ json: { issues: /ZZ-9/.test(req.json().jql) ? [] : [rawIssue(1, "ABC-1")] } }));
  fake.route("GET", "/4/work-attributes", () => ({ json: { results: [] } }));
  fake.route("GET", "/4/worklogs/user/{id}", () => ({
    json: { results: [{ tempoWorklogId: 77, issue: { id: 1 }, author: { accountId: ME.accountId }, startDate: today, startTime: "09:00:00", timeSpentSeconds: 3_600, attributes: { values: [] } }] },
  }));
  fake.route("GET", "/4/user-schedule", () => ({ json: { results: [] } }));
  fake.route("GET", "/4/plans/user/{id}", () => ({ json: { results: [] } }));
  fake.route("GET", "/4/timesheet-approvals/user/{id}", () => ({ status: 404, json: {} }));
  fake.route("*", "/4/worklogs", () => ({ json: { tempoWorklogId: 78, issue: { id: 1 }, author: { accountId: ME.accountId }, startDate: today, timeSpentSeconds: 3_600 } }));
  fake.route("PUT", "/4/worklogs/{id}", () => ({ json: { tempoWorklogId: 77, issue: { id: 1 }, author: { accountId: ME.accountId }, startDate: today, timeSpentSeconds: 3_600 } }));
});
afterEach(() => {
  root?.unmount();
  host.stop();
  fake.reset();
  setWorkEndpoints(null);
});

async function settle(done: () => boolean) {
  await act(async () => {
    for (let i = 0; i < 1_000 && !done(); i++) await new Promise((r) => setTimeout(r, 10));
  });
}
const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const toasts = () => useToastStore.getState().toasts.map((x) => x.message);
const fire = (el: Element, type: string, init: MouseEventInit) => act(async () => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, ...init })));
async function type(el: HTMLInputElement, text: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function openWeek() {
  await saveTempoToken(site.id, TOKEN);
  root = mountRoot();
  await root.render(
    <TempoSections site={site} sites={[site]} setSiteId={() => undefined} me={ME} section="mywork" setSection={() => undefined} onRefresh={() => undefined} />,
  );
  await settle(() => !!$('[data-testid="worklog-block"]'));
}

describe("the week with Tempo connected", { timeout: 60_000 }, () => {
  it("a block dragged to the end of the day is saved at 23:45 without its issue", async () => {
    await openWeek();
    expect($('[data-testid="tempo-badge"]')?.textContent).toBe("Tempo");
    const block = $('[data-testid="worklog-block"]')!;
    // Column tops are at 0 here: the pointer's y is the minute's offset.
    await fire(block, "pointerdown", { clientY: 9 * 48, clientX: 5 });
    await fire(window as unknown as Element, "pointermove", { clientY: 23 * 48 + 44, clientX: 5 });
    await fire(window as unknown as Element, "pointerup", { clientY: 23 * 48 + 44, clientX: 5 });
    await settle(() => fake.requestsTo("/4/worklogs/77", "PUT").length > 0);
    const body = fake.requestsTo("/4/worklogs/77", "PUT")[0].json();
    expect(body).toMatchObject({ authorAccountId: ME.accountId, startDate: today, startTime: "23:45:00", timeSpentSeconds: 3_600 });
    expect("issueId" in body).toBe(false);
    await settle(() => toasts().includes("Work log saved."));
  });

  it("a key nobody knows is refused; a known one is logged at the chosen start", async () => {
    await openWeek();
    const head = $(`[data-day="${today}"]`)!;
    await act(async () => head.querySelector<HTMLButtonElement>('button[aria-label="Log work"]')!.click());
    await type($<HTMLInputElement>("#lw-issue")!, "zz-9");
    await type($<HTMLInputElement>('[data-testid="worklog-spent"]')!, "1h");
    await act(async () => $<HTMLFormElement>('[data-testid="worklog-editor"] form')!.requestSubmit());
    await settle(() => toasts().length > 0);
    expect(toasts()).toEqual(["ZZ-9 was not found; pick it from the list."]);
    expect(fake.requestsTo("/4/worklogs", "POST")).toEqual([]);
    await type($<HTMLInputElement>("#lw-issue")!, "ABC-1");
    await act(async () => $<HTMLFormElement>('[data-testid="worklog-editor"] form')!.requestSubmit());
    await settle(() => fake.requestsTo("/4/worklogs", "POST").length > 0);
    expect(fake.requestsTo("/4/worklogs", "POST")[0].json()).toEqual({
      issueId: 1,
      authorAccountId: ME.accountId,
      startDate: today,
      startTime: "09:00:00",
      timeSpentSeconds: 3_600,
      attributes: [],
    });
    await settle(() => toasts().includes("Logged 1h."));
  });
});
