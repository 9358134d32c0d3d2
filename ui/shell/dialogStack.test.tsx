// Escape and focus of the dialogs on screen: the topmost closes from anywhere on the page, a dialog
// takes the focus when it opens, and a field that handles Escape itself keeps its dialog open.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DialogFrame } from "../branches/sidebar/pieces";
import { setLocaleForTests } from "../i18n";
import { ConfirmDialog } from "./layout/MainLayout";
import { mountRoot, type MountedRoot } from "./testing/mount";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: MountedRoot;
let closed: string[];
beforeEach(() => {
  setLocaleForTests("en");
  closed = [];
  root = mountRoot();
});
afterEach(() => root.unmount());

const escapeAt = (target: EventTarget) =>
  act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));

function Pair({ question }: { question: boolean }) {
  return (
    <>
      <DialogFrame title="Flow" onClose={() => closed.push("flow")} footer={null}>
        <input
          aria-label="list"
          onKeyDown={(e) => {
            if (e.key === "Escape") e.preventDefault();
          }}
        />
      </DialogFrame>
      {question && <ConfirmDialog title="Sure?" body="b" onConfirm={() => undefined} onCancel={() => closed.push("question")} />}
    </>
  );
}

describe("dialogs on screen", () => {
  it("a dialog takes the focus when it opens and closes on Escape from the page body", async () => {
    await root.render(<Pair question={false} />);
    const frame = document.querySelector('[role="dialog"]')!;
    expect(frame.contains(document.activeElement)).toBe(true);
    (document.activeElement as HTMLElement).blur();
    await escapeAt(document.body);
    expect(closed).toEqual(["flow"]);
  });

  it.each([
    ["the page body", () => document.body],
    ["the lower dialog", () => document.querySelector('[role="dialog"]')!],
    ["the question itself", () => document.querySelector('[role="alertdialog"] button')!],
  ])("Escape from %s closes only the topmost dialog", async (_where, target) => {
    await root.render(<Pair question={false} />);
    await root.render(<Pair question />);
    await escapeAt(target());
    expect(closed).toEqual(["question"]);
  });

  it("a field that answers Escape itself keeps its dialog open", async () => {
    await root.render(<Pair question={false} />);
    await escapeAt(document.querySelector('input[aria-label="list"]')!);
    expect(closed).toEqual([]);
  });
});
