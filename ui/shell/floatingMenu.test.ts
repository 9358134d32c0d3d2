import { describe, expect, it } from "vitest";
import { placeAtPointer, placeBeside } from "./floatingMenu";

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
