import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import type { DiffHunk, FileDiff, FileStatus } from "../../shell/commands";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../../shell/stores/repo";
import { DEFAULT_SETTINGS, useSettingsStore } from "../../shell/stores/settings";
import { defaultUiFields, useUiStore } from "../../shell/stores/ui";
import { installFakeHost, NO_REPLY, type FakeHost } from "../../shell/testing/fakeHost";
import { useToastStore } from "../../shell/toast";
import { refreshStatus } from "../../workspace/repoView";
import { DiffView } from "./DiffViewer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const modified = (count: number): DiffHunk => ({
  header: `@@ -1,${count} +1,${count} @@`,
  old_start: 1,
  old_lines: count,
  new_start: 1,
  new_lines: count,
  lines: Array.from({ length: count }, (_, i) => ({ type: i % 2 ? "add" : "del", content: `const v${i} = ${i};` }) as const),
});
const fileDiff = (path: string, hunks: DiffHunk[], extra: Partial<FileDiff> = {}): FileDiff => ({
  path,
  status: "M",
  hunks,
  is_binary: false,
  additions: 1,
  deletions: 1,
  ...extra,
});
const status = (path: string, staged: boolean): FileStatus => ({ path, status: "M", staged, old_path: null });

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;

const q = (sel: string) => container.querySelector(sel);
const text = () => container.textContent ?? "";
const button = (label: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === label);
const click = (el: Element | null | undefined) => act(async () => el!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args.req as Record<string, unknown>);
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

async function showWorking(path: string, staged: boolean, repo: Partial<typeof DEFAULT_REPO_FIELDS> = {}) {
  await act(async () => {
    useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", ...repo });
    useUiStore.getState().selectFile(path, staged);
    root.render(<DiffView />);
  });
  await settle();
}

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  host.handle("git_read_blob", () => {
    throw JSON.stringify({ code: "not_found", message: "no blob" });
  });
  host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files: [] }));
  host.handle("git_diff", () => ({ repo_id: "r1", files: [] }));
  useUiStore.setState(defaultUiFields());
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useToastStore.setState({ toasts: [] });
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  host.stop();
});

describe("highlighting limit", () => {
  it("colours 5,000 lines, shows 5,001 as plain text with a warning until forced, and forgets the force on another file", async () => {
    const big = fileDiff("big.ts", [modified(5001)]);
    const exact = fileDiff("exact.ts", [modified(5000)]);
    await showWorking("exact.ts", false, { workingDiffs: [big, exact] });
    expect(q(".diff-large-warning")).toBeNull();
    expect(q(".diff-row.diff-del mark.diff-word, .diff-row.diff-del span[style]")).not.toBeNull();

    await act(async () => useUiStore.getState().selectFile("big.ts", false));
    expect(q(".diff-large-warning")?.textContent).toContain("5,001 lines — syntax highlighting disabled for performance");
    const firstLine = q('[data-line="0:0"] .diff-text')!;
    expect(firstLine.children).toHaveLength(0);
    expect(firstLine.textContent).toBe("const v0 = 0;");

    await click(button("Enable anyway"));
    expect(q(".diff-large-warning")).toBeNull();
    expect(q('[data-line="0:0"] .diff-text mark')).not.toBeNull();

    await act(async () => useUiStore.getState().selectFile("big.ts", true));
    await act(async () => useUiStore.getState().selectFile("big.ts", false));
    expect(q(".diff-large-warning")).not.toBeNull();
    // Only the row window is drawn, not every one of the 5,003 rows.
    expect(container.querySelectorAll('[data-testid="diff-line"]').length).toBeLessThan(100);
  });
});

