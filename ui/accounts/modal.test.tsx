import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mountRoot, type MountedRoot } from "../shell/testing/mount";
import { ModalButton, ModalField, ModalFrame, PasswordInput } from "./modal";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: MountedRoot;
beforeEach(() => (root = mountRoot()));
afterEach(() => root.unmount());

const escape = () => act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
const mouseDown = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));

describe("ModalFrame", () => {
  it("submits once through its form, without the page's own submission", async () => {
    let submitted = 0;
    await root.render(
      <ModalFrame title="T" onClose={() => undefined} onSubmit={() => submitted++} footer={<ModalButton type="submit">Go</ModalButton>}>
        <ModalField label="Name" value="" onChange={() => undefined} />
      </ModalFrame>,
    );
    const form = document.querySelector("form")!;
    let prevented = false;
    form.addEventListener("submit", (e) => queueMicrotask(() => (prevented = e.defaultPrevented)));
    await act(async () => form.requestSubmit());
    expect(submitted).toBe(1);
    expect(prevented).toBe(true);
  });

  it("has no form without onSubmit, so Enter does nothing", async () => {
    await root.render(<ModalFrame title="T" onClose={() => undefined}><ModalField label="N" value="" onChange={() => undefined} /></ModalFrame>);
    expect(document.querySelector("form")).toBeNull();
    expect(document.querySelector(".modal-kit-card button")!.getAttribute("type")).toBe("button");
  });

  it("closes every drawn frame on Escape; the overlay closes, the card does not", async () => {
    const closed: string[] = [];
    await root.render(
      <>
        <ModalFrame title="A" onClose={() => closed.push("A")} />
        <ModalFrame title="B" onClose={() => closed.push("B")} />
      </>,
    );
    await escape();
    expect(closed.sort()).toEqual(["A", "B"]);
    closed.length = 0;
    const [overlay] = document.querySelectorAll("[data-testid=modal-overlay]");
    await mouseDown(overlay.querySelector(".modal-kit-title")!);
    await mouseDown(overlay.querySelector(".modal-kit-card")!);
    expect(closed).toEqual([]);
    await mouseDown(overlay);
    expect(closed).toEqual(["A"]);
  });
});

describe("PasswordInput", () => {
  it("starts hidden and toggles with a button outside the Tab order", async () => {
    await root.render(<PasswordInput value="s3cret" onChange={() => undefined} />);
    const input = document.querySelector("input")!;
    const toggle = document.querySelector<HTMLButtonElement>(".password-toggle")!;
    expect(input.type).toBe("password");
    expect(toggle.tabIndex).toBe(-1);
    expect(toggle.title).toBe("Show");
    await act(async () => toggle.click());
    expect(input.type).toBe("text");
    expect(toggle.title).toBe("Hide");
  });
});
