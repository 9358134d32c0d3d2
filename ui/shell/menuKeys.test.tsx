import { act, useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FloatingMenu, FloatingSubmenu } from "./floatingMenu";
import { Menu, menuButton, nextMenuEntry } from "./menuKeys";
import { mountRoot, type MountedRoot } from "./testing/mount";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("the entry a key moves to", () => {
  // Bravo is disabled; Alpha and Apricot share their first letter.
  const entries = [
    { label: "Alpha", enabled: true },
    { label: "Bravo", enabled: false },
    { label: "Charlie", enabled: true },
    { label: " Apricot", enabled: true },
  ];
  it.each([
    ["ArrowDown", -1, 0],
    ["ArrowDown", 0, 2],
    ["ArrowDown", 3, 0],
    ["ArrowUp", -1, 3],
    ["ArrowUp", 2, 0],
    ["ArrowUp", 0, 3],
    ["Home", 2, 0],
    ["End", 0, 3],
    ["c", 0, 2],
    ["A", 0, 3],
    ["a", 3, 0],
    ["b", 0, null],
    ["Enter", 0, null],
    [" ", 0, null],
    ["Shift", 0, null],
  ] as const)("%s from %i goes to %s", (key, from, to) => {
    expect(nextMenuEntry(key, from, entries)).toBe(to);
  });

  it("goes nowhere in a menu without an enabled entry", () => {
    expect(nextMenuEntry("ArrowDown", -1, [])).toBeNull();
    expect(nextMenuEntry("End", -1, [{ label: "Only", enabled: false }])).toBeNull();
    expect(nextMenuEntry("End", -1, [{ label: "One", enabled: true }, { label: "Two", enabled: false }])).toBe(0);
  });
});

describe("a menu on the page", () => {
  let mounted: MountedRoot;
  beforeEach(() => {
    mounted = mountRoot();
  });
  afterEach(() => mounted.unmount());
  const key = (key: string) => act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
  const focused = () => document.activeElement?.textContent ?? null;

  function MenuAndButton({ floating }: { floating: boolean }) {
    const [open, setOpen] = useState(false);
    const [sub, setSub] = useState(false);
    const [chosen, setChosen] = useState("");
    const anchor = useRef<HTMLDivElement>(null);
    const close = () => setOpen(false);
    const entries = (
      <>
        <button type="button" role="menuitem" onClick={() => (setChosen("Fetch"), close())}>
          Fetch
        </button>
        <button type="button" role="menuitem" disabled>
          Pull
        </button>
        <div ref={anchor}>
          <button type="button" role="menuitem" aria-haspopup="menu" aria-expanded={sub} onClick={() => setSub(true)}>
            Reset
          </button>
          {sub && (
            <FloatingSubmenu anchor={anchor.current} className="sub" onClose={() => setSub(false)}>
              <button type="button" role="menuitem">
                Soft
              </button>
              <button type="button" role="menuitem">
                Hard
              </button>
            </FloatingSubmenu>
          )}
        </div>
        <button type="button" role="menuitem" onClick={() => (setChosen("Push"), close())}>
          Push
        </button>
      </>
    );
    return (
      <>
        <button type="button" data-testid="opener" {...menuButton(open, () => setOpen(true))} onClick={() => setOpen(!open)}>
          More
        </button>
        <span data-testid="chosen">{chosen}</span>
        {open &&
          (floating ? (
            <FloatingMenu x={10} y={10} className="menu" onClose={close}>
              {entries}
            </FloatingMenu>
          ) : (
            <Menu className="menu" onClose={close}>
              {entries}
            </Menu>
          ))}
      </>
    );
  }

  it.each([false, true])("opened from its button with the keyboard, moves with the keys and gives the focus back (floating: %s)", async (floating) => {
    await mounted.render(<MenuAndButton floating={floating} />);
    const opener = document.querySelector<HTMLButtonElement>('[data-testid="opener"]')!;
    opener.focus();
    expect(opener.getAttribute("aria-expanded")).toBe("false");
    key("ArrowDown");
    expect(opener.getAttribute("aria-expanded")).toBe("true");
    const walk: (string | null)[] = [focused()];
    for (const k of ["ArrowDown", "ArrowDown", "End", "Home", "ArrowUp", "r"]) {
      key(k);
      walk.push(focused());
    }
    expect(walk).toEqual(["Fetch", "Reset", "Push", "Push", "Fetch", "Push", "Reset"]);
    key("Escape");
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("opens and closes a sub-menu with the side arrows, and gives the focus back to the chosen entry's button", async () => {
    await mounted.render(<MenuAndButton floating />);
    const opener = document.querySelector<HTMLButtonElement>('[data-testid="opener"]')!;
    opener.focus();
    key("ArrowDown");
    key("ArrowDown");
    key("ArrowRight");
    expect(focused()).toBe("Soft");
    key("ArrowDown");
    expect(focused()).toBe("Hard");
    key("ArrowLeft");
    expect(document.querySelector(".sub")).toBeNull();
    expect(focused()).toBe("Reset");
    key("End");
    act(() => (document.activeElement as HTMLButtonElement).click());
    expect(document.querySelector('[data-testid="chosen"]')!.textContent).toBe("Push");
    expect(document.activeElement).toBe(opener);
  });
});
