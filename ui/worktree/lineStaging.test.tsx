import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { useLineStagingActions, type LineStagingActions } from "./lineStaging";
import type { PatchHunk } from "./partialPatch";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const hunks: PatchHunk[] = [
  {
    header: "",
    old_start: 10,
    old_lines: 3,
    new_start: 10,
    new_lines: 3,
    lines: [
      { type: "context", content: "c1" },
      { type: "del", content: "a" },
      { type: "add", content: "b" },
      { type: "context", content: "c2" },
    ],
  },
];
// Picking only "b": staging keeps the unpicked removal "a" as context, as the index still holds it;
// unstaging and discarding apply in reverse, against a side without "a".
const PATCH_B = "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -10,3 +10,4 @@\n c1\n a\n+b\n c2\n";
const PATCH_B_REVERSE = "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -10,2 +10,3 @@\n c1\n+b\n c2\n";

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;
let actions: LineStagingActions;

function Probe({ staged }: { staged: boolean }) {
  actions = useLineStagingActions(hunks, "f.txt", staged, true);
  return null;
}

async function mount(staged: boolean) {
  await act(async () => root.render(<Probe staged={staged} />));
}

const applyCalls = () => host.calls.filter((c) => c.cmd === "git_apply_lines").map((c) => c.args.req);
const toasts = () => useToastStore.getState().toasts.map((x) => [x.type, x.message]);

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files: [] }));
  host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo" });
  useToastStore.setState({ toasts: [] });
  container = document.createElement("div");
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  host.stop();
});

describe("line staging actions", () => {
  it.each([
    ["stage in the unstaged view", false, "stage", { reverse: false, worktree: false, confirm: false }],
    ["unstage in the staged view", true, "stage", { reverse: true, worktree: false, confirm: false }],
    ["discard in the unstaged view", false, "discard", { reverse: false, worktree: true, confirm: true }],
  ] as const)("%s sends the patch and clears the selection", async (_name, staged, action, flags) => {
    host.handle("git_apply_lines", () => ({ repo_id: "r1", ok: true }));
    await mount(staged);
    await act(async () => actions.toggleLineSelection(0, 2, "add"));
    await act(async () => (action === "stage" ? actions.handleStageSelection() : actions.handleDiscardSelection()));
    const patch = flags.reverse || flags.worktree ? PATCH_B_REVERSE : PATCH_B;
    expect(applyCalls()).toEqual([{ repo_id: "r1", path: "f.txt", patch, ...flags }]);
    expect(actions.selectedLines.size).toBe(0);
    expect(actions.lineActionInFlight).toBe(false);
    expect(host.calls.some((c) => c.cmd === "git_status")).toBe(true);
    expect(host.calls.filter((c) => c.cmd === "git_diff")).toHaveLength(2);
    expect(toasts()).toEqual(action === "discard" ? [["success", "Lines discarded. A backup was saved."]] : []);
  });

  it("shows a failed stage as an error notice and keeps the selection", async () => {
    host.handle("git_apply_lines", () => {
      throw JSON.stringify({ code: "git_failed", message: "patch does not apply", repo_id: "r1" });
    });
    await mount(false);
    await act(async () => {
      actions.toggleLineSelection(0, 1, "del");
      actions.toggleLineSelection(0, 0, "context");
    });
    await act(async () => actions.handleStageSelection());
    expect(applyCalls()).toHaveLength(1);
    expect([...actions.selectedLines]).toEqual(["0:1"]);
    expect(actions.lineActionInFlight).toBe(false);
    expect(toasts()).toEqual([["error", "patch does not apply"]]);
    expect(host.calls.some((c) => c.cmd === "git_status")).toBe(false);
  });

  it.each([
    ["en", "f.txt: the selected lines follow a last line without a final newline; select that line's change too"],
    ["tr", "f.txt: seçilen satırlar, satır sonu olmadan biten son satırın ardından geliyor; o satırın değişikliğini de seçin"],
  ] as const)("shows the refusal of lines after a last line without a line break in the interface's language (%s)", async (locale, shown) => {
    setLocaleForTests(locale);
    host.handle("git_apply_lines", () => {
      throw JSON.stringify({
        code: "invalid_argument",
        message: "f.txt: the selected lines follow a last line without a final newline; select that line's change too",
        git_stderr: null,
        repo_id: "r1",
      });
    });
    await mount(false);
    await act(async () => actions.toggleLineSelection(0, 2, "add"));
    await act(async () => actions.handleStageSelection());
    expect(toasts()).toEqual([["error", shown]]);
    expect([...actions.selectedLines]).toEqual(["0:2"]);
  });

  it("sends a single line alone and clears keys it did not send; discard does nothing when staged", async () => {
    host.handle("git_apply_lines", () => ({ repo_id: "r1", ok: true }));
    await mount(true);
    await act(async () => actions.toggleLineSelection(0, 1, "del"));
    await act(async () => actions.handleDiscardSelection());
    expect(applyCalls()).toHaveLength(0);
    await act(async () => actions.handleStageSingle(0, 2));
    expect(applyCalls()).toEqual([{ repo_id: "r1", path: "f.txt", patch: PATCH_B_REVERSE, reverse: true, worktree: false, confirm: false }]);
    expect(actions.selectedLines.size).toBe(0);
  });
});
