// Branch listing, clean-up candidates, creation, checkout, renaming and deletion, ref resolution,
// reset, cherry-pick and revert, through the command table against real repositories.
#include <gtest/gtest.h>

#include <functional>

#include "branches_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// The sandbox is declared first, so it is built before the harness and torn down after it.
// googletest makes a new fixture for each test, so repositories opened in one are not carried over
// into the next.
struct BranchCommands : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
};

// Keeps the order of the answer, so comparing the result also checks how the branches are sorted.
// An entry without a name becomes an empty string instead of throwing, which then shows up in the
// comparison.
std::vector<std::string> names_of(const Json& branches) {
  std::vector<std::string> out;
  for (auto& b : branches) out.push_back(b.value("name", ""));
  return out;
}

}  // namespace

// Nothing was opened under this id, so a command that looked up the repository before checking its
// arguments would answer with a lookup error instead of the expected message.
TEST_F(BranchCommands, RefusalsComeBeforeTheRepositoryIsLookedUp) {
  // An unknown repository id everywhere: each check must answer first, without repo_id.
  const std::string id = "no-such-repo";
  struct Case {
    std::string command;
    Json req;
    std::string message;
  };
  // Some rows break two rules at once and so fix the order of the checks: deleting an empty name
  // without confirm reports the missing confirm, and renaming "-a" to "-b" reports the old name.
  // Rows such as " -x" show that spaces are trimmed before the leading dash is looked for.
  std::vector<Case> cases = {
      {"git_branch_create", {{"repo_id", id}, {"name", "x"}, {"force", true}}, "destructive operation requires confirm: true"},
      {"git_branch_create", {{"repo_id", id}, {"name", "  "}}, "branch name must not be empty"},
      {"git_branch_create", {{"repo_id", id}, {"name", " -x"}}, "Branch name must not start with \"-\""},
      {"git_branch_create", {{"repo_id", id}, {"name", "x"}, {"start_point", " -1"}}, "Start point must not start with \"-\""},
      {"git_checkout", {{"repo_id", id}, {"ref", "main"}, {"force", true}}, "destructive operation requires confirm: true"},
      {"git_checkout", {{"repo_id", id}, {"ref", ""}}, "ref must not be empty"},
      {"git_checkout", {{"repo_id", id}, {"ref", "-b"}}, "Ref must not start with \"-\""},
      {"git_branch_rename", {{"repo_id", id}, {"old_name", "a"}, {"new_name", " "}}, "old_name and new_name must not be empty"},
      {"git_branch_rename", {{"repo_id", id}, {"old_name", "-a"}, {"new_name", "-b"}}, "Old branch name must not start with \"-\""},
      {"git_branch_rename", {{"repo_id", id}, {"old_name", "a"}, {"new_name", "-b"}}, "New branch name must not start with \"-\""},
      {"git_branch_delete", {{"repo_id", id}, {"name", ""}, {"confirm", false}}, "destructive operation requires confirm: true"},
      {"git_branch_delete", {{"repo_id", id}, {"name", " "}, {"confirm", true}}, "branch name must not be empty"},
      {"git_branch_cleanup_candidates", {{"repo_id", id}, {"base", " "}}, "branch must not be empty"},
      {"git_branch_cleanup_candidates", {{"repo_id", id}, {"base", "-m"}}, "Branch must not start with \"-\""},
      {"git_resolve_ref", {{"repo_id", id}, {"kind", "branch"}, {"name", "  "}}, "invalid ref name"},
      {"git_resolve_ref", {{"repo_id", id}, {"kind", "commit"}, {"name", "HEAD"}}, "invalid ref name"},
      {"git_resolve_ref", {{"repo_id", id}, {"kind", "tag"}, {"name", "a..b"}}, "invalid ref name"},
      {"git_reset", {{"repo_id", id}, {"mode", "soft"}, {"confirm", false}}, "destructive operation requires confirm: true"},
      {"git_reset", {{"repo_id", id}, {"mode", "hard"}, {"target", " -x"}, {"confirm", true}}, "Reset target must not start with \"-\""},
      {"git_cherry_pick", {{"repo_id", id}, {"sha", ""}, {"confirm", false}}, "destructive operation requires confirm: true"},
      {"git_cherry_pick", {{"repo_id", id}, {"sha", " "}, {"confirm", true}}, "sha must not be empty"},
      {"git_revert", {{"repo_id", id}, {"sha", "-n"}, {"confirm", true}}, "SHA must not start with \"-\""},
  };
  for (auto& c : cases) {
    auto e = h.error(c.command, c.req);
    EXPECT_EQ(e.value("code", ""), "invalid_argument") << c.command << " " << c.req.dump();
    EXPECT_EQ(e.value("message", ""), c.message) << c.command << " " << c.req.dump();
    // Indexing a missing key of a mutable Json yields null, so this holds both for an explicit
    // null and for an answer without the key.
    EXPECT_TRUE(e["repo_id"].is_null()) << c.command;
  }
  // Records that lack a required key, or carry a bad value, fail in decoding instead.
  struct Decode {
    std::string command;
    Json req;
    std::string error;
  };
  // The rows separate an absent key from a bad one: force may be left out of a checkout, but an
  // explicit null is rejected, and variant names are case-sensitive, so "Branch" is unknown
  // although "branch" is valid.
  std::vector<Decode> decodes = {
      {"git_branch_delete", {{"repo_id", id}, {"name", "x"}}, "missing field `confirm`"},
      {"git_reset", {{"repo_id", id}, {"mode", "soft"}}, "missing field `confirm`"},
      {"git_reset", {{"repo_id", id}, {"mode", "medium"}, {"confirm", true}}, "unknown variant `medium`"},
      {"git_cherry_pick", {{"repo_id", id}, {"sha", "abc"}}, "missing field `confirm`"},
      {"git_resolve_ref", {{"repo_id", id}, {"kind", "Branch"}, {"name", "x"}}, "unknown variant `Branch`"},
      {"git_checkout", {{"repo_id", id}, {"ref", "x"}, {"force", nullptr}}, "invalid type: null, expected a boolean"},
  };
  for (auto& d : decodes) {
    // These rejections are plain text, not the structured error with code and message, so the raw
    // reply is searched for its parts. The assertion must stop the test on success, because
    // error() may not be read from a reply that holds a value.
    auto r = h.call(d.command, d.req);
    ASSERT_FALSE(r.has_value()) << d.command;
    EXPECT_NE(r.error().find("invalid args `req` for command `" + d.command + "`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(d.error), std::string::npos) << r.error();
  }
}

TEST_F(BranchCommands, ListSkipsNonRefLinesAndReportsDetachedHeadAsNull) {
  RepoWithOrigin r;
  r.repo.git({"branch", "dev"});
  auto id = h.open(r.repo.path());

  auto local = h.ok("git_branch_list", {{"repo_id", id}});
  EXPECT_EQ(local["current"], "main");
  // The order is by name, not by creation: main existed before dev, yet dev comes first.
  EXPECT_EQ(names_of(local["branches"]), (std::vector<std::string>{"dev", "main"}));

  auto all = h.ok("git_branch_list", {{"repo_id", id}, {"include_remotes", true}});
  bool remote_main = false;
  // Assignment binds weakest here, so each entry is tested on both fields together and one match
  // is enough to keep the flag set.
  for (auto& b : all["branches"]) remote_main |= b.value("full_name", "") == "origin/main" && b.value("remote", "") == "origin";
  EXPECT_TRUE(remote_main) << all.dump();

  // Detaching at the current commit moves nothing, so the branches stay the same and only the
  // current one changes.
  r.repo.git({"switch", "-q", "--detach", "HEAD"});
  // With remotes included two entries are named main, the local one and origin's. The name leaves
  // out the remote, and full_name tells them apart as main and origin/main.
  auto detached = h.ok("git_branch_list", {{"repo_id", id}, {"include_remotes", true}});
  EXPECT_TRUE(detached["current"].is_null()) << detached.dump();
  // git's "(HEAD detached at …)" entry is not a branch.
  EXPECT_EQ(names_of(detached["branches"]), (std::vector<std::string>{"dev", "main", "main"})) << detached.dump();
}

TEST_F(BranchCommands, CreateSwitchesOnlyWhenAskedOrDetached) {
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  // Kept one commit behind the tip, so that a branch started here can be told from one started at
  // HEAD.
  auto first = repo.head();
  repo.commit_file("f.txt", "2\n", "two");
  auto id = h.open(repo.path());

  // On a branch, without checkout: HEAD stays; force without checkout needs no switch but still confirm.
  auto made = h.ok("git_branch_create", {{"repo_id", id}, {"name", " side "}, {"force", true}, {"confirm", true}});
  // The name was given as " side " and is listed as "side". Since no switch took place, nothing
  // could be discarded, and force alone therefore leaves no checkout-discard backup.
  EXPECT_EQ(made["current"], "main");
  EXPECT_EQ(names_of(made["branches"]), (std::vector<std::string>{"main", "side"}));
  EXPECT_TRUE(backups_named(repo, "checkout-discard").empty());

  // A detached HEAD shown as "(abc1234)" starts the branch there, and the branch is checked out.
  repo.git({"switch", "-q", "--detach", "HEAD"});
  // Builds the text a detached HEAD is displayed as, with spaces outside the brackets as well, so
  // both the trimming and the unwrapping are exercised.
  auto abbrev = trimmed(repo.git({"rev-parse", "--short", first}));
  auto from_detached = h.ok("git_branch_create", {{"repo_id", id}, {"name", "fix"}, {"start_point", " (" + abbrev + ") "}});
  // The request did not ask for a checkout; the detached HEAD alone causes the switch. HEAD equal
  // to the first commit then proves that the start point was taken from inside the brackets, since
  // HEAD stood on the second.
  EXPECT_EQ(from_detached["current"], "fix");
  EXPECT_EQ(repo.head(), first);

  // Brackets around something that is not a commit id reach git unchanged, and git refuses.
  auto bad = h.error("git_branch_create", {{"repo_id", id}, {"name", "odd"}, {"start_point", "(main)"}, {"checkout", true}});
  // Without its brackets "main" would be a valid start point, so this failure shows that only
  // something shaped like a commit id is unwrapped.
  EXPECT_EQ(bad["code"], "git_command_failed");
  EXPECT_EQ(bad["repo_id"], id);
}

TEST_F(BranchCommands, ForcedCheckoutBacksUpAndDiscards) {
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  repo.git({"branch", "dev"});
  repo.commit_file("f.txt", "2\n", "two");
  auto id = h.open(repo.path());
  // f.txt differs between main ("2") and dev ("1"), so this edit is in the way of the switch. If
  // both branches held the same version, git would carry the edit along and the unforced checkout
  // would succeed.
  repo.write("f.txt", "local edit\n");

  auto refused = h.error("git_checkout", {{"repo_id", id}, {"ref", "dev"}});
  EXPECT_EQ(refused["code"], "git_command_failed");
  EXPECT_EQ(refused["repo_id"], id);

  auto done = h.ok("git_checkout", {{"repo_id", id}, {"ref", " dev "}, {"force", true}, {"confirm", true}});
  EXPECT_EQ(done, (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "1\n");
  // Must stop the test when it fails, because the first element is read right after it.
  ASSERT_EQ(backups_named(repo, "checkout-discard").size(), 1u);
  // The backup holds the discarded edit.
  auto ref = backups_named(repo, "checkout-discard")[0];
  EXPECT_EQ(repo.git({"show", ref + ":f.txt"}), "local edit\n");
}

TEST_F(BranchCommands, RenameAndDelete) {
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  repo.git({"switch", "-q", "-c", "feature/x"});
  repo.commit_file("g.txt", "unmerged\n", "work");
  // Remembered because the forced deletion removes the branch name; the backup ref is later
  // compared with this commit.
  auto tip = repo.head();
  repo.git({"switch", "-q", "main"});
  auto id = h.open(repo.path());

  // One name has a leading space and the other a trailing one; both must be trimmed for git to
  // find the old branch and for the later steps to find feature/y.
  EXPECT_EQ(h.ok("git_branch_rename", {{"repo_id", id}, {"old_name", " feature/x"}, {"new_name", "feature/y "}})["ok"], true);

  // Unforced: git refuses an unmerged branch.
  auto refused = h.error("git_branch_delete", {{"repo_id", id}, {"name", "feature/y"}, {"confirm", true}});
  EXPECT_EQ(refused["code"], "git_command_failed");
  EXPECT_NE(refused.value("git_stderr", "").find("not fully merged"), std::string::npos) << refused.dump();

  // Forced: of a missing branch fails at the tip read, before any backup.
  auto missing = h.error("git_branch_delete", {{"repo_id", id}, {"name", "nope"}, {"confirm", true}, {"force", true}});
  // Unlike a refused argument, this failure happens after the repository was found, so the error
  // names it.
  EXPECT_EQ(missing["repo_id"], id);
  EXPECT_TRUE(backups_named(repo, "branch-delete-nope").empty());

  // Forced: the tip is pinned first, then deleted.
  h.ok("git_branch_delete", {{"repo_id", id}, {"name", "feature/y"}, {"confirm", true}, {"force", true}});
  // The slash of the branch name turns into a dash in the backup's label: feature/y gives
  // branch-delete-feature-y.
  auto pinned = backups_named(repo, "branch-delete-feature-y");
  ASSERT_EQ(pinned.size(), 1u);
  // The branch held a commit that main lacks, so after the deletion no branch leads to it and the
  // backup ref has to point at that very commit.
  EXPECT_EQ(trimmed(repo.git({"rev-parse", pinned[0]})), tip);
  EXPECT_EQ(trimmed(repo.git({"branch", "--list", "feature/y"})), "");
}

TEST_F(BranchCommands, CleanupCandidatesNameTheUpstreamParts) {
  RepoWithOrigin r;
  auto& repo = r.repo;
  repo.git({"branch", "merged-one"});
  repo.git({"switch", "-q", "-c", "team/tracked"});
  repo.commit_file("t.txt", "t\n", "tracked work");
  // Pushed under another name on purpose: upstream_branch must come from the tracking setting,
  // which says remote-name, and not from the local name team/tracked.
  repo.git({"push", "-q", "-u", "origin", "team/tracked:remote-name"});
  // Tracks a local branch, which gives an upstream without a remote: upstream is "main" while both
  // upstream_remote and upstream_branch are null. It starts at main, so it counts as merged.
  repo.git({"switch", "-q", "-c", "local-up", "--track", "main"});
  repo.git({"switch", "-q", "main"});
  auto id = h.open(repo.path());

  auto answer = h.ok("git_branch_cleanup_candidates", {{"repo_id", id}, {"base", " main "}});
  EXPECT_EQ(answer["base"], "main");
  // The arrays are compared in order, and the base itself must not be among the candidates. Only
  // team/tracked has a commit that main lacks, so it alone is reported as not merged.
  EXPECT_EQ(answer["branches"], Json::parse(R"([
    {"name":"local-up","last_commit_unix":1700000000,"upstream":"main","merged":true,
     "upstream_remote":null,"upstream_branch":null},
    {"name":"merged-one","last_commit_unix":1700000000,"upstream":null,"merged":true,
     "upstream_remote":null,"upstream_branch":null},
    {"name":"team/tracked","last_commit_unix":1700000000,"upstream":"origin/remote-name","merged":false,
     "upstream_remote":"origin","upstream_branch":"remote-name"}
  ])")) << answer.dump();

  auto bad_base = h.error("git_branch_cleanup_candidates", {{"repo_id", id}, {"base", "nope"}});
  EXPECT_EQ(bad_base["code"], "git_command_failed");
  EXPECT_EQ(bad_base["repo_id"], id);
}

TEST_F(BranchCommands, ResolveRefTriesLocalThenEachRemote) {
  RepoWithOrigin r;
  auto& repo = r.repo;
  // Lives until the end of the test, because the second remote is read from this folder by the
  // push and the fetch below.
  TempDir second;
  run_git(second.path(), {"init", "-q", "--bare", "-b", "main", "."});
  repo.git({"remote", "add", "second", "file://" + second.path().string()});
  // This commit is pushed to the second remote as far, then main is set back by one. What still
  // leads to it is the remote-tracking ref, so resolving "far" has to get past the local branches
  // and origin.
  repo.commit_file("s.txt", "s\n", "only on second");
  auto second_tip = repo.head();
  repo.git({"push", "-q", "second", "HEAD:refs/heads/far"});
  repo.git({"fetch", "-q", "second"});
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  auto main_tip = repo.head();
  // An annotated tag is an object with its own id, different from the commit it marks. The lookup
  // below expects the commit's id, so the tag has to be followed to its target.
  repo.git({"tag", "-a", "v1", "-m", "annotated"});
  auto id = h.open(repo.path());

  auto sha = [&](const char* kind, const std::string& name) {
    return h.ok("git_resolve_ref", {{"repo_id", id}, {"kind", kind}, {"name", name}})["sha"];
  };
  EXPECT_EQ(sha("branch", " far "), second_tip);
  EXPECT_EQ(sha("branch", "main"), main_tip);
  EXPECT_EQ(sha("tag", "v1"), main_tip);
  EXPECT_EQ(sha("commit", main_tip.substr(0, 8)), main_tip);
  // A well-formed name that matches nothing is a successful answer with a null sha, not an error;
  // the helper goes through h.ok.
  EXPECT_TRUE(sha("commit", "deadbeef").is_null());
  // main exists as a branch, but a lookup stays within the kind asked for and does not fall back
  // to another.
  EXPECT_TRUE(sha("tag", "main").is_null());
}

TEST_F(BranchCommands, ResetIsNeverAmbiguousAndBacksUpBeforeHard) {
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  auto first = repo.head();
  repo.commit_file("f.txt", "2\n", "two");
  // A branch and a file of the same name: without a closing "--" git could not tell them apart.
  repo.git({"branch", "same", first});
  repo.commit_file("same", "file\n", "a file named like the branch");
  auto id = h.open(repo.path());

  // A soft reset moves only the branch: HEAD goes back to the first commit while index and files
  // stay, so there is nothing to save and no reset-hard backup appears.
  h.ok("git_reset", {{"repo_id", id}, {"mode", "soft"}, {"target", "same"}, {"confirm", true}});
  EXPECT_EQ(repo.head(), first);
  EXPECT_TRUE(backups_named(repo, "reset-hard").empty());

  repo.write("f.txt", "edit\n");
  // A blank target stands for HEAD, which the soft reset has moved to the first commit; that is
  // why f.txt reads "1" afterwards and not "2".
  h.ok("git_reset", {{"repo_id", id}, {"mode", "hard"}, {"target", "  "}, {"confirm", true}});
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "1\n");
  auto pinned = backups_named(repo, "reset-hard");
  ASSERT_EQ(pinned.size(), 1u);
  EXPECT_EQ(repo.git({"show", pinned[0] + ":f.txt"}), "edit\n");

  auto unknown = h.error("git_reset", {{"repo_id", id}, {"mode", "mixed"}, {"target", "nope"}, {"confirm", true}});
  EXPECT_EQ(unknown["code"], "git_command_failed");
  EXPECT_EQ(unknown["repo_id"], id);
}

TEST_F(BranchCommands, DetachedCommitsCountsWhatOnlyHeadHolds) {
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  repo.commit_file("f.txt", "2\n", "two");
  auto id = h.open(repo.path());
  // Asks again on each call, so the same helper can follow the count through the changes below.
  auto count = [&] { return h.ok("git_detached_commits", {{"repo_id", id}})["count"]; };
  EXPECT_EQ(count(), 0);  // on a branch

  repo.git({"switch", "-q", "--detach", "HEAD~1"});
  EXPECT_EQ(count(), 0);  // main still holds it
  repo.commit_file("f.txt", "3\n", "three");
  repo.commit_file("f.txt", "4\n", "four");
  // Commits three and four are reachable from HEAD alone. Their parent is still on main and is not
  // counted.
  EXPECT_EQ(count(), 2);
  // A tag on the tip is enough to hold both commits, so holders are not limited to branches and
  // the count drops to 0.
  repo.git({"tag", "kept"});
  EXPECT_EQ(count(), 0);
}

TEST_F(BranchCommands, AHardResetOfACleanTreeKeepsTheCommitsOnlyItsHeadHeld) {
  // A clean tree gives no snapshot; the reset still moves HEAD off its commits.
  struct Case {
    std::string name;
    bool detached;
    bool other_branch;  // another branch holds the commit
    std::string target;
    size_t pins;
  };
  // A pin is expected only where the move leaves the second commit without a ref. Going back from
  // HEAD to HEAD~1 does so unless the branch "keep" also points there; a reset to HEAD moves
  // nothing; and a commit made on a detached HEAD is lost to main, which still stands on the
  // first.
  std::vector<Case> cases = {
      {"branch-back", false, false, "HEAD~1", 1},
      {"branch-same", false, false, "HEAD", 0},
      {"held-elsewhere", false, true, "HEAD~1", 0},
      {"detached-back", true, false, "main", 1},
  };
  for (const auto& c : cases) {
    TestRepo repo;
    repo.commit_file("f.txt", "1\n", "one");
    if (c.detached) repo.git({"switch", "-q", "--detach"});
    repo.commit_file("f.txt", "2\n", "two");
    if (c.other_branch) repo.git({"branch", "keep"});
    auto head = repo.head();
    auto id = h.open(repo.path());

    h.ok("git_reset", {{"repo_id", id}, {"mode", "hard"}, {"target", c.target}, {"confirm", true}});
    auto pins = backups_named(repo, "reset-hard");
    ASSERT_EQ(pins.size(), c.pins) << c.name;
    // The rule behind all the rows: after the reset some ref still contains the old HEAD, be it
    // the branch itself, "keep" or the backup.
    EXPECT_FALSE(trimmed(repo.git({"for-each-ref", "--contains", head})).empty()) << c.name;
    if (c.pins == 1) {
      // With a clean tree the backup points straight at the old commit and not at a snapshot made
      // on top of it.
      EXPECT_EQ(trimmed(repo.git({"rev-parse", pins[0]})), head) << c.name;
    }
  }
}

TEST_F(BranchCommands, HardResetIsUndoneFromItsBackup) {
  TestRepo repo;
  repo.write(".gitignore", "*.env\n");
  repo.write("gone.txt", "tracked\n");
  repo.git({"add", ".gitignore", "gone.txt"});
  repo.commit_file("f.txt", "1\n", "one");
  auto before = repo.head();
  repo.commit_file("f.txt", "2\n", "two");
  repo.commit_file("later.txt", "later\n", "three");
  // Work in every state: staged, unstaged over staged, untracked, deleted and ignored.
  repo.write("f.txt", "staged\n");
  repo.git({"add", "f.txt"});
  repo.write("f.txt", "edited after staging\n");
  repo.write("new.txt", "untracked\n");
  repo.git({"rm", "-q", "--cached", "gone.txt"});
  fs::remove(repo.path() / "gone.txt");
  repo.write("local.env", "SECRET=1\n");
  auto status_before = repo.git({"status", "--porcelain=v1", "--untracked-files=all"});
  auto id = h.open(repo.path());
  auto tip = repo.head();

  // The count is taken before and after, so the check asks for exactly one new backup from this
  // reset.
  auto refs_before = backups_named(repo, "reset-hard");
  h.ok("git_reset", {{"repo_id", id}, {"mode", "hard"}, {"target", before}, {"confirm", true}});
  auto taken = backups_named(repo, "reset-hard");
  ASSERT_EQ(taken.size(), refs_before.size() + 1);
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "1\n");

  // A backup that was not taken on the given commit is refused, and so is anything but a backup.
  auto wrong = h.error("git_backup_restore", {{"repo_id", id}, {"ref_name", taken.back()}, {"head", before}, {"confirm", true}});
  // The backup was taken while HEAD stood on the tip, so naming the reset's target as its commit
  // must be refused. The caller has to pass the commit from before the reset.
  EXPECT_EQ(wrong["code"], "invalid_argument");
  auto other = h.error("git_backup_restore", {{"repo_id", id}, {"ref_name", "refs/heads/main"}, {"head", tip}, {"confirm", true}});
  EXPECT_EQ(other["message"], "not a backup ref: refs/heads/main");
  auto unconfirmed = h.error("git_backup_restore", {{"repo_id", id}, {"ref_name", taken.back()}, {"head", tip}, {"confirm", false}});
  EXPECT_EQ(unconfirmed["message"], "destructive operation requires confirm: true");

  h.ok("git_backup_restore", {{"repo_id", id}, {"ref_name", taken.back()}, {"head", tip}, {"confirm", true}});
  // Restoring moves the branch forward again to the commits the reset had dropped, and puts the
  // uncommitted work on top of them.
  EXPECT_EQ(repo.head(), tip);
  EXPECT_EQ(repo.git({"status", "--porcelain=v1", "--untracked-files=all"}), status_before);
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "edited after staging\n");
  // A path with a leading colon reads the version in the index, which must differ from the file on
  // disk: staged text here, the later edit there.
  EXPECT_EQ(repo.git({"show", ":f.txt"}), "staged\n");
  EXPECT_EQ(read_file(repo.path() / "new.txt"), "untracked\n");
  EXPECT_FALSE(fs::exists(repo.path() / "gone.txt"));
  EXPECT_EQ(read_file(repo.path() / "local.env"), "SECRET=1\n");
}

