// Runs whose git is killed: a git that dies half-way never reads as a normal stop, and afterwards
// every commit, stash entry and edit of the user is still reachable from the repository's refs or
// backups (or, for a stash, already back in the work tree).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "branches_harness.hpp"
#include "git_children.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;
using namespace std::chrono_literals;

namespace {

std::string rev(const fs::path& root, const std::string& what) { return trimmed(run_git(root, {"rev-parse", what}).out); }

std::set<std::string> reachable(const fs::path& root) {
  auto lines = lines_of(run_git(root, {"rev-list", "--all"}).out);
  return {lines.begin(), lines.end()};
}

bool rebase_open(const fs::path& root) {
  return fs::exists(root / ".git/rebase-merge") || fs::exists(root / ".git/rebase-apply");
}

// A copy of a prepared repository (or folder of repositories) for one trial.
void copy_tree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Aborts the rebase a killed run left, as a user does: a stale lock the answer names is deleted,
// as the answer says, and the abort tried again.
void abort_as_told(CommandHarness& h, const std::string& id, const std::string& trial) {
  const std::string stale = "A lock file left by a git that is no longer running blocks this step: delete ";
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto r = h.call("git_rebase_abort", {{"repo_id", id}, {"confirm", true}});
    if (r) return;
    auto e = Json::parse(r.error(), nullptr, false);
    std::string message = e.is_object() ? e.value("message", "") : r.error();
    if (!message.starts_with(stale)) {
      ADD_FAILURE() << trial << ": abort refused: " << r.error();
      return;
    }
    auto path = message.substr(stale.size());
    path = path.substr(0, path.rfind(", then try again."));
    fs::remove(path);
  }
  ADD_FAILURE() << trial << ": abort still refused";
}

// The topic's eight commits replayed: onto main, or onto the old base with the first reworded.
bool rebased_as_asked(const fs::path& root, const std::string& kind) {
  if (kind == "rebase")
    return run_git(root, {"merge-base", "--is-ancestor", "main", "topic"}).code == 0 &&
           trimmed(run_git(root, {"rev-list", "--count", "main..topic"}).out) == "8";
  return trimmed(run_git(root, {"log", "-1", "--format=%s", "topic~7"}).out) == "Reworded" &&
         rev(root, "topic~8") == rev(root, "main~1");
}

struct Trial {
  std::string command;
  Json req;
  std::string word;  // the git child to kill: the first of its arguments that is this word
};

struct KilledRuns : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TempDir templates;

  // Runs `trial` with a kill `delay` after its git child appears; the reply, and whether a kill
  // was sent.
  std::pair<Reply, bool> run_killed(const Trial& trial, std::chrono::microseconds delay) {
    GitChildKiller killer(trial.word, delay);
    auto reply = h.call(trial.command, trial.req);
    killer.stop();
    return {std::move(reply), killer.killed()};
  }
};

// Moments of the kill after the git child is first seen; they cover the short runs densely and
// reach into the longer ones.
const std::vector<std::chrono::microseconds> kMoments = {0us,    500us,  1ms,  2ms,  3ms,  5ms,
                                                         8ms,    12ms,   18ms, 25ms, 40ms, 60ms};

}  // namespace

