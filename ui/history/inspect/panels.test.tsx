import { act, useLayoutEffect, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocaleForTests } from "../../i18n";
import type { Commit } from "../../shell/commands";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../../shell/stores/repo";
import { defaultUiFields, useUiStore } from "../../shell/stores/ui";
import { installFakeHost, NO_REPLY, type FakeHost } from "../../shell/testing/fakeHost";
import { useToastStore } from "../../shell/toast";
import { BisectPanel } from "./BisectPanel";
import { BLAME_ROW_HEIGHT, BlamePanel } from "./BlamePanel";
import { CommitDetails, FILE_ROW_HEIGHT } from "./CommitDetails";
import { readCommitFilesAhead } from "./commitFiles";
import { FileHistoryPanel } from "./FileHistoryPanel";
import { ReflogPanel } from "./ReflogPanel";
import { SearchPanel } from "./SearchPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;

const SHA = "a".repeat(40);
const P1 = "b".repeat(40);
const P2 = "c".repeat(40);

const commit = (sha: string, message: string, extra: Partial<Commit> = {}): Commit => ({
  sha,
  short_sha: sha.slice(0, 7),
  message,
  body: "",
  author: { name: "Ada Lovelace", email: "ada@example.com" },
  committer: { name: "Ada Lovelace", email: "ada@example.com" },
  parents: [],
  timestamp: Date.UTC(2024, 0, 2),
  refs: [],
  ...extra,
});

/** A rejection as the backend sends it: the JSON text of the command error. */
const gitFailure = (sub: string, stderr: string) =>
  JSON.stringify({ code: "git_command_failed", message: `git ${sub} failed`, git_stderr: stderr, repo_id: "r1" });

const flush = () => act(async () => new Promise<void>((r) => setTimeout(r, 0)));
const show = async (node: ReactNode) => {
  await act(async () => root.render(node));
  await flush();
};
const text = () => container.textContent ?? "";
const buttons = (selector = "button") => [...container.querySelectorAll<HTMLButtonElement>(selector)];
const button = (label: string) => buttons().find((b) => b.textContent?.trim() === label)!;
const click = async (el: Element) => {
  await act(async () => el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
  await flush();
};
const type = async (input: HTMLInputElement, value: string) => {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
};
const reqs = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args.req as Record<string, unknown>);

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main" });
  useUiStore.setState(defaultUiFields());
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

