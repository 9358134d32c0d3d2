import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSettingsStore } from "../shell/stores/settings";
import { CodeEditor, insertTab, visibleLineRange } from "./CodeEditor";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("visibleLineRange", () => {
  it.each([
    [2000, [90, 140]],
    [2010, [90, 141]],
    [0, [0, 40]],
  ])("a 40,000-line file scrolled by %i px in 600 px draws %j", (scroll, range) => {
    expect(visibleLineRange(40_000, scroll, 600)).toEqual(range);
  });

  it("never passes the last line", () => {
    expect(visibleLineRange(5, 0, 600)).toEqual([0, 4]);
  });
});

describe("CodeEditor", () => {
  let container: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
  });

  it("numbers only the drawn lines and replaces a selection by four spaces on Tab", async () => {
    const text = Array.from({ length: 40_000 }, (_, i) => `line ${i}`).join("\n");
    let changed = "";
    await act(async () => root.render(<CodeEditor value={text} onChange={(t) => (changed = t)} />));
    const numbers = [...container.querySelectorAll(".code-editor-gutter .code-editor-line")].map((e) => e.textContent);
    expect(numbers[0]).toBe("1");
    expect(numbers).toHaveLength(41);

    const area = container.querySelector("textarea")!;
    expect(document.activeElement).toBe(area);
    area.setSelectionRange(5, 8);
    await act(async () => area.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true })));
    expect(changed.slice(0, 14)).toBe("line     ine 1");
    expect(insertTab("abcdef", 1, 4)).toEqual({ text: "a    ef", caret: 5 });
  });

  it("shows tab characters at the tab size of the settings, while Tab still inserts four spaces", async () => {
    const tabSizes = () => [...container.querySelectorAll<HTMLElement>(".code-editor, .code-editor-input")].map((e) => e.style.tabSize);
    useSettingsStore.getState().setTabSize(2);
    let changed = "";
    await act(async () => root.render(<CodeEditor value={"\tx"} onChange={(t) => (changed = t)} />));
    expect(tabSizes()).toEqual(["2", "2"]);
    await act(async () => useSettingsStore.getState().setTabSize(8));
    expect(tabSizes()).toEqual(["8", "8"]);
    const area = container.querySelector("textarea")!;
    area.setSelectionRange(0, 1);
    await act(async () => area.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true })));
    expect(changed).toBe("    x");
  });
});
