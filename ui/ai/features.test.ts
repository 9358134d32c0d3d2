import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { AIHttpStatusError, AIUserAbortError } from "./errors";
import { runAiBatch } from "./batch";
import { buildStagedDiffPayload, generateCommitMessage } from "./commitMessage";
import { extractCommitMessage, parseCommitReply } from "./commitParse";
import { AI_CONFIG_KEY } from "./settings";
import { draftIssueWorklogDescription, draftTask, draftWorklogDescriptions, generatePullRequestText, resolveConflictsWithAi } from "./texts";
import { fakeAiSettings, openAiReply, startFakeAi, useFileKeyStorage, type FakeAi } from "./testing/fakeAi";
import { AWS_KEY_SAMPLE, PEM_HEADER_SAMPLE } from "./testing/secrets";
import type { FileDiff } from "../shell/commands";

let fake: FakeAi;
let host: FakeHost;
beforeAll(async () => {
  useFileKeyStorage();
  fake = await startFakeAi();
});
afterAll(() => fake.close());
afterEach(() => {
  fake.reset();
  host?.stop();
});

/** The features load their settings: store a record aimed at the fake (outside the host: local storage). */
function useFakeSettings(): void {
  host = installFakeHost({ inside: false });
  localStorage.setItem(`dovrelan-config:${AI_CONFIG_KEY}`, JSON.stringify(fakeAiSettings(fake, { apiKey: "" })));
}

describe("runAiBatch", () => {
  it("retries overloaded items and keeps input order", async () => {
    const attempts = new Map<number, number>();
    const results = await runAiBatch(
      [10, 20, 30],
      async (item, index) => {
        const n = (attempts.get(index) ?? 0) + 1;
        attempts.set(index, n);
        if (index === 1 && n < 3) throw new AIHttpStatusError(429, "busy");
        return item + 1;
      },
      { retryDelaysMs: [1, 1] },
    );
    expect(results).toEqual([11, 21, 31]);
    expect(attempts.get(1)).toBe(3);
  });

  it("fails at once on a 400 and aborts the requests in flight", async () => {
    const aborted: number[] = [];
    const run = runAiBatch([0, 1, 2], (_item, index, _total, signal) =>
      index === 1
        ? Promise.reject(new AIHttpStatusError(400, "bad"))
        : new Promise((_, reject) => signal.addEventListener("abort", () => (aborted.push(index), reject(new AIUserAbortError())))),
    );
    await expect(run).rejects.toMatchObject({ status: 400 });
    expect(aborted.sort()).toEqual([0, 2]);
  });

  it("ends with the abort error when the caller aborts", async () => {
    const caller = new AbortController();
    const run = runAiBatch([0], (_i, _x, _t, signal) => new Promise((_, reject) => signal.addEventListener("abort", () => reject(new Error("x")))), { signal: caller.signal });
    caller.abort();
    await expect(run).rejects.toBeInstanceOf(AIUserAbortError);
  });
});

const diffFile = (path: string, lines: string[], status = "M"): FileDiff => ({
  path,
  status,
  is_binary: false,
  additions: lines.length,
  deletions: 0,
  hunks: [{ header: "@@ -1 +1 @@", old_start: 1, old_lines: 1, new_start: 1, new_lines: 1, lines: lines.map((content) => ({ type: "add" as const, content })) }],
});