describe("CommitDetails", () => {
  const files = [
    { path: "src/lib/a.ts", status: "M", additions: 2, deletions: 1 },
    { path: "b.txt", status: "A", additions: 3, deletions: 0 },
  ];

  it("shows a merge commit's two parents, its files by kind, and opens and closes a file's diff", async () => {
    useRepoStore.setState({ commits: [commit(SHA, "Merge feature", { parents: [P1, P2], body: "Long text" })] });
    useUiStore.getState().selectCommit(SHA);
    host.handle("git_show_commit_files", () => ({ repo_id: "r1", files }));
    await show(<CommitDetails />);

    expect(reqs("git_show_commit_files")).toEqual([{ repo_id: "r1", sha: SHA }]);
    expect(container.querySelector(".commit-details-parents")!.textContent).toBe(`parents:${P1.slice(0, 7)}${P2.slice(0, 7)}`);
    expect([...container.querySelectorAll(".commit-details-counts > span")].map((e) => e.textContent!.trim())).toEqual(["1 modified", "1 added", "+5", "-1"]);
    expect(buttons(".commit-file-row").map((b) => b.textContent)).toEqual(["src/lib/a.ts+2-1", "b.txt+3"]);
    expect(text()).toContain("Long text");

    await click(buttons(".commit-file-row")[0]);
    expect(useUiStore.getState()).toMatchObject({ commitDiffSha: SHA, commitDiffPath: "src/lib/a.ts", mainPanel: "diff" });
    expect(buttons(".commit-file-row.selected").map((b) => b.title)).toEqual(["src/lib/a.ts"]);
    await click(buttons(".commit-file-row")[0]);
    expect(useUiStore.getState()).toMatchObject({ commitDiffSha: null, commitDiffPath: null, mainPanel: "graph" });

    await click(button("Tree"));
    expect(buttons(".commit-file-row")[0].querySelector(".commit-file-path")!.textContent).toBe("a.tssrc/lib");

    await click(button(P2.slice(0, 7)));
    expect(useUiStore.getState().selectedCommitSha).toBe(P2);
  });

  it("shows a loaded commit that came without its body at once, and its body once git has read it", async () => {
    useRepoStore.setState({ commits: [commit(SHA, "Subject", { parents: [P1] })] });
    useUiStore.getState().selectCommit(SHA);
    host.handle("git_show_commit_files", () => ({ repo_id: "r1", files: [] }));
    let answer: (value: unknown) => void = () => undefined;
    host.handle("git_search", () => new Promise((resolve) => (answer = resolve)));
    await show(<CommitDetails />);
    expect(container.querySelector(".commit-details-author")!.textContent).toContain("Ada Lovelace");
    expect(container.querySelector(".commit-details-body")).toBeNull();
    await act(async () => answer({ repo_id: "r1", commits: [commit(SHA, "Subject", { parents: [P1], body: "Why it changed\n" })] }));
    await flush();
    expect(container.querySelector(".commit-details-body")!.textContent).toBe("Why it changed\n");
    expect(reqs("git_search")).toEqual([expect.objectContaining({ repo_id: "r1", query: SHA, search_type: "sha" })]);
  });

  it("makes elements only of the file rows in view, keeps the open file marked across scrolls, and moves the focus by key", async () => {
    const many = Array.from({ length: 400 }, (_, i) => ({ path: `src/f${i}.ts`, status: "M", additions: 1, deletions: 0 }));
    useUiStore.getState().selectCommit(SHA);
    host.handle("git_show_commit_files", () => ({ repo_id: "r1", files: many }));
    await show(<CommitDetails />);
    const rows = () => buttons(".commit-file-row").map((b) => b.title);
    const list = container.querySelector('[data-testid="commit-details-files"]') as HTMLElement;
    const scrollTo = async (rowIndex: number) => {
      Object.defineProperty(list, "scrollTop", { value: rowIndex * FILE_ROW_HEIGHT, configurable: true, writable: true });
      await act(async () => list.dispatchEvent(new Event("scroll")));
    };
    expect(rows().length).toBeLessThan(60);
    expect(rows()[0]).toBe("src/f0.ts");

    await act(async () => buttons(".commit-file-row")[3].focus());
    await click(buttons(".commit-file-row")[3]);
    await scrollTo(390);
    expect(rows().length).toBeLessThan(60);
    expect(rows()).toContain("src/f399.ts");
    expect(rows()).not.toContain("src/f10.ts");
    // The row that has the focus stays an element, so the focus is not lost with it.
    expect(rows()).toContain("src/f3.ts");
    await scrollTo(0);
    expect(buttons(".commit-file-row.selected").map((b) => b.title)).toEqual(["src/f3.ts"]);

    expect((document.activeElement as HTMLElement).title).toBe("src/f3.ts");
    await act(async () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "End", bubbles: true })));
    expect((document.activeElement as HTMLElement).title).toBe("src/f399.ts");
    await act(async () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true })));
    expect((document.activeElement as HTMLElement).title).toBe("src/f398.ts");
    expect(buttons(".commit-file-row").filter((b) => b.tabIndex === 0).map((b) => b.title)).toEqual(["src/f398.ts"]);
  });

  it("shows why the files could not be read instead of a commit without changes", async () => {
    useUiStore.getState().selectCommit(SHA);
    host.handle("git_show_commit_files", () => {
      throw gitFailure("show", "fatal: bad object aaaaaaa");
    });
    await show(<CommitDetails />);
    expect(container.querySelector(".commit-details-files")!.textContent).toBe("git show failed: fatal: bad object aaaaaaa");
    // A commit not among the loaded ones still shows its id and kind, without author or parents.
    expect(container.querySelector(".commit-details-header")!.textContent).toContain(`commit:${SHA.slice(0, 7)}`);
    expect(container.querySelector(".commit-details-author")).toBeNull();
  });

  it("says so when a commit changed no files, and heads a stash entry as a stash", async () => {
    useRepoStore.setState({ commits: [commit(SHA, "WIP", { refs: [{ name: "refs/stash", type: "stash", remote: null }] })] });
    useUiStore.getState().selectCommit(SHA);
    host.handle("git_show_commit_files", () => ({ repo_id: "r1", files: [] }));
    await show(<CommitDetails />);
    expect(container.querySelector(".commit-details-files")!.textContent).toBe("No changed files");
    expect(container.querySelector(".commit-details-kind")!.textContent).toBe("stash:");
    expect(container.querySelector(".commit-details-refs")).toBeNull();
  });

  it("gives a branch kept locally and on two remotes one chip whose tip lists all three", async () => {
    const refs = [
      { name: "main", type: "head", remote: null },
      { name: "origin/main", type: "remote_branch", remote: "origin" },
      { name: "backup/main", type: "remote_branch", remote: "backup" },
    ];
    useRepoStore.setState({ commits: [commit(SHA, "Tip", { refs })] });
    useUiStore.getState().selectCommit(SHA);
    host.handle("git_show_commit_files", () => ({ repo_id: "r1", files: [] }));
    await show(<CommitDetails />);
    const chips = [...container.querySelectorAll('[data-testid="commit-ref-chip"]')];
    expect(chips.map((c) => [c.textContent, c.className.includes("is-head")])).toEqual([["main", true]]);
    expect([...chips[0].querySelectorAll("svg[aria-label]")].map((s) => s.getAttribute("aria-label"))).toEqual(["local", "remote"]);
    await act(async () => chips[0].dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    await act(async () => new Promise<void>((r) => setTimeout(r, 500)));
    expect([...container.querySelectorAll(".commit-ref-tip-row")].map((r) => r.textContent)).toEqual([
      "Local main",
      "Remote origin/main",
      "Remote backup/main",
    ]);
  });

  it("hides a chip's tip on a scroll or a key, as the pointer no longer rests on it", async () => {
    useRepoStore.setState({ commits: [commit(SHA, "Tip", { refs: [{ name: "main", type: "head", remote: null }] })] });
    useUiStore.getState().selectCommit(SHA);
    host.handle("git_show_commit_files", () => ({ repo_id: "r1", files: [] }));
    await show(<CommitDetails />);
    const chip = container.querySelector('[data-testid="commit-ref-chip"]')!;
    const events: [string, () => unknown][] = [
      ["a scroll", () => container.dispatchEvent(new Event("scroll"))],
      ["a key", () => document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }))],
    ];
    for (const [what, event] of events) {
      await act(async () => chip.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
      await act(async () => new Promise<void>((r) => setTimeout(r, 500)));
      expect(container.querySelector(".commit-ref-tip"), what).not.toBeNull();
      await act(async () => event());
      expect(container.querySelector(".commit-ref-tip"), what).toBeNull();
    }
  });

  it("takes the files read ahead for the selected commit instead of asking again", async () => {
    host.handle("git_show_commit_files", (a) => ({ repo_id: "r1", files: [{ path: `${(a.req as { sha: string }).sha[0]}.txt`, status: "M", additions: 0, deletions: 0 }] }));
    readCommitFilesAhead("r1", P1);
    await show(<CommitDetails />);
    await act(async () => useUiStore.getState().selectCommit(P1));
    await flush();
    expect(buttons(".commit-file-row").map((b) => b.title)).toEqual(["b.txt"]);
    expect(reqs("git_show_commit_files").map((r) => r.sha)).toEqual([P1]);
    // Taken once: a later selection of it reads again.
    await act(async () => useUiStore.getState().selectCommit(SHA));
    await act(async () => useUiStore.getState().selectCommit(P1));
    await flush();
    expect(reqs("git_show_commit_files").map((r) => r.sha)).toEqual([P1, SHA, P1]);
  });

  it("drops an answer that arrives after another commit was selected", async () => {
    host.handle("git_show_commit_files", (a) => {
      const sha = (a.req as { sha: string }).sha;
      return sha === P1 ? NO_REPLY : { repo_id: "r1", files: [{ path: `${sha[0]}.txt`, status: "M", additions: 0, deletions: 0 }] };
    });
    useUiStore.getState().selectCommit(P1);
    await show(<CommitDetails />);
    expect(text()).toContain("Loading files...");
    await act(async () => useUiStore.getState().selectCommit(SHA));
    await flush();
    expect(buttons(".commit-file-row").map((b) => b.title)).toEqual(["a.txt"]);
  });
});

