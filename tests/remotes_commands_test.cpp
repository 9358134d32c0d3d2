// Remote management, fetch, pull, push, tag push and remote branch deletion through the command
// table, against real remotes: bare repositories by path, git's own HTTP server and sshd on
// 127.0.0.1. The exact argument lists come from git's trace.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <thread>

#include "branches_harness.hpp"
#include "git_http_server.hpp"
#include "git_trace.hpp"
#include "ssh_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

using ArgV = std::vector<std::string>;

struct Remotes : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  GitTrace trace;
};

// A bare repository at `path` holding one commit on main.
void make_bare_with_commit(const fs::path& path) {
  fs::create_directories(path);
  run_git(path, {"init", "-q", "--bare", "-b", "main", "."});
  TestRepo seed;
  seed.commit_file("seed.txt", "seed\n", "seed");
  seed.git({"push", "-q", path.string(), "main"});
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST_F(Remotes, RefusalsComeBeforeTheRepositoryIsLookedUp) {
  const std::string id = "nope";
  struct Case {
    std::string command;
    Json req;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"git_remote_add", {{"repo_id", id}, {"name", "-x"}, {"url", "u"}}, R"(Remote name must not start with "-")"},
      {"git_remote_add", {{"repo_id", id}, {"name", " \t"}, {"url", " "}}, "remote name must not be empty"},
      {"git_remote_add", {{"repo_id", id}, {"name", "-x"}, {"url", " "}}, "remote url must not be empty"},
      {"git_remote_set_url", {{"repo_id", id}, {"name", " -x "}, {"url", "u"}}, R"(Remote name must not start with "-")"},
      {"git_remote_set_url", {{"repo_id", id}, {"name", "o"}, {"url", ""}, {"push", true}}, "remote url must not be empty"},
      {"git_remote_remove", {{"repo_id", id}, {"name", "  "}}, "remote name must not be empty"},
      {"git_remote_remove", {{"repo_id", id}, {"name", "-r"}}, R"(Remote name must not start with "-")"},
      {"git_fetch", {{"repo_id", id}, {"remote", " -all"}}, R"(Remote must not start with "-")"},
      {"git_pull", {{"repo_id", id}, {"remote", "-o"}, {"branch", "-b"}}, R"(Remote must not start with "-")"},
      {"git_pull", {{"repo_id", id}, {"remote", "origin"}, {"branch", "-b"}}, R"(Branch must not start with "-")"},
      {"git_push", {{"repo_id", id}, {"remote", "-o"}, {"branch", "-b"}}, R"(Remote must not start with "-")"},
      {"git_push", {{"repo_id", id}, {"branch", " --mirror"}}, R"(Branch must not start with "-")"},
      {"git_tag_push", {{"repo_id", id}, {"remote", ""}, {"tag", ""}, {"delete", true}}, "destructive operation requires confirm: true"},
      {"git_tag_push", {{"repo_id", id}, {"remote", " "}, {"tag", "v1"}}, "remote and tag are required"},
      {"git_tag_push", {{"repo_id", id}, {"remote", "-o"}, {"tag", "-t"}}, R"(Remote must not start with "-")"},
      {"git_tag_push", {{"repo_id", id}, {"remote", "origin"}, {"tag", "-t"}}, R"(Tag name must not start with "-")"},
      {"git_tag_push", {{"repo_id", id}, {"remote", "origin"}, {"tag", "a:b"}}, "invalid tag name"},
      {"git_tag_push", {{"repo_id", id}, {"remote", "origin"}, {"tag", "a\u00a0b"}}, "invalid tag name"},
      {"git_remote_branch_delete", {{"repo_id", id}, {"remote", ""}, {"branch", ""}}, "destructive operation requires confirm: true"},
      {"git_remote_branch_delete", {{"repo_id", id}, {"confirm", true}, {"remote", " "}, {"branch", "x"}}, "branch must not be empty"},
      {"git_remote_branch_delete", {{"repo_id", id}, {"confirm", true}, {"remote", "-o"}, {"branch", "-b"}}, R"(Remote must not start with "-")"},
      {"git_remote_branch_delete", {{"repo_id", id}, {"confirm", true}, {"remote", "o"}, {"branch", "-b"}}, R"(Branch must not start with "-")"},
      {"git_remote_branch_delete", {{"repo_id", id}, {"confirm", true}, {"remote", "o"}, {"branch", "x:main"}}, "invalid branch name"},
      {"git_remote_branch_delete", {{"repo_id", id}, {"confirm", true}, {"remote", "o"}, {"branch", "x y"}}, "invalid branch name"},
  };
  for (const auto& c : cases) {
    auto e = h.error(c.command, c.req);
    EXPECT_EQ(e.value("code", ""), "invalid_argument") << c.command << " " << c.req.dump();
    EXPECT_EQ(e.value("message", ""), c.message) << c.command << " " << c.req.dump();
    EXPECT_TRUE(e["repo_id"].is_null() && e["git_stderr"].is_null()) << c.command << " " << e.dump();
  }

  // Valid requests reach the lookup; the array form of a record works as its object form.
  const std::vector<std::pair<std::string, Json>> valid = {
      {"git_remote_list", {{"repo_id", id}}},
      {"git_fetch", {{"repo_id", id}, {"remote", nullptr}, {"prune", true}}},
      {"git_pull", {{"repo_id", id}, {"mode", {{"ff-only", nullptr}}}}},
      {"git_push", Json::array({id, nullptr, "main", true})},
      {"git_tag_push", {{"repo_id", id}, {"remote", "origin"}, {"tag", " rel/1.0 "}}},
  };
  for (const auto& [command, req] : valid) {
    auto e = h.error(command, req);
    EXPECT_EQ(e.value("code", ""), "repo_not_found") << command;
    EXPECT_EQ(e.value("message", ""), "unknown repo_id: nope") << command;
  }

  struct Decode {
    std::string command;
    Json req;
    std::string text;
  };
  const std::vector<Decode> decodes = {
      {"git_fetch", {{"repo_id", id}, {"prune", nullptr}}, "invalid type: null, expected a boolean"},
      {"git_pull", {{"repo_id", id}, {"mode", "squash"}},
       "unknown variant `squash`, expected one of `config`, `merge`, `rebase`, `ff-only`"},
      {"git_pull", {{"repo_id", id}, {"mode", nullptr}}, "invalid type: null, expected enum PullMode"},
      {"git_push", 5, "invalid type: integer `5`, expected struct PushRequest"},
      {"git_push", {{"repo_id", id}, {"force", nullptr}}, "invalid type: null, expected a boolean"},
      {"git_remote_set_url", {{"repo_id", id}, {"name", "o"}, {"url", "u"}, {"push", nullptr}},
       "invalid type: null, expected a boolean"},
      {"git_tag_push", {{"repo_id", id}, {"remote", "origin"}}, "missing field `tag`"},
      {"git_remote_branch_delete", {{"repo_id", id}, {"remote", "o"}, {"branch", "b"}, {"confirm", nullptr}},
       "invalid type: null, expected a boolean"},
      {"git_remote_add", {{"repo_id", id}, {"name", "o"}}, "missing field `url`"},
  };
  for (const auto& d : decodes) {
    auto r = h.call(d.command, d.req);
    ASSERT_FALSE(r.has_value()) << d.command;
    EXPECT_EQ(r.error(), "invalid args `req` for command `" + d.command + "`: " + d.text);
  }
}

