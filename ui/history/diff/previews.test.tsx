import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { defaultUiFields, useUiStore } from "../../shell/stores/ui";
import { resetMediaBaseForTests } from "../../host/media";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { assetUrl, dataUrl, fileKind, joinRepoPath, mediaType, previewRevisions } from "./fileKinds";
import { loadPreview } from "./previewSource";
import { ImageComparison, MarkdownComparison, PreviewDispatcher } from "./Previews";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe("file kinds", () => {
  it("come from the text after the last dot of the last segment, lower-cased", () => {
    const cases: [string, string][] = [
      ["a/b/logo.PNG", "image"],
      ["x.tar.svg", "svg"],
      ["clip.MOV", "video"],
      ["song.flac", "audio"],
      ["docs\\README.md", "markdown"],
      ["page.mdx", "markdown"],
      [".png", "none"],
      ["name.", "none"],
      ["Makefile", "none"],
      ["dir.png/file", "none"],
      ["a.constructor", "none"],
      ["data.bin", "none"],
    ];
    expect(cases.map(([p]) => fileKind(p))).toEqual(cases.map(([, k]) => k));
    expect([mediaType("a.jpeg"), mediaType("a.m4a"), mediaType("a.ico"), mediaType("a.txt")]).toEqual([
      "image/jpeg",
      "audio/mp4",
      "image/x-icon",
      "application/octet-stream",
    ]);
    expect(dataUrl("a.svg", "PHN2Zy8+")).toBe("data:image/svg+xml;base64,PHN2Zy8+");
  });

  it("name the revisions of each side and the working-tree file's address", () => {
    expect(previewRevisions({ kind: "commit", sha: "abc" })).toEqual({ before: "abc^", after: "abc" });
    expect(previewRevisions({ kind: "working", staged: true })).toEqual({ before: "head", after: "index" });
    expect(previewRevisions({ kind: "working", staged: false })).toEqual({ before: "index", after: "worktree" });
    expect(joinRepoPath("/home/u/repo//", "/media/a b.mp3")).toBe("/home/u/repo/media/a b.mp3");
    expect(assetUrl("/home/u/repo/a b.mp3")).toBe("asset://localhost/%2Fhome%2Fu%2Frepo%2Fa%20b.mp3");
  });
});

