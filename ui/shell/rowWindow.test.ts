import { describe, expect, it } from "vitest";
import { drawnRows, rowWindow } from "./rowWindow";

describe("row window", () => {
  it("draws nothing of a list that begins below the view, and its first rows once it reaches in", () => {
    // A list 1,000 px below the top of a 600 px container.
    expect(rowWindow(100, 20, 600, -1000, 5)).toBeNull();
    expect(rowWindow(100, 20, 600, -400, 5)).toEqual({ first: 0, last: 15, offset: 0, visible: 30 });
  });

  it.each([
    ["no pinned row", 5, null, [3, 4, 5, 6, 7, 8, 9, 10]],
    ["a pinned row inside", 5, 5, [3, 4, 5, 6, 7, 8, 9, 10]],
    ["a pinned row above", 5, 0, [0, 3, 4, 5, 6, 7, 8, 9, 10]],
    ["a pinned row below", 5, 90, [3, 4, 5, 6, 7, 8, 9, 10, 90]],
    ["a pinned row past the end of a shrunk list", 5, 200, [3, 4, 5, 6, 7, 8, 9, 10]],
  ] as const)("%s", (_, at, pinned, expected) => {
    const win = rowWindow(100, 10, 30, at * 10, 2);
    expect(drawnRows(win, 100, pinned)).toEqual(expected);
  });
});
