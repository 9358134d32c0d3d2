import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fakeAiSettings, openAiReply, startFakeAi, useFileKeyStorage, type FakeAi } from "../ai/testing/fakeAi";
import { startHostingFake, type HostingFake } from "../e2e/lib/hostingFake.mjs";
import { installCliHost, type CliHost } from "../shell/testing/cliHost";
import { createGitSandbox, type GitSandbox, type TestRepo } from "../shell/testing/gitSandbox";
import { mountRoot, type MountedRoot } from "../shell/testing/mount";
import { useRepoStore } from "../shell/stores/repo";
import { useToastStore } from "../shell/toast";
import { usePlatformStore } from "./accounts";
import { draftPullRequest, settleBranches, submitPullRequest, switchedDescription, type DrawerBranch } from "./create";
import { CreatePullRequestDrawer } from "./CreatePullRequestDrawer";
import { testAccount } from "./testing/account";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const COMMANDS = ["git_branch_list", "git_remote_list", "repo_pr_templates", "git_diff_branches", "http_fetch"];

let sandbox: GitSandbox;
let ai: FakeAi;
let hosting: HostingFake;
let repo: TestRepo;
let host: CliHost;
let view: MountedRoot;

beforeAll(async () => {
  useFileKeyStorage();
  sandbox = createGitSandbox();
  ai = await startFakeAi();
  hosting = await startHostingFake();
});
afterAll(async () => {
  await ai.close();
  await hosting.close();
  sandbox.remove();
});
const $ = <T extends Element>(testId: string) => view.container.querySelector<T>(`[data-testid="${testId}"]`)!;
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);
const until = async (check: () => boolean) => {
  for (let i = 0; i < 400 && !check(); i++) await act(() => new Promise((done) => setTimeout(done, 25)));
  expect(check()).toBe(true);
};
const type = (el: HTMLInputElement | HTMLTextAreaElement, text: string) =>
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value")!.set!;
    setter.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
const click = (el: Element) => act(() => void (el as HTMLElement).click());

async function openDrawer(context: unknown = null) {
  await view.render(<CreatePullRequestDrawer context={context} onClose={() => undefined} />);
  await until(() => !$<HTMLInputElement>("create-pr-source").disabled);
}

describe("the create-pull-request drawer", { timeout: 60_000 }, () => {
  beforeEach(() => {
    repo = sandbox.repo({ "a.txt": "one\n" });
    repo.git("remote", "add", "origin", "https://github.test/acme/tool.git");
    repo.git("checkout", "-q", "-b", "feature");
    repo.write({ "a.txt": "two\n" });
    repo.git("commit", "-qam", "feat: two");
    host = installCliHost({ repo: repo.path, env: sandbox.env, commands: COMMANDS });
    host.file("dovrelan-config.json").set("ai", fakeAiSettings(ai, { apiKey: "" }));
    useRepoStore.setState({ repoId: "repo-under-test", branch: "feature" });
    usePlatformStore.setState({ accounts: [testAccount({ token: "ghp_t", apiUrl: hosting.base })] });
    view = mountRoot();
  });
  afterEach(() => {
    view.unmount();
    host.stop();
    ai.reset();
    hosting.clearRoutes();
    hosting.requests.length = 0;
    useToastStore.setState({ toasts: [] });
    usePlatformStore.setState({ accounts: [] });
  });

  it("starts from the current branch into the context's target and names the origin repository", async () => {
    await openDrawer({ targetBranch: "main" });
    expect($<HTMLInputElement>("create-pr-source").value).toBe("feature");
    expect($<HTMLInputElement>("create-pr-target").value).toBe("main");
    expect($("create-pr-repo").textContent).toBe("acme/tool");
  });

  it("fills title and description from the AI draft of the branch comparison, of the branch even beside a tag of its name", async () => {
    // git reads a plain "feature" as the tag, which holds none of the branch's commits.
    repo.git("tag", "feature", "main");
    ai.queue(openAiReply('{"title":"Add two","description":"Changes a.txt"}'));
    await openDrawer();
    await click($("create-pr-ai"));
    await until(() => toasts().includes("success: AI PR draft generated"));
    expect($<HTMLInputElement>("create-pr-title").value).toBe("Add two");
    expect($<HTMLTextAreaElement>("create-pr-description").value).toBe("Changes a.txt");
    expect(ai.requests[0].body).toContain("feat: two");
  });

  it("stops generating on request and keeps what was typed", async () => {
    ai.queue({ never: true });
    await openDrawer();
    await type($("create-pr-title"), "Mine");
    await click($("create-pr-ai"));
    await until(() => $("create-pr-ai").textContent?.includes("Stop generating") === true && ai.requests.length === 1);
    await click($("create-pr-ai"));
    await until(() => toasts().includes("info: AI generation cancelled"));
    expect($<HTMLInputElement>("create-pr-title").value).toBe("Mine");
    expect($<HTMLTextAreaElement>("create-pr-description").value).toBe("");
  });

  it("asks for distinct branches before any AI request", async () => {
    await openDrawer({ sourceBranch: "main", targetBranch: "main" });
    expect($<HTMLButtonElement>("create-pr-ai").disabled).toBe(true);
    expect(view.container.textContent).toContain("Source and target branches must differ.");
    expect(await draftPullRequest("repo-under-test", "main", " main", [])).toEqual({ ok: false, error: "Choose distinct source and target branches first" });
    expect(ai.requests).toEqual([]);
  });
});

