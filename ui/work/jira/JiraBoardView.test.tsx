import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { useToastStore } from "../../shell/toast";
import { rawIssue, startWorkFake, type WorkFake } from "../testing/fakeWorkServices";
import type { IssueTracker } from "../types";
import { JiraBoardView } from "./JiraBoardView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let jira: WorkFake;
let host: FakeHost;
let view: MountedRoot;

beforeAll(async () => {
  jira = await startWorkFake();
});
afterAll(() => jira.stop());

const status = (id: string, name: string) => ({ id, name, statusCategory: { key: "new" } });
const person = (accountId: string, displayName: string) => ({ accountId, displayName });

/** Columns To Do and Done; ABC-1 and ABC-2 wait in To Do, ABC-9's status belongs to no column. */
beforeEach(() => {
  host = installFakeHost({ inside: false });
  jira.route("GET", "/rest/agile/1.0/board/7/configuration", () => ({
    json: { id: 7, name: "B", columnConfig: { columns: [{ name: "To Do", statuses: [{ id: "1" }] }, { name: "Done", statuses: [{ id: "5" }] }] }, ranking: { rankCustomFieldId: 10019 } },
  }));
  jira.route("GET", "/rest/agile/1.0/board/7/quickfilter", () => ({ json: { values: [], isLast: true } }));
  jira.route("GET", "/rest/agile/1.0/board/7/issue", () => ({
    json: {
      issues: [
        rawIssue(1, "ABC-1", { status: status("1", "To Do"), assignee: person("u-ann", "Ann") }),
        rawIssue(2, "ABC-2", { status: status("1", "To Do"), assignee: person("u-ann", "Ann") }),
        rawIssue(9, "ABC-9", { status: status("77", "Parked"), assignee: person("u-bob", "Bob") }),
      ],
      total: 3,
    },
  }));
  jira.route("PUT", "/rest/agile/1.0/issue/rank", () => ({ status: 204 }));
});
afterEach(() => {
  view.unmount();
  host.stop();
  jira.reset();
  useToastStore.setState({ toasts: [] });
});

async function showBoard() {
  const site: IssueTracker = { id: "s1", provider: "jira", name: "Acme", baseUrl: jira.origin, email: "a@b.io", token: "t" };
  view = mountRoot();
  await view.render(
    <JiraBoardView site={site} board={{ id: 7, name: "B", type: "kanban" }} mode="board" selected={null} onOpenIssue={() => undefined} onReconnect={() => false} />,
  );
  for (let i = 0; i < 400 && !cardOf("ABC-1"); i++) await act(() => new Promise((done) => setTimeout(done, 10)));
}

const cardOf = (key: string) => view.container.querySelector(`[data-testid="jira-card"][data-key="${key}"]`);
const columnOf = (name: string) => view.container.querySelector(`[data-testid="jira-column"][data-column="${name}"]`)!;

/** The page's drag events; jsdom has no DataTransfer, so a small stand-in carries the text. */
function fire(target: Element, type: string) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "dataTransfer", { value: { setData: () => undefined, getData: () => "", dropEffect: "move", effectAllowed: "all" } });
  act(() => void target.dispatchEvent(event));
}
const drag = (key: string, target: Element) => {
  fire(cardOf(key)!, "dragstart");
  fire(target, "dragover");
  fire(target, "drop");
};
const settle = () => act(() => new Promise((done) => setTimeout(done, 100)));

describe("the board", { timeout: 30_000 }, () => {
  it("leaves an issue of no column off the board and still offers its assignee", async () => {
    await showBoard();
    expect([...view.container.querySelectorAll('[data-testid="jira-card"]')].map((c) => c.getAttribute("data-key"))).toEqual(["ABC-1", "ABC-2"]);
    expect([...view.container.querySelectorAll(".jira-person")].map((b) => b.getAttribute("title"))).toEqual(["Ann", "Bob"]);
  });

  it("a drop into the card's own column asks nothing; onto a card of that column it ranks before it", async () => {
    await showBoard();
    drag("ABC-2", columnOf("To Do"));
    await settle();
    expect(jira.requests.filter((r) => r.method !== "GET" || r.path.endsWith("/transitions"))).toEqual([]);

    drag("ABC-2", cardOf("ABC-1")!);
    await settle();
    expect(jira.requestsTo("/rest/agile/1.0/issue/rank", "PUT").map((r) => r.json())).toEqual([{ issues: ["ABC-2"], rankBeforeIssue: "ABC-1", rankCustomFieldId: 10019 }]);
    expect([...view.container.querySelectorAll('[data-testid="jira-card"]')].map((c) => c.getAttribute("data-key"))).toEqual(["ABC-2", "ABC-1"]);
  });

  it("names the column when no transition of the issue reaches it, and moves nothing", async () => {
    jira.route("GET", "/rest/api/3/issue/{key}/transitions", () => ({ json: { transitions: [{ id: "11", name: "Back", to: status("1", "To Do") }] } }));
    await showBoard();
    drag("ABC-1", columnOf("Done"));
    for (let i = 0; i < 100 && useToastStore.getState().toasts.length === 0; i++) await settle();
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual(["ABC-1 can't move to Done from its current status."]);
    expect(jira.requests.filter((r) => r.method === "POST")).toEqual([]);
  });
});