describe("working diff", () => {
  it("shows a binary store entry without asking the backend and loads an entry without hunks", async () => {
    host.handle("git_diff_file", (a) => ({
      repo_id: "r1",
      files: [fileDiff((a.req as { path: string }).path, [modified(2)])],
    }));
    await showWorking("logo.bin", false, {
      workingDiffs: [fileDiff("logo.bin", [], { is_binary: true }), fileDiff("mode.sh", [])],
    });
    expect(calls("git_diff_file")).toEqual([]);
    expect(text()).toContain("Binary file — not an image");

    await act(async () => useUiStore.getState().selectFile("mode.sh", false));
    await settle();
    expect(calls("git_diff_file")).toEqual([{ repo_id: "r1", path: "mode.sh", staged: false }]);
    expect(container.querySelectorAll('[data-testid="diff-line"]')).toHaveLength(2);
  });

  it("widens the line-number gutter for six-digit line numbers", async () => {
    const far = (start: number): DiffHunk => ({ ...modified(2), header: `@@ -${start},2 +${start},2 @@`, old_start: start, new_start: start });
    const width = () => (q('[data-testid="diff-scroller"]') as HTMLElement).style.getPropertyValue("--diff-ln-width");
    await showWorking("near.ts", false, { workingDiffs: [fileDiff("near.ts", [far(99_990)]), fileDiff("far.ts", [far(99_999)])] });
    expect(width()).toContain("5ch");
    await act(async () => useUiStore.getState().selectFile("far.ts", false));
    expect(width()).toContain("6ch");
  });

  it("follows the store when a refresh leaves fewer rows than were drawn", async () => {
    await showWorking("a.txt", false, { workingDiffs: [fileDiff("a.txt", [modified(40)])] });
    expect(container.querySelectorAll('[data-testid="diff-line"]')).toHaveLength(40);
    await act(async () => useRepoStore.getState().setWorkingDiffs([fileDiff("a.txt", [modified(2)])]));
    expect(container.querySelectorAll('[data-testid="diff-line"]')).toHaveLength(2);
  });

  it("shows the store's diff error in place of the diff, and a failed load's message", async () => {
    await showWorking("a.txt", false, { workingDiffs: [fileDiff("a.txt", [modified(2)])], diffError: "diff output too large" });
    expect(q('[data-testid="diff-error"]')?.textContent).toBe("diff output too large");
    expect(q('[data-testid="diff-line"]')).toBeNull();

    host.handle("git_diff_file", () => {
      throw JSON.stringify({ code: "invalid_path", message: "path escapes the repository", git_stderr: null, repo_id: null });
    });
    await showWorking("b.txt", false);
    expect(q('[data-testid="diff-error"]')?.textContent).toBe("path escapes the repository");
  });

  it("stages one picked line through the header button with exactly that line's patch", async () => {
    host.handle("git_apply_lines", () => ({ repo_id: "r1", ok: true }));
    const hunk: DiffHunk = {
      header: "@@ -1,3 +1,3 @@",
      old_start: 1,
      old_lines: 3,
      new_start: 1,
      new_lines: 3,
      lines: [
        { type: "context", content: "a" },
        { type: "del", content: "b" },
        { type: "add", content: "B" },
        { type: "context", content: "c" },
      ],
    };
    await showWorking("f.txt", false, { workingDiffs: [fileDiff("f.txt", [hunk])] });
    expect(button("Stage lines")?.disabled).toBe(true);
    await click(q('[data-line="0:2"]'));
    expect(button("Stage (1)")?.disabled).toBe(false);
    expect(button("Discard 1")).toBeDefined();
    await click(button("Stage (1)"));
    await settle();
    expect(calls("git_apply_lines")).toEqual([
      {
        repo_id: "r1",
        path: "f.txt",
        // The unpicked removal stays as context: the index still holds "b".
        patch: "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,4 @@\n a\n b\n+B\n c\n",
        reverse: false,
        worktree: false,
        confirm: false,
      },
    ]);
  });
});

