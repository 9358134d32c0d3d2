import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fakeAiSettings, openAiReply, startFakeAi, useFileKeyStorage, type FakeAi } from "../../ai/testing/fakeAi";
import { PEM_HEADER_SAMPLE } from "../../ai/testing/secrets";
import { installCliHost, type CliHost } from "../../shell/testing/cliHost";
import { createGitSandbox, type GitSandbox } from "../../shell/testing/gitSandbox";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { useRepoStore } from "../../shell/stores/repo";
import { useToastStore } from "../../shell/toast";
import { startWorkFake, type WorkFake } from "../testing/fakeWorkServices";
import type { IssueTracker } from "../types";
import { CreateJiraIssueDialog } from "./CreateJiraIssueDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let ai: FakeAi;
let jira: WorkFake;
let sandbox: GitSandbox;
let host: CliHost;
let view: MountedRoot;
let site: IssueTracker;

beforeAll(async () => {
  useFileKeyStorage();
  sandbox = createGitSandbox();
  [ai, jira] = await Promise.all([startFakeAi(), startWorkFake()]);
});
afterAll(async () => {
  await Promise.all([ai.close(), jira.stop()]);
  sandbox.remove();
});

/** Project ABC offers Task and Bug; both ask for a priority with a default. */
function serveProject() {
  jira.route("GET", "/rest/api/3/project/search", () => ({ json: { values: [{ id: "1", key: "ABC", name: "Alpha" }] } }));
  jira.route("GET", "/rest/api/3/issue/createmeta/ABC/issuetypes", () => ({
    json: { issueTypes: [{ id: "10001", name: "Task" }, { id: "10004", name: "Bug" }] },
  }));
  const priority = { fieldId: "priority", name: "Priority", required: true, hasDefaultValue: true, schema: { type: "priority" }, allowedValues: [{ id: "2", name: "High" }, { id: "3", name: "Medium" }] };
  jira.route("GET", "/rest/api/3/issue/createmeta/ABC/issuetypes/{type}", () => ({ json: { fields: [priority], total: 1 } }));
}

beforeEach(() => {
  serveProject();
  site = { id: "s1", provider: "jira", name: "Acme", baseUrl: jira.origin, email: "a@b.io", token: "t" };
});
afterEach(() => {
  view.unmount();
  host.stop();
  ai.reset();
  jira.reset();
  useToastStore.setState({ toasts: [] });
  useRepoStore.setState({ repoId: null });
});

const dialog = () => document.querySelector('[data-testid="jira-create-dialog"]')!;
const aiSection = () => dialog().querySelector('[data-testid="create-ai"]')!;
const draftButton = () => aiSection().querySelector<HTMLButtonElement>("button")!;
const value = (testId: string) => dialog().querySelector<HTMLInputElement>(`[data-testid="${testId}"]`)!.value;
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);
const until = async (check: () => boolean) => {
  for (let i = 0; i < 400 && !check(); i++) await act(() => new Promise((done) => setTimeout(done, 25)));
  expect(check()).toBe(true);
};
const type = (el: HTMLTextAreaElement, text: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });

/** The dialog with AI on, for the repository (when given) as the open one. */
async function open(repo?: string) {
  host = installCliHost({ repo, env: sandbox.env, commands: ["git_diff_branches", "http_fetch"] });
  host.file("dovrelan-config.json").set("ai", fakeAiSettings(ai, { apiKey: "" }));
  if (repo) useRepoStore.setState({ repoId: "repo-under-test" });
  view = mountRoot();
  await view.render(<CreateJiraIssueDialog sites={[site]} siteId={site.id} onClose={() => undefined} onCreated={() => undefined} />);
  await until(() => value("create-type") === "10001" && !aiSection().querySelector("textarea")!.disabled);
  await type(aiSection().querySelector("textarea")!, "saving crashes the app");
}

describe("drafting a new issue with AI", { timeout: 60_000 }, () => {
  it("takes the draft's summary, and its type and priority when the form offers them", async () => {
    ai.queue(openAiReply(JSON.stringify({ summary: "Crash on save", description: "Saving fails.", type: "bug", priority: "high" })));
    await open();
    await act(async () => draftButton().click());
    await until(() => value("create-summary") === "Crash on save");
    expect(value("create-type")).toBe("10004");
    expect(value("create-description")).toBe("Saving fails.");
    // The Bug type's fields load anew; the drafted priority is kept for them.
    await until(() => dialog().querySelectorAll("select").length === 3);
    expect([...dialog().querySelectorAll("select")].map((s) => s.value)).toEqual(["ABC", "10004", "2"]);
  });

  it("sends no branch changes that hold a private key, and says so", async () => {
    const repo = sandbox.repo({ "a.txt": "one\n" });
    repo.git("checkout", "-q", "-b", "feature");
    repo.write({ "notes.txt": "keys\n" });
    repo.git("add", "-A");
    repo.git("commit", "-q", "-m", `${PEM_HEADER_SAMPLE} pasted by mistake`);
    ai.queue(openAiReply(JSON.stringify({ summary: "Handle keys", description: "" })));
    await open(repo.path);
    await act(async () => aiSection().querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
    await act(async () => draftButton().click());
    await until(() => value("create-summary") === "Handle keys");
    expect(toasts()).toContain("error: The branch's changes look like they contain secrets, so they were not sent to the AI.");
    expect(host.cliCalls).toContain("git_diff_branches");
    expect(ai.requests).toHaveLength(1);
    expect(ai.requests[0].body).not.toContain("Changes on the branch");
    expect(ai.requests[0].body).not.toContain("pasted by mistake");
  });
});
