import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { setLocaleForTests, t } from "../i18n";
import type { Commit } from "../shell/commands";
import { backupTitle, canRestore, headMove, noRestoreReason, type BackupEntry } from "./backups";

// The labels the backend writes, from the one header that lists them (a prefix ends in "-").
const backendLabels = (): string[] =>
  [...readFileSync(resolve(import.meta.dirname, "../../src/git/backup_labels.hpp"), "utf8").matchAll(/std::string_view k\w+ = "([^"]+)";/g)].map(
    (m) => m[1],
  );

const backup = (o: Partial<BackupEntry>): BackupEntry => ({
  ref_name: "refs/dovrelan/backup/1-discard",
  sha: "b".repeat(40),
  timestamp: 1,
  reason: "discard",
  kind: "snapshot",
  worktree: null,
  files: [],
  parent: "a".repeat(40),
  ...o,
});

const commit = (sha: string, head: boolean): Commit =>
  ({ sha, refs: head ? [{ name: "main", type: "head", remote: null }] : [] }) as unknown as Commit;

describe("backups", () => {
  it("offers a restore for a snapshot of this work tree or of a removed submodule only", () => {
    const cases: [string, Partial<BackupEntry>, boolean][] = [
      ["a discard's snapshot", {}, true],
      ["a removed submodule's snapshot", { reason: "submodule-remove", worktree: "/r/libs/a", submodule: "libs/a" }, true],
      // Its files are another work tree's: written here they would replace the user's own.
      ["a removed linked worktree's snapshot", { reason: "worktree-remove", worktree: "/r-wt" }, false],
      ["a deleted branch's pinned tip", { kind: "pinned", reason: "branch-delete-x" }, false],
      ["a snapshot on no commit", { parent: null }, false],
    ];
    for (const [name, o, expected] of cases) expect([name, canRestore(backup(o))]).toEqual([name, expected]);
  });

  it("tells when HEAD moves back to the backup's commit, and not for a submodule or an unknown HEAD", () => {
    const taken = "a".repeat(40);
    const later = "c".repeat(40);
    expect(headMove(backup({}), [commit(later, true), commit(taken, false)])).toBe(later);
    expect(headMove(backup({}), [commit(taken, true)])).toBeNull();
    expect(headMove(backup({}), [commit(later, false)])).toBeNull();
    expect(headMove(backup({ submodule: "libs/a", worktree: "/r/libs/a" }), [commit(later, true)])).toBeNull();
  });

  it.each(["en", "tr"] as const)("gives every label the backend writes a title of its own, in %s", (locale) => {
    setLocaleForTests(locale);
    const labels = backendLabels();
    expect(labels).toEqual(expect.arrayContaining(["reset-keep", "discard", "merge-abort", "worktree-remove", "branch-delete-"]));
    const generic = t("panels.backups.step.unknown");
    for (const label of labels) {
      const reason = label.endsWith("-") ? `${label}feature-x` : label;
      const title = backupTitle({ reason, branch: null });
      expect([reason, title === generic || title.startsWith("panels.") || title === reason]).toEqual([reason, false]);
    }
    setLocaleForTests("en");
  });

  it("names the step, the branch and a name the label carries; an unknown label reads as a safety backup", () => {
    setLocaleForTests("en");
    const cases: [Partial<BackupEntry>, string][] = [
      [{ reason: "reset-keep", branch: "main" }, "Before a reset that keeps changes on main"],
      [{ reason: "merge-abort", branch: null }, "Before aborting a merge"],
      [{ reason: "branch-delete-feature-x" }, "Deleted branch feature-x"],
      [{ reason: "remote-branch-delete-origin-fix" }, "Deleted remote branch origin-fix"],
      [{ reason: "time-travel", branch: "main" }, "Safety backup on main"],
      [{ reason: "branch-delete-" }, "Safety backup"],
    ];
    for (const [o, title] of cases) expect(backupTitle(backup(o))).toBe(title);
  });

  it("says why a row offers no Restore, and says nothing where it does", () => {
    setLocaleForTests("en");
    expect(noRestoreReason(backup({}))).toBeNull();
    expect(noRestoreReason(backup({ kind: "pinned", reason: "stash-drop", sha: "3392033abc" }))).toBe(
      "This keeps a commit, not a work tree: check out or branch from 3392033 to use it.",
    );
    expect(noRestoreReason(backup({ reason: "worktree-remove", worktree: "/r-wt" }))).toMatch(/removed worktree's files/);
    expect(noRestoreReason(backup({ parent: null }))).toMatch(/cannot be put back/);
  });
});