describe("loading a preview", () => {
  let host: FakeHost;
  let blobs: Map<string, string>;
  beforeEach(() => {
    host = installFakeHost();
    blobs = new Map();
    host.handle("git_read_blob", (a) => {
      const { path, revision } = a.req as { path: string; revision: string };
      const hit = blobs.get(`${revision}:${path}`);
      if (hit === undefined) throw JSON.stringify({ code: "not_found", message: `no ${path} at ${revision}` });
      return { repo_id: "r1", path, base64: hit };
    });
  });
  afterEach(() => {
    host.stop();
    resetMediaBaseForTests();
  });
  const reads = () => host.calls.map((c) => `${c.cmd} ${JSON.stringify(c.args.req ?? c.args)}`);

  it("reads both blobs of a commit; a root commit has no before side", async () => {
    blobs.set("c1:img.png", "QUJD");
    const got = await loadPreview({ repoId: "r1", repoPath: "/repo", path: "img.png", source: { kind: "commit", sha: "c1" } });
    expect(got).toEqual({ oldSrc: null, newSrc: "data:image/png;base64,QUJD", oldText: null, newText: null });
    expect(reads()).toEqual([
      'git_read_blob {"repo_id":"r1","path":"img.png","revision":"c1^"}',
      'git_read_blob {"repo_id":"r1","path":"img.png","revision":"c1"}',
    ]);
  });

  it("plays unstaged audio from the working-tree file without reading its blob; staged audio comes from blobs", async () => {
    blobs.set("index:a.mp3", "SUQz");
    blobs.set("head:a.mp3", "SUQy");
    const unstaged = await loadPreview({ repoId: "r1", repoPath: "/repo/", path: "a.mp3", source: { kind: "working", staged: false } });
    // This host has no media server: the asset protocol is the fallback.
    expect(unstaged.newSrc).toBe(assetUrl("/repo/a.mp3"));
    expect(unstaged.oldSrc).toBe("data:audio/mpeg;base64,SUQz");
    expect(reads()).toEqual([
      'git_read_blob {"repo_id":"r1","path":"a.mp3","revision":"index"}',
      "plugin:asset|media_base {}",
    ]);
    const staged = await loadPreview({ repoId: "r1", repoPath: "/repo", path: "a.mp3", source: { kind: "working", staged: true } });
    expect([staged.oldSrc, staged.newSrc]).toEqual(["data:audio/mpeg;base64,SUQy", "data:audio/mpeg;base64,SUQz"]);
  });

  it("plays unstaged audio and video from the host's media server, asking for its address once", async () => {
    host.handle("plugin:asset|media_base", () => "http://127.0.0.1:4711/s3cr3t/");
    const load = (path: string) =>
      loadPreview({ repoId: "r1", repoPath: "/home/u/my repo", path, source: { kind: "working", staged: false } });
    expect((await load("media/a b#1.wav")).newSrc).toBe("http://127.0.0.1:4711/s3cr3t/%2Fhome%2Fu%2Fmy%20repo%2Fmedia%2Fa%20b%231.wav");
    expect((await load("clip.webm")).newSrc).toBe("http://127.0.0.1:4711/s3cr3t/%2Fhome%2Fu%2Fmy%20repo%2Fclip.webm");
    blobs.set("worktree:logo.png", "QUJD");
    expect((await load("logo.png")).newSrc).toBe("data:image/png;base64,QUJD");
    expect(host.calls.filter((c) => c.cmd === "plugin:asset|media_base")).toHaveLength(1);
  });

  it("decodes Markdown texts, falling back to the working-tree file for the after side", async () => {
    blobs.set("index:doc.md", btoa("# Old \xff"));
    host.handle("fs_read_repo_file", () => ({ content: "# New", sha: "s" }));
    const got = await loadPreview({ repoId: "r1", repoPath: "/repo", path: "doc.md", source: { kind: "working", staged: false } });
    expect(got.oldText).toBe("# Old \ufffd");
    expect(got.newText).toBe("# New");
    expect(got.newSrc).toBeNull();

    host.handle("fs_read_repo_file", () => {
      throw JSON.stringify({ code: "not_found", message: "gone" });
    });
    const deleted = await loadPreview({ repoId: "r1", repoPath: "/repo", path: "doc.md", source: { kind: "working", staged: false } });
    expect(deleted.newText).toBeNull();
  });

  it("stops after a step once the load is stale", async () => {
    let alive = true;
    const pending = loadPreview({ repoId: "r1", repoPath: "/repo", path: "x.png", source: { kind: "commit", sha: "c" } }, () => alive);
    alive = false;
    await expect(pending).rejects.toThrow();
    expect(host.calls).toHaveLength(1);
  });
});

describe("comparisons", () => {
  let container: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    setLocaleForTests("en");
    useUiStore.setState(defaultUiFields());
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
  });
  const render = (node: React.ReactNode) => act(async () => root.render(node));
  const button = (label: string) => [...container.querySelectorAll("button")].find((b) => b.textContent === label)!;
  const click = (label: string) => act(async () => button(label).dispatchEvent(new MouseEvent("click", { bubbles: true })));
  const panels = () => [...container.querySelectorAll("section")].map((s) => s.textContent);

  it("show absent sides, and a single side falls back to side by side until both are shown again", async () => {
    await render(<ImageComparison path="a.png" oldSrc={null} newSrc="data:image/png;base64,QQ==" />);
    expect(panels()).toEqual(["BeforeNew file", "After"]);
    await click("Slider");
    expect(container.querySelector('input[type="range"]')).not.toBeNull();
    await click("After");
    expect(useUiStore.getState().diffSideMode).toBe("after");
    expect(container.querySelector('input[type="range"]')).toBeNull();
    expect(button("Slider")).toBeUndefined();
    expect(panels()).toEqual(["After"]);
    await click("Both");
    expect(container.querySelector('input[type="range"]')).not.toBeNull();

    await render(<ImageComparison path="clip.tiff" oldSrc={null} newSrc={null} />);
    expect(container.textContent).toBe("Binary file — not an image");
    await render(<PreviewDispatcher path="x.bin" contents={{ oldSrc: null, newSrc: null, oldText: null, newText: null }} withTexts />);
    expect(container.textContent).toBe("Binary file — not an image");
  });

  it("render Markdown sides through the cleaner", async () => {
    await render(<MarkdownComparison path="r.md" oldText={null} newText={"# Hi\n\n<script>window.__ran = 1</script><iframe></iframe>\n\n[x](http://asset.localhost/etc)"} />);
    const after = container.querySelector('[data-testid="preview-after"]')!;
    expect(after.querySelector("h1")?.textContent).toBe("Hi");
    expect(after.querySelector("script, iframe")).toBeNull();
    expect(after.querySelector("a")?.getAttribute("href")).toBeNull();
    expect(container.querySelector('[data-testid="preview-before"]')?.textContent).toBe("BeforeNew file");
  });
});