TEST_F(Remotes, ManagementAnswersTheWholeListAfterEachChange) {
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  auto id = h.open(repo.path());
  EXPECT_EQ(h.ok("git_remote_list", {{"repo_id", id}})["remotes"], Json::array());

  auto added = h.ok("git_remote_add", {{"repo_id", id}, {"name", " up "}, {"url", "/r/up.git"}});
  EXPECT_EQ(added.dump(), R"({"repo_id":")" + id + R"(","remotes":[{"name":"up","fetch_url":"/r/up.git","push_url":"/r/up.git"}]})");
  // A URL that looks like an option is passed after "--" and the name.
  auto dashed = h.ok("git_remote_add", {{"repo_id", id}, {"name", "odd"}, {"url", "-u.git"}});
  EXPECT_EQ(dashed["remotes"][0]["fetch_url"], "-u.git");

  auto twice = h.error("git_remote_add", {{"repo_id", id}, {"name", "up"}, {"url", "/elsewhere.git"}});
  EXPECT_EQ(twice["code"], "git_command_failed");
  EXPECT_EQ(twice["message"], "git remote failed");
  EXPECT_NE(twice.value("git_stderr", "").find("already exists"), std::string::npos) << twice.dump();
  EXPECT_EQ(twice["repo_id"], id);

  auto moved = h.ok("git_remote_set_url", {{"repo_id", id}, {"name", "up"}, {"url", " /r/moved.git "}});
  EXPECT_EQ(moved["remotes"][1]["fetch_url"], "/r/moved.git");
  EXPECT_EQ(moved["remotes"][1]["push_url"], "/r/moved.git");

  // With a push URL of its own, only "--push" keeps fetching where it was.
  repo.git({"remote", "set-url", "--push", "up", "/r/push-old.git"});
  auto pushed = h.ok("git_remote_set_url", {{"repo_id", id}, {"name", "up"}, {"url", "/r/push-new.git"}, {"push", true}});
  EXPECT_EQ(pushed["remotes"][1]["fetch_url"], "/r/moved.git");
  EXPECT_EQ(pushed["remotes"][1]["push_url"], "/r/push-new.git");
  auto listed = repo.git({"remote", "-v"});
  EXPECT_NE(listed.find("up\t/r/moved.git (fetch)"), std::string::npos) << listed;
  auto remote_runs = trace.runs_of("remote");
  EXPECT_NE(std::ranges::find(remote_runs, ArgV{"remote", "set-url", "--push", "--", "up", "/r/push-new.git"}),
            remote_runs.end());

  auto unknown = h.error("git_remote_remove", {{"repo_id", id}, {"name", "nothing"}});
  EXPECT_EQ(unknown["code"], "git_command_failed");
  auto removed = h.ok("git_remote_remove", {{"repo_id", id}, {"name", "up"}});
  EXPECT_EQ(removed["remotes"].size(), 1u);
  EXPECT_EQ(removed["remotes"][0]["name"], "odd");
}

