import { describe, expect, it } from "vitest";
import type { BoardConfig, BoardIssue } from "../jira";
import { cardDropIsMove, lanesOf, pickRecent, planColumnDrop, shownBoard, usableColumns } from "./board";

const config: BoardConfig = {
  id: 1,
  name: "ABC board",
  columns: [
    { name: "Backlog", statusIds: [] },
    { name: "To Do", statusIds: ["1"] },
    { name: "In Progress", statusIds: ["3"], max: 1 },
    { name: "Done", statusIds: ["10001"] },
  ],
};
const issue = (key: string, statusId: string | undefined, extra: Partial<BoardIssue> = {}): BoardIssue =>
  ({ id: key, key, summary: key, status: { id: statusId, name: "", category: "new" }, type: { name: "Task" }, project: { key: "ABC", name: "ABC" }, updated: 0, created: 0, labels: [], flagged: false, ...extra }) as BoardIssue;
const col = (name: string) => config.columns.find((c) => c.name === name)!;
const toProgress = { id: "21", name: "Start", to: { id: "3", name: "In Progress", category: "indeterminate" } };

describe("board drops", () => {
  it("offers only columns with statuses", () => expect(usableColumns(config).map((c) => c.name)).toEqual(["To Do", "In Progress", "Done"]));

  it.each([
    ["its own column", "To Do", [toProgress], "none"],
    ["a column a transition reaches", "In Progress", [toProgress], "transition"],
    ["a column no transition reaches", "Done", [toProgress], "noTransition"],
  ])("onto %s", (_, column, transitions, kind) => {
    const plan = planColumnDrop(issue("ABC-1", "1"), col(column), transitions);
    expect(plan.kind).toBe(kind);
    if (plan.kind === "transition") expect(plan.transition.id).toBe("21");
  });

  it("a card of the same column ranks, one of another column moves", () => {
    expect(cardDropIsMove(config, issue("ABC-1", "1"), issue("ABC-2", "1"))).toBeNull();
    expect(cardDropIsMove(config, issue("ABC-1", "1"), issue("ABC-3", "3"))?.name).toBe("In Progress");
  });
});

describe("lanes and boards", () => {
  it("sorts lanes by label and puts the one without parent last", () => {
    const issues = [
      issue("A-1", "1"),
      issue("A-2", "1", { parent: { key: "A-9", summary: "Zeta" } }),
      issue("A-3", "1", { parent: { key: "A-8", summary: "Alpha" } }),
    ];
    expect(lanesOf(issues, "parent", "No parent", (a, b) => a.localeCompare(b)).map((l) => l.label)).toEqual(["A-8 Alpha", "A-9 Zeta", "No parent"]);
  });

  it("keeps five recent boards, the last picked first, without duplicates", () => {
    expect(pickRecent([1, 2, 3, 4, 5], 3)).toEqual([3, 1, 2, 4, 5]);
    expect(pickRecent([1, 2, 3, 4, 5], 6)).toEqual([6, 1, 2, 3, 4]);
  });

  it("shows the remembered board, else the first favourite that exists, else the first", () => {
    const boards = [1, 2, 3].map((id) => ({ id, name: `B${id}`, type: "kanban" }));
    expect(shownBoard(boards, { boardId: 9, favorites: [8, 3] })?.id).toBe(3);
    expect(shownBoard(boards, { boardId: 9 })?.id).toBe(1);
    expect(shownBoard(boards, { boardId: 2, favorites: [3] })?.id).toBe(2);
  });
});