describe("pull-request steps", () => {
  afterEach(() => {
    hosting.clearRoutes();
    hosting.requests.length = 0;
  });

  const local = (name: string, upstream: string | null = null): DrawerBranch => ({ name, remote: "", upstream });
  const origin = (name: string): DrawerBranch => ({ name, remote: "origin" });

  it.each<[string, Parameters<typeof settleBranches>[0], { source: string; target: string }]>([
    ["the current branch replaces an unchosen source", { branches: [local("a"), local("main")], currentBranch: "a", source: "x", sourceChosen: false, target: "main", contextTarget: "" }, { source: "a", target: "main" }],
    ["a chosen source that exists stays", { branches: [local("a"), local("b"), local("main")], currentBranch: "a", source: "B", sourceChosen: true, target: "main", contextTarget: "" }, { source: "B", target: "main" }],
    ["a chosen source that does not exist gives way", { branches: [local("a"), local("main")], currentBranch: "a", source: "gone", sourceChosen: true, target: "main", contextTarget: "" }, { source: "a", target: "main" }],
    ["a missing target becomes the default", { branches: [local("a"), origin("develop")], currentBranch: "a", source: "a", sourceChosen: false, target: "main", contextTarget: "" }, { source: "a", target: "develop" }],
    ["a missing target becomes the context's", { branches: [local("a"), origin("develop")], currentBranch: "a", source: "a", sourceChosen: false, target: "nope", contextTarget: "release" }, { source: "a", target: "release" }],
  ])("%s", (_, input, expected) => expect(settleBranches(input)).toEqual(expected));

  it.each([
    ["a blank description takes the template", "  ", "old", "new", "new"],
    ["an untouched template is replaced", "old", "old", "new", "new"],
    ["edited text is kept", "old, edited", "old", "new", "old, edited"],
  ])("%s", (_, description, previous, next, expected) => expect(switchedDescription(description, previous, next)).toBe(expected));

  const submit = (over: Partial<Parameters<typeof submitPullRequest>[0]> = {}) =>
    submitPullRequest({
      title: " Add ",
      description: " body ",
      source: "FEATURE",
      target: "Main",
      draft: false,
      branches: [origin("Feature"), local("feature", "origin/feature"), local("main", "origin/main"), origin("main")],
      coordinates: { platform: "github", owner: "acme", repo: "tool" },
      account: testAccount({ token: "ghp_t", apiUrl: hosting.base }),
      ...over,
    });

  it("sends case-only typed names as the existing branches, a local one first", async () => {
    hosting.route("POST /repos/acme/tool/pulls", { number: 7, html_url: "https://github.test/acme/tool/pull/7" });
    expect(await submit()).toEqual({ ok: true, number: 7, url: "https://github.test/acme/tool/pull/7" });
    const sent = JSON.parse(hosting.requests.find((r) => r.method === "POST")!.body!);
    expect(sent).toEqual({ title: "Add", body: "body", head: "feature", base: "main", draft: false });
  });

  it.each<[string, Partial<Parameters<typeof submitPullRequest>[0]>, string]>([
    ["blank title", { title: " " }, "PR title is required"],
    ["equal branches", { source: "main ", target: "main" }, "Source and target branches must differ"],
    ["no account", { account: null }, "Connect a provider account in Settings → Integrations"],
    ["a branch only here", { branches: [local("feature"), origin("main")] }, "feature is not on origin yet — push the branch before opening a pull request"],
  ])("refuses before any request: %s", async (_, over, error) => {
    expect(await submit(over)).toEqual({ ok: false, error, offerBrowser: false });
    expect(hosting.requests).toEqual([]);
  });

  it("offers the service's page when the service refuses", async () => {
    hosting.route("POST /repos/acme/tool/pulls", () => ({ status: 422, body: { message: "No commits between main and feature" } }));
    expect(await submit()).toEqual({ ok: false, error: "No commits between main and feature", offerBrowser: true });
  });
});
