// Submodules through the command table against real repositories: listing, init, update, sync,
// add and removal, with every path taken literally.
#include <gtest/gtest.h>

#include <memory>

#include "branches_harness.hpp"
#include "git/submodule.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// A library repository and a superproject with it as the submodules libs/a and libs/b, opened.
struct Submodules : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  // Both repositories are held by pointer so that SetUp can create them after .gitconfig is
  // written; as plain members they would be built before it, without its settings.
  std::unique_ptr<TestRepo> lib;
  std::unique_ptr<TestRepo> repo;
  std::string id;

  void SetUp() override {
    // Cloning from a local path needs this since git 2.38; the program itself never sets it.
    write_file(sandbox.home() / ".gitconfig",
               "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n"
               "[protocol \"file\"]\n\tallow = always\n");
    lib = std::make_unique<TestRepo>();
    lib->commit_file("lib.txt", "v1\n", "lib v1");
    repo = std::make_unique<TestRepo>();
    repo->commit_file("f.txt", "one\n", "first");
    repo->git({"submodule", "add", "-q", lib->path().string(), "libs/a"});
    repo->git({"submodule", "add", "-q", lib->path().string(), "libs/b"});
    repo->git({"commit", "-q", "-m", "add libs"});
    id = h.open(repo->path());
  }
  fs::path root() const { return repo->path(); }
  Json list() { return h.ok("git_submodule_list", {{"repo_id", id}})["submodules"]; }
  std::string status_of(const std::string& path) {
    for (const auto& e : list())
      if (e["path"] == path) return e["status"];
    return "<none>";
  }
  // `git submodule init` copies the URL from .gitmodules into the repository's own configuration
  // and deinit takes it out again, so this key tells whether a submodule is initialised. A missing
  // key gives a non-zero exit code.
  bool initialised(const std::string& path) {
    return run_git(root(), {"config", "--local", "--get", "submodule." + path + ".url"}).code == 0;
  }
  // Removes the submodule at `path` with an ignored file in it, which the removal's backup keeps;
  // answers the restore request of that backup, for the repository opened as `repo_id`.
  Json remove_with_backup(const std::string& path) {
    fs::path folder = root() / path;
    // A submodule's .git is usually a file that points into the parent's .git/modules, so git is
    // asked where info/exclude lies. Should it answer an absolute path, joining that to the folder
    // yields it unchanged.
    write_file(folder / trimmed(run_git(folder, {"rev-parse", "--git-path", "info/exclude"}).out), ".env\n");
    write_file(folder / ".env", "TOKEN=1\n");
    // Read now, because after the removal there is no folder left to ask and the restore request
    // needs it.
    std::string head = trimmed(run_git(folder, {"rev-parse", "HEAD"}).out);
    h.ok("git_submodule_remove", {{"repo_id", id}, {"path", path}, {"confirm", true}});
    // Expects a single backup ref; a second one would put two names into ref_name, so call this
    // once for each submodule.
    std::string ref = trimmed(run_git(root() / ".git/modules" / path, {"for-each-ref", "--format=%(refname)",
                                                                      "refs/dovrelan/backup"}).out);
    return {{"repo_id", id}, {"ref_name", ref}, {"head", head}, {"confirm", true}, {"submodule", path}};
  }
};

TEST(SubmoduleArgs, BranchBeforeTheSeparatorAndGitlinksMatchedExactly) {
  EXPECT_EQ(git::submodule_add_args("u", "p", std::nullopt),
            (std::vector<std::string>{"submodule", "add", "--", "u", "p"}));
  EXPECT_EQ(git::submodule_add_args("u", "p", "dev"),
            (std::vector<std::string>{"submodule", "add", "-b", "dev", "--", "u", "p"}));
  using namespace std::string_literals;
  // Records as `git ls-files -s -z` prints them: mode, id, stage, tab, path, NUL. The s suffix
  // keeps the NULs in the string, and each record has its own literal because "\0" directly
  // followed by "160000" in one literal would be read as the octal escape \016.
  auto listing = "100644 aaaa 0\tlibs/readme\0"s "160000 bbbb 0\tlibs/a\0"s "160000 cccc 0\tlibs/a b\0"s;
  EXPECT_TRUE(git::lists_gitlink(listing, "libs/a"));
  EXPECT_TRUE(git::lists_gitlink(listing, "libs/a b"));
  EXPECT_FALSE(git::lists_gitlink(listing, "libs/readme"));
  EXPECT_FALSE(git::lists_gitlink(listing, "libs"));
  EXPECT_FALSE(git::lists_gitlink("", "libs/a"));
}

