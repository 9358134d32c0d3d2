import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AI_CONFIG_KEY, type AiSettings } from "../../ai";
import { fakeAiSettings, openAiReply, startFakeAi, useFileKeyStorage, type FakeAi } from "../../ai/testing/fakeAi";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { autoResolveWithAi } from "./aiResolve";

let fake: FakeAi;
let host: FakeHost;
const signal = () => new AbortController().signal;
const useSettings = (overrides: Partial<AiSettings> = {}) =>
  localStorage.setItem(`dovrelan-config:${AI_CONFIG_KEY}`, JSON.stringify(fakeAiSettings(fake, { apiKey: "", ...overrides })));

const TWO = ["top", "<<<<<<< HEAD", "ours 1", "=======", "theirs 1", ">>>>>>> feature", "middle", "<<<<<<< HEAD", "ours 2", "=======", "theirs 2", ">>>>>>> feature", "end"].join("\n");

beforeAll(async () => {
  useFileKeyStorage();
  fake = await startFakeAi();
});
afterAll(() => fake.close());
beforeEach(() => {
  host = installFakeHost({ inside: false });
  useSettings();
});
afterEach(() => {
  fake.reset();
  host.stop();
});

describe("autoResolveWithAi", () => {
  it("replaces the regions the model resolved and keeps the markers of one it answered with a marker line", async () => {
    fake.queue(openAiReply("=======\nboth 1"), openAiReply("```\nmerged 2\n```"));
    const result = await autoResolveWithAi("src/a.txt", TWO, TWO, signal());
    expect(result).toEqual({
      kind: "applied",
      done: 1,
      total: 2,
      output: ["top", "<<<<<<< HEAD", "ours 1", "=======", "theirs 1", ">>>>>>> feature", "middle", "merged 2", "end"].join("\n"),
    });
    const user = (fake.requests[1].json!.messages as { role: string; content: string }[]).find((m) => m.role === "user")!.content;
    expect(user).toBe(["File: src/a.txt", "Before:", "=======", "theirs 1", ">>>>>>> feature", "middle", "--- HEAD ---", "ours 2", "--- feature ---", "theirs 2", "After:", "end"].join("\n"));
  });

  it.each([
    ["a blank file", "  \n", () => {}, "noText"],
    ["a file without markers", "plain\n", () => {}, "noText"],
    ["AI switched off", TWO, () => useSettings({ enabled: false }), "noKey"],
    ["every answer keeping markers", TWO, () => fake.respond(() => openAiReply("<<<<<<< x")), "none"],
  ])("sends what it must and answers the outcome for %s", async (_name, text, arrange, kind) => {
    arrange();
    const result = await autoResolveWithAi("a.txt", text, text, signal());
    expect(result.kind).toBe(kind);
    if (kind !== "none") expect(fake.requests).toEqual([]);
  });

  it("uses the output when nothing was loaded, and refuses a file that looks like it holds secrets", async () => {
    fake.respond(() => openAiReply("one"));
    expect(await autoResolveWithAi("a.txt", "", TWO, signal())).toMatchObject({ kind: "applied", done: 2 });
    const secret = `${TWO}\nAWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY`;
    fake.reset();
    await expect(autoResolveWithAi("config/.env", secret, secret, signal())).rejects.toThrow(
      ".env looks like it holds keys or tokens, so it isn't sent to AI. Resolve this conflict by hand.",
    );
    expect(fake.requests).toEqual([]);
  });
});
