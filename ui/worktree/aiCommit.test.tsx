import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AI_CONFIG_KEY, forgetCommitSubjectLimit, loadAiSettings, saveAiSettings, type AiSettings } from "../ai";
import { fakeAiSettings, openAiReply, startFakeAi, useFileKeyStorage, type FakeAi } from "../ai/testing/fakeAi";
import { setLocaleForTests } from "../i18n";
import type { FileDiff, FileStatus } from "../shell/commands";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { useUiStore } from "../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { stagedEntriesKey } from "./aiCommit";
import { CommitPanel } from "./CommitPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// Pages rendered against a real loopback server: generous under a loaded machine.
vi.setConfig({ testTimeout: 30_000 });

let fake: FakeAi;
let host: FakeHost;
let container: HTMLDivElement;
let root: Root;
let stagedDiff: FileDiff[];

const toasts = () => useToastStore.getState().toasts.map((x) => [x.type, x.message]);
const aiButton = () => container.querySelector<HTMLButtonElement>('[data-testid="commit-ai"]')!;
const chats = () => fake.requests.filter((r) => r.path.endsWith("/chat/completions"));
const settle = (ms = 30) => act(() => new Promise((r) => setTimeout(r, ms)));

const diffOf = (path: string, lines: string[]): FileDiff => ({
  path,
  status: "added",
  additions: lines.length,
  deletions: 0,
  is_binary: false,
  hunks: [{ header: `@@ -0,0 +1,${lines.length} @@`, old_start: 0, old_lines: 0, new_start: 1, new_lines: lines.length, lines: lines.map((content) => ({ type: "add", content })) }],
});
const stagedStatus = (path: string): FileStatus => ({ path, status: "A", staged: true, old_path: null });

function useSettings(overrides: Partial<AiSettings> = {}) {
  localStorage.setItem(`dovrelan-config:${AI_CONFIG_KEY}`, JSON.stringify(fakeAiSettings(fake, { apiKey: "", ...overrides })));
}

async function show(files: FileDiff[]) {
  stagedDiff = files;
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main" });
  useRepoStore.getState().setFileStatuses(files.map((f) => stagedStatus(f.path)));
  await act(async () => root.render(<CommitPanel />));
  await settle();
}

async function press() {
  await act(async () => aiButton().click());
}

async function until(check: () => boolean, what: string) {
  for (let i = 0; i < 200 && !check(); i++) await settle(10);
  expect(check(), what).toBe(true);
}

beforeAll(async () => {
  useFileKeyStorage();
  fake = await startFakeAi();
});
afterAll(() => fake.close());

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost({ inside: false });
  host.handle("git_diff", (a) => ({ repo_id: "r1", files: (a.req as { staged: boolean }).staged ? stagedDiff : [] }));
  host.handle("git_commit_template_get", () => null);
  useUiStore.getState().setCommitDraft({ commitSummaryDraft: "", commitDescriptionDraft: "" });
  useToastStore.setState({ toasts: [] });
  useSettings();
  forgetCommitSubjectLimit();
  container = document.createElement("div");
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  host.stop();
  fake.reset();
});