TEST_F(BranchCommands, FullyStagedWorkComesBackStagedWithoutTheIgnoredFiles) {
  TestRepo repo;
  repo.write(".gitignore", "*.env\n");
  repo.git({"add", ".gitignore"});
  repo.commit_file("f.txt", "1\n", "one");
  auto before = repo.head();
  repo.commit_file("f.txt", "2\n", "two");
  repo.write("f.txt", "all staged\n");
  repo.write("added.txt", "staged too\n");
  repo.git({"add", "f.txt", "added.txt"});
  repo.write("local.env", "SECRET=1\n");
  // With --ignored the list also has "!! local.env". Should the restore add the ignored file to
  // the index, that line would turn into a staged addition and the comparison would fail.
  auto status_before = repo.git({"status", "--porcelain=v1", "--untracked-files=all", "--ignored"});
  auto id = h.open(repo.path());
  auto tip = repo.head();

  h.ok("git_reset", {{"repo_id", id}, {"mode", "hard"}, {"target", before}, {"confirm", true}});
  auto taken = backups_named(repo, "reset-hard");
  ASSERT_EQ(taken.size(), 1u);
  h.ok("git_backup_restore", {{"repo_id", id}, {"ref_name", taken.back()}, {"head", tip}, {"confirm", true}});
  EXPECT_EQ(repo.git({"status", "--porcelain=v1", "--untracked-files=all", "--ignored"}), status_before);
}

