// Hooks and the hooks directory through the command table on real repositories: the listing and
// its order, toggling by rename (and what a real `git commit` then runs), the hooks directory
// setting, and clearing it.
#include <gtest/gtest.h>

#include "branches_harness.hpp"
#include "git/repo_settings.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

TEST(HookPaths, AbsKeepsAbsoluteTextAndJoinsRelativeText) {
  fs::path repo = "/work/repo";
  EXPECT_EQ(git::abs(repo, " .git/hooks\n"), fs::path("/work/repo/.git/hooks"));
  EXPECT_EQ(git::abs(repo, "/etc/hooks\n"), fs::path("/etc/hooks"));
  EXPECT_EQ(git::abs(repo, "  "), fs::path("/work/repo/"));
}

Json hook(const std::string& name, bool enabled) { return Json{{"name", name}, {"enabled", enabled}}; }

struct Hooks : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TestRepo repo;
  std::string id;
  fs::path hooks_dir;

  void SetUp() override {
    repo.commit_file("f.txt", "one\n", "first");
    id = h.open(repo.path());
    hooks_dir = repo.path() / ".git" / "hooks";
  }
  Json listing() { return h.ok("git_repo_hooks", {{"repo_id", id}}); }
  Json toggle(const std::string& name, bool enable) {
    return h.ok("git_repo_hook_toggle", {{"repo_id", id}, {"name", name}, {"enable", enable}});
  }
  Json toggle_error(const std::string& name, bool enable) {
    return h.error("git_repo_hook_toggle", {{"repo_id", id}, {"name", name}, {"enable", enable}});
  }
  // An executable hook that appends its name to a marker file in the working files.
  void write_hook(const fs::path& dir, const std::string& name) {
    write_script(dir / name, "echo " + name + " >> \"$(git rev-parse --show-toplevel)/marker\"");
  }
  std::string local(const std::string& key) {
    auto r = run_git(repo.path(), {"config", "--local", "--get-all", key});
    return r.code == 0 ? r.out : "<unset>";
  }
};

Json missing_or_already(const std::string& id) {
  return Json{{"code", "invalid_argument"},
              {"message", "hook file is missing or already in that state"},
              {"git_stderr", nullptr},
              {"repo_id", id}};
}

TEST_F(Hooks, AFreshRepositoryListsNoneOfGitsSamples) {
  EXPECT_EQ(listing(), (Json{{"repo_id", id},
                             {"hooks_dir", (repo.path() / ".git/hooks").string()},
                             {"configured_path", nullptr},
                             {"inside_worktree", false},
                             {"hooks", Json::array()}}));
}

TEST_F(Hooks, ListsKnownHooksByNameWhateverTheCreationOrder) {
  write_hook(hooks_dir, "pre-push");
  write_hook(hooks_dir, "commit-msg.dovrelan-disabled");
  write_file(hooks_dir / "applypatch-msg", "#!/bin/sh\n");  // no execute bit: still enabled
  write_hook(hooks_dir, "my-own-hook");
  write_hook(hooks_dir, "post-merge.sample");
  fs::create_directories(hooks_dir / "post-checkout");
  fs::create_directories(hooks_dir / "post-commit.dovrelan-disabled");
  EXPECT_EQ(listing()["hooks"],
            Json::array({hook("applypatch-msg", true), hook("commit-msg", false), hook("pre-push", true)}));
}

