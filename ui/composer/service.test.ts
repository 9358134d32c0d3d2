import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fakeAiSettings, openAiReply, startFakeAi, useFileKeyStorage, type FakeAi } from "../ai/testing/fakeAi";
import { setLocaleForTests, t } from "../i18n";
import { installCliHost, type CliHost } from "../shell/testing/cliHost";
import { createGitSandbox, type GitSandbox, type TestRepo } from "../shell/testing/gitSandbox";
import { useUiStore } from "../shell/stores/ui";
import { useUndoStore } from "../workspace/undo";
import {
  analyzeComposer,
  applyComposerPlan,
  cancelComposerAnalysis,
  keepComposerRun,
  mergeComposerCardIntoPrevious,
  moveComposerCard,
  moveComposerCluster,
  openComposer,
  requestComposerStop,
  resetComposerServiceForTests,
  undoComposerRun,
} from "./service";
import { useComposerStore } from "./store";

const COMPOSER_COMMANDS = [
  "git_composer_begin", "git_composer_plan_trees", "git_composer_apply_card", "git_composer_finish",
  "git_composer_restore", "git_composer_keep", "git_composer_discard", "git_composer_pending", "http_fetch",
];
const REPO = "repo-under-test";
const FILES = ["a.txt", "b.txt", "c.txt", "d.txt"];

let sandbox: GitSandbox;
let fake: FakeAi;
let repo: TestRepo;
let host: CliHost;
let plans: string[];

const composer = () => useComposerStore.getState();
const log = () => repo.git("log", "--format=%s").trim().split("\n");
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));
const grouping = (body: string) => body.includes("You split staged git changes");

beforeAll(async () => {
  useFileKeyStorage();
  sandbox = createGitSandbox();
  fake = await startFakeAi();
});
afterAll(async () => {
  await fake.close();
  sandbox.remove();
});

beforeEach(() => {
  repo = sandbox.repo(Object.fromEntries(FILES.map((f) => [f, `${f} one\n`])));
  repo.write(Object.fromEntries(FILES.map((f) => [f, `${f} two\n`])));
  repo.git("add", "-A");
  host = installCliHost({ repo: repo.path, env: sandbox.env, commands: COMPOSER_COMMANDS });
  host.file("dovrelan-config.json").set("ai", fakeAiSettings(fake, { apiKey: "" }));
  plans = [];
  let card = 0;
  fake.respond((r) => {
    if (!grouping(r.body)) return openAiReply(`feat: card ${++card}`);
    return openAiReply(plans.shift() ?? '{"commits":[{"clusterIds":["c1"]},{"clusterIds":["c2"]},{"clusterIds":["c3"]},{"clusterIds":["c4"]}]}');
  });
});
afterEach(() => {
  host.stop();
  fake.reset();
  composer().reset();
  resetComposerServiceForTests();
  useUndoStore.getState().clear();
  setLocaleForTests("en");
});

