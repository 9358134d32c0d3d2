import { afterEach, describe, expect, it } from "vitest";
import { setLocaleForTests, t, tn } from "../i18n";
import {
  hooksPathChanged,
  hooksPathToSend,
  lfsView,
  removalLossNotice,
  removalOutcome,
  sparseFolders,
  submoduleErrorText,
  submoduleIcon,
  submoduleStatusLabel,
  templateFromConfigPath,
  toLfsEnv,
  worktreeBranchLabel,
  type LfsEnv,
} from "./structure";

afterEach(() => setLocaleForTests("en"));

describe("worktree removal", () => {
  const removed = (o: object = {}) => ({ kind: "removed", ignoredSkipped: 0, ignoredKept: 0, ignoredLost: [], ...o });
  const venv = { path: ".venv/", files: 30, bytes: 30, reason: "generated" };
  it.each([
    ["git refuses a dirty worktree", { success: false, dirty: true, error: "fatal: 'wt' contains modified or untracked files, use --force to delete it" }, false, { kind: "askForce", message: "fatal: 'wt' contains modified or untracked files, use --force to delete it" }],
    // The user answered a question that named what goes: a worktree that changed since is asked about again.
    ["git refuses after a question", { success: false, dirty: true, error: "fatal: dirty" }, true, { kind: "askAgain" }],
    ["the worktree changed since the question", { success: false, changed: true, error: "changed" }, true, { kind: "askAgain" }],
    ["another failure", { success: false, error: "fatal: not a working tree" }, true, { kind: "failed", message: "fatal: not a working tree" }],
    ["a failure without text", { success: false }, false, { kind: "failed", message: null }],
    ["removed, nothing lost", { success: true, ignoredSkipped: 0 }, true, removed()],
    ["removed, odd counts", { success: true, ignoredSkipped: "x", ignoredKept: -1, ignoredLost: "x" }, true, removed()],
    ["removed, thirty lost", { success: true, ignoredSkipped: 30, ignoredKept: 2, ignoredLost: [venv] }, true, removed({ ignoredSkipped: 30, ignoredKept: 2, ignoredLost: [venv] })],
  ])("%s", (_, answer, asked, outcome) => {
    expect(removalOutcome(answer, asked)).toEqual(outcome);
  });

  it("says what became of the ignored files, with the real reason per entry, in both languages", () => {
    const big = { path: "dump.sql", files: 1, bytes: 3 * 1024 * 1024, reason: "too_large" };
    const outcome = { ignoredSkipped: 31, ignoredKept: 2, ignoredLost: [venv, big] };
    expect(removalLossNotice({ ...outcome, ignoredSkipped: 0 }, t, tn)).toBeNull();
    expect(removalLossNotice(outcome, t, tn)).toBe(
      [
        "31 ignored files were deleted without a backup:",
        "• .venv/: 30 files, 30 B, downloaded or generated files (such as node_modules or build output), which the backup does not keep",
        "• dump.sql: 1 file, 3.0 MB, too large for the backup (1 MB or more each)",
        "The backup keeps 2 ignored files.",
      ].join("\n"),
    );
    expect(removalLossNotice({ ignoredSkipped: 1, ignoredKept: 0, ignoredLost: [{ ...big, reason: "from the future" }] }, t, tn)).toBe(
      "1 ignored file was deleted without a backup:\n• dump.sql: 1 file, 3.0 MB",
    );
    setLocaleForTests("tr");
    expect(removalLossNotice(outcome, t, tn)).toContain("Yok sayılan 31 dosya yedeksiz silindi:");
  });

  it("names a worktree without a branch detached, in both languages", () => {
    expect(worktreeBranchLabel("feat", t("panels.worktree.detached"))).toBe("feat");
    expect(worktreeBranchLabel("", t("panels.worktree.detached"))).toBe("(detached)");
    setLocaleForTests("tr");
    expect(worktreeBranchLabel(null, t("panels.worktree.detached"))).toBe("(ayrık)");
  });
});

