import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { IssuePicker } from "./IssuePicker";
import { WorklogEditor } from "./WorklogEditor";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: MountedRoot | null = null;
afterEach(() => {
  root?.unmount();
  root = null;
});

describe("the issue picker's floating menu", () => {
  it.each([
    ["the window is resized", () => window.dispatchEvent(new Event("resize"))],
    ["a box around the input scrolls", (box: HTMLElement) => box.dispatchEvent(new Event("scroll"))],
    ["the dialog's opening animation ends", (box: HTMLElement) => box.dispatchEvent(new Event("animationend", { bubbles: true }))],
  ])("follows the input when %s", async (_, move) => {
    let rect = { left: 10, top: 20, right: 210, bottom: 50, width: 200, height: 30, x: 10, y: 20 };
    root = mountRoot();
    await root.render(
      <div className="scroller">
        <IssuePicker id="pick" value="" onChange={() => undefined} issues={[{ key: "ABC-1", summary: "One" }]} recent={[]} favorites={[]} />
      </div>,
    );
    const input = document.getElementById("pick")!;
    input.getBoundingClientRect = () => rect as DOMRect;
    await act(async () => input.focus());
    const menu = () => document.querySelector<HTMLElement>(".time-picker-menu")!;
    expect([menu().style.top, menu().style.left, menu().style.width]).toEqual(["54px", "10px", "200px"]);

    rect = { ...rect, top: 120, bottom: 150, left: 40, x: 40, y: 120 };
    await act(async () => move(root!.container.querySelector(".scroller")!));
    expect([menu().style.top, menu().style.left]).toEqual(["154px", "40px"]);
  });
});

describe("Escape in the worklog editor's issue picker", () => {
  it("closes the open menu only; the next one closes the editor", async () => {
    let closed = 0;
    root = mountRoot();
    await root.render(
      <WorklogEditor
        initial={{ issueKey: "", started: new Date(2026, 11, 15, 9), seconds: 0, comment: "" }}
        issues={[{ key: "ABC-1", summary: "One" }]}
        busy={false}
        onSave={() => undefined}
        onClose={() => closed++}
      />,
    );
    const input = document.getElementById("lw-issue")!;
    await act(async () => input.focus());
    expect(document.querySelector(".time-picker-menu")).not.toBeNull();
    const escape = () => act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    await escape();
    expect([document.querySelector(".time-picker-menu"), closed]).toEqual([null, 0]);
    await escape();
    expect(closed).toBe(1);
  });
});