TEST_F(BranchCommands, AKeepResetTakesBackWhatAnOperationBroughtAndNeverALocalChange) {
  // As undo uses it after a merge brought the side branch's files: the tree goes back with the
  // branch, a change of the user's is kept, and one the reset would overwrite stops it untouched.
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  auto before = repo.head();
  repo.git({"switch", "-q", "-c", "side"});
  repo.commit_file("side.txt", "side\n", "side work");
  repo.commit_file("f.txt", "side\n", "side edit");
  repo.git({"switch", "-q", "main"});
  repo.commit_file("mine.txt", "mine\n", "main work");
  auto main_tip = repo.head();
  repo.git({"merge", "-q", "--no-edit", "side"});
  auto merged = repo.head();
  // Once the side branch is gone, the merge is the one thing on a branch that holds its commits,
  // so undoing the merge would leave them without a ref unless a backup is made.
  repo.git({"branch", "-q", "-D", "side"});
  auto id = h.open(repo.path());
  auto status = [&] { return repo.git({"status", "--porcelain=v1", "--untracked-files=all"}); };

  // f.txt is "side" in the merge and "1" in the target, so the reset would have to rewrite a file
  // with a local change. Git's keep mode refuses that and leaves branch and file alone.
  repo.write("f.txt", "mine over the merge\n");
  auto refused = h.error("git_reset", {{"repo_id", id}, {"mode", "keep"}, {"target", main_tip}, {"confirm", true}});
  EXPECT_EQ(refused["code"], "git_command_failed");
  EXPECT_EQ(repo.head(), merged);
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "mine over the merge\n");

  repo.git({"checkout", "--", "f.txt"});
  // mine.txt is the same in the merge and in the target, so the reset has no need to touch it and
  // this edit can survive.
  repo.write("mine.txt", "edited\n");
  h.ok("git_reset", {{"repo_id", id}, {"mode", "keep"}, {"target", main_tip}, {"confirm", true}});
  EXPECT_EQ(repo.head(), main_tip);
  EXPECT_FALSE(fs::exists(repo.path() / "side.txt"));
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "1\n");
  // The blank before the M matters: the edit is still unstaged, as it was before the reset.
  EXPECT_EQ(status(), " M mine.txt\n");
  // The merge, which no branch holds any more, stays pinned by a backup.
  EXPECT_FALSE(backups_named(repo, "reset-keep").empty());
  EXPECT_FALSE(trimmed(repo.git({"for-each-ref", "--contains", merged})).empty());

  repo.git({"checkout", "--", "mine.txt"});
  // One step further back, to before mine.txt was committed. Its edit has just been undone, so the
  // file may go and the tree ends up clean.
  h.ok("git_reset", {{"repo_id", id}, {"mode", "keep"}, {"target", before}, {"confirm", true}});
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(fs::exists(repo.path() / "mine.txt"));
}

