// The worktree removal in Turkish against the real backend: a worktree that changed after the
// question is asked about again, by the code of the backend's answer, whatever language its
// message is shown in.
import { act } from "react";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { setLocaleForTests, t } from "../i18n";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { installCliHost, type CliHost } from "../shell/testing/cliHost";
import { createGitSandbox, type GitSandbox } from "../shell/testing/gitSandbox";
import { mountRoot, type MountedRoot } from "../shell/testing/mount";
import { useToastStore } from "../shell/toast";
import { WorktreePanel } from "./WorktreePanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let sandbox: GitSandbox;
let host: CliHost;
let view: MountedRoot;

beforeAll(() => {
  sandbox = createGitSandbox();
});
afterAll(() => sandbox.remove());
afterEach(() => {
  view.unmount();
  host.stop();
  setLocaleForTests("en");
  useToastStore.setState({ toasts: [] });
});

const until = async (check: () => boolean) => {
  for (let i = 0; i < 600 && !check(); i++) await act(() => new Promise((done) => setTimeout(done, 25)));
  expect(check()).toBe(true);
};
const dialog = () => document.querySelector('[role="alertdialog"]');
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
const click = (el: Element) => act(async () => void (el as HTMLElement).click());

it("asks again in Turkish when the worktree changed after the question, and removes on the second answer", { timeout: 60_000 }, async () => {
  const repo = sandbox.repo({ "a.txt": "a\n" });
  const worktree = join(sandbox.dir, "feat-wt");
  repo.git("worktree", "add", "-q", "-b", "feat", worktree);
  writeFileSync(join(worktree, "notes.txt"), "unsaved\n");
  host = installCliHost({ repo: repo.path, env: sandbox.env, commands: ["git_worktree_list", "git_removal_preview", "git_worktree_remove"] });
  setLocaleForTests("tr");
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "repo-under-test", repoPath: repo.path, branch: "main" });
  view = mountRoot();
  await view.render(<WorktreePanel />);
  await until(() => view.container.querySelectorAll('[data-testid="worktree-row"]').length === 2);

  await click(view.container.querySelectorAll('[data-testid="worktree-row"]')[1].querySelector('[data-testid="worktree-remove"]')!);
  await until(() => dialog()?.textContent?.includes("notes.txt") === true && !button(t("panels.worktree.removeConfirm"))!.disabled);
  expect(dialog()!.querySelector("h2")!.textContent).toBe(t("panels.worktree.removeTitle"));
  // New work after the question was shown: the answer no longer covers it.
  writeFileSync(join(worktree, "later.txt"), "new\n");
  await click(button(t("panels.worktree.removeConfirm"))!);

  await until(() => dialog()?.textContent?.includes(t("panels.worktree.changedSinceAsked")) === true);
  await until(() => dialog()!.textContent!.includes("later.txt") && !button(t("panels.worktree.removeConfirm"))!.disabled);
  expect(existsSync(join(worktree, "later.txt"))).toBe(true);
  expect(useToastStore.getState().toasts.filter((x) => x.type === "error")).toEqual([]);

  await click(button(t("panels.worktree.removeConfirm"))!);
  await until(() => useToastStore.getState().toasts.some((x) => x.type === "success"));
  expect(useToastStore.getState().toasts.map((x) => [x.type, x.message])).toContainEqual(["success", t("panels.worktree.removed")]);
  expect(dialog()).toBeNull();
  expect(existsSync(worktree)).toBe(false);
  expect(host.cliCalls.filter((c) => c === "git_worktree_remove")).toHaveLength(2);
});
