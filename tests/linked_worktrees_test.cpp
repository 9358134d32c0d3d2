// Linked worktrees through the command table against real repositories: listing, adding with and
// without a branch, removing after a safety snapshot, locking, and the refusals in their order.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "branches_harness.hpp"
#include "git/worktree.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// Folders nested under `folder` until their path is longer than the system allows, with one file at
// the bottom; made and removed through descriptors, since no path reaches that far.
void make_too_deep(const fs::path& folder) {
  fs::create_directories(folder);
  int at = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  const std::string name(200, 'd');
  for (int depth = 0; depth < 25 && at >= 0; ++depth) {
    ::mkdirat(at, name.c_str(), 0755);
    int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = next;
  }
  ASSERT_GE(at, 0);
  int file = ::openat(at, "leaf.txt", O_WRONLY | O_CREAT, 0644);
  EXPECT_EQ(::write(file, "x\n", 2), 2);
  ::close(file);
  ::close(at);
}

void remove_at(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0) return;
  int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (dir < 0) return;
  DIR* listing = ::fdopendir(dir);
  while (const dirent* entry = ::readdir(listing))
    if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
      remove_at(::dirfd(listing), entry->d_name);
  ::closedir(listing);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// A repository at base/repo with one commit, opened; linked worktrees go beside it in base/.
struct LinkedWorktrees : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TempDir base;
  fs::path root;
  std::string id;

  void SetUp() override {
    root = base / "repo";
    fs::create_directories(root);
    git({"init", "-q", "-b", "main", "."});
    write_file(root / "f.txt", "one\n");
    git({"add", "f.txt"});
    git({"commit", "-q", "-m", "first"});
    id = h.open(root);
  }
  std::string git(const std::vector<std::string>& args, const fs::path& dir = {}) {
    auto r = run_git(dir.empty() ? root : dir, args);
    EXPECT_EQ(r.code, 0) << args.front() << ": " << r.err;
    return trimmed(r.out);
  }
  Json list() { return h.ok("git_worktree_list", {{"repo_id", id}})["worktrees"]; }
  // Commits a .gitignore of `patterns`, which the linked worktrees made after it share.
  void ignore(const std::string& patterns) {
    write_file(root / ".gitignore", patterns);
    git({"add", ".gitignore"});
    git({"commit", "-q", "-m", "ignore"});
  }
  // The linked worktree at base/name on a new branch of the same name.
  fs::path linked(const std::string& name) {
    git({"worktree", "add", "-q", "-b", name, (base / name).string()});
    return base / name;
  }
  size_t backup_count() {
    auto refs = git({"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"});
    return refs.empty() ? 0 : lines_of(refs).size();
  }
};

TEST_F(LinkedWorktrees, AddsWithTheBranchGitCanStartFromAndLists) {
  h.ok("git_worktree_add", {{"repo_id", id}, {"path", " ../wt "}, {"branch", "feat"}});
  EXPECT_EQ(git({"branch", "--show-current"}, base / "wt"), "feat");

  auto all = list();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["main"], true);
  EXPECT_EQ(all[0]["branch"], "main");
  EXPECT_EQ(all[1], (Json{{"path", fs::canonical(base / "wt").string()},
                          {"head", git({"rev-parse", "HEAD"})},
                          {"branch", "feat"},
                          {"bare", false},
                          {"main", false},
                          {"locked", false},
                          {"lock_reason", nullptr}}));

  // What each branch value leads to: the folder's branch, or a detached HEAD ("").
  TempDir origin;
  run_git(origin.path(), {"init", "-q", "--bare", "-b", "main", "."});
  git({"remote", "add", "origin", origin.path().string()});
  git({"push", "-q", "origin", "main:topic"});
  git({"fetch", "-q", "origin"});
  git({"branch", "existing"});
  git({"tag", "v1"});
  struct Case {
    std::string folder;
    Json branch;
    std::string checked_out;
  };
  std::vector<Case> cases = {
      {"no-branch", nullptr, "no-branch"},  // git names the new branch after the folder
      {"blank", "   ", "blank"},
      {"ex", " existing ", "existing"},
      {"remote-only", "topic", "topic"},  // a remote-tracking branch: git makes the local one
      {"qualified", "origin/topic", ""},
      {"tagged", "v1", ""},
      {"new", "brand-new", "brand-new"},
  };
  for (const auto& c : cases) {
    Json req{{"repo_id", id}, {"path", (base / c.folder).string()}};
    if (!c.branch.is_null()) req["branch"] = c.branch;
    h.ok("git_worktree_add", req);
    EXPECT_EQ(git({"branch", "--show-current"}, base / c.folder), c.checked_out) << c.folder;
  }
  EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "topic@{upstream}"}), "origin/topic");
}

