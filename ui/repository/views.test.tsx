// The tag and signing views against the commands they send and what they show.
import { act, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BranchSidebar } from "../branches/sidebar/BranchSidebar";
import { setLocaleForTests } from "../i18n";
import { DEFAULT_REPO_FIELDS, useRepoStore } from "../shell/stores/repo";
import { DEFAULT_SETTINGS, useSettingsStore } from "../shell/stores/settings";
import { defaultUiFields, useUiStore } from "../shell/stores/ui";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../shell/testing/mount";
import { useToastStore } from "../shell/toast";
import { SigningSettingsPage } from "./settings/SigningPage";
import { CreateTagDialog } from "./tags/CreateTagDialog";
import { TagsPanel } from "./tags/TagsPanel";
import "./index";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let mounted: MountedRoot;
let container: HTMLDivElement;

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const sent = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args.req ?? c.args);
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const byLabel = <T extends Element>(label: string) => document.querySelector<T & Element>(`[aria-label="${label}"]`)!;
const click = async (el: HTMLElement) => {
  await act(async () => el.click());
  await settle();
};
const type = async (el: HTMLInputElement | HTMLSelectElement, value: string) => {
  const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
  await settle();
};
const toasts = () => useToastStore.getState().toasts.map((x) => [x.type, x.message]);
const show = async (view: ReactNode) => {
  await mounted.render(view);
  await settle();
};
const tagList = (...names: string[]) => ({ repo_id: "r1", tags: names.map((name) => ({ name, sha: `${name}-sha`, is_annotated: false })) });
const field = <T extends HTMLElement = HTMLInputElement>(id: string) => container.querySelector(`[data-testid="${id}"]`) as T;
const rowNames = () => [...container.querySelectorAll(".tag-row")].map((e) => e.getAttribute("data-tag"));

beforeEach(() => {
  setLocaleForTests("en");
  host = installFakeHost();
  for (const [cmd, reply] of Object.entries({
    git_status: { repo_id: "r1", branch: "main", files: [] },
    git_log: { repo_id: "r1", commits: [] },
    git_diff: { repo_id: "r1", files: [] },
    git_conflicts: { repo_id: "r1", operation: null, conflicts: [] },
    git_worktree_list: { repo_id: "r1", worktrees: [] },
    git_branch_list: { repo_id: "r1", current: "main", branches: [] },
    git_stash_list: { repo_id: "r1", stashes: [] },
    git_remote_list: { repo_id: "r1", remotes: [] },
  })) {
    host.handle(cmd, () => reply);
  }
  useRepoStore.setState({ ...DEFAULT_REPO_FIELDS, repoId: "r1", repoPath: "/repo", branch: "main" });
  useUiStore.setState(defaultUiFields());
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useToastStore.setState({ toasts: [] });
  mounted = mountRoot();
  container = mounted.container;
});
afterEach(() => {
  mounted.unmount();
  host.stop();
});

describe("TagsPanel", () => {
  it("offers the filter from six tags on, and a filter that matches nothing says so", async () => {
    host.handle("git_tag_list", () => tagList("a", "b", "c", "d", "e"));
    await show(<TagsPanel reloadSignal={0} />);
    expect(container.querySelector('input[type="search"]')).toBeNull();

    host.handle("git_tag_list", () => tagList("a", "b", "c", "d", "e", "f"));
    await show(<TagsPanel reloadSignal={1} />);
    await type(byLabel<HTMLInputElement>("Filter tags"), "zz");
    expect(container.textContent).toContain("No tags");
  });

  it("asks before deleting a tag from its row: cancelling sends nothing, confirming deletes and reloads", async () => {
    host.handle("git_tag_list", () => tagList("v1", "v2"));
    host.handle("git_tag_delete", () => ({ repo_id: "r1", ok: true }));
    await show(<TagsPanel reloadSignal={0} />);
    await click(byLabel("Delete tag v1"));
    expect(document.querySelector('[role="alertdialog"]')!.textContent).toContain("Permanently delete v1?");
    await click(button("Cancel"));
    expect(sent("git_tag_delete")).toEqual([]);

    await click(byLabel("Delete tag v1"));
    host.handle("git_tag_list", () => tagList("v2"));
    await click(button("Delete"));
    expect(sent("git_tag_delete")).toEqual([{ repo_id: "r1", name: "v1", confirm: true }]);
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    expect(rowNames()).toEqual(["v2"]);
  });

  it("lists the menu items in order, one push and one remote delete per remote", async () => {
    host.handle("git_tag_list", () => tagList("v1"));
    host.handle("git_remote_list", () => ({
      repo_id: "r1",
      remotes: [
        { name: "origin", fetch_url: "https://example.com/a.git", push_url: "https://example.com/a.git" },
        { name: "fork", fetch_url: "https://example.com/b.git", push_url: "https://example.com/b.git" },
      ],
    }));
    await show(<TagsPanel reloadSignal={0} />);
    const row = container.querySelector('[data-tag="v1"]')!;
    await act(async () => row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    expect([...document.querySelectorAll('[role="menu"] > *')].map((e) => e.textContent || "—")).toEqual([
      "Checkout 'v1'",
      "Copy link to tag",
      "Push to origin",
      "Push to fork",
      "Delete from origin",
      "Delete from fork",
      "—",
      "Create Tag…",
      "—",
      "Delete Tag",
    ]);
  });

  it("without remotes offers no push items, and the link says there is nowhere to open it", async () => {
    host.handle("git_tag_list", () => tagList("v1"));
    await show(<TagsPanel reloadSignal={0} />);
    const row = container.querySelector('[data-tag="v1"]')!;
    await act(async () => row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 })));
    const items = [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent);
    expect(items.filter((x) => x?.startsWith("Push") || x?.startsWith("Delete from"))).toEqual([]);
    await click(button("Copy link to tag"));
    expect(toasts()).toEqual([["error", "This repository has no remote, so a link would not open anywhere else."]]);
  });

  it("shows a failed listing in its banner and as the repository's error", async () => {
    host.handle("git_tag_list", () => {
      throw JSON.stringify({ code: "io", message: "disk on fire", git_stderr: null, repo_id: "r1" });
    });
    await show(<TagsPanel reloadSignal={0} />);
    expect(container.querySelector('[role="alert"]')!.textContent).toBe("disk on fire");
    expect(useRepoStore.getState().error).toBe("disk on fire");
    expect(container.textContent).toContain("No tags");
  });
});

