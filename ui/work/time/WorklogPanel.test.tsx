import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { saveTempoToken, tempoDate } from "../tempo";
import { $, ME, settle, toasts, TOKEN, useTimeFixture } from "./testing/timeFixture";
import { WorklogPanel } from "./WorklogPanel";

const fx = useTimeFixture();
const today = tempoDate(new Date());

beforeEach(() => {
  const worklog = (id: number, author: string, startTime: string) => ({ tempoWorklogId: id, issue: { id: 1 }, author: { accountId: author }, startDate: today, startTime, timeSpentSeconds: 1_800, description: `by ${author}`, attributes: { values: [] } });
  fx.fake.route("GET", "/4/worklogs/issue/{id}", () => ({ json: { results: [worklog(77, ME.accountId, "09:00:00"), worklog(78, "other-1", "11:00:00")] } }));
  fx.fake.route("GET", "/rest/api/3/user", (req) => ({ json: { accountId: req.query.get("accountId"), displayName: req.query.get("accountId") === ME.accountId ? "Me" : "Other" } }));
  fx.fake.route("DELETE", "/4/worklogs/{id}", () => ({ status: 204 }));
});

describe("an issue's work log on a Tempo site", { timeout: 120_000 }, () => {
  it("lists the issue's Tempo worklogs newest first; only the user's own can be changed, and deleting one asks Tempo", async () => {
    await saveTempoToken(fx.site.id, TOKEN);
    let changed = 0;
    await fx.mount().render(<WorklogPanel site={fx.site} issueKey="ABC-1" issueId="1" me={ME} onChanged={() => changed++} />);
    await settle(() => document.querySelectorAll('[data-testid="worklog-row"]').length === 2);
    const rows = [...document.querySelectorAll('[data-testid="worklog-row"]')];
    expect(rows.map((r) => [r.querySelector("strong")?.textContent, r.querySelectorAll("button").length])).toEqual([["Other", 0], ["Me", 2]]);
    expect($('[data-testid="worklog-panel"]')?.textContent).toContain("Total logged: 1h");
    await act(async () => rows[1].querySelector<HTMLButtonElement>('button[aria-label="Delete this worklog"]')!.click());
    await settle(() => changed === 1);
    expect(toasts()).toContain("Worklog deleted.");
    expect(fx.fake.requestsTo("/4/worklogs/77", "DELETE")).toHaveLength(1);
    expect(changed).toBe(1);
  });
});