// The user's own file in a wholly ignored folder, at a path that the commit a step writes out
// tracks: git replaces it without a word, so the step's backup must hold it first.
TEST_F(BranchCommands, AnIgnoredFileInTheWayOfAStepIsKeptFirst) {
  // T force-adds build/cfg.txt under an ignore rule for build/; U deletes it again.
  auto base = [](TestRepo& repo) {
    repo.commit_file(".gitignore", "build/\n", "ignore build");
    // Marks the last commit in which build/cfg.txt is not tracked; the forward steps below go back
    // to it.
    repo.git({"branch", "-q", "before-t"});
    fs::create_directories(repo.path() / "build");
    repo.write("build/cfg.txt", "tracked\n");
    repo.git({"add", "-f", "build/cfg.txt"});
    repo.git({"commit", "-q", "-m", "T"});
  };
  auto drop = [](TestRepo& repo) {
    // With --cached only the index entry goes and the file stays on disk, where the ignore rule
    // now covers it. The commit that follows is what records the deletion.
    repo.git({"rm", "-q", "--cached", "build/cfg.txt"});
    repo.git({"commit", "-q", "-m", "U"});
  };
  struct Case {
    std::string name;
    // Leaves HEAD on the operation's result; answers the commit to go back to.
    std::function<std::string(TestRepo&)> operation;
  } undone[] = {
      {"merge",
       [&](TestRepo& repo) {
         base(repo);
         repo.git({"switch", "-q", "-c", "side"});
         drop(repo);
         repo.git({"switch", "-q", "main"});
         repo.commit_file("mine.txt", "mine\n", "main work");
         auto before = repo.head();
         repo.git({"merge", "-q", "--no-edit", "side"});
         return before;
       }},
      {"rebase",
       [&](TestRepo& repo) {
         base(repo);
         repo.git({"switch", "-q", "-c", "feature"});
         repo.commit_file("f.txt", "f\n", "feature work");
         // Taken before the rebase: this tip still descends from the commit that tracks
         // build/cfg.txt, while the rebased one sits on the commit that deletes it.
         auto before = repo.head();
         repo.git({"switch", "-q", "main"});
         drop(repo);
         repo.git({"switch", "-q", "feature"});
         repo.git({"rebase", "-q", "main"});
         return before;
       }},
      {"cherry-pick",
       [&](TestRepo& repo) {
         base(repo);
         repo.git({"switch", "-q", "-c", "side"});
         drop(repo);
         auto u = repo.head();
         repo.git({"switch", "-q", "main"});
         auto before = repo.head();
         repo.git({"cherry-pick", u});
         return before;
       }},
      {"revert",
       [&](TestRepo& repo) {
         base(repo);
         auto before = repo.head();
         repo.git({"revert", "--no-edit", "HEAD"});
         return before;
       }},
  };
  for (const auto& c : undone) {
    TestRepo repo;
    auto before = c.operation(repo);
    auto after = repo.head();
    // The file the step deleted is made again by the user, now ignored.
    repo.write("build/cfg.txt", "mine\n");
    // Checks the starting point: nothing under build/ is tracked any more, so git reports the
    // whole folder as ignored and would not count the user's file as a local change.
    ASSERT_EQ(repo.git({"status", "--porcelain", "--ignored"}), "!! build/\n") << c.name;
    auto id = h.open(repo.path());
    // Uses the raw call because two outcomes are acceptable: the reset is refused and leaves HEAD
    // and file as they were, or it succeeds and its backup holds the user's version. Losing "mine"
    // without a backup is what fails.
    auto undo = h.call("git_reset", {{"repo_id", id}, {"mode", "keep"}, {"target", before}, {"confirm", true}});
    if (!undo) {
      EXPECT_EQ(repo.head(), after) << c.name;
      EXPECT_EQ(read_file(repo.path() / "build/cfg.txt"), "mine\n") << c.name;
      continue;
    }
    EXPECT_EQ(repo.head(), before) << c.name;
    auto kept = backups_named(repo, "reset-keep");
    ASSERT_FALSE(kept.empty()) << c.name;
    EXPECT_EQ(repo.git({"show", kept[0] + ":build/cfg.txt"}), "mine\n") << c.name;
  }

  // The steps forward that write a commit's files over the work tree keep it too.
  struct Forward {
    std::string command;
    // A function and not a ready request, because the repository id and, for the revert, the
    // commit to name exist only once the loop has built the repository.
    std::function<Json(const std::string& id, TestRepo&)> req;
  } forward[] = {
      {"git_checkout", [](const std::string& id, TestRepo&) { return Json{{"repo_id", id}, {"ref", "tracks"}}; }},
      {"git_branch_create",
       [](const std::string& id, TestRepo&) {
         return Json{{"repo_id", id}, {"name", "new"}, {"start_point", "tracks"}, {"checkout", true}};
       }},
      {"git_merge", [](const std::string& id, TestRepo&) { return Json{{"repo_id", id}, {"branch", "tracks"}}; }},
      {"git_cherry_pick",
       [](const std::string& id, TestRepo&) { return Json{{"repo_id", id}, {"sha", "tracks"}, {"confirm", true}}; }},
      {"git_revert",
       [](const std::string& id, TestRepo& repo) {
         return Json{{"repo_id", id}, {"sha", repo.head()}, {"confirm", true}};
       }},
  };
  for (const auto& c : forward) {
    TestRepo repo;
    base(repo);
    repo.git({"branch", "-q", "tracks"});
    // For the revert HEAD must be the commit that deletes the file, so that reverting it writes
    // the file again. The other commands start from before the file was tracked and bring it in
    // from the branch "tracks".
    if (c.command == "git_revert") {
      drop(repo);
    } else {
      repo.git({"reset", "-q", "--hard", "before-t"});
      // Gives main a commit of its own, so main and "tracks" have diverged and the merge cannot
      // simply fast-forward.
      repo.commit_file("other.txt", "other\n", "other work");
    }
    repo.write("build/cfg.txt", "mine\n");
    auto id = h.open(repo.path());
    // Names the backup each command is expected to leave. Creating a branch with checkout shares
    // the label of a plain checkout, and the last alternative is the cherry-pick.
    auto label = c.command == "git_checkout" || c.command == "git_branch_create" ? "checkout"
                 : c.command == "git_merge"                                     ? "merge"
                 : c.command == "git_revert" ? "revert" : "cherry-pick";
    h.ok(c.command, c.req(id, repo));
    auto kept = backups_named(repo, label);
    ASSERT_EQ(kept.size(), 1u) << c.command;
    EXPECT_EQ(repo.git({"show", kept[0] + ":build/cfg.txt"}), "mine\n") << c.command;
    // Proves that the step really replaced the file; the user's version is now found only in the
    // backup.
    EXPECT_EQ(read_file(repo.path() / "build/cfg.txt"), "tracked\n") << c.command;
  }
}