describe("TAGS section", () => {
  it("counts the tags beside the other lists, and shows no counts when one of them fails", async () => {
    host.handle("git_tag_list", () => tagList("A", "B/C", "B/D"));
    await show(<BranchSidebar />);
    const count = () => container.querySelector('[data-testid="sidebar-section-tags"] .sidebar-section-count')?.textContent ?? null;
    expect(count()).toBe("3");
    expect(container.querySelector('[data-folder="B/"]')!.textContent).toBe("B2");

    host.handle("git_tag_list", () => {
      throw "no tags today";
    });
    await act(async () => useRepoStore.getState().bumpBranchListEpoch());
    await settle();
    expect(count()).toBeNull();
  });
});

describe("CreateTagDialog", () => {
  it.each([
    ["an annotated tag on a commit", { sha: "0123456789abcdef" }, true, { name: "v1.0", ref: "0123456789abcdef", message: "  Release  ", annotated: true }],
    ["a lightweight tag on HEAD", null, false, { name: "v1.0", annotated: false }],
  ])("sends %s", async (_, context, annotated, request) => {
    host.handle("git_tag_create", () => ({ repo_id: "r1", ok: true }));
    let closed = false;
    await show(<CreateTagDialog context={context} onClose={() => (closed = true)} />);
    if (context) expect(container.textContent).toContain("Target: 0123456");
    await type(field("create-tag-name"), "v1.0");
    if (annotated) {
      expect(field<HTMLButtonElement>("create-tag-submit").disabled).toBe(true);
      await type(field("create-tag-message"), "  Release  ");
    } else await click(field("create-tag-annotated"));
    await click(field("create-tag-submit"));
    expect(sent("git_tag_create")).toEqual([{ repo_id: "r1", ...request }]);
    expect(toasts()).toContainEqual(["success", "Tag 'v1.0' created"]);
    expect(closed).toBe(true);
  });

  it("keeps its input after a refusal and shows it", async () => {
    host.handle("git_tag_create", () => {
      throw JSON.stringify({ code: "invalid_argument", message: 'Tag name must not start with "-"', git_stderr: null, repo_id: null });
    });
    let closed = false;
    await show(<CreateTagDialog context={null} onClose={() => (closed = true)} />);
    await type(field("create-tag-name"), "-x");
    await click(field("create-tag-annotated"));
    await click(field("create-tag-submit"));
    expect(toasts()).toEqual([["error", 'Tag name must not start with "-"']]);
    expect(closed).toBe(false);
    expect(field("create-tag-name").value).toBe("-x");
  });
});

describe("SigningSettingsPage", () => {
  const ann = { fingerprint: "FP", key_id: "AAAABBBBCCCCDDDD1111222233334444", uid: "Ann <a@x>", expires: null };

  it("offers gpg's keys as a list and applies the chosen one to the open repository", async () => {
    host.handle("git_gpg_list_keys", () => [ann]);
    host.handle("git_gpg_set_signing_key", () => null);
    await show(<SigningSettingsPage />);
    expect(container.querySelector("select")).toBeNull();
    await click(byLabel("Sign Commits (GPG)"));
    const list = byLabel<HTMLSelectElement>("GPG Key");
    expect([...list.options].map((o) => o.textContent)).toEqual(["— pick a key —", "Ann <a@x> (1111222233334444)"]);
    expect(button("Apply to Active Repo").disabled).toBe(true);
    await type(list, ann.key_id);
    await click(button("Apply to Active Repo"));
    expect(sent("git_gpg_set_signing_key")).toEqual([{ repoId: "r1", key: ann.key_id, enabled: true }]);
    expect(toasts()).toEqual([["success", "GPG signing enabled (key AAAABBBB)"]]);

    await type(list, "");
    expect(useSettingsStore.getState().gpgKeyId).toBe("");
  });

  it("falls back to the key field without keys; switched off, Apply is enabled and switches signing off", async () => {
    host.handle("git_gpg_list_keys", () => {
      throw "Failed to run gpg: No such file or directory";
    });
    host.handle("git_gpg_set_signing_key", () => null);
    useSettingsStore.setState({ gpgSignCommits: true });
    await show(<SigningSettingsPage />);
    expect(byLabel<HTMLInputElement>("GPG Key ID").placeholder).toBe("ABCDEF01 (no GPG keys found on system)");
    await click(byLabel("Sign Commits (GPG)"));
    await click(button("Apply to Active Repo"));
    expect(sent("git_gpg_set_signing_key")).toEqual([{ repoId: "r1", key: "", enabled: false }]);
    expect(toasts()).toEqual([["success", "GPG signing disabled for this repo"]]);
  });

  it("offers no Apply while no repository is open", async () => {
    host.handle("git_gpg_list_keys", () => []);
    useRepoStore.setState({ repoId: null });
    await show(<SigningSettingsPage />);
    expect(button("Apply to Active Repo")).toBeUndefined();
  });
});