describe("the commit panel's AI button", () => {
  it("fills summary and description from the model, with the provider's subject maximum", async () => {
    fake.queue(openAiReply("feat(a): add greeting\n\nExplain why."));
    await show([diffOf("a.txt", ["hello"])]);
    expect(container.querySelector<HTMLInputElement>(".commit-summary")!.maxLength).toBe(512);
    await press();
    await until(() => toasts().some(([, m]) => m === "AI commit message generated"), "the success toast");
    expect(useUiStore.getState().commitSummaryDraft).toBe("feat(a): add greeting");
    expect(useUiStore.getState().commitDescriptionDraft).toBe("Explain why.");
    expect(JSON.stringify(chats()[0].json?.messages)).toContain("+hello");
  });

  it("keeps one summary maximum across a remount, changed only by saving the AI settings", async () => {
    const maxLength = () => container.querySelector<HTMLInputElement>(".commit-summary")!.maxLength;
    const counter = () => container.querySelector(".commit-summary-count")!.textContent;
    await show([diffOf("a.txt", ["x"])]);
    expect([maxLength(), counter()]).toEqual([512, "0/512"]);
    // The record read afresh would say otherwise; a remount (a rebase shows other views in between)
    // must not pick that up.
    useSettings({ enabled: false });
    act(() => root.unmount());
    root = createRoot(container);
    await show([diffOf("a.txt", ["x"])]);
    expect([maxLength(), counter()]).toEqual([512, "0/512"]);
    await act(async () => saveAiSettings({ ...(await loadAiSettings()), enabled: false }));
    expect([maxLength(), counter()]).toEqual([256, "0/256"]);
  });

  it.each([
    ["nothing staged", [] as FileDiff[], ["info", "No staged changes to summarize"]],
    ["only a sensitive file", [diffOf(".env", ["TOKEN=x"])], ["info", "Only sensitive files are staged — nothing safe to send to AI"]],
  ])("sends nothing with %s", async (_name, files, notice) => {
    await show(files);
    await press();
    await until(() => toasts().length > 0, "a notice");
    expect(toasts()).toEqual([notice]);
    expect(fake.requests).toEqual([]);
  });

  it("says where to configure AI when it is off, without a request", async () => {
    useSettings({ enabled: false });
    await show([diffOf("a.txt", ["x"])]);
    expect(container.querySelector<HTMLInputElement>(".commit-summary")!.maxLength).toBe(256);
    await press();
    await until(() => toasts().length > 0, "a notice");
    expect(toasts()).toEqual([["error", "Dovrelan AI is disabled. Enable it in Settings → Dovrelan AI."]]);
    expect(fake.requests).toEqual([]);
  });

  it.each([
    ["a key saved but AI off", { enabled: false, apiKey: "saved" }, "Dovrelan AI is disabled. Enable it in Settings → Dovrelan AI."],
    [
      "a key saved but no model for commit messages",
      { apiKey: "saved", features: { commitMessage: { model: "", customInstructions: "", thinkingLevel: "off" } } } as Partial<AiSettings>,
      "No AI model selected for Commit Message Generation. Open Settings → Dovrelan AI → Features and choose a model.",
    ],
  ])("names the cause with %s", async (_name, settings, message) => {
    useSettings(settings as Partial<AiSettings>);
    await show([diffOf("a.txt", ["x"])]);
    await press();
    await until(() => toasts().length > 0, "a notice");
    expect(toasts()).toEqual([["error", message]]);
    expect(fake.requests).toEqual([]);
  });

  // 1,000 tokens make a budget of a few thousand characters: each of these files fills a part.
  const large = (name: string) => diffOf(name, Array.from({ length: 60 }, (_, i) => `${name} line ${i} ${"x".repeat(60)}`));

  it("refuses a diff needing more parts than allowed before any request", async () => {
    useSettings({ maxInputTokens: 1000, maxChunksPerRun: 2 });
    await show([large("a.txt"), large("b.txt"), large("c.txt")]);
    await press();
    await until(() => toasts().length > 0, "a notice");
    expect(toasts()[0][0]).toBe("error");
    expect(toasts()[0][1]).toMatch(/^Staged diff needs \d+ parts; limit is 2\./);
    expect(fake.requests).toEqual([]);
  });

  it("asks before analysing in parts, refuses when the staged set changed meanwhile, else summarises every part", async () => {
    useSettings({ maxInputTokens: 1000 });
    await show([large("a.txt"), large("b.txt")]);
    await press();
    await until(() => !!container.querySelector('[role="alertdialog"]'), "the question");
    const dialog = container.querySelector('[role="alertdialog"]')!;
    expect(dialog.getAttribute("aria-label")).toBe("Analyze large diff in parts?");
    expect(dialog.textContent).toMatch(/\d+ parts, ~[\d,.]+ diff tokens plus prompts\./);
    expect(aiButton().title).toBe("Generate commit message with AI");
    act(() => useRepoStore.getState().setFileStatuses([stagedStatus("a.txt")]));
    const analyze = [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Analyze")!;
    await act(async () => analyze.click());
    await until(() => toasts().length > 0, "a notice");
    expect(toasts()).toEqual([["info", "Staged changes changed — generate again"]]);
    expect(fake.requests).toEqual([]);

    fake.respond(() => openAiReply("fix: parts"));
    await press();
    await until(() => !!container.querySelector('[role="alertdialog"]'), "the question again");
    const parts = Number(/(\d+) parts/.exec(container.querySelector('[role="alertdialog"]')!.textContent ?? "")![1]);
    const again = [...container.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === "Analyze")!;
    await act(async () => (again as HTMLButtonElement).click());
    await until(() => useUiStore.getState().commitSummaryDraft === "fix: parts", "the message");
    expect(chats()).toHaveLength(parts + 1);
  });

  it("a second press stops the generation, and the compose button waits for it", async () => {
    fake.queue({ never: true });
    await show([diffOf("a.txt", ["x"])]);
    const compose = container.querySelector<HTMLButtonElement>('[data-testid="commit-compose"]')!;
    expect(compose.disabled).toBe(false);
    await press();
    await until(() => chats().length === 1, "the request sent");
    expect(aiButton().title).toBe("Stop AI generation");
    expect(compose.disabled).toBe(true);
    await press();
    await until(() => toasts().length > 0, "a notice");
    expect(toasts()).toEqual([["info", "AI generation cancelled"]]);
    expect(aiButton().title).toBe("Generate commit message with AI");
    expect(compose.disabled).toBe(false);
    expect(useUiStore.getState().commitSummaryDraft).toBe("");
  });
});

describe("stagedEntriesKey", () => {
  it("ignores order but sees a changed status", () => {
    const a = { path: "a", status: "M" };
    const b = { path: "b", status: "A" };
    expect(stagedEntriesKey([a, b])).toBe(stagedEntriesKey([b, a]));
    expect(stagedEntriesKey([a, b])).not.toBe(stagedEntriesKey([a, { ...b, status: "M" }]));
  });
});