describe("what a working diff offers", () => {
  const mode = (from: string, to: string) => ({ old_mode: from, new_mode: to });
  const conflictNote = "In conflict: git's combined diff of both sides, read-only. Resolve the conflict to stage its lines.";

  it("offers line actions only on git's own diff of a plain file, whole-entry actions on the rest, and says what it is", async () => {
    const submodule = (from: string, to: string): DiffHunk => ({
      ...modified(2),
      lines: [
        { type: "del", content: `Subproject commit ${from}` },
        { type: "add", content: `Subproject commit ${to}` },
      ],
    });
    const cases: { what: string; extra: Partial<FileDiff>; hunks?: DiffHunk[]; stage: boolean; discard: boolean; whole: string[]; note: string | null }[] = [
      { what: "a plain change", extra: {}, stage: true, discard: true, whole: [], note: null },
      { what: "an untracked file's made-up diff", extra: { status: "A" }, stage: true, discard: false, whole: [], note: null },
      { what: "a conflict's combined diff", extra: { status: "U", conflicted: true }, stage: false, discard: false, whole: [], note: conflictNote },
      { what: "a link become a file", extra: mode("120000", "100644"), stage: false, discard: false, whole: ["stage"], note: "Changed from a symbolic link to a file" },
      { what: "a file become a link", extra: { ...mode("100644", "120000"), kind: "link" }, stage: false, discard: false, whole: ["stage"], note: "Changed from a file to a symbolic link" },
      { what: "a submodule become a file", extra: mode("160000", "100644"), stage: false, discard: false, whole: ["stage"], note: "Changed from a submodule to a file" },
      { what: "an edit with the exec bit set", extra: mode("100644", "100755"), stage: true, discard: true, whole: [], note: "File mode changed from 100644 to 100755" },
      { what: "a link's new target", extra: { kind: "link" }, stage: false, discard: false, whole: ["stage"], note: "Symbolic link: git keeps only where it points, so it is staged and discarded whole." },
      {
        what: "a submodule moved, with edits inside",
        extra: { kind: "submodule" },
        hunks: [submodule("1111111aaaa", "2222222bbbb-dirty")],
        stage: false,
        discard: false,
        whole: ["stage"],
        note: "Submodule: now at commit 2222222, was 1111111. Its commit is staged and unstaged whole.",
      },
      {
        what: "a submodule with edits inside only",
        extra: { kind: "submodule" },
        hunks: [submodule("1111111aaaa", "1111111aaaa-dirty")],
        stage: false,
        discard: false,
        whole: [],
        note: "Only files inside the submodule changed; its commit here is the same.",
      },
      { what: "a large-file pointer", extra: { kind: "large_file", large_file_size: 3_000_000 }, stage: false, discard: false, whole: ["stage"], note: "Stored in large-file storage, 2.9 MB" },
      { what: "a deleted file", extra: { deleted: true }, stage: false, discard: false, whole: ["restore", "stage"], note: "This file is deleted. Restore it, or stage its deletion" },
    ];
    for (const [i, c] of cases.entries()) {
      const path = `f${i}.txt`;
      await showWorking(path, false, { workingDiffs: [fileDiff(path, c.hunks ?? [modified(2)], c.extra)] });
      const line = q('[data-line="0:0"]');
      if (line) await click(line);
      expect([!!button("Stage (1)"), !!button("Discard 1")], c.what).toEqual([c.stage, c.discard]);
      expect(q('[data-testid="diff-stage-selection"]') !== null, c.what).toBe(c.stage);
      expect(q(".diff-line-action") !== null, c.what).toBe(c.stage);
      expect([...container.querySelectorAll("[data-testid^='diff-whole-']")].map((b) => b.getAttribute("data-testid")), c.what).toEqual(
        c.whole.map((w) => `diff-whole-${w}`),
      );
      if (c.note) expect(text(), c.what).toContain(c.note);
      else expect(q(".diff-note"), c.what).toBeNull();
    }
  });

  it("stages, unstages and restores a whole entry, and names a file turned into a link in Turkish", async () => {
    for (const cmd of ["git_stage", "git_unstage", "git_discard"]) host.handle(cmd, () => ({ repo_id: "r1", ok: true }));
    await showWorking("gone.txt", false, { workingDiffs: [fileDiff("gone.txt", [modified(2)], { deleted: true })] });
    await click(q('[data-testid="diff-whole-restore"]'));
    await settle();
    expect(calls("git_discard")).toEqual([{ repo_id: "r1", paths: ["gone.txt"], confirm: true }]);
    await showWorking("ln", true, { stagedDiffs: [fileDiff("ln", [modified(2)], { kind: "link" })] });
    expect(q('[data-testid="diff-edit"]')).toBeNull();
    await click(q('[data-testid="diff-whole-unstage"]'));
    await settle();
    expect(calls("git_unstage")).toEqual([{ repo_id: "r1", paths: ["ln"] }]);

    setLocaleForTests("tr");
    await showWorking("t", false, { workingDiffs: [fileDiff("t", [modified(2)], { ...mode("100644", "120000"), kind: "link" })] });
    expect(text()).toContain("Dosyayken sembolik bağlantı oldu");
    expect(text()).not.toContain("120000");
    setLocaleForTests("en");
  });

  it("shows a mode-only change or a conflict without lines from the store, in place of no hunks, with no line button", async () => {
    const cases = [
      { extra: { ...mode("100644", "100755"), additions: 0, deletions: 0 }, note: "File mode changed from 100644 to 100755", whole: true },
      { extra: { status: "U", conflicted: true, additions: 0, deletions: 0 }, note: conflictNote, whole: false },
    ];
    for (const [i, c] of cases.entries()) {
      const path = `g${i}.sh`;
      await showWorking(path, false, { workingDiffs: [fileDiff(path, [], c.extra)] });
      expect(text()).toContain(c.note);
      expect(text()).not.toContain("No hunks");
      expect(q('[data-testid="diff-stage-selection"]')).toBeNull();
      expect(!!q('[data-testid="diff-whole-stage"]')).toBe(c.whole);
    }
    expect(calls("git_diff_file")).toEqual([]);
  });

  it("follows its file to the side where its changes are, and closes when none are left", async () => {
    let files: FileStatus[] = [];
    host.handle("git_status", () => ({ repo_id: "r1", branch: "main", files }));
    const followed = async (now: FileStatus[]) => {
      files = now;
      await act(async () => void (await refreshStatus("r1")));
      const ui = useUiStore.getState();
      return ui.selectedFilePath === null ? "closed" : `${ui.selectedFilePath} ${ui.selectedFileStaged ? "staged" : "unstaged"}`;
    };
    await showWorking("f.txt", false, { workingDiffs: [fileDiff("f.txt", [modified(2)])] });
    expect(await followed([status("f.txt", true), status("f.txt", false)])).toBe("f.txt unstaged");
    expect(await followed([status("f.txt", true), status("other.txt", false)])).toBe("f.txt staged");
    expect(await followed([status("f.txt", false)])).toBe("f.txt unstaged");
    expect(await followed([status("other.txt", false)])).toBe("closed");
  });
});