TEST_F(Submodules, ListsCleanModifiedAndUninitialisedEntries) {
  auto sha = trimmed(lib->git({"rev-parse", "HEAD"}));
  EXPECT_EQ(list(), (Json::array({{{"path", "libs/a"}, {"sha", sha}, {"url", ""}, {"status", "clean"}},
                                  {{"path", "libs/b"}, {"sha", sha}, {"url", ""}, {"status", "clean"}}})));

  // An empty commit changes no file: the entry becomes "modified" only because the checked-out
  // commit is no longer the registered one.
  run_git(root() / "libs/a", {"commit", "-q", "--allow-empty", "-m", "moved on"});
  repo->git({"submodule", "deinit", "-q", "-f", "libs/b"});
  EXPECT_EQ(status_of("libs/a"), "modified");
  EXPECT_EQ(status_of("libs/b"), "uninitialized");

  // init, update and sync for one submodule, and for all with a blank path.
  h.ok("git_submodule_init", {{"repo_id", id}, {"path", "./libs/b/"}});
  EXPECT_TRUE(initialised("libs/b"));
  h.ok("git_submodule_update", {{"repo_id", id}, {"path", "  "}});
  EXPECT_EQ(status_of("libs/a"), "clean");
  EXPECT_EQ(status_of("libs/b"), "clean");
  // Sync copies the URL from .gitmodules into the configuration, so the wrong value planted here
  // must be replaced by the library's path.
  repo->git({"config", "--local", "submodule.libs/a.url", "/elsewhere"});
  h.ok("git_submodule_sync", {{"repo_id", id}, {"path", nullptr}});
  EXPECT_EQ(trimmed(repo->git({"config", "--local", "submodule.libs/a.url"})), lib->path().string());
}

TEST_F(Submodules, AListingThatGitCannotMakeIsAnErrorNotAnEmptyList) {
  TestRepo plain;
  plain.commit_file("f.txt", "x\n", "x");
  auto plain_id = h.open(plain.path());
  EXPECT_EQ(h.ok("git_submodule_list", {{"repo_id", plain_id}})["submodules"], Json::array());

  // The section header lacks its closing bracket, so git cannot read the file. That must not look
  // like the plain repository above, which answers ok with an empty list.
  write_file(root() / ".gitmodules", "[submodule \"libs/a\"\n\tpath = libs/a\n");
  auto e = h.error("git_submodule_list", {{"repo_id", id}});
  EXPECT_EQ(e["code"], "git_command_failed");
  EXPECT_EQ(e["message"], "git submodule failed");
  EXPECT_NE(e["git_stderr"].get<std::string>().find("bad config line"), std::string::npos) << e.dump();
  EXPECT_EQ(e["repo_id"], id);
}

