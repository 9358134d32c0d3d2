import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../i18n";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { useToastStore } from "../shell/toast";
import { checkRepoSshHealth } from "./RemoteSshHealth";
import { SshStatusBadge } from "./SshStatusBadge";
import { resetSshChecksForTests, useSshStatusStore } from "./sshStatus";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: FakeHost;
let answer: { success: boolean; message: string; host: string; applicable: boolean };
const tests = () => host.calls.filter((c) => c.cmd === "ssh_test_connection").map((c) => c.args.req);

beforeEach(() => {
  setLocaleForTests("en");
  resetSshChecksForTests();
  host = installFakeHost();
  answer = { success: true, message: "Hi you", host: "git.test", applicable: true };
  host.handle("ssh_test_connection", () => answer);
  useToastStore.setState({ toasts: [] });
});
afterEach(() => host.stop());

describe("SshStatusStore", () => {
  it("two badges for one host and key make one call, and the badges' own runs pin no new host key", async () => {
    const box = document.createElement("div");
    const root = createRoot(box);
    await act(async () =>
      root.render(
        <>
          <SshStatusBadge host="git.test" keyPath="/k" />
          <SshStatusBadge host="git.test" keyPath="/k" showRecheck={false} />
        </>,
      ),
    );
    expect(tests()).toEqual([{ host: "git.test", key_path: "/k", remote_url: null, known_hosts_only: true }]);
    expect(box.querySelectorAll('[data-status="valid"]')).toHaveLength(2);
    // Recheck is a user's request: a full check.
    await act(async () => (box.querySelector("button") as HTMLButtonElement).click());
    expect(tests()[1]).toEqual({ host: "git.test", key_path: "/k", remote_url: null });
    act(() => root.unmount());
  });

  it("takes the host from the URL, leaves a port of an ssh:// URL to the backend, and skips HTTPS", async () => {
    const store = useSshStatusStore.getState();
    await store.check({ remoteUrl: "git@git.test:a/b.git" });
    await store.check({ remoteUrl: "ssh://git@port.test:2222/a.git", knownHostsOnly: true });
    await store.check({});
    expect(tests().map((r) => r.host)).toEqual(["git.test", null, "github.com"]);
    expect(useSshStatusStore.getState().getEntry("port.test")?.status).toBe("valid");

    answer = { success: true, message: "HTTPS remote — SSH check not applicable", host: "", applicable: false };
    expect((await store.check({ remoteUrl: "https://h/a" })).status).toBe("skipped");
    host.handle("ssh_test_connection", () => {
      throw "SSH test timed out after 10s";
    });
    expect(await store.check({ host: "slow.test" })).toMatchObject({ status: "invalid", message: "SSH test timed out after 10s" });
  });

  it("the repository check reports a failing remote once per key until it works again", async () => {
    host.handle("git_remote_list", () => ({
      repo_id: "r1",
      remotes: [
        { name: "origin", fetch_url: "git@git.test:a.git", push_url: "git@git.test:a.git" },
        { name: "web", fetch_url: "https://git.test/a", push_url: "https://git.test/a" },
      ],
    }));
    answer = { success: false, message: "Permission denied", host: "git.test", applicable: true };
    const reported = new Set<string>();
    const errors = () => useToastStore.getState().toasts.filter((x) => x.type === "error");
    await checkRepoSshHealth("r1", "/r", reported, () => false);
    useToastStore.setState({ toasts: [] });
    await checkRepoSshHealth("r1", "/r", reported, () => false);
    expect(errors()).toHaveLength(0);
    expect(useSshStatusStore.getState().activeRepoIssueKey).toBe("/r::git@git.test:a.git");
    expect(tests().every((r) => r.known_hosts_only === true)).toBe(true);
    expect(tests()).toHaveLength(2);

    answer = { ...answer, success: true };
    await checkRepoSshHealth("r1", "/r", reported, () => false);
    expect(useSshStatusStore.getState().activeRepoIssueKey).toBeNull();
    answer = { ...answer, success: false };
    await checkRepoSshHealth("r1", "/r", reported, () => false);
    expect(errors().map((x) => x.message)).toEqual(["SSH failed for origin: Permission denied"]);
  });
});