// Every call starts a backend process; a run makes a few dozen of them.
describe("composer service on the real backend", { timeout: 60_000 }, () => {
  it("analyses, applies four cards, and undoes the run", async () => {
    await analyzeComposer(REPO);
    expect(composer()).toMatchObject({ phase: "preview", error: null, progress: "" });
    expect(composer().cards.map((c) => [c.id, c.clusterIds, c.message])).toEqual([
      ["k1", ["c1"], "feat: card 1"], ["k2", ["c2"], "feat: card 2"], ["k3", ["c3"], "feat: card 3"], ["k4", ["c4"], "feat: card 4"],
    ]);
    expect(composer().trees).toHaveLength(4);
    await applyComposerPlan();
    expect(composer()).toMatchObject({ phase: "applied", applied: 4 });
    expect(log()).toEqual(["feat: card 4", "feat: card 3", "feat: card 2", "feat: card 1", "base"]);
    expect(useUndoStore.getState().undoStack).toMatchObject([{ type: "composer", description: { key: "services.composer.undo", params: { count: 4 } }, repoId: REPO }]);
    expect(await undoComposerRun()).toBe(true);
    expect(composer().phase).toBe("idle");
    expect(log()).toEqual(["base"]);
    expect(repo.git("diff", "--cached", "--name-only").trim().split("\n")).toEqual(FILES);
    expect(useUndoStore.getState().undoStack).toEqual([]);
  });

  it("stops after the card being committed, then offers the unfinished run for recovery", async () => {
    await analyzeComposer(REPO);
    host.handle("git_composer_apply_card", (args) => {
      if ((args.req as { k: number }).k === 1) requestComposerStop();
      return host.forward("git_composer_apply_card", args);
    });
    await applyComposerPlan();
    expect(composer()).toMatchObject({ phase: "failed", error: "Stopped after 2 of 4 commits.", applied: 2 });
    composer().reset();
    await openComposer(REPO);
    expect(useUiStore.getState().activeModal).toBe("composer-recovery");
    expect(composer().recoveryRunId).toMatch(/^[0-9a-f]{32}$/);
    expect(await keepComposerRun()).toBe(true);
    expect(log()).toEqual(["feat: card 2", "feat: card 1", "base"]);
  });

  it("keeps what came before a refusing hook", async () => {
    const hook = join(repo.path, ".git", "hooks", "pre-commit");
    writeFileSync(hook, '#!/bin/sh\nn=$(cat .git/hook-count 2>/dev/null || echo 0)\nn=$((n+1))\necho $n > .git/hook-count\n[ $n -lt 2 ]\n');
    chmodSync(hook, 0o755);
    await analyzeComposer(REPO);
    await applyComposerPlan();
    expect(composer()).toMatchObject({ error: t("services.composer.hooksFirst"), applied: 0, phase: "preview" });
    composer().set({ runWithHooks: true });
    await applyComposerPlan();
    expect(composer()).toMatchObject({ phase: "failed", applied: 1 });
    expect(await keepComposerRun()).toBe(true);
    expect(composer().phase).toBe("idle");
    expect(log()).toEqual(["feat: card 1", "base"]);
  });

  it("discards the run when the repository moved since the preview, in any language", async () => {
    await analyzeComposer(REPO);
    setLocaleForTests("tr");
    const moved = repo.git("commit-tree", "HEAD^{tree}", "-p", "HEAD", "-m", "outside").trim();
    repo.git("update-ref", "HEAD", moved);
    await applyComposerPlan();
    expect(composer()).toMatchObject({ phase: "idle", runId: null, error: t("backend.theRepositoryChangedSinceThePreview") });
    expect(composer().error).not.toContain("changed since the preview");
    expect(await host.forward("git_composer_pending", { req: { repo_id: REPO } })).toEqual([]);
  });

  it("sends one plan request for quick edits, and never lets an older reply replace newer trees", async () => {
    await analyzeComposer(REPO);
    const before = host.cliCalls.length;
    moveComposerCluster("c2", "k1");
    moveComposerCard("k1", 1);
    mergeComposerCardIntoPrevious("k4");
    await sleep(500);
    expect(host.cliCalls.slice(before)).toEqual(["git_composer_plan_trees"]);
    expect(composer().cards.map((c) => c.clusterIds)).toEqual([["c3"], ["c1", "c2", "c4"]]);
    expect(composer().cards[1].message).toBe("feat: card 1\n\nfeat: card 4");
    while (composer().trees.length === 0) await sleep(20);

    const replies: string[][] = [];
    let calls = 0;
    host.handle("git_composer_plan_trees", async (args) => {
      const slow = calls++ === 0;
      const trees = (await host.forward("git_composer_plan_trees", args)) as { trees: string[] };
      if (slow) await sleep(2500);
      replies.push(trees.trees);
      return trees;
    });
    moveComposerCluster("c3", "new");
    await sleep(400);
    moveComposerCard("k1", 1);
    while (replies.length < 2) await sleep(50);
    expect(composer().trees).toEqual(replies[0]);
    expect(composer().trees).not.toEqual(replies[1]);
  });

  it("cancels an analysis waiting for the model, silently, and discards its run", async () => {
    fake.respond((r) => (grouping(r.body) ? { never: true } : openAiReply("feat: x")));
    const analysis = analyzeComposer(REPO);
    while (!fake.requests.some((r) => grouping(r.body))) await sleep(20);
    cancelComposerAnalysis();
    await analysis;
    expect(composer()).toMatchObject({ phase: "idle", error: null, runId: null });
    expect(await host.forward("git_composer_pending", { req: { repo_id: REPO } })).toEqual([]);
  });

  it("retries an invalid grouping once and gives up after a second invalid answer", async () => {
    plans = ['{"commits":[{"clusterIds":["c1","c2","c4"]}]}', '{"commits":[{"clusterIds":["c1","c2","c4"]}]}'];
    await analyzeComposer(REPO);
    const groupings = fake.requests.filter((r) => grouping(r.body));
    expect(groupings).toHaveLength(2);
    expect((groupings[1].json!.messages as { content: string }[])[1].content).toMatch(
      /Your previous answer was invalid: missing c3\. Return JSON covering every cluster id exactly once\.$/,
    );
    expect(composer()).toMatchObject({ phase: "idle", error: "AI grouping failed: missing c3", runId: null });
    expect(await host.forward("git_composer_pending", { req: { repo_id: REPO } })).toEqual([]);
  });
});
