import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { saveTempoToken, tempoDate } from "../tempo";
import { rawIssue } from "../testing/fakeWorkServices";
import { TempoSections } from "./TempoPage";
import { $, ME, settle, toasts, TOKEN, typeInto, useTimeFixture } from "./testing/timeFixture";

const fx = useTimeFixture();
const today = tempoDate(new Date());

beforeEach(() => {
  const fake = fx.fake;
  fake.route("POST", "/rest/api/3/search/jql", (req) => ({ json: { issues: /ZZ-9/.test(req.json().jql) ? [] : [rawIssue(1, "ABC-1")] } }));
  fake.route("GET", "/4/worklogs/user/{id}", () => ({
    json: { results: [{ tempoWorklogId: 77, issue: { id: 1 }, author: { accountId: ME.accountId }, startDate: today, startTime: "09:00:00", timeSpentSeconds: 3_600, attributes: { values: [] } }] },
  }));
  fake.route("GET", "/4/user-schedule", () => ({ json: { results: [] } }));
  fake.route("GET", "/4/plans/user/{id}", () => ({ json: { results: [] } }));
  fake.route("GET", "/4/timesheet-approvals/user/{id}", () => ({ status: 404, json: {} }));
  fake.route("*", "/4/worklogs", () => ({ json: { tempoWorklogId: 78, issue: { id: 1 }, author: { accountId: ME.accountId }, startDate: today, timeSpentSeconds: 3_600 } }));
  fake.route("PUT", "/4/worklogs/{id}", () => ({ json: { tempoWorklogId: 77, issue: { id: 1 }, author: { accountId: ME.accountId }, startDate: today, timeSpentSeconds: 3_600 } }));
});

const fire = (el: Element, type: string, init: MouseEventInit) => act(async () => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, ...init })));
async function openWeek() {
  await saveTempoToken(fx.site.id, TOKEN);
  await fx.mount().render(
    <TempoSections site={fx.site} sites={[fx.site]} setSiteId={() => undefined} me={ME} section="mywork" setSection={() => undefined} onRefresh={() => undefined} />,
  );
  await settle(() => !!$('[data-testid="worklog-block"]'));
}

describe("the week with Tempo connected", { timeout: 120_000 }, () => {
  it("a block dragged to the end of the day is saved at 23:45 without its issue", async () => {
    await openWeek();
    expect($('[data-testid="tempo-badge"]')?.textContent).toBe("Tempo");
    const block = $('[data-testid="worklog-block"]')!;
    // Column tops are at 0 here: the pointer's y is the minute's offset.
    await fire(block, "pointerdown", { clientY: 9 * 48, clientX: 5 });
    await fire(window as unknown as Element, "pointermove", { clientY: 23 * 48 + 44, clientX: 5 });
    await fire(window as unknown as Element, "pointerup", { clientY: 23 * 48 + 44, clientX: 5 });
    await settle(() => fx.fake.requestsTo("/4/worklogs/77", "PUT").length > 0);
    const body = fx.fake.requestsTo("/4/worklogs/77", "PUT")[0].json();
    expect(body).toMatchObject({ authorAccountId: ME.accountId, startDate: today, startTime: "23:45:00", timeSpentSeconds: 3_600 });
    expect("issueId" in body).toBe(false);
    await settle(() => toasts().includes("Work log saved."));
  });

  it("a key nobody knows is refused; a known one is logged at the chosen start", async () => {
    await openWeek();
    const head = $(`[data-day="${today}"]`)!;
    await act(async () => head.querySelector<HTMLButtonElement>('button[aria-label="Log work"]')!.click());
    await typeInto($<HTMLInputElement>("#lw-issue")!, "zz-9");
    await typeInto($<HTMLInputElement>('[data-testid="worklog-spent"]')!, "1h");
    await act(async () => $<HTMLFormElement>('[data-testid="worklog-editor"] form')!.requestSubmit());
    await settle(() => toasts().length > 0);
    expect(toasts()).toEqual(["ZZ-9 was not found; pick it from the list."]);
    expect(fx.fake.requestsTo("/4/worklogs", "POST")).toEqual([]);
    await typeInto($<HTMLInputElement>("#lw-issue")!, "ABC-1");
    await act(async () => $<HTMLFormElement>('[data-testid="worklog-editor"] form')!.requestSubmit());
    await settle(() => fx.fake.requestsTo("/4/worklogs", "POST").length > 0);
    expect(fx.fake.requestsTo("/4/worklogs", "POST")[0].json()).toEqual({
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
