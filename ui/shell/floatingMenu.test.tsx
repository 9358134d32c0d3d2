import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { FloatingMenu, placeAtPointer, placeBeside } from "./floatingMenu";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const VIEW = { width: 1000, height: 700 };
const MENU = { width: 240, height: 400 };

describe("a menu at the pointer", () => {
  it.each([
    ["room on both sides", 100, 100, { left: 100, top: 100 }],
    ["near the right edge: flipped left of the pointer", 900, 100, { left: 660, top: 100 }],
    ["near the bottom: flipped above the pointer", 100, 650, { left: 100, top: 250 }],
    ["in the bottom right corner: flipped both ways", 990, 690, { left: 750, top: 290 }],
    // Neither side holds it: shifted to end at the far edge, never off the window's start.
    ["no room above or below", 100, 350, { left: 100, top: 292 }],
  ])("%s", (_case, x, y, at) => {
    expect(placeAtPointer(x, y, MENU, VIEW)).toEqual(at);
  });

  it("a menu taller than the window starts at its top and scrolls", () => {
    expect(placeAtPointer(100, 500, { width: 240, height: 900 }, VIEW)).toEqual({ left: 100, top: 8, maxHeight: 684 });
  });
});

describe("a sub-menu beside its entry", () => {
  it.each([
    ["on the right when it fits", { left: 100, right: 340, top: 200 }, { left: 340, top: 200 }],
    ["on the left near the right edge", { left: 700, right: 940, top: 200 }, { left: 460, top: 200 }],
    ["moved up to end inside the window", { left: 100, right: 340, top: 500 }, { left: 340, top: 292 }],
    ["against the right edge when neither side holds it", { left: 100, right: 900, top: 0 }, { left: 752, top: 8 }],
  ])("%s", (_case, anchor, at) => {
    expect(placeBeside(anchor, MENU, VIEW)).toEqual(at);
  });
});

describe("a menu on the page", () => {
  it("is placed again when entries that came later make it taller than the room below the pointer", async () => {
    // Entries 30 pixels high; the window is jsdom's 1024 x 768.
    const height = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("probe-menu") ? 30 * this.children.length : 0;
    });
    const container = document.createElement("div");
    document.body.appendChild(container);
    const root = createRoot(container);
    const show = (count: number) =>
      act(async () =>
        root.render(
          <FloatingMenu x={100} y={650} className="probe-menu" onClose={() => undefined}>
            {Array.from({ length: count }, (_, i) => (
              <button key={i} type="button" role="menuitem">
                entry {i}
              </button>
            ))}
          </FloatingMenu>,
        ),
      );
    try {
      await show(3);
      const menu = document.querySelector<HTMLElement>(".probe-menu")!;
      expect([menu.parentElement, menu.style.top, menu.style.visibility]).toEqual([document.body, "650px", ""]);
      await show(6);
      expect(menu.style.top).toBe(`${650 - 180}px`);
    } finally {
      act(() => root.unmount());
      container.remove();
      height.mockRestore();
    }
  });
});
