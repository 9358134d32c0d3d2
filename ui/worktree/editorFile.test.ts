import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { fsWriteRepoFile } from "../shell/commands";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { openRepoFile, saveRepoFile } from "./editorFile";

let host: FakeHost;
let disk: { content: string; sha: string } | null;
let writes: Record<string, unknown>[];

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  writes = [];
  host.handle("fs_read_repo_file", () => {
    if (!disk) throw JSON.stringify({ code: "not_found", message: "a.txt: not found", repo_id: null });
    return { repo_id: "r1", path: "a.txt", ...disk };
  });
  host.handle("fs_write_repo_file", (a) => {
    const req = a.req as { content: string; expected_sha?: string | null };
    writes.push(req);
    if (disk && req.expected_sha && req.expected_sha !== disk.sha)
      throw JSON.stringify({ code: "invalid_argument", message: "a.txt: changed on disk since it was opened; reload before saving", repo_id: null });
    disk = { content: req.content, sha: `sha${writes.length}` };
    return { repo_id: "r1", path: "a.txt", ...disk };
  });
});

afterEach(() => host.stop());

describe("editing a repository file", () => {
  it("saves a CR LF file with CR LF, also on added lines, and guards the next save with the new version", async () => {
    disk = { content: "a\r\nb\r\n", sha: "s0" };
    const opened = (await openRepoFile("r1", "a.txt"))!;
    const first = await saveRepoFile("r1", opened, "a\nnew\nb\n");
    expect(first).toEqual({ ok: true, file: { path: "a.txt", text: "a\r\nnew\r\nb\r\n", sha: "sha1" } });
    expect(writes[0]).toMatchObject({ content: "a\r\nnew\r\nb\r\n", expected_sha: "s0" });
    if (!first.ok) return;
    await saveRepoFile("r1", first.file, "x\n");
    expect(writes[1]).toMatchObject({ expected_sha: "sha1" });
  });

  it("refuses a save after another program changed the file; opening again lets it pass", async () => {
    disk = { content: "one\n", sha: "s0" };
    const opened = (await openRepoFile("r1", "a.txt"))!;
    disk = { content: "other\n", sha: "s9" };
    expect(await saveRepoFile("r1", opened, "mine\n")).toEqual({
      ok: false,
      message: "a.txt: changed on disk since it was opened; reload before saving",
    });
    const again = (await openRepoFile("r1", "a.txt"))!;
    expect(again.text).toBe("other\n");
    expect((await saveRepoFile("r1", again, "mine\n")).ok).toBe(true);
  });

  it("opens a missing file as empty only where the view may create it, and creates it with expected_sha null", async () => {
    disk = null;
    expect(await openRepoFile("r1", "a.txt")).toBeNull();
    const created = (await openRepoFile("r1", "a.txt", { mayCreate: true }))!;
    expect(created).toEqual({ path: "a.txt", text: "", sha: null });
    expect((await saveRepoFile("r1", created, "first\n")).ok).toBe(true);
    await fsWriteRepoFile("r1", "a.txt", "second\n");
    expect(writes).toEqual([
      { repo_id: "r1", path: "a.txt", content: "first\n", expected_sha: null },
      { repo_id: "r1", path: "a.txt", content: "second\n", expected_sha: null },
    ]);
  });
});
