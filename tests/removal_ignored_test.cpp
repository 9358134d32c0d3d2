// Removing a linked worktree or a submodule deletes its wholly ignored folders too: the removal's
// backup keeps their small files, counts every file it does not keep, and the preview names them
// before anything is deleted.
#include <gtest/gtest.h>

#include <memory>

#include "branches_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// A repository at base/repo with the submodule libs/a and the linked worktree base/feat, opened.
struct RemovalIgnored : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TempDir base;
  std::unique_ptr<TestRepo> lib;
  fs::path root;
  std::string id;

  void SetUp() override {
    write_file(sandbox.home() / ".gitconfig",
               "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n"
               "[protocol \"file\"]\n\tallow = always\n");
    lib = std::make_unique<TestRepo>();
    lib->commit_file("lib.txt", "v1\n", "lib v1");
    root = base / "repo";
    fs::create_directories(root);
    git(root, {"init", "-q", "-b", "main", "."});
    write_file(root / "f.txt", "one\n");
    git(root, {"add", "f.txt"});
    git(root, {"commit", "-q", "-m", "first"});
    git(root, {"submodule", "add", "-q", lib->path().string(), "libs/a"});
    git(root, {"commit", "-q", "-m", "lib"});
    git(root, {"worktree", "add", "-q", "-b", "feat", (base / "feat").string()});
    id = h.open(root);
  }
  std::string git(const fs::path& dir, const std::vector<std::string>& args) {
    auto r = run_git(dir, args);
    EXPECT_EQ(r.code, 0) << args.front() << ": " << r.err;
    return trimmed(r.out);
  }
  // Ignores build/, node_modules/ and *.bin in the work tree at `folder`, through its git
  // directory's exclude file, and fills them.
  void fill_ignored(const fs::path& folder, size_t packages) {
    write_file(folder / git(folder, {"rev-parse", "--git-path", "info/exclude"}), "build/\nnode_modules/\n*.bin\n");
    write_file(folder / "build/notes.md", "remember the flag\n");
    write_file(folder / "build/.env", "TOKEN=1\n");
    write_file(folder / "build/deep/node_modules/dep/index.js", "module.exports = 1;\n");
    // A repository of its own inside: git takes nothing from it.
    write_file(folder / "build/checkout/.git", "gitdir: ../x\n");
    write_file(folder / "build/checkout/a.txt", "nested\n");
    for (size_t i = 0; i < packages; ++i)
      write_file(folder / "node_modules" / ("pkg" + std::to_string(i)) / "index.js", "x\n");
    write_file(folder / "big.bin", std::string(0x100000, 'b'));
  }
};