describe("staged-diff payload", () => {
  it("lists generated and sensitive files without their content", () => {
    const files = [diffFile("package-lock.json", ["x"]), diffFile(".env.local", ["TOKEN=1"]), diffFile("src/a.ts", ["const a = 1;"])];
    const payload = buildStagedDiffPayload(files, 384_000, [{ path: "src/a.ts", status: "A" }]);
    expect(payload).toMatchObject({ mode: "single", files: ["src/a.ts"], totalFiles: 3, omittedSensitiveCount: 1 });
    const text = payload.mode === "single" ? payload.text : "";
    expect(text.split("\n\n")[0]).toBe(
      "Changed files:\n- package-lock.json (M, +1/-0, generated: diff omitted)\n- .env.local (M, +1/-0, sensitive: content withheld)\n- src/a.ts (A, +1/-0)",
    );
    expect(text).toContain("diff --git a/src/a.ts b/src/a.ts\n--- a/src/a.ts\n+++ b/src/a.ts\n@@ -1 +1 @@\n+const a = 1;");
    expect(text).not.toContain("TOKEN");
  });

  it("does not name a file whose name carries a token", () => {
    const token = ["gh", "p_", "Ab3dE7gH9jK2mN5pQ8sT".repeat(2)].join("");
    const payload = buildStagedDiffPayload([diffFile(`tokens/${token}.txt`, ["hello"], "A"), diffFile("src/a.ts", ["const a = 1;"])], 384_000, []);
    const text = payload.mode === "single" ? payload.text : "";
    expect(payload.omittedSensitiveCount).toBe(1);
    expect(text).not.toContain(token);
    expect(text).not.toContain("hello");
  });

  it("splits a file larger than the budget into continued pieces", () => {
    const big = diffFile("src/big.ts", Array.from({ length: 400 }, (_, i) => `line ${i} ${"x".repeat(20)}`));
    const payload = buildStagedDiffPayload([big], 4000, []);
    expect(payload.mode).toBe("chunked");
    if (payload.mode !== "chunked") return;
    expect(payload.chunks.length).toBeGreaterThan(1);
    expect(payload.chunks.slice(1).every((c) => c.startsWith("# continued: src/big.ts\n"))).toBe(true);
    expect(payload.chunks.every((c) => c.length <= 4000)).toBe(true);
  });
});

describe("commit message replies", () => {
  it.each([
    ["```\nfeat: add x\n```", { subject: "feat: add x", body: "" }],
    ['{"summary":"fix: y","description":"fix: y"}', { subject: "fix: y", body: "" }],
    ['{"summary":"\\"fix:  y\\"","description":"a,- b ;- c"}', { subject: "fix: y", body: "a\n- b\n- c" }],
    ["<think>plan</think>chore: z\n\nbecause", { subject: "chore: z", body: "because" }],
  ])("%s", (reply, message) => expect(parseCommitReply(reply, 256)).toEqual(message));

  it("cuts a long subject at a space and refuses error texts and analysis", () => {
    expect(parseCommitReply("feat: aaaa bbbb cccc", 12).subject).toBe("feat: aaaa");
    expect(() => parseCommitReply("Unable to generate now", 256)).toThrow("Unable to generate now");
    expect(() => parseCommitReply("title: x\ndescription: y", 256)).toThrow("AI returned analysis instead of a commit message");
  });

  it.each([
    ["Looking at it.\nfeat(ui): add button\nMore detail", "feat(ui): add button\n\nMore detail"],
    ["The final answer: Fix crash on start", "Fix crash on start"],
    ["Subject must be in imperative mood: feat: x", null],
    ["I need to analyze the diff", null],
  ])("reasoning %s", (text, found) => expect(extractCommitMessage(text)).toBe(found));

  it("retries once after an analysis-like reply, then fails", async () => {
    const settings = fakeAiSettings(fake);
    fake.queue(openAiReply("title: a\ndescription: b"), openAiReply("feat: second try"));
    expect(await generateCommitMessage({ mode: "single", text: "DIFF", files: [], totalFiles: 1, omittedSensitiveCount: 0 }, { settings })).toEqual({
      subject: "feat: second try",
      body: "",
    });
    expect(fake.requests[1].json!.messages).toMatchObject([{ role: "system" }, { role: "user", content: expect.stringMatching(/^Your previous response was analysis\/thinking.*```\nDIFF\n```$/s) }]);
  });

  it("summarises a chunked payload in parts before writing", async () => {
    const settings = fakeAiSettings(fake);
    fake.respond((r) => openAiReply(JSON.stringify(r.json!.messages).includes("Part ") && !JSON.stringify(r.json!.messages).includes("### Part") ? "- a.ts: x" : "feat: from parts"));
    const progress: unknown[] = [];
    const result = await generateCommitMessage(
      { mode: "chunked", manifest: "Changed files:\n- a.ts (M)", chunks: ["c1", "c2"], files: ["a.ts"], totalFiles: 1, omittedSensitiveCount: 0 },
      { settings, onProgress: (p) => progress.push(p) },
    );
    expect(result.subject).toBe("feat: from parts");
    expect(progress).toEqual([{ phase: "summarizing", done: 0, total: 2 }, expect.anything(), expect.anything(), { phase: "writing" }]);
    expect(fake.requests[2].json!.messages[1].content).toContain("### Part 1/2\n- a.ts: x\n\n### Part 2/2\n- a.ts: x");
    fake.respond(() => openAiReply("chore: update"));
  });
});

