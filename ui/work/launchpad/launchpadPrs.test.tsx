import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setExternalOpenerForTests } from "../../accounts/links";
import { resetTokenCacheForTests } from "../../accounts/tokenStorage";
import { startHostingFake, type HostingFake } from "../../e2e/lib/hostingFake.mjs";
import { usePlatformStore } from "../../hosting/accounts";
import type { InboxItem } from "../../hosting/inbox";
import { testAccount } from "../../hosting/testing/account";
import { installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { mountRoot, type MountedRoot } from "../../shell/testing/mount";
import { defaultProfile, useProfileStore } from "../../workspace/profiles";
import { resetJiraCacheForTests } from "../jiraCache";
import { prGroups, runInOrder, SNOOZE_DAY_MS, type PrFilter, type PrPrefs } from "./launchpadPrs";
import { PullRequestsTab } from "./PullRequestsTab";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const item = (number: number, over: Partial<InboxItem> = {}): InboxItem => ({
  key: `github:acme/tool#${number}`,
  ref: { platform: "github", apiBase: "", owner: "acme", repo: "tool", number },
  title: `Change ${number}`,
  repo: "acme/tool",
  author: { name: "Ann Lee", login: "ann" },
  updatedAt: number,
  draft: false,
  url: "",
  roles: ["reviewer"],
  accountId: "a1",
  ...over,
});

describe("what the pull-request list shows", () => {
  const review = item(1);
  const mine = item(2, { roles: ["author"], title: "Tidy the Parser", author: { name: "Octo" }, accountId: "a2" });
  const draft = item(3, { roles: ["author"], draft: true, repo: "acme/lib" });
  const all = [review, mine, draft];
  const none: PrPrefs = { pinned: [], snoozed: {} };
  const everything: PrFilter = { search: "", accountId: "", showSnoozed: false };
  const NOW = 1_700_000_000_000;
  const shown = (prefs: PrPrefs, filter: Partial<PrFilter> = {}, now = NOW) =>
    prGroups(all, {}, prefs, { ...everything, ...filter }, now).map((g) => [g.group, g.items.map((i) => i.ref.number)]);

  it.each<[string, PrPrefs, Partial<PrFilter>, number, unknown[]]>([
    ["every item in its group", none, {}, NOW, [["review", [1]], ["waiting", [2]], ["draft", [3]]]],
    ["a pinned item only under Pinned", { pinned: [review.key, draft.key], snoozed: {} }, {}, NOW, [["pinned", [1, 3]], ["waiting", [2]]]],
    ["a snoozed item hidden", { pinned: [], snoozed: { [mine.key]: NOW + SNOOZE_DAY_MS } }, {}, NOW, [["review", [1]], ["draft", [3]]]],
    ["a snoozed item with Show snoozed", { pinned: [], snoozed: { [mine.key]: NOW + SNOOZE_DAY_MS } }, { showSnoozed: true }, NOW, [["review", [1]], ["waiting", [2]], ["draft", [3]]]],
    ["a snooze a moment before it ends", { pinned: [], snoozed: { [mine.key]: NOW + SNOOZE_DAY_MS } }, {}, NOW + SNOOZE_DAY_MS - 1, [["review", [1]], ["draft", [3]]]],
    ["a snooze whose time has come", { pinned: [], snoozed: { [mine.key]: NOW + SNOOZE_DAY_MS } }, {}, NOW + SNOOZE_DAY_MS, [["review", [1]], ["waiting", [2]], ["draft", [3]]]],
    ["a pinned and snoozed item stays hidden", { pinned: [mine.key], snoozed: { [mine.key]: NOW + 1 } }, {}, NOW, [["review", [1]], ["draft", [3]]]],
    ["search in the title, any case, trimmed", none, { search: "  parser " }, NOW, [["waiting", [2]]]],
    ["search in the repository", none, { search: "acme/lib" }, NOW, [["draft", [3]]]],
    ["search for the number", none, { search: "#1" }, NOW, [["review", [1]]]],
    ["search in the author's name", none, { search: "ann lee" }, NOW, [["review", [1]], ["draft", [3]]]],
    ["one account", none, { accountId: "a2" }, NOW, [["waiting", [2]]]],
    ["nothing left", none, { search: "nowhere" }, NOW, []],
  ])("%s", (_name, prefs, filter, now, expected) => expect(shown(prefs, filter, now)).toEqual(expected));

  it("details run in list order, at most the limit at once", async () => {
    const started: number[] = [];
    const finish = new Map<number, () => void>();
    const done = runInOrder([0, 1, 2, 3, 4, 5, 6, 7], 6, (n) => {
      started.push(n);
      return new Promise<void>((resolve) => finish.set(n, resolve));
    });
    await Promise.resolve();
    expect(started).toEqual([0, 1, 2, 3, 4, 5]);
    finish.get(3)!();
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6]);
    for (const n of [0, 1, 2, 4, 5, 6]) finish.get(n)!();
    await new Promise((r) => setTimeout(r, 0));
    finish.get(7)!();
    await done;
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
  });
});