TEST_F(RemovalIgnored, KeepsSmallFilesOfIgnoredFoldersAndCountsAndNamesEveryFileItDoesNot) {
  struct Case {
    std::string kind;
    std::string path;      // as the request names it
    fs::path folder;       // the folder that goes
    fs::path backups_in;   // the repository that keeps the backup
    Json remove;
    std::string command;
  };
  std::vector<Case> cases = {
      {"worktree", "../feat", base / "feat", root,
       {{"repo_id", id}, {"path", "../feat"}, {"force", true}, {"confirm", true}}, "git_worktree_remove"},
      {"submodule", "libs/a", root / "libs/a", root / ".git/modules/libs/a",
       {{"repo_id", id}, {"path", "libs/a"}, {"confirm", true}}, "git_submodule_remove"},
  };
  constexpr size_t kPackages = 120;
  for (const auto& c : cases) {
    fill_ignored(c.folder, kPackages);
    // An untracked file makes the worktree dirty, which only a forced removal takes.
    if (c.kind == "worktree") write_file(c.folder / "draft.txt", "draft\n");

    auto preview = h.ok("git_removal_preview", {{"repo_id", id}, {"path", c.path}, {"kind", c.kind}});
    EXPECT_EQ(preview["repo_id"], id);
    EXPECT_EQ(preview["ignored_lost"],
              (Json::array({{{"path", "big.bin"}, {"files", 1}, {"bytes", 0x100000}, {"reason", "too_large"}},
                            {{"path", "build/"}, {"files", 3}, {"bytes", 40}, {"reason", "generated"}},
                            {{"path", "node_modules/"}, {"files", kPackages}, {"bytes", 2 * kPackages}, {"reason", "generated"}}})))
        << c.kind;
    EXPECT_TRUE(fs::exists(c.folder / "build/notes.md")) << "the preview changes nothing";

    auto removed = h.ok(c.command, c.remove);
    EXPECT_EQ(removed["ignored_skipped"], kPackages + 4) << c.kind;
    // The worktree's answer also says what was kept and why the rest was not.
    if (c.kind == "worktree") {
      EXPECT_EQ(removed["ignored_kept"], 2);
      EXPECT_EQ(removed["ignored_lost"], preview["ignored_lost"]);
    }
    EXPECT_FALSE(fs::exists(c.folder)) << c.kind;
    auto ref = git(c.backups_in, {"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"});
    ASSERT_FALSE(ref.empty()) << c.kind;
    EXPECT_EQ(git(c.backups_in, {"show", ref + ":build/notes.md"}), "remember the flag") << c.kind;
    EXPECT_EQ(git(c.backups_in, {"show", ref + ":build/.env"}), "TOKEN=1") << c.kind;
    auto kept = git(c.backups_in, {"ls-tree", "-r", "--name-only", ref});
    EXPECT_EQ(kept.find("node_modules"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("big.bin"), std::string::npos) << kept;
  }
}

TEST_F(RemovalIgnored, ABulkIgnoredFolderIsCountedWholeAndNotKept) {
  // An ignored folder of more files than is cheap to sort through is counted, not looked into.
  fs::path wt = base / "feat";
  write_file(wt / git(wt, {"rev-parse", "--git-path", "info/exclude"}), "out/\n");
  constexpr size_t kGenerated = 2'001;
  for (size_t i = 0; i < kGenerated; ++i) write_file(wt / "out" / ("f" + std::to_string(i) + ".o"), "o");

  auto preview = h.ok("git_removal_preview", {{"repo_id", id}, {"path", wt.string()}, {"kind", "worktree"}});
  EXPECT_EQ(preview["ignored_lost"], (Json::array({{{"path", "out/"}, {"files", kGenerated}, {"bytes", kGenerated}, {"reason", "bulk"}}})));
  auto removed = h.ok("git_worktree_remove", {{"repo_id", id}, {"path", wt.string()}, {"confirm", true}});
  EXPECT_EQ(removed["ignored_skipped"], kGenerated);
  // The worktree was clean and nothing in it was kept: no backup at all.
  EXPECT_EQ(git(root, {"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"}), "");
}

TEST_F(RemovalIgnored, OneFolderOfTinyFilesDoesNotCrowdOutALoneFileElsewhere) {
  // 2,000 one-byte files fill the allowance of 500 files alone when the smallest go first.
  fs::path wt = base / "feat";
  write_file(wt / git(wt, {"rev-parse", "--git-path", "info/exclude"}), "cache/\nbuild/\n");
  constexpr size_t kTiny = 2'000;
  for (size_t i = 0; i < kTiny; ++i) write_file(wt / "cache" / ("c" + std::to_string(i)), "c");
  write_file(wt / "build/ok.txt", "keep this one\n");

  Json lost = Json::array({{{"path", "cache/"}, {"files", kTiny - 499}, {"bytes", kTiny - 499}, {"reason", "over_limit"}}});
  EXPECT_EQ(h.ok("git_removal_preview", {{"repo_id", id}, {"path", wt.string()}, {"kind", "worktree"}})["ignored_lost"], lost);
  auto removed = h.ok("git_worktree_remove", {{"repo_id", id}, {"path", wt.string()}, {"force", true}, {"confirm", true}});
  EXPECT_EQ(removed["ignored_kept"], 500);
  EXPECT_EQ(removed["ignored_lost"], lost);
  auto ref = git(root, {"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"});
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(git(root, {"show", ref + ":build/ok.txt"}), "keep this one");
}

TEST_F(RemovalIgnored, AStepThatLeavesIgnoredFoldersOnDiskDoesNotLookIntoThem) {
  write_file(root / ".git/info/exclude", "build/\n.env\n");
  write_file(root / "build/notes.md", "stays on disk\n");
  write_file(root / ".env", "TOKEN=1\n");
  write_file(root / "f.txt", "changed\n");
  h.ok("git_reset", {{"repo_id", id}, {"mode", "hard"}, {"target", "HEAD"}, {"confirm", true}});
  auto ref = git(root, {"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"});
  auto kept = git(root, {"ls-tree", "-r", "--name-only", ref});
  EXPECT_NE(kept.find(".env"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("build/"), std::string::npos) << kept;
  EXPECT_TRUE(fs::exists(root / "build/notes.md"));
}

TEST_F(RemovalIgnored, ThePreviewRefusesWhatTheRemovalWouldRefuse) {
  struct Case {
    Json req;
    std::string code;
    std::string message;
  };
  std::vector<Case> cases = {
      {{{"path", "."}, {"kind", "worktree"}}, "invalid_argument", "worktree path is not a registered linked worktree"},
      {{{"path", "../elsewhere"}, {"kind", "submodule"}}, "path_outside_repo", ""},
      {{{"path", "libs/a"}, {"kind", "branch"}}, "invalid_argument", "removal kind must be worktree or submodule"},
      {{{"path", "  "}, {"kind", "worktree"}}, "invalid_argument", "path must not be empty"},
  };
  for (auto c : cases) {
    c.req["repo_id"] = id;
    auto e = h.error("git_removal_preview", c.req);
    EXPECT_EQ(e["code"], c.code) << c.req.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(e["message"], c.message) << c.req.dump();
    }
  }
  // A submodule folder that is not there (not initialised) loses nothing.
  git(root, {"submodule", "deinit", "-q", "-f", "libs/a"});
  fs::remove_all(root / "libs/a");
  EXPECT_EQ(h.ok("git_removal_preview", {{"repo_id", id}, {"path", "libs/a"}, {"kind", "submodule"}})["ignored_lost"],
            Json::array());
}

}  // namespace
