import { afterEach, describe, expect, it } from "vitest";
import { setLocaleForTests } from "../../i18n";
import { workspaceServices } from "../../workspace/services";
import { useToastStore } from "../toast";
import { buildDeepLink, copyDeepLink, normalizeRemoteUrl, parseDeepLink, sameRemote, stripRemoteCredentials } from "./deepLink";

const R = encodeURIComponent("https://host/team/app.git");

describe("reading a link", () => {
  it.each([
    [`dovrelan://repo?url=${R}`, { remoteUrl: "https://host/team/app.git" }],
    [`  dovrelan://repo/?url=${R}  `, { remoteUrl: "https://host/team/app.git" }],
    [`dovrelan://repo/branch/feature/x?url=${R}`, { remoteUrl: "https://host/team/app.git", kind: "branch", target: "feature/x" }],
    [`dovrelan://repo/branch/f%C3%BCr%20x/y?url=${R}`, { remoteUrl: "https://host/team/app.git", kind: "branch", target: "für x/y" }],
    [`dovrelan://repo/tag/v1.0?url=${R}`, { remoteUrl: "https://host/team/app.git", kind: "tag", target: "v1.0" }],
    [`dovrelan://repo/commit/ABCDEF1?url=${R}`, { remoteUrl: "https://host/team/app.git", kind: "commit", target: "ABCDEF1" }],
    [`dovrelan://repo?url=git%40host%3Ateam%2Fapp.git`, { remoteUrl: "git@host:team/app.git" }],
    [`dovrelan://repo?url=SSH%3A%2F%2Fgit%40host%2Fapp`, { remoteUrl: "SSH://git@host/app" }],
  ])("%s", (text, expected) => {
    expect(parseDeepLink(text)).toEqual(expected);
  });

  it.each([
    ["not a url", "nonsense"],
    ["other scheme", `https://repo?url=${R}`],
    ["other host", `dovrelan://repos?url=${R}`],
    ["no url", "dovrelan://repo/branch/main"],
    ["blank url", "dovrelan://repo?url=%20%20"],
    ["url that is no remote", `dovrelan://repo?url=${encodeURIComponent("file:///etc/passwd")}`],
    ["unknown kind", `dovrelan://repo/pr/12?url=${R}`],
    ["kind without target", `dovrelan://repo/branch/?url=${R}`],
    ["six-digit commit", `dovrelan://repo/commit/abcdef?url=${R}`],
    ["commit that is no id", `dovrelan://repo/commit/main1234?url=${R}`],
    ["target starting with a dash", `dovrelan://repo/branch/--upload-pack=x?url=${R}`],
    ["target with a range", `dovrelan://repo/branch/main..evil?url=${R}`],
    ["target with a parent step", `dovrelan://repo/branch/x/../main?url=${R}`],
    ["broken escape", `dovrelan://repo/branch/%E0%A4%A?url=${R}`],
  ])("refuses %s", (_, text) => {
    expect(parseDeepLink(text)).toBeNull();
  });

  it("reads back what it writes", () => {
    const link = buildDeepLink(" git@host:team/app.git ", "branch", "feature/a b#c");
    expect(link).toBe("dovrelan://repo/branch/feature/a%20b%23c?url=git%40host%3Ateam%2Fapp.git");
    expect(parseDeepLink(link)).toEqual({ remoteUrl: "git@host:team/app.git", kind: "branch", target: "feature/a b#c" });
    expect(buildDeepLink("https://host/a", "branch")).toBe(`dovrelan://repo?url=${encodeURIComponent("https://host/a")}`);
  });
});

describe("secrets never reach a link", () => {
  it.each([
    ["https://user:token@host/team/app.git", "https://host/team/app.git"],
    ["HTTPS://user@host/team/app.git", "HTTPS://host/team/app.git"],
    ["http://x-access-token:ghp_abc@host:8080/a?b=c@d", "http://host:8080/a?b=c@d"],
    ["https://host/team/app.git", "https://host/team/app.git"],
    ["ssh://git:secret@host:22/team/app.git", "ssh://git@host:22/team/app.git"],
    ["ssh://git@host/team/app.git", "ssh://git@host/team/app.git"],
    ["ssh://:secret@host/app", "ssh://host/app"],
    ["git@host:team/app.git", "git@host:team/app.git"],
  ])("%s", (remote, expected) => {
    expect(stripRemoteCredentials(remote)).toBe(expected);
    expect(parseDeepLink(buildDeepLink(remote))?.remoteUrl).toBe(expected);
  });
});

describe("matching remotes", () => {
  it.each([
    ["https://github.com/Team/App.git", "github.com/team/app"],
    ["https://user:token@github.com/team/app/", "github.com/team/app"],
    ["git@ssh.github.com:team/app.GIT/", "github.com/team/app"],
    ["ssh://git@github.com:22/team/app", "github.com/team/app"],
    ["git@ssh.dev.azure.com:v3/org/proj/repo", "dev.azure.com/org/proj/repo"],
    ["https://org@dev.azure.com/org/proj/_git/repo", "dev.azure.com/org/proj/repo"],
    ["not a remote", null],
  ])("%s", (url, key) => {
    expect(normalizeRemoteUrl(url)).toBe(key);
  });

  it("counts equal keys only, never two unreadable ones", () => {
    expect(sameRemote("git@ssh.H:team/app.git", "https://user@H/team/app")).toBe(true);
    expect(normalizeRemoteUrl("https://user@H/team/app")).toBe("h/team/app");
    expect(sameRemote("https://h/team/app", "https://h/team/other")).toBe(false);
    expect(sameRemote("nonsense", "nonsense")).toBe(false);
    expect(sameRemote("", "")).toBe(false);
    expect(sameRemote(undefined, "https://h/a")).toBe(false);
  });
});

describe("copying a link", () => {
  afterEach(() => {
    delete workspaceServices.copyText;
    useToastStore.setState({ toasts: [] });
  });
  const toasts = () => useToastStore.getState().toasts.map((x) => [x.type, x.message]);

  it("copies the link without the token, says why there is none, and passes on a refused clipboard", async () => {
    setLocaleForTests("en");
    const copied: string[] = [];
    workspaceServices.copyText = async (text) => void copied.push(text);
    await copyDeepLink("https://user:token@host/team/app.git", "tag", "v1");
    expect(copied).toEqual([`dovrelan://repo/tag/v1?url=${R}`]);
    await copyDeepLink(null, "tag", "v1");
    workspaceServices.copyText = () => Promise.reject(new Error("clipboard denied"));
    await copyDeepLink("git@host:team/app.git");
    expect(toasts()).toEqual([
      ["success", "Link copied."],
      ["error", "This repository has no remote, so a link would not open anywhere else."],
      ["error", "clipboard denied"],
    ]);
  });
});