// An ignored file in the way that is larger than a backup keeps of ignored files stops the step
// before anything changes, and the answer names it; a small one next to it is not named.
TEST_F(BranchCommands, ALargeIgnoredFileInTheWayStopsTheStep) {
  // The forced checkout is included because force and confirm allow discarding tracked changes but
  // do not lift this limit.
  const Json steps[] = {
      {{"command", "git_checkout"}, {"req", {{"ref", "tracks"}}}},
      {{"command", "git_checkout"}, {"req", {{"ref", "tracks"}, {"force", true}, {"confirm", true}}}},
      {{"command", "git_merge"}, {"req", {{"branch", "tracks"}}}},
  };
  for (const auto& step : steps) {
    TestRepo repo;
    repo.commit_file(".gitignore", "build/\n", "ignore build");
    auto before = repo.head();
    repo.write("build/data.bin", "tracked\n");
    repo.write("build/small.txt", "tracked\n");
    repo.git({"add", "-f", "build"});
    repo.git({"commit", "-q", "-m", "tracks build output"});
    repo.git({"branch", "-q", "tracks"});
    repo.git({"reset", "-q", "--hard", before});
    repo.commit_file("other.txt", "other\n", "other work");
    auto head = repo.head();
    // 300 MB that the file system does not have to hold.
    repo.write("build/small.txt", "mine\n");
    repo.write("build/data.bin", "");
    // Growing an empty file sets its length without writing data. The message counts in decimal
    // units, so 300,000,000 bytes are given as 300 MB.
    fs::resize_file(repo.path() / "build/data.bin", 300'000'000);
    auto id = h.open(repo.path());
    // Copied because the steps are constant and the id differs for each repository.
    Json req = step["req"];
    req["repo_id"] = id;
    auto e = h.error(step["command"].get<std::string>(), req);
    EXPECT_EQ(e["code"], "invalid_argument") << step.dump();
    EXPECT_EQ(e["message"], "build/data.bin (300 MB, ignored) is in the way: move it, then try again") << step.dump();
    EXPECT_EQ(repo.head(), head) << step.dump();
    EXPECT_EQ(fs::file_size(repo.path() / "build/data.bin"), 300'000'000u) << step.dump();
    EXPECT_EQ(read_file(repo.path() / "build/small.txt"), "mine\n") << step.dump();
    // Not even the small file was backed up, so the size check has to come before the first backup
    // ref is written.
    EXPECT_EQ(trimmed(repo.git({"for-each-ref", "refs/dovrelan/backup"})), "") << step.dump();
  }
}

