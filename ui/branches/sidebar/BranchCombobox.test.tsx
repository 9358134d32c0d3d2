import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { BranchCombobox } from "./BranchCombobox";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
const onChange = vi.fn();
const branches = [{ name: "main" }, { name: "develop" }, { name: "feature/x" }, { name: "main", remote: "origin" }];

const input = () => container.querySelector("input")!;
const options = () => [...container.querySelectorAll('[role="option"]')].map((o) => o.textContent);
const highlighted = () => container.querySelector('[role="option"].highlight')?.textContent ?? null;
const key = (k: string) => act(async () => void input().dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));

async function type(text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input(), text);
    input().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

beforeEach(async () => {
  setLocaleForTests("en");
  onChange.mockReset();
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root.render(<BranchCombobox branches={branches} value="main" onChange={onChange} />));
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe("branch combobox", () => {
  it("selects the name it shows on focus, so the first key typed replaces it", async () => {
    await act(async () => input().focus());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, "main".length]);
  });

  it("opens on focus with every local branch once, moves the highlight by keys and takes it with Enter", async () => {
    await act(async () => input().focus());
    expect(options()).toEqual(["main", "develop", "feature/x"]);
    expect(highlighted()).toBe("main");
    await key("ArrowDown");
    await key("ArrowDown");
    await key("ArrowDown");
    expect(highlighted()).toBe("feature/x");
    await key("ArrowUp");
    await key("Enter");
    expect(onChange).toHaveBeenCalledWith("develop");
    expect(input().value).toBe("develop");
    expect(options()).toEqual([]);
  });

  it("filters by the typed text, resets the highlight, and says when nothing matches", async () => {
    await act(async () => input().focus());
    await key("ArrowDown");
    await type(" FEAT ");
    expect(options()).toEqual(["feature/x"]);
    expect(highlighted()).toBe("feature/x");
    await type("nothing");
    expect(container.textContent).toContain("No matching branches");
  });

  it("puts the picked value back on Escape and on a press outside, without reporting a change", async () => {
    await act(async () => input().focus());
    await type("dev");
    await key("Escape");
    expect(input().value).toBe("main");
    await act(async () => input().focus());
    await type("feat");
    await act(async () => void document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(input().value).toBe("main");
    expect(options()).toEqual([]);
    expect(onChange).not.toHaveBeenCalled();
  });
});