TEST_F(Remotes, FetchAndPullArguments) {
  RepoWithOrigin r;
  r.repo.git({"remote", "add", "fork", "file://" + r.origin().string()});
  auto id = h.open(r.repo.path());
  const std::vector<std::pair<Json, ArgV>> fetches = {
      {{{"repo_id", id}}, {"fetch", "--all"}},
      {{{"repo_id", id}, {"remote", "  "}}, {"fetch", "--all"}},
      {{{"repo_id", id}, {"prune", true}}, {"fetch", "--prune", "--all"}},
      {{{"repo_id", id}, {"remote", " fork "}, {"prune", true}}, {"fetch", "--prune", "fork"}},
      {{{"repo_id", id}, {"remote", "origin"}}, {"fetch", "origin"}},
  };
  for (const auto& [req, args] : fetches) {
    h.ok("git_fetch", req);
    EXPECT_EQ(trace.last("fetch"), args) << req.dump();
  }
  const std::vector<std::pair<Json, ArgV>> pulls = {
      {{{"repo_id", id}, {"remote", "origin"}, {"branch", "main"}}, {"pull", "origin", "main"}},
      {{{"repo_id", id}, {"remote", "origin"}, {"mode", "merge"}}, {"pull", "--no-rebase", "origin"}},
      {{{"repo_id", id}, {"remote", "origin"}, {"branch", "main"}, {"mode", "rebase"}}, {"pull", "--rebase", "origin", "main"}},
      {{{"repo_id", id}, {"mode", {{"ff-only", nullptr}}}}, {"pull", "--ff-only"}},
      {{{"repo_id", id}, {"remote", " "}, {"branch", " "}, {"mode", "config"}}, {"pull"}},
  };
  for (const auto& [req, args] : pulls) {
    h.ok("git_pull", req);
    EXPECT_EQ(trace.last("pull"), args) << req.dump();
  }
}

TEST_F(Remotes, FetchAndPullFailuresNameTheirSubcommand) {
  RepoWithOrigin r;
  r.repo.git({"remote", "add", "gone", "file://" + (r.origin().parent_path() / "no-such-remote.git").string()});
  auto id = h.open(r.repo.path());
  auto fetch = h.error("git_fetch", {{"repo_id", id}, {"remote", "gone"}});
  EXPECT_EQ(fetch["code"], "git_command_failed");
  EXPECT_EQ(fetch["message"], "git fetch failed");
  EXPECT_EQ(fetch["repo_id"], id);
  auto pull = h.error("git_pull", {{"repo_id", id}, {"remote", "gone"}, {"branch", "main"}});
  EXPECT_EQ(pull["message"], "git pull failed");
}

