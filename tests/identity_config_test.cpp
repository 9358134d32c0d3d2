// The identity push and the allowed configuration reads through the command table against real
// repositories.
#include <gtest/gtest.h>

#include "branches_harness.hpp"
#include "git/commands.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// Members are built in the order written and destroyed in reverse, so the sandbox is in place
// before the harness and the repository and outlasts both.
struct Identity : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TestRepo repo;
  std::string id;

  void SetUp() override {
    repo.commit_file("f.txt", "one\n", "first");
    id = h.open(repo.path());
  }
  // The repository's own value, or "<unset>".
  std::string local(const std::string& key) {
    // Asks git itself, not the command under test, and with --local, so a value from the global
    // file cannot pass for the repository's own.
    auto r = run_git(repo.path(), {"config", "--local", "--get", key});
    if (r.code != 0) return "<unset>";
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    // Only line ends were cut off; blanks around a value would still show, which the check of
    // trimming relies on.
    return r.out;
  }
  // Reads through the command and so gives the effective value, where `local` sees only the
  // repository's own file.
  Json value(const std::string& key) { return h.ok("git_config_get", {{"repo_id", id}, {"key", key}})["value"]; }
};

TEST_F(Identity, WritesTheTrimmedIdentityAndProfileIntoTheRepository) {
  auto r = h.ok("git_set_identity",
                {{"repo_id", id}, {"name", " Ann "}, {"email", "a@x"}, {"profile_id", "profile-2"}, {"stale_name", nullptr}});
  EXPECT_EQ(r, (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(local("user.name"), "Ann");
  EXPECT_EQ(local("user.email"), "a@x");
  EXPECT_EQ(local("dovrelan.profileId"), "profile-2");
  EXPECT_EQ(value("dovrelan.profileId"), "profile-2");

  // Blank name and e-mail, no stale name, no profile: nothing is written or removed.
  h.ok("git_set_identity", {{"repo_id", id}, {"name", "  "}, {"email", ""}});
  // The values of the first call must survive: blank means "leave alone", not "clear".
  EXPECT_EQ(local("user.name"), "Ann");
  EXPECT_EQ(local("user.email"), "a@x");
}

TEST_F(Identity, StaleNameIsRemovedOnlyWhileItIsStillTheRepositorysOwnAndAlone) {
  struct Case {
    std::string local_name;
    std::optional<std::string> local_email;
    Json stale_name;
    bool removed;
  };
  // The stale name is trimmed before the comparison, so "  Ann " removes Ann, but case counts, so
  // "ann" does not. Blank and null both mean that there is no stale name.
  std::vector<Case> cases = {
      {"Ann", std::nullopt, "Ann", true},
      {"Ann", std::nullopt, "  Ann ", true},
      {"Ann", "ann@x", "Ann", false},   // a name with its own e-mail stays
      {"Bob", std::nullopt, "Ann", false},  // someone else's name stays
      {"Ann", std::nullopt, "ann", false},  // compared byte for byte
      {"Ann", std::nullopt, "  ", false},
      {"Ann", std::nullopt, nullptr, false},
  };
  // The cases share one repository, so each first sets the name and clears the e-mail the case
  // before may have left.
  for (const auto& c : cases) {
    repo.git({"config", "--local", "user.name", c.local_name});
    // Git fails when there is no e-mail to unset, and that is fine here: the exit code is ignored.
    run_git(repo.path(), {"config", "--local", "--unset", "user.email"});
    if (c.local_email) repo.git({"config", "--local", "user.email", *c.local_email});
    h.ok("git_set_identity",
         {{"repo_id", id}, {"name", ""}, {"email", ""}, {"profile_id", "p1"}, {"stale_name", c.stale_name}});
    EXPECT_EQ(local("user.name"), c.removed ? "<unset>" : c.local_name) << c.local_name << " / " << c.stale_name;
    // The profile is written in every case, whether the stale name goes or stays.
    EXPECT_EQ(local("dovrelan.profileId"), "p1");
  }
}

TEST_F(Identity, AHeldConfigurationLockFailsWithGitsMessage) {
  // Git creates config.lock to claim the file before it writes and gives up if it already exists,
  // so an empty file is enough to stop the write.
  write_file(repo.path() / ".git" / "config.lock", "");
  auto e = h.error("git_set_identity", {{"repo_id", id}, {"name", "Ann"}, {"email", "a@x"}});
  EXPECT_EQ(e["code"], "git_command_failed");
  EXPECT_EQ(e["message"], "git config failed");
  // Only part of git's own text is matched; the message around it is left open.
  EXPECT_NE(e["git_stderr"].get<std::string>().find("could not lock config file"), std::string::npos);
  EXPECT_EQ(e["repo_id"], id);
}

TEST_F(Identity, ConfigReadsFollowTheCaseSensitiveAllowList) {
  repo.git({"config", "--local", "user.name", "Local Ann"});
  write_file(sandbox.home() / ".gitconfig", "[user]\n\temail = global@x\n");

  EXPECT_EQ(value("user.name"), "Local Ann");
  // The allow list compares the prefix "user." exactly and leaves the rest of the key to git, so
  // this passes while USER.NAME below does not.
  EXPECT_EQ(value("user.NAME"), "Local Ann");  // git itself ignores the case of the variable name
  EXPECT_EQ(value(" user.email "), "global@x");  // the effective value, also one set only globally
  // An empty key is answered with null, just like a readable key that has no value, and not with
  // an error.
  EXPECT_EQ(value(""), nullptr);
  EXPECT_EQ(value("dovrelan.profileId"), nullptr);
  EXPECT_EQ(value("user."), nullptr);
  EXPECT_EQ(value("pull.rebase"), nullptr);

  // "lfs.urlx" shows that lfs.url is allowed as a whole key, not as a prefix.
  for (const std::string key : {"USER.NAME", "core.editor", "remote.origin.url", "lfs.urlx"}) {
    auto e = h.error("git_config_get", {{"repo_id", id}, {"key", key}});
    EXPECT_EQ(e, (Json{{"code", "invalid_argument"}, {"message", "git config key is not readable: " + key},
                       {"git_stderr", nullptr}, {"repo_id", id}}));
  }
  // The key is trimmed first, so the blank does not hide the dash, which git would take for an
  // option. The error carries no repository id although one was given.
  auto dash = h.error("git_config_get", {{"repo_id", id}, {"key", " -l"}});
  EXPECT_EQ(dash, (Json{{"code", "invalid_argument"}, {"message", "Config key must not start with \"-\""},
                        {"git_stderr", nullptr}, {"repo_id", nullptr}}));

  // One set of arguments serves both commands; each is also given fields meant for the other, and
  // the unknown repository must still be what is reported.
  for (const std::string command : {"git_config_get", "git_set_identity"}) {
    auto e = h.error(command, {{"repo_id", "no-such-repo"}, {"key", "user.name"}, {"name", ""}, {"email", ""}});
    EXPECT_EQ(e["code"], "repo_not_found") << command;
    EXPECT_EQ(e["repo_id"], "no-such-repo") << command;
  }
}

TEST(ConfigGetAllowList, PrefixesAndExactKeys) {
  for (std::string_view key : {"dovrelan.profileId", "user.", "branch.main.remote", "lfs.url", "merge.tool",
                               "pull.rebase", "core.autocrlf", "commit.gpgsign", "init.defaultBranch"})
    EXPECT_TRUE(git::is_allowed_config_get_key(key)) << key;
  // "user" lacks the dot of its prefix, and init.defaultbranch differs from the allowed key only
  // in case.
  for (std::string_view key : {"User.name", "init.defaultbranch", "core.sshCommand", "lfs.url.x", "user", ""})
    EXPECT_FALSE(git::is_allowed_config_get_key(key)) << key;
}

}  // namespace
