import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { defaultProfile, useProfileStore, type SshHost } from "../workspace/profiles";
import { listRemotes } from "../workspace/remoteList";
import { rewriteRemotesToSsh, sshRewriteFor } from "./rewrite";

const key = (host: string, identityFile = "~/.ssh/id"): SshHost => ({ host, identityFile });

describe("sshRewriteFor", () => {
  it.each([
    ["https://git.test/team/app", [key("git.test")], "git@git.test:team/app.git"],
    ["  https://git.test/team/app.git  ", [key("git.test")], "git@git.test:team/app.git"],
    ["HTTPS://me:secret@git.test/team/app.git", [key("git.test")], "git@git.test:team/app.git"],
    ["https://a.corp.test/x/y", [key("*.corp.test")], "git@a.corp.test:x/y.git"],
    ["https://corp.test/x/y", [key("*.corp.test")], null],
    ["https://any.test/x", [key("*")], "git@any.test:x.git"],
    ["https://bitbucket.org/team/app.git", [key("bitbucket.org")], "git@altssh.bitbucket.org:team/app.git"],
    // A port would make "git@host:8443:path", which is no SSH address.
    ["https://me@git.test:8443/team/app", [key("git.test:8443")], null],
    // The first matching entry decides, even when a later one has a key.
    ["https://git.test/team/app", [key("git.test", "  "), key("*")], null],
    ["https://git.test/", [key("git.test")], null],
    ["https://git.test", [key("git.test")], null],
    ["http://git.test/a", [key("git.test")], null],
    ["git@git.test:a.git", [key("git.test")], null],
    ["ssh://git.test/a", [key("git.test")], null],
    ["", [key("git.test")], null],
    ["https://other.test/a", [key("git.test")], null],
  ])("%s", (url, hosts, expected) => {
    expect(sshRewriteFor(url, hosts)).toBe(expected);
  });
});

describe("rewriteRemotesToSsh", () => {
  let host: FakeHost;
  let remotes: { name: string; fetch_url: string; push_url: string }[];
  beforeEach(() => {
    host = installFakeHost();
    host.handle("git_remote_list", () => ({ repo_id: "r1", remotes }));
    host.handle("git_remote_set_url", () => ({ repo_id: "r1", remotes }));
  });
  afterEach(() => host.stop());
  const withHosts = (hosts: SshHost[]) =>
    useProfileStore.setState({
      profiles: [{ ...defaultProfile(), sshConfig: { profileId: "default", hosts, createdAt: 0, updatedAt: 0 } }],
      activeProfileId: "default",
    });
  const setUrls = () => host.calls.filter((c) => c.cmd === "git_remote_set_url").map((c) => c.args.req);

  it("runs nothing while the profile maps no host", async () => {
    withHosts([]);
    remotes = [{ name: "origin", fetch_url: "https://git.test/a", push_url: "https://git.test/a" }];
    expect(await rewriteRemotesToSsh("r1")).toEqual([]);
    expect(host.calls.filter((c) => c.cmd.startsWith("git_"))).toHaveLength(0);
  });

  it("rewrites fetch URLs, and a push URL alone only where fetching is already over SSH", async () => {
    withHosts([key("fork.test"), key("git.test")]);
    remotes = [
      { name: "fork", fetch_url: "git@up.test:team/app.git", push_url: "https://fork.test/me/app.git" },
      { name: "mixed", fetch_url: "https://plain.test/a", push_url: "https://git.test/a" },
      { name: "origin", fetch_url: "https://git.test/team/app", push_url: "https://git.test/team/app" },
      { name: "done", fetch_url: "git@git.test:team/app.git", push_url: "git@git.test:team/app.git" },
    ];
    expect(await rewriteRemotesToSsh("r1")).toEqual(["fork", "origin"]);
    expect(setUrls()).toEqual([
      // Only the push URL changes: fetching stays with the upstream repository.
      { repo_id: "r1", name: "fork", url: "git@fork.test:me/app.git", push: true },
      { repo_id: "r1", name: "origin", url: "git@git.test:team/app.git" },
    ]);
  });

  it("has the remotes listed again after changing one, not before", async () => {
    const lists = () => host.calls.filter((c) => c.cmd === "git_remote_list").length;
    remotes = [{ name: "origin", fetch_url: "https://git.test/team/app", push_url: "https://git.test/team/app" }];
    await listRemotes("r1");
    withHosts([key("other.test")]);
    await rewriteRemotesToSsh("r1");
    await listRemotes("r1");
    expect(lists()).toBe(2);
    withHosts([key("git.test")]);
    await rewriteRemotesToSsh("r1");
    await listRemotes("r1");
    expect(lists()).toBe(4);
  });

  it("stops at a refused change, leaving the remotes after it alone", async () => {
    withHosts([key("git.test")]);
    remotes = [
      { name: "a", fetch_url: "https://git.test/a", push_url: "https://git.test/a" },
      { name: "b", fetch_url: "https://git.test/b", push_url: "https://git.test/b" },
    ];
    host.handle("git_remote_set_url", () => {
      throw JSON.stringify({ code: "git_command_failed", message: "git remote failed", git_stderr: "error: no", repo_id: "r1" });
    });
    await expect(rewriteRemotesToSsh("r1")).rejects.toBeDefined();
    expect(setUrls()).toHaveLength(1);
  });
});
