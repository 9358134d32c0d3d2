// The managed commit template, the pull-request template search (links out of the repository
// included) and the maintenance run, through the command table on real repositories.
#include <gtest/gtest.h>

#include "branches_harness.hpp"
#include "git/repo_settings.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

struct Templates : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TestRepo repo;
  std::string id;

  void SetUp() override {
    repo.commit_file("f.txt", "one\n", "first");
    id = h.open(repo.path());
  }
  Json get() { return h.ok("git_commit_template_get", {{"repo_id", id}}); }
  Json set(Json content) { return h.ok("git_commit_template_set", {{"repo_id", id}, {"content", std::move(content)}}); }
  std::string local(const std::string& key) {
    auto r = run_git(repo.path(), {"config", "--local", "--get-all", key});
    return r.code == 0 ? r.out : "<unset>";
  }
  fs::path managed() { return repo.path() / ".git" / "dovrelan" / "commit-template.txt"; }
  Json templates() { return h.ok("repo_pr_templates", {{"repo_id", id}}); }
};

TEST_F(Templates, SavingWritesTheManagedFileExactlyAndBlankTextClearsOnlyTheSetting) {
  EXPECT_EQ(get(), (Json{{"repo_id", id}, {"path", nullptr}, {"content", nullptr}, {"managed", false}}));

  EXPECT_EQ(set("feat: \n\nWhy:\n"), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(read_file(managed()), "feat: \n\nWhy:\n");
  EXPECT_EQ(local("commit.template"), managed().string() + "\n");
  EXPECT_EQ(get(), (Json{{"repo_id", id}, {"path", managed().string()}, {"content", "feat: \n\nWhy:\n"}, {"managed", true}}));

  set("  \n");
  EXPECT_EQ(local("commit.template"), "<unset>");
  EXPECT_EQ(read_file(managed()), "feat: \n\nWhy:\n");
  EXPECT_EQ(get()["path"], nullptr);
  // Nothing set: clearing again (null or absent content) still succeeds.
  set(nullptr);
  h.ok("git_commit_template_set", {{"repo_id", id}});
}

TEST_F(Templates, AGlobalTemplateIsShownUnmanagedUntilTheFirstSave) {
  write_file(sandbox.home() / "msg.txt", "global\n");
  run_git(repo.path(), {"config", "--global", "commit.template", "~/msg.txt"});
  EXPECT_EQ(get(), (Json{{"repo_id", id},
                         {"path", (sandbox.home() / "msg.txt").string()},
                         {"content", "global\n"},
                         {"managed", false}}));
  set("local\n");
  EXPECT_EQ(get(), (Json{{"repo_id", id}, {"path", managed().string()}, {"content", "local\n"}, {"managed", true}}));
  // Clearing the local setting shows the global one again.
  set("");
  EXPECT_EQ(get()["managed"], false);
  EXPECT_EQ(get()["content"], "global\n");
}

TEST_F(Templates, AConfiguredFileThatIsGoneOrNotTextHasNoContent) {
  repo.git({"config", "commit.template", "gone.txt"});
  EXPECT_EQ(get(), (Json{{"repo_id", id}, {"path", (repo.path() / "gone.txt").string()}, {"content", nullptr},
                         {"managed", false}}));
  repo.write("gone.txt", "bad \xff\n");
  EXPECT_EQ(get()["content"], nullptr);
}

TEST_F(Templates, ClearingUnderAHeldConfigLockFailsInsteadOfClaimingSuccess) {
  set("feat: x\n");
  write_file(repo.path() / ".git" / "config.lock", "");
  auto e = h.error("git_commit_template_set", {{"repo_id", id}, {"content", " "}});
  EXPECT_EQ(e["code"], "git_command_failed");
  EXPECT_EQ(e["message"], "git config failed");
  EXPECT_NE(e["git_stderr"].get<std::string>().find("could not lock config file"), std::string::npos);
  EXPECT_EQ(e["repo_id"], id);
  fs::remove(repo.path() / ".git" / "config.lock");
  EXPECT_EQ(local("commit.template"), managed().string() + "\n");
}

TEST_F(Templates, AFolderInTheWayOfTheManagedFileIsAnIoError) {
  fs::create_directories(managed());
  auto e = h.error("git_commit_template_set", {{"repo_id", id}, {"content", "x\n"}});
  EXPECT_EQ(e["code"], "io");
  EXPECT_EQ(e["git_stderr"], nullptr);
  EXPECT_EQ(e["repo_id"], id);
  EXPECT_EQ(local("commit.template"), "<unset>");
}

TEST_F(Templates, ALinkedWorktreeKeepsItsManagedFileWhereGitPutsIt) {
  TempDir parent;
  auto linked = parent / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  auto linked_id = h.open(linked);
  h.ok("git_commit_template_set", {{"repo_id", linked_id}, {"content", "side\n"}});
  auto where = run_git(linked, {"rev-parse", "--git-path", "dovrelan/commit-template.txt"}).out;
  while (!where.empty() && where.back() == '\n') where.pop_back();
  fs::path expected = fs::path(where).is_absolute() ? fs::path(where) : linked / where;
  EXPECT_EQ(read_file(expected), "side\n");
  EXPECT_NE(expected.string().find("worktrees"), std::string::npos) << expected;
  auto got = h.ok("git_commit_template_get", {{"repo_id", linked_id}});
  EXPECT_EQ(got["managed"], true);
  EXPECT_EQ(got["content"], "side\n");
}

Json pr(const std::string& name, const std::string& path, const std::string& content) {
  return Json{{"name", name}, {"path", path}, {"content", content}};
}

TEST_F(Templates, PullRequestTemplatesInTheirFixedOrder) {
  EXPECT_EQ(templates(), Json::array());
  repo.write("PULL_REQUEST_TEMPLATE.md", "top\n");
  repo.write(".gitlab/merge_request_templates/Release.md", "release\n");
  repo.write(".gitlab/merge_request_templates/minor.MD", "minor\n");
  repo.write(".gitlab/merge_request_templates/notes.txt", "notes\n");
  repo.write(".gitlab/merge_request_templates/long.markdown", "long\n");
  fs::create_directories(repo.path() / ".gitlab/merge_request_templates/folder.md");
  repo.write(".Github/Pull_Request_Template/feature.md", "feature\n");
  repo.write("docs/pull_request_template.md", "bad \xff\n");
  EXPECT_EQ(templates(), Json::array({pr("Default", "PULL_REQUEST_TEMPLATE.md", "top\n"),
                                      pr("feature", ".Github/Pull_Request_Template/feature.md", "feature\n"),
                                      pr("Release", ".gitlab/merge_request_templates/Release.md", "release\n"),
                                      pr("minor", ".gitlab/merge_request_templates/minor.MD", "minor\n")}));
}

TEST_F(Templates, ATemplateIsKeptUpToTheSizeLimit) {
  repo.write(".github/pull_request_template/at-limit.md", std::string(262'144, 'a'));
  repo.write(".github/pull_request_template/over-limit.md", std::string(262'145, 'a'));
  auto found = templates();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["path"], ".github/pull_request_template/at-limit.md");
  EXPECT_EQ(found[0]["content"].get<std::string>().size(), 262'144u);
}

TEST_F(Templates, LinksOutOfTheWorkingFilesAreLeftOutAndLinksInsideKept) {
  TempDir outside;
  write_file(outside / "id_ed25519", "PRIVATE KEY\n");
  write_file(outside / "templates" / "Leak.md", "leak\n");
  repo.git({"remote", "add", "origin", "https://user:token@127.0.0.1/repo.git"});
  fs::create_directories(repo.path() / ".github");
  fs::create_symlink(outside / "id_ed25519", repo.path() / ".github/pull_request_template.md");
  fs::create_symlink("../.git/config", repo.path() / "pull_request_template.md");
  fs::create_directories(repo.path() / "docs");
  fs::create_symlink("../.git/config", repo.path() / "docs/pull_request_template.md");
  fs::create_symlink(outside / "templates", repo.path() / ".gitlab");
  repo.write("notes/real.md", "real\n");
  fs::create_directories(repo.path() / ".vsts");
  fs::create_symlink("../notes/real.md", repo.path() / ".vsts/pull_request_template.md");
  EXPECT_EQ(templates(), Json::array({pr("Default", ".vsts/pull_request_template.md", "real\n")}));
}

TEST_F(Templates, MaintenanceRunsAndBackupRefsStillResolveAfterIt) {
  auto tree = repo.git({"write-tree"});
  tree.pop_back();
  auto commit = repo.git({"commit-tree", tree, "-m", "kept"});
  commit.pop_back();
  repo.git({"update-ref", "refs/dovrelan/backup/kept", commit});
  EXPECT_EQ(h.ok("git_maintenance_run", {{"repo_id", id}}), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(run_git(repo.path(), {"cat-file", "-t", "refs/dovrelan/backup/kept"}).out, "commit\n");
  EXPECT_EQ(h.error("git_maintenance_run", {{"repo_id", "no-such-repo"}})["code"], "repo_not_found");
}

}  // namespace