TEST_F(Submodules, PatternsAndParentFoldersNeverReachTheSubmodulesBelowThem) {
  write_file(root() / "libs/a/untracked.txt", "a\n");
  write_file(root() / "libs/b/untracked.txt", "b\n");
  repo->commit_file("docs/readme.md", "docs\n", "docs");

  // Two patterns, a parent folder of submodules and an ordinary tracked folder. The message
  // repeats the path as it was sent, so it was neither expanded nor replaced by a match.
  for (const std::string path : {"libs/*", "libs", "docs", "libs/?"}) {
    auto e = h.error("git_submodule_remove", {{"repo_id", id}, {"path", path}, {"confirm", true}});
    EXPECT_EQ(e, (Json{{"code", "invalid_argument"}, {"message", "path is not a submodule: " + path},
                       {"git_stderr", nullptr}, {"repo_id", id}}));
  }
  EXPECT_TRUE(fs::exists(root() / "libs/a/untracked.txt"));
  EXPECT_TRUE(fs::exists(root() / "libs/b/untracked.txt"));
  EXPECT_TRUE(initialised("libs/a"));
  EXPECT_TRUE(initialised("libs/b"));
  EXPECT_TRUE(fs::exists(root() / "docs/readme.md"));

  // Takes libs/b out of the configuration, so an init that expanded the pattern would show by
  // putting it back.
  repo->git({"submodule", "deinit", "-q", "-f", "libs/b"});
  auto e = h.error("git_submodule_init", {{"repo_id", id}, {"path", "libs/*"}});
  EXPECT_EQ(e["message"], "git submodule failed");
  EXPECT_NE(e["git_stderr"].get<std::string>().find("did not match"), std::string::npos) << e.dump();
  EXPECT_FALSE(initialised("libs/b"));
}

TEST_F(Submodules, RemovesOnlyASubmoduleWithoutUncommittedWork) {
  write_file(root() / "libs/a/untracked.txt", "a\n");
  auto e = h.error("git_submodule_remove", {{"repo_id", id}, {"path", "libs/a"}, {"confirm", true}});
  EXPECT_EQ(e, (Json{{"code", "invalid_argument"}, {"message", "submodule has uncommitted changes"},
                     {"git_stderr", nullptr}, {"repo_id", id}}));
  EXPECT_TRUE(fs::exists(root() / "libs/a/untracked.txt"));
  EXPECT_TRUE(initialised("libs/a"));
  // Submodules are ignored here because the untracked file would show libs/a as changed; the point
  // is that the refused removal altered nothing in the parent.
  EXPECT_EQ(trimmed(repo->git({"status", "--porcelain", "--ignore-submodules=all"})), "");

  // Succeeds while libs/a still has work in it, so only the submodule being removed is tested. The
  // path "./libs/b/" is reduced to libs/b.
  EXPECT_EQ(h.ok("git_submodule_remove", {{"repo_id", id}, {"path", "./libs/b/"}, {"confirm", true}}),
            (Json{{"repo_id", id}, {"ok", true}, {"ignored_skipped", 0}}));
  // The removal is staged but not committed, and the submodule's git directory stays behind, which
  // is what later allows a restore.
  auto staged = repo->git({"diff", "--cached", "--name-status"});
  EXPECT_NE(staged.find("D\tlibs/b"), std::string::npos) << staged;
  EXPECT_NE(staged.find("M\t.gitmodules"), std::string::npos) << staged;
  EXPECT_TRUE(fs::exists(root() / ".git/modules/libs/b"));
  EXPECT_FALSE(fs::exists(root() / "libs/b"));
  // Nothing there to lose, so nothing was backed up.
  EXPECT_EQ(run_git(root() / ".git/modules/libs/b", {"for-each-ref", "refs/dovrelan"}).out, "");

  // An uninitialised submodule has nothing to test for work and is removed too.
  fs::remove(root() / "libs/a/untracked.txt");
  repo->git({"submodule", "deinit", "-q", "-f", "libs/a"});
  h.ok("git_submodule_remove", {{"repo_id", id}, {"path", "libs/a"}, {"confirm", true}});
  EXPECT_EQ(list(), Json::array());
}

