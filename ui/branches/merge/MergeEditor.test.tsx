import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../../shell/stores/repo";
import { useSettingsStore } from "../../shell/stores/settings";
import { installFakeHost, NO_REPLY, type FakeHost } from "../../shell/testing/fakeHost";
import { useToastStore } from "../../shell/toast";
import { MergeEditor } from "./MergeEditor";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const block = (ours: string, theirs: string) => ["<<<<<<< HEAD", ours, "=======", theirs, ">>>>>>> other"];
const THREE = [...block("o1", "t1"), "mid", ...block("o2", "t2"), ...block("o3", "t3"), ""].join("\n");

let host: FakeHost;
let container: HTMLDivElement;
let root: Root;
let files: Record<string, string>;
let conflicts: string[];

const req = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args.req as Record<string, unknown>);
const button = (text: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const save = () => container.querySelector('[data-testid="merge-save"]') as HTMLButtonElement;
const output = () => container.querySelector("textarea") as HTMLTextAreaElement;
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const click = async (el: Element) => {
  await act(async () => el.dispatchEvent(new MouseEvent("click", { bubbles: true })));
  await settle();
};
const type = async (text: string) => {
  const area = output();
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
};

async function show(paths: string[]) {
  conflicts = paths;
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main", conflictOperation: "merge", conflictPaths: paths });
  await act(async () => root.render(<MergeEditor />));
  await settle();
}

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  files = {};
  host.handle("git_conflicts", () => ({ repo_id: "r1", operation: "merge", conflicts }));
  host.handle("fs_read_repo_file", (a) => {
    const path = (a.req as { path: string }).path;
    return { repo_id: "r1", content: files[path], sha: `sha-${path}` };
  });
  host.handle("fs_write_repo_file", () => ({ repo_id: "r1", content: "", sha: "new" }));
  host.handle("git_stage", (a) => {
    const staged = (a.req as { paths: string[] }).paths;
    conflicts = conflicts.filter((p) => !staged.includes(p));
    return { repo_id: "r1", ok: true };
  });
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

describe("merge editor", () => {
  it("takes sides region by region, moving on to the next region", async () => {
    files["f.txt"] = THREE;
    await show(["f.txt"]);
    expect(container.textContent).toContain("Incoming (other)");
    expect(container.textContent).toContain("Current (HEAD)");
    expect(container.textContent).toContain("(3 conflicts)");
    expect(container.textContent).toContain("conflict 1 of 3");

    // Typing is replaced by the composed output as soon as a side is taken.
    await type("typed by hand");
    await click(button("Accept Incoming"));
    expect(output().value).toBe(["t1", "mid", ...block("o2", "t2"), ...block("o3", "t3"), ""].join("\n"));
    expect(container.textContent).toContain("conflict 2 of 3");

    // The region check box of the current pane acts on its own region, not the active one.
    await click(container.querySelector('[data-testid="merge-pane-current"] input[aria-label="Accept conflict 3"]')!);
    expect(output().value).toBe(["t1", "mid", ...block("o2", "t2"), "o3", ""].join("\n"));
    // Settling the last region moves nowhere.
    expect(container.textContent).toContain("conflict 2 of 3");
    await click(button("Accept Both"));
    expect(output().value).toBe(["t1", "mid", "o2", "t2", "o3", ""].join("\n"));
    expect(container.textContent).toContain("conflict 3 of 3");
  });

  it("keeps Save disabled while a marker line is left, and says why", async () => {
    files["f.txt"] = [...block("a", "b"), ""].join("\n");
    await show(["f.txt"]);
    expect(save().disabled).toBe(true);
    expect(save().title).toBe("Remove all conflict markers first");

    for (const [text, blocked] of [
      ["a\n=======\r\nb\n", true],
      ["a\n|||||||\nb\n", true],
      ["Title\n==========\nbody\n", false],
    ] as const) {
      await type(text);
      expect([text, save().disabled]).toEqual([text, blocked]);
      expect(save().title).toBe(blocked ? "Remove all conflict markers first" : "Write and stage");
    }
  });

  it("saves with the loaded blob id and CR LF kept, stages the file and moves to the next path", async () => {
    files["dir/f.txt"] = "<<<<<<< HEAD\r\na\r\n=======\r\nb\r\n>>>>>>> other\r\n";
    files["g.txt"] = [...block("x", "y"), ""].join("\n");
    await show(["dir/f.txt", "g.txt"]);
    await click(button("Accept Incoming"));
    await click(save());

    expect(req("fs_write_repo_file")).toEqual([{ repo_id: "r1", path: "dir/f.txt", content: "b\r\n", expected_sha: "sha-dir/f.txt" }]);
    expect(req("git_stage")).toEqual([{ repo_id: "r1", paths: ["dir/f.txt"] }]);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toContain("Saved f.txt");
    expect(useRepoStore.getState().conflictPaths).toEqual(["g.txt"]);
    expect(output().value).toBe(files["g.txt"]);
  });

  it("shows the refusal of a file changed on disk and keeps the output", async () => {
    files["f.txt"] = [...block("a", "b"), ""].join("\n");
    host.handle("fs_write_repo_file", () => {
      throw JSON.stringify({ code: "io", message: "the file changed on disk since it was opened", git_stderr: null, repo_id: "r1" });
    });
    await show(["f.txt"]);
    await click(button("Accept Current"));
    await click(save());
    expect(container.querySelector('[role="alert"]')?.textContent).toBe("the file changed on disk since it was opened");
    expect(output().value).toBe("a\n");
    expect(req("git_stage")).toEqual([]);
  });

  it("shows only the last selected file after quick switches", async () => {
    files = { "a.txt": "A\n", "b.txt": "B\n", "c.txt": "C\n" };
    // The first file's read is held and answered only after the user has moved on twice.
    let heldId = "";
    const catchId = (e: Event) => {
      const detail = (e as CustomEvent).detail as string;
      if (detail.includes('"a.txt"') && !heldId) heldId = detail.slice(0, detail.indexOf("\n"));
    };
    document.addEventListener("dovrelan:invoke", catchId);
    host.handle("fs_read_repo_file", (a) => {
      const path = (a.req as { path: string }).path;
      return path === "a.txt" && req("fs_read_repo_file").length === 1 ? NO_REPLY : { repo_id: "r1", content: files[path], sha: path };
    });
    await show(["a.txt", "b.txt", "c.txt"]);
    const select = container.querySelector("select") as HTMLSelectElement;
    for (const path of ["b.txt", "c.txt"]) {
      await act(async () => {
        select.value = path;
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
    }
    await settle();
    expect(output().value).toBe("C\n");
    expect(heldId).not.toBe("");
    await act(async () =>
      document.dispatchEvent(new CustomEvent("dovrelan:reply", { detail: `${heldId}:1:${JSON.stringify({ content: "A\n", sha: "a" })}` })),
    );
    await settle();
    expect(output().value).toBe("C\n");
    document.removeEventListener("dovrelan:invoke", catchId);
  });

  it("asks for a custom merge tool command instead of sending an empty one", async () => {
    files["f.txt"] = [...block("a", "b"), ""].join("\n");
    useSettingsStore.setState({ mergeToolMode: "custom", mergeToolCommand: "  " });
    await show(["f.txt"]);
    await click(button("Open in external merge tool"));
    expect(req("git_open_merge_tool")).toEqual([]);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toContain("Set a custom merge tool command in Settings → Git");
    useSettingsStore.setState({ mergeToolMode: "git_mergetool", mergeToolCommand: "" });
  });
});