describe("editing", () => {
  beforeEach(() => {
    host.handle("fs_read_repo_file", () => ({ content: "one\r\ntwo\r\n", sha: "abc" }));
    host.handle("fs_write_repo_file", () => ({ content: "", sha: "def" }));
    host.handle("git_stage", () => ({ repo_id: "r1", ok: true }));
  });

  it("does not stage a partially staged file after a save, and stages a whole one", async () => {
    for (const partial of [true, false]) {
      host.calls.length = 0;
      const files = partial ? [status("a.txt", true), status("a.txt", false)] : [status("a.txt", false)];
      await showWorking("a.txt", false, { workingDiffs: [fileDiff("a.txt", [modified(2)])] });
      useRepoStore.getState().setFileStatuses(files);
      await click(q('[data-testid="diff-edit"]'));
      const area = q("textarea") as HTMLTextAreaElement;
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, "one\nTWO\n");
        area.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await click(button("Save & Stage"));
      await settle();
      expect(calls("fs_write_repo_file")).toEqual([{ repo_id: "r1", path: "a.txt", content: "one\r\nTWO\r\n", expected_sha: "abc" }]);
      expect(calls("git_stage"), `partial ${partial}`).toEqual(partial ? [] : [{ repo_id: "r1", paths: ["a.txt"] }]);
      expect(q("textarea")).toBeNull();
    }
  });

  it("offers Edit only for a text file: a binary, image, video or audio file would be damaged by a text save", async () => {
    const cases: [string, Partial<FileDiff>, boolean][] = [
      ["notes.ts", {}, true],
      ["data.bin", { is_binary: true }, false],
      // Known by their names alone, before git's answer says binary.
      ["logo.png", {}, false],
      ["clip.mp4", {}, false],
      ["song.mp3", {}, false],
    ];
    for (const [path, extra, offered] of cases) {
      await showWorking(path, false, { workingDiffs: [fileDiff(path, extra.is_binary ? [] : [modified(2)], extra)] });
      expect(!!q('[data-testid="diff-edit"]'), path).toBe(offered);
    }
  });

  it("keeps edit mode and says why when the save is refused; Split ends edit mode", async () => {
    host.handle("fs_write_repo_file", () => {
      throw JSON.stringify({ code: "invalid_argument", message: "file changed on disk", git_stderr: null, repo_id: "r1" });
    });
    await showWorking("a.txt", false, { workingDiffs: [fileDiff("a.txt", [modified(2)])] });
    await click(q('[data-testid="diff-edit"]'));
    await click(button("Save & Stage"));
    await settle();
    expect(q("textarea")).not.toBeNull();
    expect(useToastStore.getState().toasts.map((x) => x.message)).toEqual(["file changed on disk"]);

    await click(q('[data-testid="diff-split"]'));
    expect(q("textarea")).toBeNull();
    expect(q('[data-testid="diff-split-row"]')).not.toBeNull();
    expect(useSettingsStore.getState().diffViewMode).toBe("split");
  });
});