describe("FileHistoryPanel", () => {
  it.each([
    ["a failed load shows the error", () => {
      throw gitFailure("log", "fatal: your current branch 'main' does not have any commits yet");
    }, "git log failed: fatal: your current branch 'main' does not have any commits yet"],
    ["a file without commits says so", () => ({ repo_id: "r1", commits: [] }), "No history found"],
  ])("%s", async (_, handler, shown) => {
    useUiStore.getState().selectFile("docs/a.txt");
    useUiStore.getState().setMainPanel("file-history");
    host.handle("git_log_file", handler);
    await show(<FileHistoryPanel />);
    expect(reqs("git_log_file")).toEqual([{ repo_id: "r1", path: "docs/a.txt", max_count: 100 }]);
    expect(container.querySelector(".inspect-header")!.textContent).toBe("History: a.txt0 commits");
    expect(container.querySelector(".file-history-list")!.textContent).toBe(shown);
  });

  it("lists the commits as a timeline, and picking one selects it and returns to the graph", async () => {
    useUiStore.getState().selectFile("a.txt");
    useUiStore.getState().setMainPanel("file-history");
    const now = Date.now();
    host.handle("git_log_file", () => ({
      repo_id: "r1",
      commits: [commit(P1, "Second", { timestamp: now - 59_000 }), commit(P2, "First", { timestamp: now - 36 * 86_400_000 })],
    }));
    await show(<FileHistoryPanel />);
    expect(container.querySelector(".inspect-count")!.textContent).toBe("2 commits");
    expect(buttons(".file-history-entry").map((b) => b.querySelector(".file-history-meta")!.textContent)).toEqual([
      `${P1.slice(0, 7)}Ada Lovelacejust now`,
      `${P2.slice(0, 7)}Ada Lovelace1mo ago`,
    ]);
    expect(container.querySelectorAll(".file-history-line")).toHaveLength(1);
    await click(buttons(".file-history-entry")[1]);
    expect(useUiStore.getState()).toMatchObject({ selectedCommitSha: P2, mainPanel: "graph", selectedFilePath: null });
  });

  it("asks for a file while none is selected", async () => {
    await show(<FileHistoryPanel />);
    expect(text()).toBe("Select a file to view its history");
    expect(host.calls).toEqual([]);
  });
});