TEST_F(BranchCommands, RestoringADiscardKeepsTheCommitsMadeSince) {
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  auto taken_on = repo.head();
  repo.write("f.txt", "discarded work\n");
  auto id = h.open(repo.path());
  h.ok("git_discard", {{"repo_id", id}, {"paths", {"f.txt"}}, {"confirm", true}});
  auto discard = backups_named(repo, "discard");
  ASSERT_EQ(discard.size(), 1u);
  // Committed after the discard, on a clean tree: the restore's own snapshot has nothing to hold.
  repo.commit_file("later.txt", "later\n", "later");
  // Restoring moves main back to the commit the discard was taken on, which takes this one off the
  // branch. The restore must therefore pin it first.
  auto later = repo.head();

  h.ok("git_backup_restore", {{"repo_id", id}, {"ref_name", discard[0]}, {"head", taken_on}, {"confirm", true}});
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "discarded work\n");
  EXPECT_EQ(repo.head(), taken_on);
  auto kept = backups_named(repo, "restore-backup");
  ASSERT_EQ(kept.size(), 1u);
  // There were no uncommitted changes, so the pin is the later commit itself.
  EXPECT_EQ(trimmed(repo.git({"rev-parse", kept[0]})), later);
}

TEST_F(BranchCommands, CherryPickAndRevert) {
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  repo.git({"switch", "-q", "-c", "side"});
  repo.commit_file("g.txt", "g\n", "add g");
  auto pick = repo.head();
  repo.git({"switch", "-q", "main"});
  auto id = h.open(repo.path());

  h.ok("git_cherry_pick", {{"repo_id", id}, {"sha", " " + pick + " "}, {"confirm", true}});
  EXPECT_EQ(read_file(repo.path() / "g.txt"), "g\n");
  // HEAD is now the picked copy on main, not the original on side. Its subject came along with the
  // pick, which is why the revert's subject quotes "add g".
  h.ok("git_revert", {{"repo_id", id}, {"sha", "HEAD"}, {"confirm", true}});
  EXPECT_FALSE(fs::exists(repo.path() / "g.txt"));
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"})), "Revert \"add g\"");
}