describe("writing features", () => {
  it("sends no secret from repositories, commits, diffs or trackers", async () => {
    useFakeSettings();
    const secretText = `clean line\n${AWS_KEY_SAMPLE}\n${PEM_HEADER_SAMPLE}\nother line`;
    fake.respond(() => openAiReply('{"title":"t","description":"d","items":[]}'));
    await generatePullRequestText(secretText, "feature", "main");
    await draftWorklogDescriptions([{ id: "1", issueKey: "X-1", summary: "s", branch: "b", minutes: 30, commits: ["ok subject", `add ${AWS_KEY_SAMPLE}`] }]);
    await draftIssueWorklogDescription({
      issueKey: "X-1",
      summary: "s",
      dayCommits: [PEM_HEADER_SAMPLE],
      evidence: [{ repo: "r", branch: "b", base: "", commits: secretText, working: secretText }],
    });
    fake.respond(() => openAiReply('{"summary":"s"}'));
    await draftTask({ note: "n", projectName: "P", types: [], priorities: [], changes: secretText });
    fake.respond(() => openAiReply("chore: update"));
    expect(fake.requests).toHaveLength(4);
    for (const r of fake.requests) {
      expect(r.body).not.toContain(AWS_KEY_SAMPLE);
      expect(r.body).not.toContain("PRIVATE KEY");
    }
    expect(fake.requests[0].body).toContain("clean line\\nother line");
  });

  it("refuses a conflict file that looks sensitive, and leaves regions with markers unresolved", async () => {
    useFakeSettings();
    const region = { start: 0, end: 4, ours: ["a"], theirs: ["b"], before: [], after: [], oursLabel: "HEAD", theirsLabel: "" };
    await expect(resolveConflictsWithAi("conf/server.key", "x", [region])).rejects.toThrow(
      "server.key looks like it holds keys or tokens, so it isn't sent to AI. Resolve this conflict by hand.",
    );
    fake.queue(openAiReply("```\nmerged a\nmerged b\n```"), openAiReply("a\n=======\nb"));
    expect(await resolveConflictsWithAi("src/a.ts", "x", [region, region])).toEqual([["merged a", "merged b"], null]);
    expect(fake.requests[0].json!.messages[1].content).toBe("File: src/a.ts\nBefore:\n--- HEAD ---\na\n--- theirs ---\nb\nAfter:");
  });

  it.each([
    ['{"title":"","description":"d"}', { title: "Update feature", description: "d" }],
    ["# Add login\n\nBody", { title: "Add login", description: "# Add login\n\nBody" }],
    ['```json\n{"title":"T","body":"B"}\n```', { title: "T", description: "B" }],
  ])("pull-request reply %s", async (reply, draft) => {
    useFakeSettings();
    fake.queue(openAiReply(reply));
    expect(await generatePullRequestText("c", "feature", "main")).toEqual(draft);
  });

  it("reads task drafts and worklog maps", async () => {
    useFakeSettings();
    fake.queue(openAiReply('{"summary":" Fix it ","type":"bug","priority":"urgent"}'));
    expect(await draftTask({ note: "n", projectName: "P", types: ["Bug", "Task"], priorities: ["High"] })).toEqual({ summary: "Fix it", description: "", type: "Bug" });
    fake.queue(openAiReply('{"summary":""}'));
    await expect(draftTask({ note: "n", projectName: "P", types: [], priorities: [] })).rejects.toThrow(
      "The AI returned no usable draft. Try again or write more detail.",
    );
    fake.queue(openAiReply('{"items":[{"id":"1","description":"did it"},{"id":"9","description":"x"}]}'));
    const map = await draftWorklogDescriptions([{ id: "1", issueKey: null, summary: "", branch: "b", minutes: 5, commits: [] }]);
    expect([...map]).toEqual([["1", "did it"]]);
    expect(await draftWorklogDescriptions([])).toEqual(new Map());
  });
});