TEST_F(Remotes, PushArgumentsLeasesAndTheUpstreamRetry) {
  RepoWithOrigin r;
  auto& repo = r.repo;
  auto id = h.open(repo.path());
  struct Case {
    std::string title;
    std::function<void()> arrange;
    Json req;
    std::vector<ArgV> pushes;  // every push run, in order
  };
  const std::vector<Case> cases = {
      {"branch with upstream", [] {}, {{"repo_id", id}}, {{"push"}}},
      {"lease from the upstream's tracking ref", [] {}, {{"repo_id", id}, {"force", true}},
       {{"push", "--force-with-lease=refs/heads/main", "--force-if-includes"}}},
      {"no upstream: one retry with -u to the default remote and HEAD",
       [&] { repo.git({"switch", "-q", "-c", "feat"}); },
       {{"repo_id", id}},
       {{"push"}, {"push", "-u", "origin", "HEAD"}}},
      {"a branch in another letter case pushes the local branch's own name",
       [&] { repo.git({"switch", "-q", "-c", "Topic"}); },
       {{"repo_id", id}, {"remote", "origin"}, {"branch", "topic"}},
       {{"push", "origin", "refs/heads/Topic"}}},
      {"no tracking ref: the lease expects the branch to be absent",
       [&] { repo.git({"branch", "fresh"}); },
       {{"repo_id", id}, {"remote", "origin"}, {"branch", "fresh"}, {"force", true}},
       {{"push", "--force-with-lease=refs/heads/fresh:", "origin", "refs/heads/fresh"}}},
      {"the upstream merges another name on the pushed remote",
       [&] {
         repo.git({"branch", "local"});
         repo.git({"push", "-q", "origin", "local:other"});
         repo.git({"branch", "--set-upstream-to=origin/other", "local"});
       },
       {{"repo_id", id}, {"remote", "origin"}, {"branch", "local"}, {"force", true}},
       {{"push", "--force-with-lease=refs/heads/other", "--force-if-includes", "origin", "refs/heads/local"}}},
      {"set_upstream refused for want of an upstream is not retried",
       [&] { repo.git({"switch", "-q", "-c", "solo"}); },
       {{"repo_id", id}, {"set_upstream", true}},
       {{"push", "-u"}}},
      {"detached HEAD: a lease without a ref",
       [&] { repo.git({"switch", "-q", "--detach", "main"}); },
       {{"repo_id", id}, {"force", true}},
       {{"push", "--force-with-lease", "--force-if-includes"}}},
  };
  for (const auto& c : cases) {
    c.arrange();
    trace.clear();
    h.call("git_push", c.req);
    EXPECT_EQ(trace.runs_of("push"), c.pushes) << c.title;
  }
  EXPECT_EQ(trimmed(repo.git({"config", "branch.feat.remote"})), "origin");
  EXPECT_EQ(trimmed(run_git(r.origin(), {"rev-parse", "--verify", "-q", "refs/heads/Topic"}).out), repo.head());
}

TEST_F(Remotes, DivergedPushIsRejectedAsNonFastForward) {
  RepoWithOrigin r;
  TestRepo other;
  other.git({"pull", "-q", r.origin().string(), "main"});
  other.commit_file("g.txt", "theirs\n", "theirs");
  other.git({"push", "-q", r.origin().string(), "main"});
  r.repo.commit_file("h.txt", "ours\n", "ours");
  auto id = h.open(r.repo.path());
  auto e = h.error("git_push", {{"repo_id", id}});
  EXPECT_EQ(e["code"], "non_fast_forward");
  EXPECT_EQ(e["message"], "git push failed");
  EXPECT_NE(e.value("git_stderr", "").find("[rejected]"), std::string::npos) << e.dump();
  EXPECT_EQ(e["repo_id"], id);
}