describe("submodule status", () => {
  it.each([
    ["clean", "clean", "clean"],
    ["modified", "modified", "modified"],
    ["uninitialized", "uninitialized", "uninitialized"],
    ["conflict", "conflict", "conflict"],
    ["unknown", "unknown", "unknown"],
    ["weird", "unknown", "weird"],
  ])("%s shows the %s icon and the tooltip %j", (status, icon, tooltip) => {
    expect(submoduleIcon(status)).toBe(icon);
    expect(submoduleStatusLabel(status, t)).toBe(tooltip);
  });

  it("translates a known status and keeps an unknown value as it is", () => {
    setLocaleForTests("tr");
    expect(submoduleStatusLabel("modified", t)).toBe("değiştirilmiş");
    expect(submoduleStatusLabel("weird", t)).toBe("weird");
  });
});

describe("submodule failures", () => {
  // What git 2.39 prints when a submodule is added from a local path.
  const blocked = {
    message: "git submodule failed: fatal: transport 'file' not allowed",
    git_stderr: "Cloning into '/r/libs/a'...\nfatal: transport 'file' not allowed\nfatal: clone of '/src/lib' into submodule path '/r/libs/a' failed\n",
  };
  it.each([
    [["submodule", "add", "--", "/src/lib", "libs/a"], "git -c protocol.file.allow=always submodule add -- /src/lib libs/a"],
    [["submodule", "add", "-b", "dev", "--", "/src/my lib", "it's"], "git -c protocol.file.allow=always submodule add -b dev -- '/src/my lib' 'it'\\''s'"],
  ])("a blocked local clone names the guard and the command that allows it once: %j", (rerun, command) => {
    const text = submoduleErrorText(blocked, rerun, t);
    expect(text).toBe(t("panels.submodule.fileTransportBlocked", { command }));
    expect(text).toContain("protocol.file.allow");
  });

  it("any other failure keeps its message", () => {
    expect(submoduleErrorText({ message: "git submodule failed: fatal: x", git_stderr: "fatal: x\n" }, ["submodule"], t)).toBe("git submodule failed: fatal: x");
  });
});

describe("large-file panel view", () => {
  const env = (over: Partial<LfsEnv>): LfsEnv => ({ installed: false, version: null, endpoint: null, trackedPatterns: [], ...over });
  it.each([
    ["no repository wins over everything", false, true, env({ installed: true }), "noRepo"],
    ["loading hides what was loaded", true, true, env({ installed: true }), "loading"],
    ["set up", true, false, env({ installed: true }), "full"],
    ["set up without a version", true, false, env({ installed: true, version: null }), "full"],
    ["extension there, not set up", true, false, env({ version: "git-lfs/3.3.0" }), "setUp"],
    ["extension missing", true, false, env({}), "missing"],
    ["nothing loaded", true, false, null, "missing"],
  ])("%s", (_, hasRepo, loading, e, view) => {
    expect(lfsView(hasRepo, loading, e)).toBe(view);
  });

  it("renames only the tracked patterns", () => {
    expect(toLfsEnv({ installed: true, version: "v", endpoint: "https://lfs", tracked_patterns: ["*.zip", "*.zip"] })).toEqual({
      installed: true,
      version: "v",
      endpoint: "https://lfs",
      trackedPatterns: ["*.zip", "*.zip"],
    });
  });
});

describe("sparse folders", () => {
  it.each([
    ["", []],
    ["src", ["src"]],
    ["  src  \n\n docs\n", ["src", "docs"]],
    ["/abs\r\nsrc", ["/abs", "src"]],
    ["a b\n../up", ["a b", "../up"]],
  ])("%j", (text, folders) => {
    expect(sparseFolders(text)).toEqual(folders);
  });
});

describe("repository settings", () => {
  it.each([
    ["", null, false, null],
    ["  ", null, false, null],
    [".githooks", null, true, ".githooks"],
    [" .githooks ", ".githooks", false, ".githooks"],
    ["", ".githooks", true, null],
    ["hooks2", ".githooks", true, "hooks2"],
  ])("field %j with %j configured: Apply %s, sends %j", (field, configured, apply, sent) => {
    expect(hooksPathChanged(field, configured)).toBe(apply);
    expect(hooksPathToSend(field)).toBe(sent);
  });

  it.each([
    [null, null],
    [{ path: null, content: null, managed: false }, null],
    [{ path: "/home/a/.gitmessage", content: "x", managed: false }, "/home/a/.gitmessage"],
    [{ path: "/r/.git/dovrelan/commit-template.txt", content: "x", managed: true }, null],
  ])("template %j names its config file %j", (answer, path) => {
    expect(templateFromConfigPath(answer)).toBe(path);
  });
});