TEST_F(KilledRuns, RebasesPullsStashPopsAndComposerCardsAnswerAFailureAndLoseNothing) {
  // A topic of eight commits to rebase onto a main that moved.
  fs::path rebase_repo = templates / "rebase";
  {
    fs::create_directories(rebase_repo);
    run_git(rebase_repo, {"init", "-q", "-b", "main", "."});
    write_file(rebase_repo / "base.txt", "base\n");
    run_git(rebase_repo, {"add", "."});
    run_git(rebase_repo, {"commit", "-q", "-m", "base"});
    run_git(rebase_repo, {"switch", "-q", "-c", "topic"});
    for (int i = 1; i <= 8; ++i) {
      write_file(rebase_repo / ("t" + std::to_string(i) + ".txt"), std::to_string(i) + "\n");
      run_git(rebase_repo, {"add", "."});
      run_git(rebase_repo, {"commit", "-q", "-m", "topic " + std::to_string(i)});
    }
    run_git(rebase_repo, {"switch", "-q", "main"});
    write_file(rebase_repo / "m.txt", "m\n");
    run_git(rebase_repo, {"add", "."});
    run_git(rebase_repo, {"commit", "-q", "-m", "main moved"});
    run_git(rebase_repo, {"switch", "-q", "topic"});
  }
  const std::string base = rev(rebase_repo, "main~1");
  // The interactive plan: the topic's first commit reworded, so that every later one is rebuilt.
  Json plan = Json::array();
  for (auto& sha : lines_of(run_git(rebase_repo, {"rev-list", "--reverse", "main~1..topic"}).out))
    plan.push_back({{"action", plan.empty() ? "reword" : "pick"}, {"sha", sha},
                    {"new_message", plan.empty() ? Json("Reworded") : Json(nullptr)}});

  // A clone with three commits of its own whose origin has three others.
  fs::path pull_place = templates / "pull";
  {
    fs::create_directories(pull_place / "other");
    run_git(pull_place, {"init", "-q", "--bare", "-b", "main", "origin"});
    fs::path other = pull_place / "other", work = pull_place / "work";
    run_git(other, {"init", "-q", "-b", "main", "."});
    auto commit = [](const fs::path& dir, const std::string& name) {
      write_file(dir / (name + ".txt"), name + "\n");
      run_git(dir, {"add", "."});
      run_git(dir, {"commit", "-q", "-m", name});
    };
    commit(other, "base");
    run_git(other, {"push", "-q", (pull_place / "origin").string(), "main"});
    run_git(pull_place, {"clone", "-q", "origin", "work"});
    for (auto name : {"o1", "o2", "o3"}) commit(other, name);
    run_git(other, {"push", "-q", (pull_place / "origin").string(), "main"});
    for (auto name : {"w1", "w2", "w3"}) commit(work, name);
  }

  // Forty changed files shelved in one stash entry.
  fs::path stash_repo = templates / "stash";
  {
    fs::create_directories(stash_repo);
    run_git(stash_repo, {"init", "-q", "-b", "main", "."});
    for (int i = 0; i < 40; ++i) write_file(stash_repo / ("f" + std::to_string(i) + ".txt"), "old\n");
    run_git(stash_repo, {"add", "."});
    run_git(stash_repo, {"commit", "-q", "-m", "base"});
    for (int i = 0; i < 40; ++i) write_file(stash_repo / ("f" + std::to_string(i) + ".txt"), "edited\n");
    run_git(stash_repo, {"stash", "-q"});
  }
  const std::string stash_entry = rev(stash_repo, "stash@{0}");

  // Staged edits for the composer.
  fs::path composer_repo = templates / "composer";
  {
    fs::create_directories(composer_repo);
    run_git(composer_repo, {"init", "-q", "-b", "main", "."});
    write_file(composer_repo / "a.txt", "a\n");
    run_git(composer_repo, {"add", "."});
    run_git(composer_repo, {"commit", "-q", "-m", "base"});
    write_file(composer_repo / "a.txt", "a edited\n");
    write_file(composer_repo / "b.txt", "b\n");
    run_git(composer_repo, {"add", "."});
  }

  struct Kind {
    std::string name;
    int failures = 0;
  };
  std::vector<Kind> kinds = {{"rebase"}, {"interactive rebase"}, {"pull"}, {"stash pop"}, {"composer apply"}};

  for (auto& kind : kinds) {
    for (size_t k = 0; k < kMoments.size(); ++k) {
      std::string trial_name = kind.name + " killed at " + std::to_string(kMoments[k].count()) + "us";
      TempDir place;
      fs::path root;
      Trial trial;
      std::set<std::string> before;
      Json begun;
      if (kind.name == "rebase" || kind.name == "interactive rebase") {
        root = place / "r";
        copy_tree(rebase_repo, root);
        before = reachable(root);
        std::string id = h.open(root);
        trial = kind.name == "rebase"
                    ? Trial{"git_rebase", {{"repo_id", id}, {"onto", "main"}}, "rebase"}
                    : Trial{"git_rebase_interactive", {{"repo_id", id}, {"onto", base}, {"todo_list", plan}}, "rebase"};
      } else if (kind.name == "pull") {
        copy_tree(pull_place, place / "p");
        root = place / "p/work";
        run_git(root, {"remote", "set-url", "origin", (place / "p/origin").string()});
        before = reachable(root);
        trial = {"git_pull", {{"repo_id", h.open(root)}, {"mode", "rebase"}}, "pull"};
      } else if (kind.name == "stash pop") {
        root = place / "s";
        copy_tree(stash_repo, root);
        // The entry itself is looked at below: once dropped, its edits must be in the work tree.
        for (auto& commit : lines_of(run_git(root, {"rev-list", "HEAD"}).out)) before.insert(commit);
        trial = {"git_stash_pop", {{"repo_id", h.open(root)}, {"index", 0}, {"sha", stash_entry}}, "stash"};
      } else {
        root = place / "c";
        copy_tree(composer_repo, root);
        before = reachable(root);
        std::string id = h.open(root);
        begun = h.ok("git_composer_begin", {{"repo_id", id}});
        Json units = Json::array();
        for (auto& u : begun["units"]) units.push_back(u["id"]);
        auto trees = h.ok("git_composer_plan_trees", {{"repo_id", id}, {"run_id", begun["run_id"]}, {"cards", Json::array({units})}})["trees"];
        trial = {"git_composer_apply_card",
                 {{"repo_id", id}, {"run_id", begun["run_id"]}, {"k", 0}, {"expected_head", begun["head_sha"]},
                  {"expected_pre_tree", begun["index_tree"]}, {"tree", trees[0]}, {"message", "card"}},
                 "commit"};
      }

      const std::string head_before = rev(root, "HEAD");
      auto [reply, killed] = run_killed(trial, kMoments[k]);
      std::string id = trial.req["repo_id"];
      if (!reply) {
        ++kind.failures;
        auto e = Json::parse(reply.error(), nullptr, false);
        EXPECT_TRUE(killed) << trial_name << ": failed without a kill: " << reply.error();
        if (rebase_open(root)) abort_as_told(h, id, trial_name);
        // A kill that came after git's last step leaves its work done: the old commits were
        // replaced, as asked.
        if (kind.name == "rebase" || kind.name == "interactive rebase") {
          EXPECT_EQ(trimmed(run_git(root, {"symbolic-ref", "HEAD"}).out), "refs/heads/topic") << trial_name;
          if (rev(root, "HEAD") != head_before) {
            EXPECT_TRUE(rebased_as_asked(root, kind.name)) << trial_name;
            continue;
          }
        }
        // So does a killed pull whose own rebase went on to the end.
        if (kind.name == "pull" && rev(root, "HEAD") != head_before) {
          EXPECT_EQ(run_git(root, {"merge-base", "--is-ancestor", "origin/main", "HEAD"}).code, 0) << trial_name;
          continue;
        }
      } else if (kind.name == "rebase" || kind.name == "interactive rebase") {
        // Only a run that git finished answers success, and nothing it stopped on: the plan has no stop.
        if (kind.name == "interactive rebase") {
          EXPECT_EQ(reply->json()["completed"], true) << trial_name;
        }
        EXPECT_FALSE(rebase_open(root)) << trial_name;
        EXPECT_TRUE(rebased_as_asked(root, kind.name)) << trial_name;
        continue;  // the old commits were replaced, as asked
      } else if (kind.name == "pull") {
        EXPECT_FALSE(rebase_open(root)) << trial_name;
        EXPECT_EQ(run_git(root, {"merge-base", "--is-ancestor", "origin/main", "HEAD"}).code, 0) << trial_name;
        continue;
      } else if (kind.name == "stash pop") {
        EXPECT_TRUE(trimmed(run_git(root, {"stash", "list"}).out).empty()) << trial_name;
      } else {
        EXPECT_EQ(rev(root, "HEAD^"), begun["head_sha"]) << trial_name;
      }

      // Every commit there was is still reachable from a ref or a backup.
      auto after = reachable(root);
      for (const auto& commit : before) EXPECT_TRUE(after.contains(commit)) << trial_name << ": lost " << commit;
      if (kind.name == "stash pop" && !after.contains(stash_entry)) {
        // The entry went only once its edits were back in the work tree.
        for (int i = 0; i < 40; ++i)
          EXPECT_EQ(read_file(root / ("f" + std::to_string(i) + ".txt")), "edited\n") << trial_name;
      }
      if (kind.name == "composer apply") {
        // The staged edits stay pinned by the run.
        EXPECT_EQ(rev(root, "refs/worktree/dovrelan/composer/" + begun["run_id"].get<std::string>() + "/index"),
                  begun["index_tree"])
            << trial_name;
      }
    }
  }
  // The table tested something: in each kind some kill landed while git ran.
  for (const auto& kind : kinds) EXPECT_GT(kind.failures, 0) << kind.name;
}