TEST_F(Remotes, PushAfterRewritingAPushedCommitSaysTheRemoteStillHasIt) {
  struct Case {
    const char* title;
    std::function<void(RepoWithOrigin&)> arrange;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"an amend", [](RepoWithOrigin& r) { r.repo.git({"commit", "-q", "--amend", "-m", "pushed, reworded"}); },
       true},
      {"a reset and a new commit",
       [](RepoWithOrigin& r) {
         r.repo.git({"reset", "-q", "--hard", "HEAD~1"});
         r.repo.commit_file("g.txt", "instead\n", "instead");
       },
       true},
      {"a rebase onto another start",
       [](RepoWithOrigin& r) {
         r.repo.git({"switch", "-q", "-c", "side", "HEAD~1"});
         r.repo.commit_file("s.txt", "side\n", "side");
         r.repo.git({"switch", "-q", "main"});
         r.repo.git({"rebase", "-q", "side"});
       },
       true},
      // Someone else's commit, fetched: this branch never held it, so pulling is the way.
      {"another clone's push, fetched",
       [](RepoWithOrigin& r) {
         TestRepo other;
         other.git({"pull", "-q", r.origin().string(), "main"});
         other.commit_file("o.txt", "theirs\n", "theirs");
         other.git({"push", "-q", r.origin().string(), "main"});
         r.repo.git({"reset", "-q", "--hard", "HEAD~1"});
         r.repo.commit_file("g.txt", "ours\n", "ours");
         r.repo.git({"fetch", "-q", "origin"});
       },
       false},
  };
  for (const auto& c : cases) {
    RepoWithOrigin r;
    r.repo.commit_file("p.txt", "pushed\n", "pushed");
    r.repo.git({"push", "-q", "origin", "main"});
    c.arrange(r);
    const std::string remote_before = trimmed(run_git(r.origin(), {"rev-parse", "main"}).out);
    auto id = h.open(r.repo.path());
    auto e = h.error("git_push", {{"repo_id", id}});
    EXPECT_EQ(e["code"], c.replaced ? "remote_has_replaced" : "non_fast_forward") << c.title;
    EXPECT_EQ(e["message"], c.replaced ? "the remote still has the commit this branch replaced; pulling would bring it back"
                                       : "git push failed")
        << c.title;
    // git's own words stay with the answer, and nothing reached the remote.
    EXPECT_NE(e.value("git_stderr", "").find("[rejected]"), std::string::npos) << c.title;
    EXPECT_EQ(trimmed(run_git(r.origin(), {"rev-parse", "main"}).out), remote_before) << c.title;
  }
}

TEST_F(Remotes, ABranchWithoutRemoteGoesToItsOwnRemote) {
  // With remotes "fork" and "origin", git would take a lone branch for a remote's name.
  RepoWithOrigin r;
  TempDir fork;
  run_git(fork.path(), {"init", "-q", "--bare", "-b", "main", "."});
  r.repo.git({"remote", "add", "fork", fork.path().string()});
  r.repo.git({"switch", "-q", "-c", "x"});
  r.repo.git({"push", "-q", "-u", "origin", "x"});
  r.repo.commit_file("x.txt", "x\n", "on x");
  auto id = h.open(r.repo.path());

  trace.clear();
  h.ok("git_push", {{"repo_id", id}, {"branch", "x"}});
  EXPECT_EQ(trace.runs_of("push"), (std::vector<ArgV>{{"push", "origin", "refs/heads/x"}}));
  EXPECT_EQ(trimmed(run_git(r.origin(), {"rev-parse", "refs/heads/x"}).out), r.repo.head());

  h.ok("git_pull", {{"repo_id", id}, {"branch", "main"}});
  EXPECT_EQ(trace.last("pull"), (ArgV{"pull", "origin", "main"}));

  // A branch whose upstream is local names no remote: the default one is taken.
  r.repo.git({"branch", "--set-upstream-to=main", "x"});
  trace.clear();
  h.ok("git_push", {{"repo_id", id}, {"branch", "x"}});
  EXPECT_EQ(trace.runs_of("push"), (std::vector<ArgV>{{"push", "origin", "refs/heads/x"}}));
}