TEST_F(BranchCommands, ACleanTreeIsStillBackedUpForTheIgnoredFilesItsStepReplaces) {
  TestRepo repo;
  // An older commit shipped small.cfg; since then it is the user's own, ignored file.
  repo.commit_file("small.cfg", "shipped\n", "ship a default");
  auto old = repo.head();
  // Untracks the file but leaves it on disk. The next commit records the removal together with the
  // ignore rule, so from then on only the older commit contains small.cfg.
  repo.git({"rm", "-q", "--cached", "small.cfg"});
  repo.commit_file(".gitignore", "small.cfg\n", "keep small.cfg local");
  auto tip = repo.head();
  auto id = h.open(repo.path());
  struct Case {
    std::string command;
    Json req;
    std::string label;
  } cases[] = {
      {"git_reset", {{"repo_id", id}, {"mode", "hard"}, {"target", old}, {"confirm", true}}, "reset-hard"},
      {"git_checkout", {{"repo_id", id}, {"ref", old}, {"detach", true}, {"force", true}, {"confirm", true}},
       "checkout-discard"},
  };
  for (auto& c : cases) {
    // Both cases share one repository, and each leaves HEAD on the old commit: the reset by moving
    // main, the checkout by detaching. Returning to main and then moving it to the tip gives the
    // next round the same start.
    repo.git({"checkout", "-q", "-f", "main"});
    repo.git({"reset", "-q", "--hard", tip});
    // The text includes the label, so a backup holding the file from another round would not
    // match.
    repo.write("small.cfg", "mine for " + c.label + "\n");
    // An ignored file does not show in a plain status, so a backup decided by status alone would
    // be skipped here.
    ASSERT_EQ(repo.git({"status", "--porcelain"}), "") << "the tracked tree is clean";
    h.ok(c.command, c.req);
    EXPECT_EQ(read_file(repo.path() / "small.cfg"), "shipped\n") << c.command;
    auto refs = backups_named(repo, c.label);
    ASSERT_EQ(refs.size(), 1u) << c.command;
    EXPECT_EQ(repo.git({"show", refs[0] + ":small.cfg"}), "mine for " + c.label + "\n");
  }
}

