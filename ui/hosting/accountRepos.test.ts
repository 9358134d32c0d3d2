import { describe, expect, it } from "vitest";
import { matchLocalRepo, sortAccountRepos, type LocalRepo } from "./accountRepos";
import type { AccountRepo } from "./accounts";

const repo = (name: string, over: Partial<AccountRepo> = {}): AccountRepo => ({ id: name, name, fullName: `acme/${name}`, owner: "acme", ...over });
const local = (path: string, over: Partial<LocalRepo> = {}): LocalRepo => ({ path, name: path.split("/").pop()!, isMissing: false, ...over });

describe("account repositories and local folders", () => {
  it.each<[string, AccountRepo, LocalRepo[], string | undefined]>([
    ["by folder name", repo("tool"), [local("/w/other"), local("/w/tool")], "/w/tool"],
    ["by clone address, ignoring case and .git", repo("x", { cloneUrl: "https://github.com/Acme/Tool.git" }), [local("/w/renamed", { remoteUrl: "https://GITHUB.com/acme/tool" })], "/w/renamed"],
    ["by owner and name read from an SSH address", repo("tool", { name: "tool-x", fullName: "acme/tool-x" }), [local("/w/y", { remoteUrl: "git@github.com:acme/tool-x.git" })], "/w/y"],
    ["none", repo("tool"), [local("/w/else")], undefined],
  ])("%s", (_, r, locals, expected) => expect(matchLocalRepo(r, locals)?.path).toBe(expected));

  it("lists repositories present here first, then by name, filtered by name or full name", () => {
    const locals = [local("/w/zeta"), local("/w/beta", { isMissing: true })];
    expect(sortAccountRepos([repo("beta"), repo("alpha"), repo("zeta")], locals, "").map((r) => r.name)).toEqual(["zeta", "alpha", "beta"]);
    expect(sortAccountRepos([repo("beta"), repo("alpha")], locals, "ACME/AL").map((r) => r.name)).toEqual(["alpha"]);
  });
});