TEST_F(Hooks, ToggleRenamesAndARealCommitRunsOnlyTheEnabledHook) {
  write_hook(hooks_dir, "pre-commit");
  EXPECT_EQ(toggle("pre-commit", false), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_TRUE(fs::exists(hooks_dir / "pre-commit.dovrelan-disabled"));
  EXPECT_FALSE(fs::exists(hooks_dir / "pre-commit"));
  EXPECT_EQ(listing()["hooks"], Json::array({hook("pre-commit", false)}));
  EXPECT_EQ(toggle_error("pre-commit", false), missing_or_already(id));

  repo.commit_file("g.txt", "two\n", "second");
  EXPECT_FALSE(fs::exists(repo.path() / "marker"));

  toggle("pre-commit", true);
  EXPECT_EQ(toggle_error("pre-commit", true), missing_or_already(id));
  repo.commit_file("h.txt", "three\n", "third");
  EXPECT_EQ(read_file(repo.path() / "marker"), "pre-commit\n");

  // An absent hook cannot be switched either way.
  EXPECT_EQ(toggle_error("pre-push", true), missing_or_already(id));
  EXPECT_EQ(toggle_error("pre-push", false), missing_or_already(id));
}

TEST_F(Hooks, AHookPresentBothWaysIsEnabledAndCannotBeToggled) {
  write_hook(hooks_dir, "pre-commit");
  write_file(hooks_dir / "pre-commit.dovrelan-disabled", "old\n");
  EXPECT_EQ(listing()["hooks"], Json::array({hook("pre-commit", true)}));
  for (bool enable : {true, false}) EXPECT_EQ(toggle_error("pre-commit", enable), missing_or_already(id)) << enable;
  EXPECT_EQ(read_file(hooks_dir / "pre-commit.dovrelan-disabled"), "old\n");
}

TEST_F(Hooks, OnlyTheExactKnownNamesAreAcceptedBeforeTheRepositoryIsLookedUp) {
  for (const char* name : {"Pre-commit", "pre-commit ", " pre-commit", "pre-commit.sample", "../config", ""}) {
    auto e = h.error("git_repo_hook_toggle", {{"repo_id", "no-such-repo"}, {"name", name}, {"enable", true}});
    EXPECT_EQ(e, (Json{{"code", "invalid_argument"},
                       {"message", "unknown git hook"},
                       {"git_stderr", nullptr},
                       {"repo_id", nullptr}}))
        << name;
  }
}

TEST_F(Hooks, AGlobalHooksPathIsListedAndToggledWhereGitLooks) {
  TempDir global;
  write_hook(global.path(), "post-commit");
  run_git(repo.path(), {"config", "--global", "core.hooksPath", global.path().string()});
  auto list = listing();
  EXPECT_EQ(list["configured_path"], nullptr);
  EXPECT_EQ(list["hooks_dir"], global.path().string());
  EXPECT_EQ(list["inside_worktree"], false);
  EXPECT_EQ(list["hooks"], Json::array({hook("post-commit", true)}));
  h.ok("git_repo_hook_toggle", {{"repo_id", id}, {"name", "post-commit"}, {"enable", false}});
  EXPECT_TRUE(fs::exists(global / "post-commit.dovrelan-disabled"));
}

TEST_F(Hooks, AMissingHooksFolderListsNothing) {
  repo.git({"config", "core.hooksPath", "no/such/folder"});
  auto list = listing();
  EXPECT_EQ(list["configured_path"], "no/such/folder");
  EXPECT_EQ(list["hooks_dir"], (repo.path() / "no/such/folder").string());
  EXPECT_EQ(list["inside_worktree"], false);
  EXPECT_EQ(list["hooks"], Json::array());
}

TEST_F(Hooks, AHooksFolderInTheWorkingFilesIsStoredAsGivenAndUsed) {
  fs::create_directories(repo.path() / "hooks");
  write_hook(repo.path() / "hooks", "pre-commit");
  EXPECT_EQ(h.ok("git_repo_set_hooks_path", {{"repo_id", id}, {"path", " hooks "}}),
            (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(local("core.hooksPath"), "hooks\n");
  auto list = listing();
  EXPECT_EQ(list["configured_path"], "hooks");
  EXPECT_EQ(list["hooks_dir"], (repo.path() / "hooks").string());
  EXPECT_EQ(list["inside_worktree"], true);
  EXPECT_EQ(list["hooks"], Json::array({hook("pre-commit", true)}));

  // Blanks only clear the setting; clearing again, with nothing set, is fine too.
  h.ok("git_repo_set_hooks_path", {{"repo_id", id}, {"path", "   "}});
  EXPECT_EQ(local("core.hooksPath"), "<unset>");
  h.ok("git_repo_set_hooks_path", {{"repo_id", id}, {"path", nullptr}});
  h.ok("git_repo_set_hooks_path", {{"repo_id", id}});
}

TEST_F(Hooks, RefusedHooksFoldersLeaveTheSettingAlone) {
  repo.git({"config", "core.hooksPath", ".git/hooks"});
  repo.write("plain.txt", "x\n");
  fs::create_directories(repo.path() / "-hooks");
  for (const char* path : {"-hooks", "hooks\nx", "ho\rks", "plain.txt", "no-such-folder"}) {
    auto e = h.error("git_repo_set_hooks_path", {{"repo_id", id}, {"path", path}});
    EXPECT_EQ(e, (Json{{"code", "invalid_argument"},
                       {"message", "invalid git hooks directory"},
                       {"git_stderr", nullptr},
                       {"repo_id", id}}))
        << path;
  }
  EXPECT_EQ(local("core.hooksPath"), ".git/hooks\n");
}

TEST_F(Hooks, ClearingUnderAHeldConfigLockFailsInsteadOfClaimingSuccess) {
  repo.git({"config", "core.hooksPath", ".git/hooks"});
  write_file(repo.path() / ".git" / "config.lock", "");
  auto e = h.error("git_repo_set_hooks_path", {{"repo_id", id}, {"path", nullptr}});
  EXPECT_EQ(e["code"], "git_command_failed");
  EXPECT_EQ(e["message"], "git config failed");
  EXPECT_NE(e["git_stderr"].get<std::string>().find("could not lock config file"), std::string::npos);
  EXPECT_EQ(e["repo_id"], id);
  fs::remove(repo.path() / ".git" / "config.lock");
  EXPECT_EQ(local("core.hooksPath"), ".git/hooks\n");
}

}  // namespace