TEST_F(Remotes, ANewBranchGoesToTheDefaultPushRemote) {
  RepoWithOrigin r;
  TempDir fork;
  run_git(fork.path(), {"init", "-q", "--bare", "-b", "main", "."});
  r.repo.git({"remote", "add", "fork", fork.path().string()});
  auto id = h.open(r.repo.path());

  r.repo.git({"switch", "-q", "-c", "first"});
  h.ok("git_push", {{"repo_id", id}});
  EXPECT_EQ(trimmed(r.repo.git({"config", "branch.first.remote"})), "origin");
  EXPECT_EQ(run_git(fork.path(), {"rev-parse", "--verify", "-q", "refs/heads/first"}).code, 1);

  r.repo.git({"config", "remote.pushDefault", "fork"});
  r.repo.git({"switch", "-q", "-c", "second"});
  h.ok("git_push", {{"repo_id", id}});
  EXPECT_EQ(trimmed(run_git(fork.path(), {"rev-parse", "refs/heads/second"}).out), r.repo.head());
  EXPECT_EQ(run_git(r.origin(), {"rev-parse", "--verify", "-q", "refs/heads/second"}).code, 1);
}

TEST_F(Remotes, TagPushAndDeletion) {
  RepoWithOrigin r;
  r.repo.git({"tag", "rel/1.0"});
  auto id = h.open(r.repo.path());
  h.ok("git_tag_push", {{"repo_id", id}, {"remote", " origin "}, {"tag", " rel/1.0 "}});
  EXPECT_EQ(trace.last("push"), (ArgV{"push", "origin", "refs/tags/rel/1.0"}));
  EXPECT_EQ(trimmed(run_git(r.origin(), {"rev-parse", "refs/tags/rel/1.0"}).out), r.repo.head());

  h.ok("git_tag_push", {{"repo_id", id}, {"remote", "origin"}, {"tag", "rel/1.0"}, {"delete", true}, {"confirm", true}});
  EXPECT_EQ(trace.last("push"), (ArgV{"push", "origin", "--delete", "refs/tags/rel/1.0"}));
  EXPECT_EQ(run_git(r.origin(), {"rev-parse", "--verify", "-q", "refs/tags/rel/1.0"}).code, 1);

  auto missing = h.error("git_tag_push", {{"repo_id", id}, {"remote", "origin"}, {"tag", "nothing"}});
  EXPECT_EQ(missing["message"], "git push failed");
  EXPECT_EQ(missing["repo_id"], id);
}

TEST_F(Remotes, RemoteBranchDeletionNeverDeletesWhatItDidNotSee) {
  RepoWithOrigin r;
  r.repo.git({"push", "-q", "origin", "main:x"});
  r.repo.git({"fetch", "-q", "origin"});
  auto seen = trimmed(r.repo.git({"rev-parse", "origin/x"}));
  // Another clone moves x after this one fetched.
  TestRepo other;
  other.git({"pull", "-q", r.origin().string(), "main"});
  other.commit_file("n.txt", "new\n", "newer");
  other.git({"push", "-q", r.origin().string(), "HEAD:x"});
  auto id = h.open(r.repo.path());

  auto stale = h.error("git_remote_branch_delete", {{"repo_id", id}, {"remote", "origin"}, {"branch", "x"}, {"confirm", true}});
  EXPECT_EQ(stale["code"], "non_fast_forward") << stale.dump();
  EXPECT_NE(stale.value("git_stderr", "").find("stale info"), std::string::npos) << stale.dump();
  EXPECT_EQ(trace.last("push"), (ArgV{"push", "--force-with-lease=refs/heads/x:" + seen, "origin", "--delete", "refs/heads/x"}));
  EXPECT_EQ(trimmed(run_git(r.origin(), {"rev-parse", "refs/heads/x"}).out), other.head());

  // What the refused attempt pinned is what this clone had seen.
  auto pinned = backups_named(r.repo, "remote-branch-delete-origin-x");
  ASSERT_EQ(pinned.size(), 1u);
  EXPECT_EQ(trimmed(r.repo.git({"rev-parse", pinned[0]})), seen);
  r.repo.git({"update-ref", "-d", pinned[0]});

  r.repo.git({"fetch", "-q", "origin"});
  h.ok("git_remote_branch_delete", {{"repo_id", id}, {"remote", "origin"}, {"branch", "x"}, {"confirm", true}});
  EXPECT_EQ(run_git(r.origin(), {"rev-parse", "--verify", "-q", "refs/heads/x"}).code, 1);
  auto backups = backups_named(r.repo, "remote-branch-delete-origin-x");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(trimmed(r.repo.git({"rev-parse", backups[0]})), other.head());

  // Without a remote-tracking ref: no backup, no lease.
  r.repo.git({"push", "-q", "origin", "main:untracked"});
  r.repo.git({"update-ref", "-d", "refs/remotes/origin/untracked"});
  trace.clear();
  h.ok("git_remote_branch_delete", {{"repo_id", id}, {"remote", "origin"}, {"branch", "untracked"}, {"confirm", true}});
  EXPECT_EQ(trace.last("push"), (ArgV{"push", "origin", "--delete", "refs/heads/untracked"}));
  EXPECT_TRUE(backups_named(r.repo, "remote-branch-delete-origin-untracked").empty());
}