namespace {

// The git program found on PATH, as the tests' own runs use it.
fs::path real_git() {
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find(':', start), path.size());
    fs::path candidate = fs::path(path.substr(start, end - start)) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "/usr/bin/git";
}

}  // namespace

// A git that is killed just after it left its stop behind (conflicts, an edit step): the stop
// was never git's answer, so the command fails instead of showing it. The program runs in a
// process of its own whose git is a stand-in that runs the real one and then kills itself when
// its arguments begin as `kill_after` says.
TEST_F(KilledRuns, AGitKilledAfterLeavingAStopAnswersAFailure) {
  fs::path fake = write_script(templates / "git",
                               "\"$REAL_GIT\" \"$@\"\ncode=$?\n"
                               "case \"$*\" in \"$KILL_AFTER\"*) kill -9 $$ ;; esac\nexit $code");
  struct Case {
    std::string name;
    std::function<void(TestRepo&)> prepare;
    std::vector<std::string> calls;  // command and JSON, in turn
    std::string kill_after;
  };
  auto conflicting_topic = [](TestRepo& repo) {
    repo.commit_file("f.txt", "base\n", "base");
    repo.git({"switch", "-q", "-c", "topic"});
    repo.commit_file("f.txt", "topic\n", "topic");
    repo.git({"switch", "-q", "main"});
    repo.commit_file("f.txt", "main\n", "main");
  };
  auto two_commits = [](TestRepo& repo) {
    repo.commit_file("f.txt", "base\n", "base");
    repo.commit_file("a.txt", "a\n", "a");
    repo.commit_file("b.txt", "b\n", "b");
  };
  // The command line's argument: the request under "req".
  auto req = [](Json fields) { return Json{{"req", std::move(fields)}}.dump(); };
  auto edit_both = [&](const std::string& action) {
    return req({{"repo_id", "@repo"},
                {"onto", "HEAD~2"},
                {"todo_list", Json::array({{{"action", "edit"}, {"sha", "@a"}}, {{"action", action}, {"sha", "@b"}}})}});
  };
  std::vector<Case> cases = {
      {"a merge stopped on conflicts", conflicting_topic,
       {"git_merge", req({{"repo_id", "@repo"}, {"branch", "topic"}})}, "merge --"},
      {"a stash pop stopped on conflicts",
       [](TestRepo& repo) {
         repo.commit_file("f.txt", "base\n", "base");
         repo.write("f.txt", "stashed\n");
         repo.git({"stash", "-q"});
         repo.commit_file("f.txt", "moved\n", "moved");
       },
       {"git_stash_pop", req({{"repo_id", "@repo"}, {"index", 0}})}, "stash apply"},
      {"an interactive rebase stopped at an edit step", two_commits,
       {"git_rebase_interactive", edit_both("pick")}, "rebase -i"},
      {"a continue stopped at the next edit step", two_commits,
       {"git_rebase_interactive", edit_both("edit"), "git_merge_continue", req({{"repo_id", "@repo"}})},
       "rebase --continue"},
  };
  for (auto& c : cases) {
    TestRepo repo;
    c.prepare(repo);
    auto a = trimmed(repo.git({"rev-parse", "HEAD~1"})), b = trimmed(repo.git({"rev-parse", "HEAD"}));
    git::ProcessSpec spec;
    spec.program = DOVRELAN_CLI;
    spec.args = {"--open", repo.path().string()};
    for (auto call : c.calls) {
      for (auto [from, to] : {std::pair<std::string, std::string>{"@a", a}, {"@b", b}})
        if (auto at = call.find(from); at != std::string::npos) call.replace(at, from.size(), to);
      spec.args.push_back(call);
    }
    spec.env.set("DOVRELAN_GIT_PATH", fake.string());
    spec.env.set("REAL_GIT", real_git().string());
    spec.env.set("KILL_AFTER", c.kill_after);
    auto run = git::run_process(spec);
    ASSERT_TRUE(run.has_value()) << c.name;
    auto replies = lines_of(run->out);
    ASSERT_EQ(replies.size(), c.calls.size() / 2) << c.name << "\n" << run->out << run->err;
    auto& last = replies.back();
    EXPECT_TRUE(last.starts_with("error: ")) << c.name << " answered " << last;
    EXPECT_NE(last.find("killed by signal 9"), std::string::npos) << c.name << " answered " << last;
    EXPECT_EQ(run->exit_code, 1) << c.name;
  }
}