TEST_F(Submodules, ARemovalKeepsIgnoredFilesAndUnpushedCommitsInTheSubmodulesOwnBackups) {
  // The backups stay in the submodule's git directory, which the removal leaves in place.
  struct Case {
    std::string path;
    bool ignored_env;     // an ignored .env that the removal deletes
    bool detached_commit;  // a commit on a detached HEAD that no ref holds
  };
  std::vector<Case> cases = {{"libs/a", true, false}, {"libs/b", false, true}};
  for (const auto& c : cases) {
    fs::path folder = root() / c.path;
    if (c.ignored_env) {
      auto exclude = trimmed(run_git(folder, {"rev-parse", "--git-path", "info/exclude"}).out);
      write_file(folder / exclude, ".env\n");
      // Being ignored, the file does not count as uncommitted work and the removal is not refused;
      // without a backup it would be lost with the folder.
      write_file(folder / ".env", "TOKEN=1\n");
    }
    if (c.detached_commit) {
      // Detached first, so that no branch moves along and HEAD alone holds the new commit. A
      // commit other than the registered one is no ground for refusing the removal either.
      run_git(folder, {"checkout", "-q", "--detach"});
      run_git(folder, {"commit", "-q", "--allow-empty", "-m", "not pushed"});
    }
    std::string head = trimmed(run_git(folder, {"rev-parse", "HEAD"}).out);

    EXPECT_EQ(h.ok("git_submodule_remove", {{"repo_id", id}, {"path", c.path}, {"confirm", true}}),
              (Json{{"repo_id", id}, {"ok", true}, {"ignored_skipped", 0}}))
        << c.path;
    EXPECT_FALSE(fs::exists(folder)) << c.path;
    fs::path modules = root() / ".git/modules" / c.path;
    auto backup = trimmed(run_git(modules, {"for-each-ref", "--format=%(refname)", "refs/dovrelan/backup"}).out);
    EXPECT_TRUE(backup.ends_with("-submodule-remove")) << c.path << ": " << backup;
    // The backup commit has the old HEAD as its parent, so one ref keeps both the ignored files
    // and the unpushed commit reachable.
    EXPECT_EQ(trimmed(run_git(modules, {"rev-parse", backup + "^"}).out), head) << c.path;
    if (c.ignored_env) EXPECT_EQ(run_git(modules, {"show", backup + ":.env"}).out, "TOKEN=1\n");
  }
}