describe("commit diff", () => {
  it("loads the commit's file, drops an answer that arrives after another file was chosen, and offers no line actions", async () => {
    const answers = new Map<string, () => unknown>();
    host.handle("git_diff_commit_file", (a) => {
      const path = (a.req as { path: string }).path;
      return answers.get(path)?.() ?? NO_REPLY;
    });
    answers.set("slow.txt", () => NO_REPLY);
    answers.set("a.txt", () => ({ repo_id: "r1", file: fileDiff("a.txt", [modified(2)], { additions: 3, deletions: 4 }) }));
    answers.set("untouched.txt", () => ({ repo_id: "r1", file: fileDiff("untouched.txt", []) }));
    useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo" });
    useUiStore.getState().selectCommitFile("0123456789abcdef", "slow.txt");
    await act(async () => root.render(<DiffView />));
    expect(text()).toContain("Loading diff…");

    await act(async () => useUiStore.getState().selectCommitFile("0123456789abcdef", "a.txt"));
    await settle();
    expect(q('[data-testid="diff-stats"]')?.textContent).toBe("commit 0123456+3\u22124");
    expect(container.querySelectorAll('[data-testid="diff-line"]')).toHaveLength(2);
    expect(q(".diff-line-action, .selectable, [data-testid='diff-stage-selection'], [data-testid='diff-edit']")).toBeNull();

    await act(async () => useUiStore.getState().selectCommitFile("0123456789abcdef", "untouched.txt"));
    await settle();
    expect(text()).toContain("No hunks");
    expect(calls("git_diff_commit_file").map((r) => r.path)).toEqual(["slow.txt", "a.txt", "untouched.txt"]);

    await click(q('[aria-label="Close diff"]'));
    expect(useUiStore.getState().commitDiffPath).toBeNull();
  });
});
