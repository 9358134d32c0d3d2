// Sparse checkout through the command table on real repositories: the folder rules, the cone-mode
// set with its backup, the status read in both modes, and the reapply and disable actions.
#include <gtest/gtest.h>

#include "branches_harness.hpp"
#include "git/sparse.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

using git::normalize_sparse_paths;
using Paths = std::vector<std::string>;

// Checks the folder-list rules as a plain function first, then runs the commands on a repository
// that the fixture fills and commits anew for each test. Most steps are seen from several sides:
// the command's JSON reply, the status command, and either the working tree or git's own output.
// Inside a test the steps build on one another, since they share one repository and one sparse
// list, so their order matters.
TEST(SparsePaths, NormalisesKeepsFirstAppearanceAndRefusesTheFirstBadEntry) {
  struct Case {
    Paths in;
    Paths want;
  };
  // Outer blanks, leading "./" (also repeated) and trailing slashes go, so " ./src/app/ ",
  // "src/app" and "src/app//" all become "src/app" and are listed once. An entry with nothing
  // left, such as "./" or "   ", is dropped without an error. Inner "./", inner double slashes and
  // a lone "." stay as typed.
  std::vector<Case> kept = {
      {{" ./src/app/ ", "src/app", "src/app//"}, {"src/app"}},
      {{"././src", "./", "   ", ""}, {"src"}},
      {{"a/./b", "my folder", "a//b", "."}, {"a/./b", "my folder", "a//b", "."}},
      {{"docs", "src", "docs/"}, {"docs", "src"}},
      {{}, {}},
  };
  for (const auto& c : kept) {
    auto r = normalize_sparse_paths(c.in);
    ASSERT_TRUE(r.has_value()) << c.in.size();
    EXPECT_EQ(*r, c.want);
  }
  struct Bad {
    Paths in;
    std::string named;
  };
  // The checks see the text after its "./" is stripped: ".//src" becomes "/src", is refused as
  // absolute, and is named that way in the message. In the last row both "../up" and "-x" are bad,
  // and the earlier one is reported.
  std::vector<Bad> refused = {
      {{"-x"}, "-x"},         {{"a\\b"}, "a\\b"},   {{"a/../b"}, "a/../b"}, {{".."}, ".."},
      {{"docs/*.md"}, "docs/*.md"}, {{"!keep"}, "!keep"}, {{"a?b"}, "a?b"},     {{"[ab]"}, "[ab]"},
      {{"/etc"}, "/etc"},     {{".//src"}, "/src"}, {{"a\nb"}, "a\nb"},     {{"a\rb"}, "a\rb"},
      {{"ok", "../up", "-x"}, "../up"},
  };
  for (const auto& c : refused) {
    auto r = normalize_sparse_paths(c.in);
    // Stops here on an unexpected success, because the lines below read the error, which exists
    // only when there is no value.
    ASSERT_FALSE(r.has_value()) << c.named;
    EXPECT_EQ(r.error().code, git::ErrorCode::InvalidArgument);
    EXPECT_EQ(r.error().message, "invalid sparse checkout path: " + c.named);
    EXPECT_FALSE(r.error().repo_id.has_value());
    EXPECT_FALSE(r.error().git_stderr.has_value());
  }
}

struct Sparse : ::testing::Test {
  // Members are built in this order and destroyed in reverse, so the sandbox exists before the
  // harness and the repository and outlives both.
  GitSandbox sandbox;
  CommandHarness h;
  TestRepo repo;
  std::string id;