TEST_F(Remotes, HttpRemoteNeedsCredentials) {
  TempDir served;
  make_bare_with_commit(served / "app.git");
  GitHttpServer server(served.path(), "ada", "s3cret");
  TestRepo repo;
  repo.git({"remote", "add", "web", server.url("app.git")});
  auto id = h.open(repo.path());

  auto refused = h.error("git_fetch", {{"repo_id", id}, {"remote", "web"}});
  EXPECT_EQ(refused["code"], "auth_failed") << refused.dump();
  EXPECT_EQ(refused["message"], "git fetch failed");

  write_file(sandbox.home() / ".gitconfig",
             read_file(sandbox.home() / ".gitconfig") +
                 "[credential]\n\thelper = \"!f() { echo username=ada; echo password=s3cret; }; f\"\n");
  h.ok("git_fetch", {{"repo_id", id}, {"remote", "web"}});
  h.ok("git_pull", {{"repo_id", id}, {"remote", "web"}, {"branch", "main"}});
  repo.commit_file("web.txt", "over http\n", "over http");
  h.ok("git_push", {{"repo_id", id}, {"remote", "web"}, {"branch", "main"}});
  EXPECT_EQ(trimmed(run_git(served / "app.git", {"rev-parse", "refs/heads/main"}).out), repo.head());
}