TEST_F(LinkedWorktrees, RefusesInOrderBeforeTheRepositoryIsLookedUp) {
  struct Case {
    std::string command;
    Json req;
    std::string message;
  };
  std::vector<Case> cases = {
      {"git_worktree_add", {{"path", "  "}, {"branch", "-x"}}, "worktree path must not be empty"},
      {"git_worktree_add", {{"path", "../x"}, {"branch", " -x"}}, "Branch must not start with \"-\""},
      {"git_worktree_remove", {{"path", " "}, {"confirm", false}}, "destructive operation requires confirm: true"},
      {"git_worktree_remove", {{"path", " "}, {"confirm", true}}, "worktree path must not be empty"},
      {"git_worktree_lock", {{"path", ""}, {"lock", true}}, "worktree path must not be empty"},
  };
  for (auto& c : cases) {
    c.req["repo_id"] = "no-such-repo";
    EXPECT_EQ(h.error(c.command, c.req), (Json{{"code", "invalid_argument"}, {"message", c.message},
                                               {"git_stderr", nullptr}, {"repo_id", nullptr}}))
        << c.command << " " << c.req.dump();
  }
  auto missing = h.call("git_worktree_remove", {{"repo_id", id}, {"path", "x"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `confirm`"), std::string::npos) << missing.error();
}

TEST_F(LinkedWorktrees, OnlyARegisteredLinkedWorktreeIsRemovedOrLocked) {
  linked("feat");
  fs::create_directories(base / "plain");
  fs::create_symlink(root, base / "link-to-main");
  Json refused{{"code", "invalid_argument"}, {"message", "worktree path is not a registered linked worktree"},
               {"git_stderr", nullptr}, {"repo_id", id}};
  std::vector<std::string> paths{root.string(), root.string() + "/", ".", (base / "link-to-main").string(),
                                 (base / "plain").string(), "../nowhere"};
  for (const auto& path : paths) {
    EXPECT_EQ(h.error("git_worktree_remove", {{"repo_id", id}, {"path", path}, {"force", true}, {"confirm", true}}),
              refused)
        << path;
    EXPECT_EQ(h.error("git_worktree_lock", {{"repo_id", id}, {"path", path}, {"lock", true}}), refused) << path;
  }
  EXPECT_EQ(list().size(), 2u);
  EXPECT_EQ(backup_count(), 0u);
}

TEST_F(LinkedWorktrees, ADirtyWorktreeIsRemovedOnlyWhenForcedAndThenBackedUpFirst) {
  auto wt = linked("feat");
  write_file(wt / "notes.txt", "unsaved\n");

  auto refused = h.error("git_worktree_remove", {{"repo_id", id}, {"path", "../feat/"}, {"confirm", true}});
  EXPECT_EQ(refused["code"], "worktree_dirty");
  EXPECT_NE(refused["git_stderr"].get<std::string>().find("contains modified or untracked files"), std::string::npos);
  EXPECT_EQ(refused["repo_id"], id);
  EXPECT_EQ(backup_count(), 0u);
  EXPECT_TRUE(fs::exists(wt / "notes.txt"));

  auto removed = h.ok("git_worktree_remove", {{"repo_id", id}, {"path", " ../feat "}, {"force", true}, {"confirm", true}});
  EXPECT_EQ(removed, (Json{{"repo_id", id}, {"ok", true}, {"ignored_skipped", 0}, {"ignored_kept", 0}, {"ignored_lost", Json::array()}}));
  EXPECT_FALSE(fs::exists(wt));
  ASSERT_EQ(backup_count(), 1u);
  auto ref = git({"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"});
  EXPECT_TRUE(ref.ends_with("-worktree-remove")) << ref;
  EXPECT_EQ(git({"show", ref + ":notes.txt"}), "unsaved");
}

TEST_F(LinkedWorktrees, ACleanRemovalCountsTheIgnoredFilesTheSnapshotLeftOut) {
  ignore("*.bin\n.venv/\n");
  auto wt = linked("feat");
  write_file(wt / "big.bin", std::string(1 << 20, 'x'));
  write_file(wt / "small.bin", "kept\n");

  // A folder of generated files: small, yet never looked into, so they go for that reason and
  // not for being large.
  for (int i = 0; i < 30; ++i) write_file(wt / ".venv" / ("m" + std::to_string(i) + ".py"), "x");

  auto removed = h.ok("git_worktree_remove", {{"repo_id", id}, {"path", wt.string()}, {"confirm", true}});
  EXPECT_EQ(removed["ignored_skipped"], 31);
  EXPECT_EQ(removed["ignored_kept"], 1);
  EXPECT_EQ(removed["ignored_lost"], (Json{{{"path", ".venv/"}, {"files", 30}, {"bytes", 30}, {"reason", "generated"}},
                                           {{"path", "big.bin"}, {"files", 1}, {"bytes", 1 << 20}, {"reason", "too_large"}}}));
  EXPECT_FALSE(fs::exists(wt));
  auto ref = git({"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"});
  EXPECT_EQ(git({"show", ref + ":small.bin"}), "kept");
}

// One question names everything a removal takes; the answer carries its fingerprint, and the
// removal stops when the worktree no longer holds what was named, so nothing new goes unasked.
TEST_F(LinkedWorktrees, ARemovalGoesOnlyAsFarAsTheQuestionTheUserAnswered) {
  ignore("*.log\n");
  auto wt = linked("feat");
  write_file(wt / "f.txt", "edited\n");
  write_file(wt / "notes.txt", "unsaved\n");
  write_file(wt / "run.log", std::string(2 << 20, 'x'));
  auto preview = [&] {
    return h.ok("git_removal_preview", {{"repo_id", id}, {"path", "../feat"}, {"kind", "worktree"}});
  };
  auto remove = [&](const Json& token) {
    return Json{{"repo_id", id}, {"path", "../feat"}, {"force", true}, {"confirm", true}, {"expected", token}};
  };

  auto asked = preview();
  EXPECT_EQ(asked["changes"], (Json{{{"status", "M"}, {"path", "f.txt"}}, {{"status", "?"}, {"path", "notes.txt"}}}));
  EXPECT_EQ(asked["ignored_lost"], (Json{{{"path", "run.log"}, {"files", 1}, {"bytes", 2 << 20}, {"reason", "too_large"}}}));
  EXPECT_EQ(preview()["token"], asked["token"]);

  // New work after the question: refused, nothing backed up or removed.
  write_file(wt / "later.txt", "new\n");
  auto refused = h.error("git_worktree_remove", remove(asked["token"]));
  EXPECT_EQ(refused["code"], "worktree_changed");
  EXPECT_EQ(refused["message"], std::string(git::kWorktreeChangedSinceAsked));
  EXPECT_EQ(backup_count(), 0u);
  EXPECT_TRUE(fs::exists(wt / "later.txt"));

  // Asked again, it names the new file, and that answer removes the worktree at once.
  auto again = preview();
  EXPECT_EQ(again["changes"].size(), 3u);
  EXPECT_NE(again["token"], asked["token"]);
  h.ok("git_worktree_remove", remove(again["token"]));
  EXPECT_FALSE(fs::exists(wt));
  auto ref = git({"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"});
  EXPECT_EQ(git({"show", ref + ":later.txt"}), "new");
  EXPECT_EQ(git({"show", ref + ":notes.txt"}), "unsaved");
}

// A forced removal that git cannot finish (a path past the system's limit in an ignored folder):
// git lets go of the worktree and leaves the rest on disk; the answer says so, what is left, and
// where the work is kept.
TEST_F(LinkedWorktrees, AForcedRemovalGitCannotFinishSaysWhatIsLeftAndWhereTheWorkIs) {
  ignore("build/\n");
  auto wt = linked("feat");
  write_file(wt / "f.txt", "edited\n");
  write_file(wt / "notes.txt", "unsaved\n");
  make_too_deep(wt / "build");

  auto failed = h.error("git_worktree_remove", {{"repo_id", id}, {"path", wt.string()}, {"force", true}, {"confirm", true}});
  auto ref = git({"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"});
  ASSERT_EQ(lines_of(ref).size(), 1u);
  EXPECT_EQ(failed["code"], "git_command_failed");
  EXPECT_EQ(failed["message"], "the worktree was removed only in part: git no longer lists it, but " +
                                   fs::canonical(wt).string() + " is still on disk with 1 file left; the backup " +
                                   ref + " holds its tracked and untracked files; delete the folder by hand");
  EXPECT_NE(failed["git_stderr"].get<std::string>().find("failed to delete"), std::string::npos);
  EXPECT_EQ(failed["repo_id"], id);
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(git({"show", ref + ":f.txt"}), "edited");
  EXPECT_EQ(git({"show", ref + ":notes.txt"}), "unsaved");
  remove_at(AT_FDCWD, wt.c_str());
}

TEST_F(LinkedWorktrees, ARemovalKeepsTheCommitsThatOnlyTheWorktreeHeld) {
  // A clean worktree leaves nothing to snapshot, yet its HEAD may be the last thing holding commits.
  struct Case {
    std::string name;
    bool detached;
    bool own_commit;
    bool folder_deleted;  // by hand, before the removal: git still records its HEAD
    size_t backups;
  };
  std::vector<Case> cases = {
      {"detached-own", true, true, false, 1},
      {"detached-at-main", true, false, false, 0},  // main holds the commit
      {"on-branch", false, true, false, 0},         // the branch outlives the worktree
      {"gone-detached", true, true, true, 1},
  };
  for (const auto& c : cases) {
    fs::path wt = base / c.name;
    if (c.detached) git({"worktree", "add", "-q", "--detach", wt.string()});
    else git({"worktree", "add", "-q", "-b", c.name, wt.string()});
    if (c.own_commit) {
      write_file(wt / "work.txt", c.name + "\n");
      git({"add", "work.txt"}, wt);
      git({"commit", "-q", "-m", "work"}, wt);
    }
    std::string head = git({"rev-parse", "HEAD"}, wt);
    std::string listed;
    for (const auto& e : list())
      if (e["path"].get<std::string>().ends_with("/" + c.name)) listed = e["path"];
    if (c.folder_deleted) fs::remove_all(wt);
    size_t before = backup_count();

    auto removed = h.ok("git_worktree_remove", {{"repo_id", id}, {"path", listed}, {"confirm", true}});
    EXPECT_EQ(removed, (Json{{"repo_id", id}, {"ok", true}, {"ignored_skipped", 0}, {"ignored_kept", 0}, {"ignored_lost", Json::array()}})) << c.name;
    EXPECT_FALSE(fs::exists(wt)) << c.name;
    EXPECT_EQ(backup_count() - before, c.backups) << c.name;
    auto holders = git({"for-each-ref", "--format=%(refname)", "--contains", head});
    EXPECT_FALSE(holders.empty()) << c.name;
    if (c.backups == 0) continue;
    EXPECT_TRUE(holders.ends_with("-worktree-remove")) << holders;
    EXPECT_EQ(git({"show", holders + ":work.txt"}), c.name);
    // A snapshot names the worktree it came from; with the folder gone, the commit itself is pinned.
    auto entry = h.ok("git_backup_list", {{"repo_id", id}})["backups"][0];
    EXPECT_EQ(entry["reason"], "worktree-remove");
    EXPECT_EQ(entry["kind"], c.folder_deleted ? "pinned" : "snapshot");
    EXPECT_EQ(entry["worktree"], c.folder_deleted ? Json(nullptr) : Json(listed));
    EXPECT_EQ(git({"rev-parse", holders + (c.folder_deleted ? "" : "^")}), head);
  }
}

TEST_F(LinkedWorktrees, AFolderDeletedByHandIsRemovedByItsListedPath) {
  auto wt = linked("feat");
  fs::remove_all(wt);
  auto listed = list()[1]["path"].get<std::string>();
  auto removed = h.ok("git_worktree_remove", {{"repo_id", id}, {"path", listed}, {"confirm", true}});
  EXPECT_EQ(removed, (Json{{"repo_id", id}, {"ok", true}, {"ignored_skipped", 0}, {"ignored_kept", 0}, {"ignored_lost", Json::array()}}));
  EXPECT_EQ(list().size(), 1u);
  EXPECT_EQ(backup_count(), 0u);
}

TEST_F(LinkedWorktrees, LocksWithANormalisedReasonAndALockedWorktreeStays) {
  auto wt = linked("feat");
  h.ok("git_worktree_lock", {{"repo_id", id}, {"path", "../feat"}, {"lock", true}, {"reason", " a\r\nb "}});
  EXPECT_EQ(list()[1]["lock_reason"], "a  b");
  EXPECT_EQ(list()[1]["locked"], true);

  // Exactly one --force: git still refuses a locked worktree.
  auto refused = h.error("git_worktree_remove", {{"repo_id", id}, {"path", "../feat"}, {"force", true}, {"confirm", true}});
  EXPECT_EQ(refused["code"], "git_command_failed");
  EXPECT_NE(refused["git_stderr"].get<std::string>().find("locked"), std::string::npos);
  EXPECT_TRUE(fs::exists(wt / "f.txt"));

  h.ok("git_worktree_lock", {{"repo_id", id}, {"path", "../feat"}, {"lock", false}, {"reason", "ignored"}});
  EXPECT_EQ(list()[1]["locked"], false);
  h.ok("git_worktree_lock", {{"repo_id", id}, {"path", "../feat"}, {"lock", true}, {"reason", " \n "}});
  EXPECT_EQ(list()[1]["locked"], true);
  EXPECT_EQ(list()[1]["lock_reason"], nullptr);

  auto again = h.error("git_worktree_lock", {{"repo_id", id}, {"path", "../feat"}, {"lock", true}});
  EXPECT_NE(again["git_stderr"].get<std::string>().find("already locked"), std::string::npos);
}

TEST(LockReason, TrimmedWithEachLineBreakMadeASpace) {
  using git::normalize_lock_reason;
  EXPECT_EQ(normalize_lock_reason("a\r\nb"), "a  b");
  EXPECT_EQ(normalize_lock_reason("  x\ny  "), "x y");
  EXPECT_EQ(normalize_lock_reason("-r"), "-r");
  EXPECT_EQ(normalize_lock_reason(" \r\n "), std::nullopt);
  EXPECT_EQ(normalize_lock_reason(std::nullopt), std::nullopt);
}

}  // namespace