  // The tree has a top-level file, two sibling folders under src and a separate docs folder, so a
  // list of only src/app must remove both a sibling and an unrelated folder.
  void SetUp() override {
    repo.write("top.txt", "top\n");
    repo.write("src/app/main.c", "int main;\n");
    repo.write("src/lib/lib.c", "lib\n");
    repo.write("docs/guide.md", "guide\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "tree"});
    id = h.open(repo.path());
  }
  Json status() { return h.ok("git_sparse_checkout_status", {{"repo_id", id}}); }
  // Looks at the working tree only; a file left out by the sparse list is still tracked by git.
  bool present(const std::string& rel) { return fs::exists(repo.path() / rel); }
};

TEST_F(Sparse, SetNarrowsToTheNormalisedFoldersAfterABackupOfUncommittedWork) {
  EXPECT_EQ(status(), (Json{{"repo_id", id}, {"enabled", false}, {"cone", false}, {"paths", Json::array()}}));

  // Cone mode keeps top-level files, so this edit must still be there after the set.
  repo.write("top.txt", "changed\n");
  auto r = h.ok("git_sparse_checkout_set", {{"repo_id", id}, {"paths", {" ./src/app/ ", "src/app", "src/app//"}}});
  EXPECT_EQ(r, (Json{{"repo_id", id}, {"ok", true}}));
  // Asks git itself, so the result doesn't rest on the status command alone.
  EXPECT_EQ(repo.git({"sparse-checkout", "list"}), "src/app\n");
  EXPECT_EQ(backups_named(repo, "sparse-checkout").size(), 1u);
  EXPECT_TRUE(present("src/app/main.c"));
  EXPECT_FALSE(present("src/lib/lib.c"));
  EXPECT_FALSE(present("docs/guide.md"));
  EXPECT_EQ(read_file(repo.path() / "top.txt"), "changed\n");
  EXPECT_EQ(status(), (Json{{"repo_id", id}, {"enabled", true}, {"cone", true}, {"paths", {"src/app"}}}));

  // Entries that all drop still run the set: only the top-level files remain.
  h.ok("git_sparse_checkout_set", {{"repo_id", id}, {"paths", {"./", "   "}}});
  EXPECT_TRUE(present("top.txt"));
  // The new list replaces the earlier one instead of adding to it, so src/app goes as well.
  EXPECT_FALSE(present("src/app/main.c"));
  EXPECT_EQ(status()["paths"], Json::array());
}

TEST_F(Sparse, StatusFollowsTheEnabledKeyAndListsRawPatternsOutsideConeMode) {
  // Off: nothing else is read, whatever the cone key says.
  repo.git({"config", "core.sparseCheckoutCone", "true"});
  EXPECT_EQ(status(), (Json{{"repo_id", id}, {"enabled", false}, {"cone", false}, {"paths", Json::array()}}));

  // --no-cone overrides the cone key set above. Status then returns the patterns as written and in
  // order, the negated one included.
  repo.git({"sparse-checkout", "set", "--no-cone", "/*.txt", "!/docs/"});
  EXPECT_EQ(status(), (Json{{"repo_id", id}, {"enabled", true}, {"cone", false}, {"paths", {"/*.txt", "!/docs/"}}}));
}

TEST_F(Sparse, ActionsReapplyAndDisableAndOnlyTheExactWordsPass) {
  h.ok("git_sparse_checkout_set", {{"repo_id", id}, {"paths", {"docs"}}});
  // Rules edited by hand reach the working tree on reapply.
  EXPECT_FALSE(present("src/lib/lib.c"));
  // These are cone rules in git's own form: keep top-level files, drop all folders, then bring
  // back docs whole. For src only its direct files return, its subfolders are dropped again, and
  // src/lib comes back whole.
  write_file(repo.path() / ".git/info/sparse-checkout", "/*\n!/*/\n/docs/\n/src/\n!/src/*/\n/src/lib/\n");
  EXPECT_EQ(h.ok("git_sparse_checkout_action", {{"repo_id", id}, {"action", "reapply"}}),
            (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_TRUE(present("src/lib/lib.c"));
  EXPECT_FALSE(present("src/app/main.c"));
  // src is missing from the list because it is there only as the parent of src/lib.
  EXPECT_EQ(status()["paths"], Json::array({"docs", "src/lib"}));

  EXPECT_EQ(h.ok("git_sparse_checkout_action", {{"repo_id", id}, {"action", "disable"}}),
            (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_TRUE(present("src/app/main.c"));
  EXPECT_EQ(status()["enabled"], false);

  // Checked before the repository is looked up: an unknown id still gets this refusal.
  for (const char* action : {"Reapply", " disable", "enable", ""}) {
    auto e = h.error("git_sparse_checkout_action", {{"repo_id", "no-such-repo"}, {"action", action}});
    EXPECT_EQ(e, (Json{{"code", "invalid_argument"},
                       {"message", "unknown sparse checkout action"},
                       {"git_stderr", nullptr},
                       {"repo_id", nullptr}}))
        << action;
  }
  // Paths are also checked before the lookup, so the bad path wins over the unknown id. The valid
  // path below gets as far as the lookup and fails there.
  auto bad_path = h.error("git_sparse_checkout_set", {{"repo_id", "no-such-repo"}, {"paths", {"/etc"}}});
  EXPECT_EQ(bad_path["message"], "invalid sparse checkout path: /etc");
  EXPECT_EQ(bad_path["repo_id"], nullptr);
  EXPECT_EQ(h.error("git_sparse_checkout_set", {{"repo_id", "no-such-repo"}, {"paths", {"docs"}}})["code"],
            "repo_not_found");
}

TEST_F(Sparse, AnUntrackedFileOutsideTheListBlocksNoStepAndIsInItsBackup) {
  TempDir elsewhere;
  fs::path wt = elsewhere / "wt";
  struct Case {
    std::string step;
    std::string file;  // untracked, in a folder outside the sparse list
    std::string label;
  };
  std::vector<Case> cases = {
      {"set", "docs/set.md", "sparse-checkout"},
      {"reapply", "docs/reapply.md", "sparse-checkout"},
      {"disable", "docs/disable.md", "sparse-checkout"},
      // A linked worktree with a sparse list of its own, removed by force.
      {"worktree", "docs/wt.md", "worktree-remove"},
  };
  // The steps share one repository, so each begins by narrowing its tree to src/app again,
  // whatever list the step before left.
  for (const auto& c : cases) {
    fs::path where = repo.path();
    if (c.step == "worktree") {
      repo.git({"worktree", "add", "-q", "-b", "wt", wt.string()});
      where = wt;
    }
    EXPECT_EQ(run_git(where, {"sparse-checkout", "set", "--cone", "src/app"}).code, 0) << c.step;
    write_file(where / c.file, c.step + "\n");

    Json answer;
    if (c.step == "set") answer = h.ok("git_sparse_checkout_set", {{"repo_id", id}, {"paths", {"src/app", "docs"}}});
    else if (c.step == "worktree")
      answer = h.ok("git_worktree_remove", {{"repo_id", id}, {"path", wt.string()}, {"force", true}, {"confirm", true}});
    else answer = h.ok("git_sparse_checkout_action", {{"repo_id", id}, {"action", c.step}});
    EXPECT_EQ(answer["ok"], true) << c.step;

    // The worktree's backup is looked up in the main repository, because linked worktrees share
    // its objects and must not take the backup with them when removed.
    auto taken = backups_named(repo, c.label);
    ASSERT_FALSE(taken.empty()) << c.step;
    EXPECT_EQ(repo.git({"show", taken.back() + ":" + c.file}), c.step + "\n") << c.step;
  }
  EXPECT_FALSE(fs::exists(wt));
}

TEST_F(Sparse, AFailedSetAnswersGitsErrorWithTheRepository) {
  // A held index lock makes git refuse to update the working tree.
  write_file(repo.path() / ".git" / "index.lock", "");
  auto e = h.error("git_sparse_checkout_set", {{"repo_id", id}, {"paths", {"docs"}}});
  // This failure comes after the lookup, so it carries the id and git's output, unlike the
  // refusals that are decided from the arguments alone.
  EXPECT_EQ(e["repo_id"], id);
  EXPECT_TRUE(e["git_stderr"].is_string());
  fs::remove(repo.path() / ".git" / "index.lock");
}

}  // namespace