TEST_F(Remotes, ADeadLinkDoesNotHoldTheQueue) {
  ScopedEnv quick("DOVRELAN_TEST_STALL_SECONDS", "2");
  SilentPort silent;
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  std::string port = std::to_string(silent.port());
  repo.git({"remote", "add", "sshdead", "ssh://git@127.0.0.1:" + port + "/x.git"});
  repo.git({"remote", "add", "webdead", "http://127.0.0.1:" + port + "/x.git"});
  auto id = h.open(repo.path());

  struct Case {
    std::string command;
    Json req;
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      {"git_pull", {{"repo_id", id}, {"remote", "sshdead"}, {"branch", "main"}}, "Connection timed out during banner exchange"},
      {"git_push", {{"repo_id", id}, {"remote", "webdead"}, {"branch", "main"}}, "Operation too slow"},
  };
  for (const auto& c : cases) {
    auto stuck = h.start(c.command, c.req);
    // The change is queued behind the network run.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto after = h.start("git_remote_add", {{"repo_id", id}, {"name", "after-" + c.command}, {"url", "/r.git"}});
    ASSERT_EQ(stuck.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.command;
    auto r = stuck.get();
    ASSERT_FALSE(r.has_value()) << c.command;
    auto e = Json::parse(r.error());
    EXPECT_NE(e.value("git_stderr", "").find(c.stderr_text), std::string::npos) << e.dump();
    ASSERT_EQ(after.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.command;
    EXPECT_TRUE(after.get().has_value()) << c.command;
  }
}

TEST_F(Remotes, TheUsersOwnSshCommandIsKept) {
  TempDir tools;
  auto own = write_script(tools / "own-ssh", "echo own-ssh-ran >&2; exit 1");
  TestRepo repo;
  repo.commit_file("f.txt", "1\n", "one");
  // Were the user's command replaced, ssh would find nobody on port 22 here.
  repo.git({"remote", "add", "origin", "git@127.0.0.1:x.git"});
  auto id = h.open(repo.path());
  {
    ScopedEnv env("GIT_SSH_COMMAND", own.string());
    auto e = h.error("git_fetch", {{"repo_id", id}});
    EXPECT_NE(e.value("git_stderr", "").find("own-ssh-ran"), std::string::npos) << e.dump();
  }
  repo.git({"config", "core.sshCommand", own.string()});
  auto e = h.error("git_fetch", {{"repo_id", id}});
  EXPECT_NE(e.value("git_stderr", "").find("own-ssh-ran"), std::string::npos) << e.dump();
}

TEST_F(Remotes, RewriteLeavesSecretsPortsAndCatchAllsOffTheCommandLine) {
  // Nothing is reached: HTTPS goes to a closed local port, SSH to a command that fails.
  ScopedEnv no_ssh("GIT_SSH_COMMAND", "false");
  write_file(sandbox.home() / ".gitconfig", read_file(sandbox.home() / ".gitconfig") +
                                                "[http]\n\tcurloptResolve = gitsrv.test:443:127.0.0.1\n"
                                                "\tcurloptResolve = gitsrv.test:8443:127.0.0.1\n");
  write_file(sandbox.home() / ".ssh/config", "Host gitsrv.test\n    IdentityFile /keys/k\n");
  TestRepo repo;
  repo.git({"remote", "add", "secret", "https://u:tok@gitsrv.test/team/app.git"});
  repo.git({"remote", "add", "port", "https://gitsrv.test:8443/team/app.git"});
  repo.git({"remote", "add", "user", "https://u@gitsrv.test/team/app.git"});
  auto id = h.open(repo.path());
  const std::vector<std::pair<std::string, ArgV>> cases = {
      {"secret", {"fetch", "secret"}},
      {"port", {"fetch", "port"}},
      {"user", {"-c", "url.git@gitsrv.test:.insteadOf=https://u@gitsrv.test/", "fetch", "user"}},
  };
  for (const auto& [remote, args] : cases) {
    h.call("git_fetch", {{"repo_id", id}, {"remote", remote}});
    EXPECT_EQ(trace.last("fetch"), args) << remote;
  }
  write_file(sandbox.home() / ".ssh/config", "Host *\n    IdentityFile /keys/k\n");
  h.call("git_fetch", {{"repo_id", id}, {"remote", "user"}});
  EXPECT_EQ(trace.last("fetch"), (ArgV{"fetch", "user"}));
}

TEST_F(Remotes, HttpsRemoteIsFetchedOverSshWhereAKeyIsConfigured) {
  SshServer server;
  if (!server.skip_reason().empty()) GTEST_SKIP() << server.skip_reason();
  make_bare_with_commit(server.served() / "team/app.git");
  server.add_host_alias("gitsrv.test");
  server.use_on_path();
  write_file(sandbox.home() / ".ssh/config", "Host gitsrv.test\n    IdentityFile " + server.client_key().string() + "\n");
  TestRepo repo;
  repo.git({"remote", "add", "origin", "https://gitsrv.test/team/app.git"});
  auto id = h.open(repo.path());

  h.ok("git_fetch", {{"repo_id", id}});
  EXPECT_EQ(trace.last("fetch"), (ArgV{"-c", "url.git@gitsrv.test:.insteadOf=https://gitsrv.test/", "fetch", "--all"}));
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "origin/main"})),
            trimmed(run_git(server.served() / "team/app.git", {"rev-parse", "main"}).out));
  auto log = server.argv_log();
  EXPECT_NE(log.find("-o ConnectTimeout=60 -o ServerAliveInterval=15 -o ServerAliveCountMax=4"), std::string::npos) << log;
  EXPECT_NE(log.find("git@gitsrv.test git-upload-pack 'team/app.git'"), std::string::npos) << log;

  // Pushing goes the same way, with the push-direction pair.
  repo.git({"switch", "-q", "-c", "topic", "origin/main"});
  repo.commit_file("t.txt", "t\n", "topic");
  h.ok("git_push", {{"repo_id", id}, {"remote", "origin"}, {"branch", "topic"}});
  EXPECT_EQ(trace.last("push"),
            (ArgV{"-c", "url.git@gitsrv.test:.pushInsteadOf=https://gitsrv.test/", "push", "origin", "refs/heads/topic"}));

  fs::remove_all(server.served() / "team");
  auto e = h.error("git_fetch", {{"repo_id", id}});
  EXPECT_EQ(e["message"], "git fetch failed");
  EXPECT_EQ(e["repo_id"], id);
}