describe("the Pull Requests tab", { timeout: 30_000 }, () => {
  let fake: HostingFake;
  let host: FakeHost;
  let view: MountedRoot;
  const opened: string[] = [];
  const TOKEN = "ghp_launchpad";
  const at = (minutes: number) => new Date(Date.UTC(2026, 11, 14, 9, minutes)).toISOString();

  const searchItem = (number: number, repo: string, login: string, url: string, updated: number) => ({
    number,
    title: `Change ${number}`,
    repository_url: `${fake.base}/repos/${repo}`,
    user: { login },
    updated_at: at(updated),
    html_url: url,
  });
  /** The detail, reviews and checks of one pull request whose head is `sha`. */
  const serve = (repo: string, number: number, author: string, reviews: unknown[], checkState: string) => {
    fake.route(`GET /repos/${repo}/pulls/${number}`, {
      number,
      title: `Change ${number}`,
      state: "open",
      user: { login: author },
      head: { ref: `topic-${number}`, sha: `sha${number}` },
      base: { ref: "main" },
      requested_reviewers: author === "octo" ? [] : [{ login: "octo" }],
    });
    fake.route(`GET /repos/${repo}/pulls/${number}/reviews`, reviews);
    fake.route(`GET /repos/${repo}/commits/sha${number}/check-runs`, { check_runs: [{ name: "ci", status: "completed", conclusion: checkState }] });
    fake.route(`GET /repos/${repo}/commits/sha${number}/status`, { statuses: [] });
  };

  beforeAll(async () => {
    fake = await startHostingFake();
    fake.accept(TOKEN, { login: "octo", email: "octo@example.test" });
  });
  afterAll(() => fake.close());
  beforeEach(() => {
    host = installFakeHost({ inside: true });
    host.file("dovrelan-config.json").set("credentialHelper", "cache");
    resetTokenCacheForTests();
    resetJiraCacheForTests();
    setExternalOpenerForTests((url) => opened.push(url));
    useProfileStore.setState({ profiles: [defaultProfile()], activeProfileId: "default" });
    fake.route("GET /search/issues", (_req: unknown, url: URL) => ({
      body: {
        items: (url.searchParams.get("q") ?? "").startsWith("author:")
          ? [searchItem(13, "acme/tool", "octo", "javascript:alert(1)", 5)]
          : [searchItem(20, "other/lib", "ann", "https://github.test/other/lib/pull/20", 10)],
      },
    }));
    serve("other/lib", 20, "ann", [], "failure");
    serve("acme/tool", 13, "octo", [{ user: { login: "ann" }, state: "APPROVED", submitted_at: at(1) }], "success");
    usePlatformStore.setState({
      accounts: [
        testAccount({ id: "gh", token: TOKEN, apiUrl: fake.base }),
        testAccount({ id: "gl", platform: "gitlab", username: "fox", token: "", hasToken: false, apiUrl: fake.gitlabApi }),
      ],
    });
    view = mountRoot();
  });
  afterEach(() => {
    view.unmount();
    host.stop();
    fake.clearRoutes();
    fake.requests.length = 0;
    opened.length = 0;
    setExternalOpenerForTests(null);
    usePlatformStore.setState({ accounts: [] });
  });

  const $ = (selector: string) => view.container.querySelector<HTMLElement>(selector);
  const $$ = (selector: string) => [...view.container.querySelectorAll<HTMLElement>(selector)];
  const until = async (check: () => boolean) => {
    for (let i = 0; i < 400 && !check(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
    expect(check()).toBe(true);
  };
  const click = (el: Element | null) => act(async () => void (el as HTMLElement).click());
  const groups = () =>
    $$('[data-testid^="launchpad-prs-group-"]').map((g) => [
      g.querySelector(".lp-group-label")!.textContent,
      $$(`[data-testid="${g.dataset.testid}"] [data-testid="launchpad-pr"]`).map((row) => row.querySelector(".lp-title")!.textContent),
    ]);
  const rowOf = (title: string) => $$('[data-testid="launchpad-pr"]').find((row) => row.querySelector(".lp-title")!.textContent === title)!;
  const buttonIn = (row: HTMLElement, label: string) => [...row.querySelectorAll("button")].find((b) => b.textContent!.trim() === label) ?? null;
  const stored = () => host.file("dovrelan-config.json").get("launchpadPrefs.default") as PrPrefs;

  it("groups the items by their details and names the account that has no sign-in", async () => {
    await view.render(<PullRequestsTab active />);
    await until(() => $$(".lp-signal").length === 3);
    expect($$('[data-testid="launchpad-prs-error"]').map((e) => e.textContent!.trim())).toEqual([
      "gitlab/fox: The account's sign-in has expired. Reconnect it in Settings → Integrations.",
    ]);
    expect(groups()).toEqual([
      ["Needs your review", ["Change 20"]],
      ["Ready to merge", ["Change 13"]],
    ]);
    expect(rowOf("Change 20").textContent).toContain("Reviewer");
    expect(rowOf("Change 20").querySelector(".lp-signal.bad")!.getAttribute("title")).toBe("1 failing builds");
    expect([...rowOf("Change 13").querySelectorAll(".lp-signal")].map((s) => s.getAttribute("title"))).toEqual(["1 approvals", "1 passing builds"]);
    expect(rowOf("Change 13").querySelector(".lp-avatar")!.textContent).toBe("O");

    // Two accounts: the account select is offered and narrows the list.
    const select = $('[data-testid="launchpad-prs-account"]') as HTMLSelectElement;
    await act(async () => {
      select.value = "gl";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect($(".lp-empty")!.textContent).toBe("No open pull requests you wrote or were asked to review.");
  });

  it("pins, snoozes and unsnoozes, keeping the choices per profile", async () => {
    await view.render(<PullRequestsTab active />);
    await until(() => $$(".lp-signal").length === 3);

    await click(buttonIn(rowOf("Change 20"), "Pin"));
    expect(groups()).toEqual([
      ["Pinned", ["Change 20"]],
      ["Ready to merge", ["Change 13"]],
    ]);
    await until(() => stored()?.pinned.join() === "github:other/lib#20");

    const before = Date.now();
    await click(buttonIn(rowOf("Change 13"), "Snooze"));
    await click(buttonIn(rowOf("Change 13"), "Until tomorrow"));
    expect(groups()).toEqual([["Pinned", ["Change 20"]]]);
    await until(() => stored().snoozed["github:acme/tool#13"] !== undefined);
    expect(stored().snoozed["github:acme/tool#13"] - before).toBeGreaterThanOrEqual(SNOOZE_DAY_MS);
    const toggle = $('[data-testid="launchpad-prs-show-snoozed"]')!;
    expect(toggle.parentElement!.textContent).toBe("Show snoozed (1)");

    await click(toggle);
    expect(groups()).toEqual([
      ["Pinned", ["Change 20"]],
      ["Ready to merge", ["Change 13"]],
    ]);
    await click(buttonIn(rowOf("Change 13"), "Unsnooze"));
    expect($('[data-testid="launchpad-prs-show-snoozed"]')).toBeNull();
    await until(() => Object.keys(stored().snoozed).length === 0);

    // A new mount reads the stored choices back.
    view.unmount();
    view = mountRoot();
    await view.render(<PullRequestsTab active />);
    await until(() => groups()[0]?.[0] === "Pinned");
    expect(groups()).toEqual([
      ["Pinned", ["Change 20"]],
      ["Ready to merge", ["Change 13"]],
    ]);
  });

  it("opens only web addresses in the browser", async () => {
    await view.render(<PullRequestsTab active />);
    await until(() => $$('[data-testid="launchpad-pr"]').length === 2);
    await click(rowOf("Change 13").querySelector('[aria-label="Open in browser"]'));
    await click(rowOf("Change 20").querySelector('[aria-label="Open in browser"]'));
    await until(() => opened.length === 1);
    expect(opened).toEqual(["https://github.test/other/lib/pull/20"]);
  });

  it("says what to connect when the profile has no hosting account", async () => {
    usePlatformStore.setState({ accounts: [testAccount({ profileId: "work" })] });
    await view.render(<PullRequestsTab active />);
    expect($('[data-testid="launchpad-prs-no-accounts"]')!.textContent).toBe("Connect a Git provider in Settings → Integrations to see your pull requests.");
  });
});
