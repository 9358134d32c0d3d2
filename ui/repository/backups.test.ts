import { describe, expect, it } from "vitest";
import type { Commit } from "../shell/commands";
import { canRestore, headMove, type BackupEntry } from "./backups";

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
});
