import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AI_CONFIG_KEY } from "../../ai/settings";
import { fakeAiSettings, openAiReply, startFakeAi, useFileKeyStorage, type FakeAi } from "../../ai/testing/fakeAi";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { registerWorkNeighbours, workNeighbours } from "../neighbours";
import { rawIssue, startWorkFake, type WorkFake } from "../testing/fakeWorkServices";
import type { IssueTracker } from "../types";
import { FillDayDialog } from "./FillDayDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DAY = new Date(2026, 11, 9);
const at = (h: number) => new Date(2026, 11, 9, h).getTime();
let ai: FakeAi;
let jira: WorkFake;
let host: FakeHost;
let root: MountedRoot;
const saved = { ...workNeighbours };

beforeAll(async () => {
  useFileKeyStorage();
  [ai, jira] = await Promise.all([startFakeAi(), startWorkFake()]);
});
afterAll(() => Promise.all([ai.close(), jira.stop()]));
beforeEach(() => {
  host = installFakeHost({ inside: false });
  // Two reviews give two rows: ABC-1 in the morning, ABC-2 in the afternoon.
  registerWorkNeighbours({
    prActivityForDay: async () => [
      { at: at(10), role: "reviewer", repo: "org/app", number: 1, title: "Login", sourceBranch: "ABC-1" },
      { at: at(14), role: "reviewer", repo: "org/app", number: 2, title: "Logout", sourceBranch: "ABC-2" },
    ],
  });
  jira.route("POST", "/rest/api/3/search/jql", () => ({ json: { issues: [rawIssue(1, "ABC-1"), rawIssue(2, "ABC-2")] } }));
});
afterEach(() => {
  root?.unmount();
  host.stop();
  ai.reset();
  jira.reset();
  delete workNeighbours.prActivityForDay;
  registerWorkNeighbours(saved);
  localStorage.clear();
});

async function open(aiOn: boolean) {
  localStorage.setItem(`dovrelan-config:${AI_CONFIG_KEY}`, JSON.stringify(fakeAiSettings(ai, { enabled: aiOn, apiKey: "" })));
  const site: IssueTracker = { id: "s1", provider: "jira", name: "S", baseUrl: jira.origin, email: "a@b", token: "t" };
  root = mountRoot();
  await root.render(
    <FillDayDialog
      site={site}
      me={{ accountId: "me", displayName: "Me" }}
      token={null}
      day={DAY}
      required={28_800}
      workingDay
      locked={false}
      existing={[]}
      workHours={{ start: 540, end: 1_080 }}
      attributes={[]}
      accounts={[]}
      onClose={() => undefined}
      onSaved={() => undefined}
    />,
  );
  await settle(() => descriptions().length === 2);
}

const dialog = () => document.querySelector('[data-testid="fill-day"]')!;
const writeButton = () => dialog().querySelector<HTMLButtonElement>('[data-testid="fill-day-write"]')!;
const hint = () => dialog().querySelector('[data-testid="fill-day-ai-hint"]')!.textContent;
const descriptions = () => [...dialog().querySelectorAll<HTMLTextAreaElement>("textarea")].map((x) => x.value);

/** Lets the dialog's requests and renders run until `done` holds; each step is its own act, so what rendered is in the page. */
async function settle(done: () => boolean) {
  for (let i = 0; i < 3_000 && !done(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
}

// A loaded machine makes the first render slow; the waits are bounded by the conditions, not by time.
describe("writing the day's descriptions", { timeout: 120_000 }, () => {
  it("with AI off the button is disabled and the hint says where to turn it on", async () => {
    await open(false);
    await settle(() => hint() !== "");
    expect(writeButton().disabled).toBe(true);
    expect(hint()).toBe("Turn AI on in Settings → AI to have descriptions written.");
  });

  it("rows the model described change; the others keep their commit subjects", async () => {
    ai.queue(openAiReply(JSON.stringify({ items: [{ id: "1", description: "Reviewed the logout flow." }] })));
    await open(true);
    await settle(() => !writeButton().disabled);
    expect(descriptions()).toEqual(["Review: #1 Login", "Review: #2 Logout"]);
    await act(async () => writeButton().click());
    await settle(() => descriptions()[1] !== "Review: #2 Logout");
    expect(descriptions()).toEqual(["Review: #1 Login", "Reviewed the logout flow."]);
    const sent = JSON.parse(String((ai.requests[0].json?.messages as { content: string }[])[1].content));
    expect(sent.items.map((i: { id: string; issue: string }) => [i.id, i.issue])).toEqual([["0", "ABC-1 Summary of ABC-1"], ["1", "ABC-2 Summary of ABC-2"]]);
  });
});