describe("SearchPanel", () => {
  const input = () => container.querySelector<HTMLInputElement>(".search-input")!;
  const searchButton = () => container.querySelector<HTMLButtonElement>(".search-button")!;

  it("keeps the button disabled for a blank query, sends the query trimmed, and filters the answer", async () => {
    host.handle("git_search", () => ({
      repo_id: "r1",
      commits: [commit(P1, "Tidy", { body: "fixes the Parser" }), commit(P2, "Unrelated")],
    }));
    await show(<SearchPanel />);
    await type(input(), "   ");
    expect(searchButton().disabled).toBe(true);
    await act(async () => input().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(reqs("git_search")).toEqual([]);

    await type(input(), "  parser ");
    await click(searchButton());
    expect(reqs("git_search")).toEqual([{ repo_id: "r1", query: "parser", search_type: "message", max_count: 50 }]);
    expect(buttons(".search-result").map((b) => b.querySelector(".search-result-message")!.textContent)).toEqual(["Tidy"]);

    await type(container.querySelector<HTMLInputElement>('input[aria-label="After date"]')!, "2024-01-05");
    await click(searchButton());
    expect(reqs("git_search")[1]).toEqual({ repo_id: "r1", query: "parser", search_type: "message", max_count: 50, after: "2024-01-05" });

    await click(buttons(".search-result")[0]);
    expect(useUiStore.getState()).toMatchObject({ selectedCommitSha: P1, mainPanel: "graph" });
  });

  it.each([
    ["a failure shows its message", () => {
      throw gitFailure("log", "fatal: bad --since date");
    }, "git log failed: fatal: bad --since date"],
    ["nothing found says so", () => ({ repo_id: "r1", commits: [] }), "No results found"],
  ])("%s", async (_, handler, shown) => {
    host.handle("git_search", handler);
    await show(<SearchPanel />);
    await type(input(), "x");
    await click(button("Author"));
    await click(searchButton());
    expect(reqs("git_search")[0].search_type).toBe("author");
    expect(container.querySelector(".search-results")!.textContent).toBe(shown);
  });
});

describe("BlamePanel", () => {
  it("annotates the first line of each commit's run and shades runs alternately", async () => {
    const line = (n: number, sha: string, author: string) => ({ line_number: n, content: `line ${n}`, sha, author, date: 0 });
    host.handle("git_blame", () => ({ repo_id: "r1", lines: [line(1, P1, "Ada"), line(2, P1, "Ada"), line(3, P2, "Bob")] }));
    useUiStore.getState().selectFile("src/x.c");
    useUiStore.getState().setMainPanel("blame");
    await show(<BlamePanel />);
    expect(reqs("git_blame")).toEqual([{ repo_id: "r1", path: "src/x.c" }]);
    expect(container.querySelector(".inspect-header")!.textContent).toBe("Blame: x.c3 lines");
    const rows = [...container.querySelectorAll(".blame-line")];
    expect(rows.map((r) => [r.className.includes("group-odd"), r.querySelector(".blame-author")?.textContent ?? ""])).toEqual([
      [true, "Ada"],
      [true, ""],
      [false, "Bob"],
    ]);
  });

  it("draws only the rows in view of a long file, and the rows further down after a scroll", async () => {
    const lines = Array.from({ length: 2000 }, (_, i) => ({ line_number: i + 1, content: `line ${i + 1}`, sha: i % 2 ? P1 : P2, author: "Ada", date: 0 }));
    host.handle("git_blame", () => ({ repo_id: "r1", lines }));
    useUiStore.getState().selectFile("big.txt");
    await show(<BlamePanel />);
    expect(container.querySelector(".inspect-count")!.textContent).toBe("2000 lines");
    const numbers = () => [...container.querySelectorAll(".blame-number")].map((e) => Number(e.textContent));
    expect(numbers().length).toBeLessThan(100);
    expect(numbers()[0]).toBe(1);
    const scroller = container.querySelector(".blame-lines") as HTMLElement;
    Object.defineProperty(scroller, "scrollTop", { value: 1500 * BLAME_ROW_HEIGHT, configurable: true });
    await act(async () => scroller.dispatchEvent(new Event("scroll")));
    expect(numbers().length).toBeLessThan(100);
    expect(numbers()).toContain(1501);
    expect(numbers()).not.toContain(1);
  });

  it("draws a long file's first lines while the rest still comes, and counts them once all are in", async () => {
    const line = (n: number) => ({ line_number: n, content: `line ${n}`, sha: P1, author: "Ada", date: 0 });
    let finish: (value: unknown) => void = () => undefined;
    host.handle("git_blame", (_, { part }) => {
      part([line(1), line(2)].map((l) => JSON.stringify(l)).join(","));
      return new Promise((resolve) => (finish = resolve));
    });
    useUiStore.getState().selectFile("big.txt");
    await show(<BlamePanel />);
    const numbers = () => [...container.querySelectorAll(".blame-number")].map((e) => Number(e.textContent));
    await vi.waitFor(() => expect(numbers()).toEqual([1, 2]));
    expect(container.querySelector(".inspect-count")).toBeNull();
    await act(async () => finish({ repo_id: "r1", lines: [line(3)] }));
    expect(numbers()).toEqual([1, 2, 3]);
    expect(container.querySelector(".inspect-count")!.textContent).toBe("3 lines");
  });

  it("shows a failure's message", async () => {
    host.handle("git_blame", () => {
      throw gitFailure("blame", "fatal: no such path 'gone.txt' in HEAD");
    });
    useUiStore.getState().selectFile("gone.txt");
    await show(<BlamePanel />);
    expect(container.querySelector(".blame-view")!.textContent).toBe("git blame failed: fatal: no such path 'gone.txt' in HEAD");
  });
});

describe("a file panel's first paint, before its answer", () => {
  // A layout effect after the panel sees its first committed markup, before the panel's own effects run.
  const FirstPaint = ({ seen }: { seen: string[] }) => {
    useLayoutEffect(() => {
      if (seen.length === 0) seen.push(container.textContent ?? "");
    });
    return null;
  };
  it.each([
    ["blame", <BlamePanel key="b" />, "Loading blame data..."],
    ["file history", <FileHistoryPanel key="h" />, "Loading history..."],
  ])("%s says it is loading and counts nothing", async (_, panel, loading) => {
    host.handle("git_blame", () => NO_REPLY);
    host.handle("git_log_file", () => NO_REPLY);
    useUiStore.getState().selectFile("src/x.c");
    const seen: string[] = [];
    await show(
      <>
        {panel}
        <FirstPaint seen={seen} />
      </>,
    );
    expect(seen[0]).toContain(loading);
    expect(seen[0]).not.toMatch(/0 (lines|commits)|No history found/);
  });
});

describe("ReflogPanel", () => {
  it("asks before checking out an entry and checks out its full id detached", async () => {
    const now = Date.now();
    host.handle("git_reflog", () => ({
      repo_id: "r1",
      entries: [
        { sha: P1, short_sha: P1.slice(0, 7), action: "commit (amend)", message: "fix typo", date: now - 90 * 60_000 },
        { sha: P2, short_sha: P2.slice(0, 7), action: "checkout", message: "moving from a to b", date: now },
      ],
    }));
    host.handle("git_checkout", () => ({ repo_id: "r1", ok: true }));
    for (const cmd of ["git_status", "git_log", "git_diff", "git_conflicts", "git_worktree_list", "git_branch_list", "git_rev_parse"]) {
      host.handle(cmd, () => ({ repo_id: "r1", commits: [], files: [], branches: [], worktrees: [], conflicts: [], operation: null }));
    }
    await show(<ReflogPanel />);
    expect(reqs("git_reflog")).toEqual([{ repo_id: "r1", max_count: 100 }]);
    const entries = buttons(".reflog-entry");
    expect(entries.map((e) => [e.querySelector(".reflog-bullet") !== null, e.querySelector(".reflog-meta")!.textContent])).toEqual([
      [true, `${P1.slice(0, 7)}1h ago`],
      [false, `${P2.slice(0, 7)}just now`],
    ]);

    await click(entries[0]);
    expect(container.querySelector('[role="alertdialog"]')!.getAttribute("aria-label")).toBe(`Checkout reflog entry ${P1.slice(0, 7)}?`);
    await click(button("Cancel"));
    expect(container.querySelector('[role="alertdialog"]')).toBeNull();
    expect(reqs("git_checkout")).toEqual([]);

    await click(buttons(".reflog-entry")[0]);
    await click(button("Checkout"));
    await flush();
    expect(reqs("git_checkout")).toMatchObject([{ repo_id: "r1", ref: P1, detach: true }]);
    expect(reqs("git_reflog")).toHaveLength(2);
  });

  it("shows a failure's message", async () => {
    host.handle("git_reflog", () => {
      throw gitFailure("reflog", "fatal: your current branch appears to be broken");
    });
    await show(<ReflogPanel />);
    expect(container.querySelector(".inspect-error")!.textContent).toBe("git reflog failed: fatal: your current branch appears to be broken");
  });
});

describe("BisectPanel", () => {
  it("starts with the typed refs, marks without naming a ref, finds the commit and resets", async () => {
    const sha = "0123456789abcdef0123456789abcdef01234567";
    host.handle("git_bisect_start", () => ({ repo_id: "r1", output: `Bisecting: 1 revision left\n[${sha}] Middle` }));
    host.handle("git_bisect_bad", () => ({ repo_id: "r1", output: `${sha} is the first bad commit` }));
    host.handle("git_bisect_reset", () => ({ repo_id: "r1", output: "Previous HEAD position was 0123456" }));
    await show(<BisectPanel />);
    const good = container.querySelectorAll<HTMLInputElement>(".bisect-form input")[1];
    await type(good, "v1.0");
    await click(button("Start Bisect"));
    expect(reqs("git_bisect_start")).toEqual([{ repo_id: "r1", good: "v1.0" }]);
    expect(text()).toContain("Testing commit: 0123456");
    expect(useToastStore.getState().toasts.map((t) => t.message)).toContain("Bisect started");

    await click(button("Bad"));
    expect(reqs("git_bisect_bad")).toEqual([{ repo_id: "r1" }]);
    expect(text()).toContain("Found the bad commit!");

    await click(button("Reset"));
    expect(text()).toContain("Start Bisect");
    expect(container.querySelector(".bisect-output")).toBeNull();
    expect(useToastStore.getState().toasts.map((t) => t.message)).toContain("Bisect reset");
  });

  it("stays idle and shows the error when the start fails", async () => {
    host.handle("git_bisect_start", () => {
      throw gitFailure("bisect", "fatal: Needed a single revision");
    });
    await show(<BisectPanel />);
    await click(button("Start Bisect"));
    expect(text()).toContain("Start Bisect");
    expect(useToastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([["error", "git bisect failed: fatal: Needed a single revision"]]);
  });
});
