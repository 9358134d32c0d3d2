import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getDictionary } from "../i18n";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "./stores/repo";
import { ToastContainer } from "./ToastContainer";
import { pauseToast, registerErrorAction, resumeToast, toast, toastIn, useToastStore } from "./toast";
import { toastOffsets } from "./toastPlacement";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const toasts = () => useToastStore.getState().toasts;

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    for (const x of toasts()) useToastStore.getState().remove(x.id);
    vi.useRealTimers();
  });

  it("shows a message once per type and expires by type", () => {
    toast.error("Push failed");
    toast.error("Push failed");
    toast.success("Push failed");
    toast.warning("Careful");
    expect(toasts().map((x) => [x.type, x.duration])).toEqual([
      ["error", 6000],
      ["success", 4000],
      ["warning", 4000],
    ]);
    vi.advanceTimersByTime(4000);
    expect(toasts().map((x) => x.type)).toEqual(["error"]);
    vi.advanceTimersByTime(2000);
    expect(toasts()).toEqual([]);
  });

  it("keeps a toast with an action until it is used or dismissed", () => {
    const onClick = vi.fn();
    toast.info("Update ready", { label: "Install", onClick });
    vi.advanceTimersByTime(60_000);
    expect(toasts()).toHaveLength(1);
    expect(toasts()[0].duration).toBe(0);
  });

  it("offers a registered action on an error whose text is that key's translation", () => {
    getDictionary("en")["test.toast.offline"] = "You are offline";
    registerErrorAction("test.toast.offline", () => ({ label: "Retry", onClick: () => undefined }));
    toast.error("You are offline");
    expect(toasts()[0].action?.label).toBe("Retry");
    registerErrorAction("test.toast.offline", null);
    delete getDictionary("en")["test.toast.offline"];
  });

  it("pauses while hovered and lives the rest of its time afterwards", () => {
    toast.success("Saved");
    const id = toasts()[0].id;
    vi.advanceTimersByTime(1000);
    pauseToast(id);
    vi.advanceTimersByTime(60_000);
    expect(toasts()).toHaveLength(1);
    resumeToast(id);
    vi.advanceTimersByTime(2999);
    expect(toasts()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toasts()).toHaveLength(0);
  });

  it("renders newest first in a reversed column on the body on the body; the action removes the toast first", () => {
    const host = document.createElement("div");
    const root = createRoot(host);
    const seen: number[] = [];
    act(() => root.render(createElement(ToastContainer)));
    expect(document.querySelector(".toast-container")).toBeNull();
    act(() => {
      toast.success("one");
      toast.error("two", { label: "Retry", onClick: () => seen.push(toasts().length) });
    });
    const items = [...document.querySelectorAll(".toast")];
    expect(items.map((el) => el.className)).toEqual([
      "toast toast-error animate-slide-up",
      "toast toast-success animate-slide-up",
    ]);
    act(() => document.querySelector<HTMLButtonElement>(".toast-action")!.click());
    expect(seen).toEqual([1]);
    expect(document.querySelector(".toast-message")!.textContent).toBe("one");
    act(() => document.querySelector<HTMLButtonElement>(".toast-dismiss")!.click());
    expect(document.querySelector(".toast-container")).toBeNull();
    act(() => root.unmount());
  });

  it("names the repository a toast was raised in while another repository is shown", () => {
    const host = document.createElement("div");
    const root = createRoot(host);
    const show = (repoId: string | null, repoName: string | null) => act(() => useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId, repoName }));
    const shown = () => [...document.querySelectorAll(".toast")].map((el) => el.querySelector(".toast-text, .toast-message")!.textContent);
    act(() => root.render(createElement(ToastContainer)));
    show(null, null);
    act(() => toast.info("Welcome"));
    show("r1", "alpha");
    act(() => toast.error("Push failed"));
    expect(shown()).toEqual(["Push failed", "Welcome"]);
    show("r2", "beta");
    expect(shown()).toEqual(["In alphaPush failed", "Welcome"]);
    show("r1", "alpha");
    expect(shown()).toEqual(["Push failed", "Welcome"]);
    // A step of beta's that ends while alpha is shown names beta.
    act(() => toastIn({ id: "r2", name: "beta" }).success("Pushed"));
    act(() => toast.success("Saved"));
    expect(shown()).toEqual(["Saved", "In betaPushed", "Push failed", "Welcome"]);
    // The same failure in beta is beta's own toast, not swallowed by alpha's.
    act(() => toastIn({ id: "r2", name: "beta" }).error("Push failed"));
    act(() => toast.error("Push failed"));
    expect(shown()).toEqual(["In betaPush failed", "Saved", "In betaPushed", "Push failed", "Welcome"]);
    act(() => root.unmount());
    show(null, null);
  });
});

describe("toastOffsets", () => {
  const viewport = { width: 1200, height: 800 };
  const column = { width: 300, height: 60 };
  const box = (left: number, top: number, width: number, height: number) => ({ left, top, right: left + width, bottom: top + height });
  it.each([
    ["nothing in the corner: the corner", [], { right: 16, bottom: 40 }],
    ["an action elsewhere: the corner", [box(10, 10, 100, 30)], { right: 16, bottom: 40 }],
    // The commit button across the right panel's width, low on the screen: beside it, to its left.
    ["an action under the corner: beside it", [box(880, 690, 300, 32)], { right: 332, bottom: 40 }],
    // Two buttons side by side: beside both.
    ["two actions in a row: beside both", [box(1000, 700, 180, 32), box(860, 700, 120, 32)], { right: 352, bottom: 40 }],
    // No room to the left of an action as wide as the window: above it.
    ["no room beside: above", [box(0, 700, 1200, 40)], { right: 16, bottom: 112 }],
  ])("%s", (_what, actions, expected) => {
    expect(toastOffsets(viewport, column, actions)).toEqual(expected);
  });
});