TEST_F(BranchCommands, ANulInsideARefIsRefusedBeforeGitRuns) {
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  repo.git({"branch", "side"});
  repo.commit_file("f.txt", "2\n", "two");
  auto id = h.open(repo.path());
  auto head = repo.head();
  auto refs_before = repo.git({"for-each-ref"});
  // The length is given explicitly; built from the literal alone, the string would end at the NUL
  // and be empty.
  const std::string nul("\0", 1);
  // Program arguments end at the first NUL, so "side", NUL, "x" would reach git as "side", an
  // existing branch, and the deletion or reset would act on a ref the caller did not name.
  std::vector<std::pair<std::string, Json>> cases = {
      {"git_branch_create", {{"repo_id", id}, {"name", "a" + nul + "b"}}},
      {"git_branch_create", {{"repo_id", id}, {"name", "c"}, {"start_point", "side" + nul + "x"}, {"checkout", true}}},
      {"git_checkout", {{"repo_id", id}, {"ref", "side" + nul + "x"}}},
      {"git_branch_rename", {{"repo_id", id}, {"old_name", "side"}, {"new_name", "s" + nul + "x"}}},
      {"git_branch_delete", {{"repo_id", id}, {"name", "side" + nul + "x"}, {"confirm", true}}},
      {"git_reset", {{"repo_id", id}, {"mode", "hard"}, {"target", "side" + nul + "x"}, {"confirm", true}}},
      {"git_cherry_pick", {{"repo_id", id}, {"sha", "side" + nul}, {"confirm", true}}},
  };
  for (auto& [command, req] : cases) {
    auto e = h.error(command, req);
    EXPECT_EQ(e.value("code", ""), "invalid_argument") << command << " " << req.dump();
    EXPECT_EQ(e.value("message", ""), "argument contains a NUL byte") << command;
    // This check answers with the repository's id, unlike the refusals for an empty name or a
    // leading dash, which come before the lookup and carry none.
    EXPECT_EQ(e["repo_id"], id) << command;
  }
  EXPECT_EQ(repo.head(), head);
  // The full list has every ref with its commit, so comparing it covers branches, tags and backup
  // refs at once.
  EXPECT_EQ(repo.git({"for-each-ref"}), refs_before) << "no branch made, moved or removed, no backup taken";
  EXPECT_EQ(trimmed(repo.git({"branch", "--show-current"})), "main");
}
