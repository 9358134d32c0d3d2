import { describe, expect, it } from "vitest";
import { decodedSize, decodeOutput, encodeInput } from "./bytes";
import { addTab, closeTab, dragEndHeight, shellName } from "./dock";

describe("the dock's drag handle", () => {
  it.each([
    ["a closed dock dragged up 60 px stays closed", { startedOpen: false, measured: 60, stored: 200, delta: -60 }, null],
    ["a closed dock dragged up 150 px opens at 150", { startedOpen: false, measured: 150, stored: 200, delta: -150 }, 150],
    ["a closed dock dragged up 800 px opens at 500", { startedOpen: false, measured: 800, stored: 200, delta: -800 }, 500],
    ["a closed dock dragged just past the threshold opens at the minimum", { startedOpen: false, measured: 72, stored: 200, delta: -72 }, 100],
    ["an open dock dragged below 72 px closes", { startedOpen: true, measured: 71, stored: 200, delta: 129 }, null],
    ["an open dock whose height reads 0 takes the stored height less the drag", { startedOpen: true, measured: 0, stored: 300, delta: 50 }, 250],
  ])("%s", (_, input, expected) => {
    expect(dragEndHeight(input)).toBe(expected);
  });
});

describe("the dock's tabs", () => {
  it("labels a new tab by the count and never renumbers", () => {
    let tabs = addTab(addTab([{ id: "a", label: "1" }], "b"), "c");
    const closed = closeTab(tabs, "c", "b");
    tabs = addTab(closed.tabs, "d");
    expect(tabs.map((t) => t.label)).toEqual(["1", "3", "3"]);
    expect(closed.active).toBe("c");
  });

  it("activates the tab before a closed active one, or the first, and keeps the last tab", () => {
    const tabs = [{ id: "a", label: "1" }, { id: "b", label: "2" }];
    expect(closeTab(tabs, "b", "b").active).toBe("a");
    expect(closeTab(tabs, "a", "a").active).toBe("b");
    const one = [{ id: "a", label: "1" }];
    expect(closeTab(one, "a", "a").tabs).toEqual(one);
  });
});

describe("terminal bytes", () => {
  it("round-trip UTF-8 text longer than one conversion slice", () => {
    const text = "ğüş→🙂".repeat(20_000);
    const bytes = decodeOutput(encodeInput(text));
    expect(new TextDecoder().decode(bytes)).toBe(text);
  });

  // A batch is laid out by these sizes before it is decoded: a miscount would cut or shift output.
  it("counts the bytes of a Base64 text without decoding it, padded or not", () => {
    for (const text of ["", "a", "ab", "abc", "abcd", "ğ", "🙂🙂"]) {
      const padded = encodeInput(text);
      const size = new TextEncoder().encode(text).length;
      expect([decodedSize(padded), decodedSize(padded.replace(/=+$/, ""))]).toEqual([size, size]);
    }
  });
});

describe("the shell picker's label", () => {
  const shells = [{ name: "Bash", path: "/bin/bash" }];
  it.each([
    ["/bin/bash", "Bash"],
    ["/usr/local/bin/fish", "fish"],
    ["C:\\tools\\nu.exe", "nu.exe"],
    [null, null],
  ])("%s → %s", (current, name) => {
    expect(shellName(shells, current)).toBe(name);
  });
});