TEST_F(Submodules, ARemovalsBackupIsListedInTheParentAndRestoresTheFolderWithItsIgnoredFiles) {
  fs::path folder = root() / "libs/a";
  write_file(folder / trimmed(run_git(folder, {"rev-parse", "--git-path", "info/exclude"}).out), ".env\n");
  write_file(folder / ".env", "TOKEN=1\n");
  std::string head = trimmed(run_git(folder, {"rev-parse", "HEAD"}).out);
  h.ok("git_submodule_remove", {{"repo_id", id}, {"path", "libs/a"}, {"confirm", true}});

  auto backups = h.ok("git_backup_list", {{"repo_id", id}})["backups"];
  ASSERT_EQ(backups.size(), 1u) << backups.dump();
  Json entry = backups[0];
  EXPECT_EQ(entry["reason"], "submodule-remove");
  EXPECT_EQ(entry["kind"], "snapshot");
  EXPECT_EQ(entry["submodule"], "libs/a");
  // Recorded relative to the repository, so that it survives a move of the repository folder.
  EXPECT_EQ(entry["worktree"], "libs/a");
  EXPECT_EQ(entry["files"], (Json::array({{{"status", "A"}, {"path", ".env"}}})));

  // Backups recorded before that name the whole path; they still restore while it is inside.
  fs::path modules = root() / ".git/modules/libs/a";
  std::string sha = entry["sha"];
  std::string message = "dovrelan backup: submodule-remove at 2026-01-01T00:00:00+00:00\n\nDovrelan-Worktree: " +
                        folder.string() + "\n";
  std::string old_style = trimmed(run_git(modules, {"commit-tree", sha + "^{tree}", "-p", head, "-F", "-"}, message).out);
  std::string old_ref = "refs/dovrelan/backup/1-submodule-remove";
  run_git(modules, {"update-ref", old_ref, old_style});
  Json restore{{"repo_id", id}, {"ref_name", old_ref}, {"head", head}, {"confirm", true}, {"submodule", "libs/a"}};
  struct Refusal {
    std::string submodule;
    bool folder_in_the_way;
    std::string message;
  };
  // The first row has an ordinary folder where the submodule belongs, which must not be written
  // into. The name "../../x" is answered like any unknown name and is not followed as a path.
  std::vector<Refusal> refusals = {
      {"libs/a", true, "a folder is in the way: " + folder.string()},
      {"libs/zz", false, "no submodule named libs/zz"},
      {"../../x", false, "no submodule named ../../x"},
  };
  for (const auto& r : refusals) {
    if (r.folder_in_the_way) write_file(folder / "other.txt", "mine\n");
    Json req = restore;
    req["submodule"] = r.submodule;
    auto e = h.error("git_backup_restore", req);
    EXPECT_EQ(e["code"], "invalid_argument") << r.submodule;
    EXPECT_EQ(e["message"], r.message);
    if (r.folder_in_the_way) {
      EXPECT_EQ(read_file(folder / "other.txt"), "mine\n");
    }
    // Also needed by the restore after the loop, which a leftover folder would block as in the
    // first row.
    fs::remove_all(folder);
  }

  EXPECT_EQ(h.ok("git_backup_restore", restore), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(read_file(folder / ".env"), "TOKEN=1\n");
  EXPECT_EQ(read_file(folder / "lib.txt"), "v1\n");
  EXPECT_EQ(trimmed(run_git(folder, {"rev-parse", "HEAD"}).out), head);
  EXPECT_EQ(trimmed(run_git(folder, {"status", "--porcelain"}).out), "");
  // Registered again as before the removal, which leaves nothing staged.
  EXPECT_EQ(status_of("libs/a"), "clean");
  // The removal had staged a deletion and a change to .gitmodules; the restore has to undo both
  // for this status to be empty.
  EXPECT_EQ(trimmed(repo->git({"status", "--porcelain"})), "");

  // Work done in the folder since is backed up before a restore writes over it, and that backup is
  // listed where the restore was made, and restores in turn.
  write_file(folder / "lib.txt", "newer\n");
  // This time the folder exists but is the submodule's own checkout, so it is not refused as being
  // in the way.
  h.ok("git_backup_restore", restore);
  EXPECT_EQ(read_file(folder / "lib.txt"), "v1\n");
  Json newer;
  auto listed = h.ok("git_backup_list", {{"repo_id", id}})["backups"];
  // Matches a piece of the dumped text, so it depends on status coming right before path in the
  // output. If nothing matches, newer stays null and the assertion below stops the test.
  for (const auto& b : listed)
    if (b["reason"] == "restore-backup" && b["files"].dump().find(R"({"status":"M","path":"lib.txt"})") != std::string::npos)
      newer = b;
  ASSERT_TRUE(newer.is_object()) << listed.dump();
  EXPECT_EQ(newer["submodule"], "libs/a");
  EXPECT_EQ(newer["parent"], head);
  h.ok("git_backup_restore", {{"repo_id", id}, {"ref_name", newer["ref_name"]}, {"head", head}, {"confirm", true},
                              {"submodule", "libs/a"}});
  EXPECT_EQ(read_file(folder / "lib.txt"), "newer\n");
}

TEST_F(Submodules, ARemovalsBackupRestoresAndRegistersOnceTheRepositoryFolderHasMoved) {
  Json restore = remove_with_backup("libs/a");
  std::string head = restore["head"];
  TempDir elsewhere;
  fs::path moved = elsewhere / "moved";
  // From here on root() and id stand for a folder that is gone; the rest goes through moved and
  // the id from opening it anew.
  fs::rename(root(), moved);
  restore["repo_id"] = h.open(moved);

  EXPECT_EQ(h.ok("git_backup_restore", restore), (Json{{"repo_id", restore["repo_id"]}, {"ok", true}}));
  EXPECT_EQ(read_file(moved / "libs/a/lib.txt"), "v1\n");
  // git sees it as before the removal: listed, initialised, and nothing staged or changed.
  auto status = run_git(moved, {"submodule", "status"}).out;
  // A leading blank means that the checked-out commit is the registered one; git prints "-" for an
  // uninitialised submodule and "+" for a different commit.
  EXPECT_EQ(status, " " + head + " libs/a (heads/main)\n " + head + " libs/b (heads/main)\n");
  EXPECT_EQ(run_git(moved, {"status", "--porcelain"}).out, "");
  EXPECT_EQ(run_git(moved, {"config", "--get", "submodule.libs/a.url"}).code, 0);
}

TEST_F(Submodules, ARestoreWhoseRegistrationHEADNoLongerHoldsSaysWhatIsLeft) {
  Json restore = remove_with_backup("libs/a");
  // Commits the removal, so HEAD no longer has an entry for libs/a from which the registration
  // could be put back.
  repo->git({"commit", "-q", "-m", "drop a"});
  auto reply = h.ok("git_backup_restore", restore);
  // The files do come back and the answer is ok, but it carries left_to_do, which the plain
  // replies to complete restores in the tests above do not have.
  EXPECT_EQ(reply["left_to_do"], "libs/a is back, but HEAD does not register it as a submodule; to register it again, run: "
                                 "git submodule add " + lib->path().string() + " libs/a");
  EXPECT_EQ(read_file(root() / "libs/a/lib.txt"), "v1\n");
  // Nothing was staged for the user: the folder shows as what it is, a repository git does not track.
  EXPECT_EQ(repo->git({"status", "--porcelain"}), "?? libs/a/\n");
}

TEST_F(Submodules, ARestoreNeverWritesThroughALinkOnTheWayToTheFolder) {
  Json restore = remove_with_backup("libs/a");
  h.ok("git_submodule_remove", {{"repo_id", id}, {"path", "libs/b"}, {"confirm", true}});
  // Takes the whole index together with what is staged, so comparing it before and after shows
  // that a refused restore registered nothing.
  auto index = [&] { return repo->git({"ls-files", "-s"}) + repo->git({"diff", "--cached", "--name-status"}); };
  std::string before = index();

  TempDir outside;
  // The folder itself, or a folder above it, is now a link to a folder outside the repository.
  for (const std::string link : {"libs/a", "libs"}) {
    fs::create_directories((root() / link).parent_path());
    fs::create_directory_symlink(outside.path(), root() / link);
    auto e = h.error("git_backup_restore", restore);
    EXPECT_EQ(e["code"], "invalid_path") << link;
    EXPECT_EQ(e["message"], "path is beyond a symbolic link: libs/a") << link;
    EXPECT_TRUE(fs::is_empty(outside.path())) << link;
    EXPECT_EQ(index(), before) << link;
    // Removes the link and not the folder it points to. The real libs folder made for the first
    // link has to go as well, or the second link could not take its place.
    fs::remove(root() / link);
    std::error_code gone;  // "libs" itself was the link in the second case
    fs::remove(root() / "libs", gone);
  }
}

TEST_F(Submodules, StagingAFolderThatIsARepositoryOfItsOwnIsRefusedAndNamed) {
  fs::create_directories(root() / "vendor/tool");
  run_git(root() / "vendor/tool", {"init", "-q"});
  // Once the folder has a commit, plain `git add` would record it as a gitlink with no entry in
  // .gitmodules, which is what the refusal prevents.
  run_git(root() / "vendor/tool", {"commit", "-q", "--allow-empty", "-m", "tool"});
  write_file(root() / "new.txt", "n\n");
  std::string refusal = "vendor/tool is a git repository of its own, not a submodule: add it as a submodule or "
                        "ignore it; nothing was staged";
  // As "Stage all" sends it (the folder as status lists it, with the other files), or by a folder above it.
  for (const Json paths : {Json{"new.txt", "vendor/tool/"}, Json{"vendor"}}) {
    auto e = h.error("git_stage", {{"repo_id", id}, {"paths", paths}});
    EXPECT_EQ(e, (Json{{"code", "invalid_argument"}, {"message", refusal}, {"git_stderr", nullptr}, {"repo_id", id}}))
        << paths.dump();
    // new.txt could have been staged on its own, but one refused folder holds back the whole
    // request.
    EXPECT_EQ(repo->git({"diff", "--cached", "--name-only"}), "") << paths.dump();
  }
  // A registered submodule's new commit, and plain files, stage as ever.
  run_git(root() / "libs/a", {"commit", "-q", "--allow-empty", "-m", "more"});
  h.ok("git_stage", {{"repo_id", id}, {"paths", {"new.txt", "libs/a"}}});
  EXPECT_EQ(repo->git({"diff", "--cached", "--name-only"}), "libs/a\nnew.txt\n");
}

TEST_F(Submodules, AddsFromATrimmedUrlAndRefusesInOrder) {
  lib->git({"branch", "dev"});
  h.ok("git_submodule_add",
       {{"repo_id", id}, {"url", "  " + lib->path().string() + " "}, {"path", "vendor/c"}, {"branch", " dev "}});
  // " dev " is trimmed to "dev" and recorded in .gitmodules. The blank branch in the next request
  // is treated as none, so its key is missing and reading it fails.
  EXPECT_EQ(trimmed(repo->git({"config", "-f", ".gitmodules", "submodule.vendor/c.branch"})), "dev");
  h.ok("git_submodule_add", {{"repo_id", id}, {"url", lib->path().string()}, {"path", "vendor/d"}, {"branch", "  "}});
  EXPECT_NE(run_git(root(), {"config", "-f", ".gitmodules", "submodule.vendor/d.branch"}).code, 0);
  EXPECT_EQ(status_of("vendor/d"), "clean");

  auto exists = h.error("git_submodule_add", {{"repo_id", id}, {"url", lib->path().string()}, {"path", "libs/a"}});
  EXPECT_EQ(exists["message"], "git submodule failed");
  EXPECT_EQ(exists["repo_id"], id);

  struct Case {
    std::string command;
    Json req;
    std::string message;
  };
  std::string dash = " must not start with \"-\"";
  // The first row has a blank URL and a bad branch, and the URL is what gets reported. " -u" and "
  // -b" are caught although a blank comes first, so trimming precedes the test for a dash. The
  // last row has an absolute path and no confirmation, and the answer is about confirm.
  std::vector<Case> cases = {
      {"git_submodule_add", {{"url", "  "}, {"path", "x"}, {"branch", "-b"}}, "submodule URL must not be empty"},
      {"git_submodule_add", {{"url", " -u"}, {"path", "x"}}, "Submodule URL" + dash},
      {"git_submodule_add", {{"url", "u"}, {"path", "x"}, {"branch", " -b"}}, "Branch" + dash},
      {"git_submodule_remove", {{"path", "/abs"}, {"confirm", false}}, "destructive operation requires confirm: true"},
  };
  for (auto& c : cases) {
    // An unknown repository in these requests proves that the checks run before the id is looked
    // up; otherwise the answer would be about the repository.
    c.req["repo_id"] = "no-such-repo";
    EXPECT_EQ(h.error(c.command, c.req), (Json{{"code", "invalid_argument"}, {"message", c.message},
                                               {"git_stderr", nullptr}, {"repo_id", nullptr}}))
        << c.req.dump();
  }
  auto blank = h.error("git_submodule_add", {{"repo_id", id}, {"url", "u"}, {"path", "  "}});
  EXPECT_EQ(blank["code"], "invalid_path");
  EXPECT_EQ(blank["message"], "path must not be empty");
  auto escape = h.error("git_submodule_init", {{"repo_id", id}, {"path", "../x"}});
  EXPECT_EQ(escape["code"], "path_outside_repo");
  // A missing confirm fails during decoding and comes back as plain text, unlike confirm: false,
  // which gets a JSON error.
  auto missing = h.call("git_submodule_remove", {{"repo_id", id}, {"path", "libs/a"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `confirm`"), std::string::npos);
}

}  // namespace
