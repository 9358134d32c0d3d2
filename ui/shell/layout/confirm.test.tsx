// The shared confirmation: tone, labels, and what Escape, the backdrop and Tab do.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { ConfirmDialog } from "./MainLayout";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let cancelled: number;

async function show(props: { danger?: boolean; disabled?: boolean; confirm?: string; cancelLabel?: string } = {}) {
  await act(async () =>
    root.render(<ConfirmDialog title="Drop stash?" body={<b>body</b>} onConfirm={() => undefined} onCancel={() => cancelled++} {...props} />),
  );
}
const buttons = () => [...container.querySelectorAll("button")];
const key = (target: Element, init: KeyboardEventInit) =>
  act(async () => void target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));

beforeEach(() => {
  setLocaleForTests("en");
  cancelled = 0;
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

describe("ConfirmDialog", () => {
  it.each([
    [{}, ["Cancel", "Confirm"], "btn primary"],
    [{ danger: true, confirm: "Drop", cancelLabel: "Keep" }, ["Keep", "Drop"], "btn danger"],
  ])("labels and tone of %j", async (props, labels, tone) => {
    await show(props);
    expect(buttons().map((b) => b.textContent)).toEqual(labels);
    expect(buttons()[1].className).toBe(tone);
    expect(document.activeElement).toBe(buttons()[0]);
  });

  it("Escape and the backdrop cancel unless disabled; Tab stays inside", async () => {
    await show();
    const box = container.querySelector('[role="alertdialog"]')!;
    await key(buttons()[1], { key: "Tab" });
    expect(document.activeElement).toBe(buttons()[0]);
    await key(buttons()[0], { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(buttons()[1]);
    await key(box, { key: "Escape" });
    expect(cancelled).toBe(1);

    await show({ disabled: true });
    await key(box, { key: "Escape" });
    await act(async () => void container.querySelector(".frame-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(cancelled).toBe(1);
    expect(buttons().every((b) => b.disabled)).toBe(true);
  });
});
