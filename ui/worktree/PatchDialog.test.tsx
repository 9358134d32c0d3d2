import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../i18n";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { PatchDialog } from "./PatchDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;
const onClose = vi.fn();

const button = (text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === text)!;
const click = (el: HTMLElement) => act(async () => el.click());
const toasts = () => useToastStore.getState().toasts.map((x) => [x.type, x.message]);
const textarea = () => container.querySelector("textarea")!;

async function type(text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(textarea(), text);
    textarea().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

beforeEach(async () => {
  setLocaleForTests("en");
  host = installFakeHost();
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo" });
  useToastStore.setState({ toasts: [] });
  onClose.mockReset();
  container = document.createElement("div");
  root = createRoot(container);
  await act(async () => root.render(<PatchDialog context={null} onClose={onClose} />));
});

afterEach(() => {
  act(() => root.unmount());
  host.stop();
});

describe("PatchDialog", () => {
  it("says there is nothing to export and keeps the text; staged only is sent", async () => {
    host.handle("git_create_patch", () => "  \n");
    await type("kept");
    await click(container.querySelector<HTMLInputElement>('input[type="checkbox"]')!);
    await click(button("Export Local Patch"));
    expect(host.calls.find((c) => c.cmd === "git_create_patch")!.args.req).toEqual({ repo_id: "r1", staged: true });
    expect(toasts()).toEqual([["info", "No changes to export"]]);
    expect(textarea().value).toBe("kept");
  });

  it("keeps Save, Check and Apply disabled for blank text; Check stays open, Apply closes after refreshing", async () => {
    await type("   \n");
    for (const label of ["Save as file…", "Check", "Apply Patch"]) expect(button(label).disabled).toBe(true);

    host.handle("git_apply_patch", () => ({ repo_id: "r1", ok: true }));
    for (const cmd of ["git_status", "git_log", "git_diff", "git_conflicts", "git_worktree_list"])
      host.handle(cmd, () => ({ repo_id: "r1", branch: "main", files: [], commits: [], worktrees: [], conflicts: [] }));
    await type("diff --git a/x b/x\n");
    await click(button("Check"));
    expect(host.calls.find((c) => c.cmd === "git_apply_patch")!.args.req).toEqual({
      repo_id: "r1",
      content: "diff --git a/x b/x\n",
      check_only: true,
    });
    expect(toasts()).toContainEqual(["success", "Patch applies cleanly"]);
    expect(onClose).not.toHaveBeenCalled();

    await click(button("Apply Patch"));
    expect(toasts()).toContainEqual(["success", "Patch applied"]);
    expect(host.calls.some((c) => c.cmd === "git_status")).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("closes on Escape, from its text area and from the page behind it", async () => {
    await act(async () => textarea().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    await act(async () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
