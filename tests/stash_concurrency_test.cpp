// Several program instances on one repository at once, as several windows or agents would be:
// each writes new files, stages and commits them, and some stash their changes (without untracked
// files) and pop them again. Whatever answers they get (a lock held by another instance, a list that
// moved), every file written must afterwards be in the work tree, the index, a commit or a stash.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "branches_harness.hpp"
#include "git/process.hpp"
#include "json.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

struct CliReply {
  bool ok = false;
  Json json;
  std::string text;
};

// One command in a program instance of its own, as another window would send it.
CliReply cli(const fs::path& repo, const std::string& command, const Json& req) {
  git::ProcessSpec spec;
  spec.program = DOVRELAN_CLI;
  spec.args = {"--open", repo.string(), command, Json{{"req", req}}.dump()};
  auto run = git::run_process(spec);
  if (!run) return {false, Json(), "the program did not start"};
  auto lines = lines_of(run->out);
  std::string last = lines.empty() ? std::string() : lines.back();
  if (last.starts_with("error: ")) return {false, Json(), last};
  auto parsed = Json::parse(last, nullptr, false);
  return {!parsed.is_discarded(), parsed, last};
}

// Every path git holds in `what` ("ls-tree -r" of a commit or tree).
void add_tree_paths(TestRepo& repo, const std::string& what, std::set<std::string>& into) {
  for (auto& line : lines_of(run_git(repo.path(), {"ls-tree", "-r", "--name-only", what}).out)) into.insert(line);
}

}  // namespace

TEST(StashConcurrency, EveryFileWrittenIsKeptWhileInstancesStageCommitStashAndPop) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("README", "base\n", "base");
  // Commits and stashes of the same content must still differ: each run gets its own time.
  ::unsetenv("GIT_AUTHOR_DATE");
  ::unsetenv("GIT_COMMITTER_DATE");

  constexpr int kClients = 6;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  std::mutex m;
  std::map<std::string, std::string> written;  // path -> content
  std::atomic<int> refusals = 0, stashes = 0, pops = 0;

  auto client = [&](int c) {
    const bool stasher = c % 3 == 0;
    for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
      Json paths = Json::array();
      for (int f = 0; f < 4; ++f) {
        std::string name = fmt::format("c{}/r{}-{}.txt", c, round, f);
        std::string content = fmt::format("client {} round {} file {}\n", c, round, f);
        write_file(repo.path() / name, content);
        paths.push_back(name);
        std::lock_guard lock(m);
        written[name] = content;
      }
      if (!cli(repo.path(), "git_stage", {{"repo_id", "@repo"}, {"paths", paths}}).ok) ++refusals;
      if (stasher) {
        std::string tag = fmt::format("client {} round {}", c, round);
        if (cli(repo.path(), "git_stash_save", {{"repo_id", "@repo"}, {"message", tag}}).ok) {
          ++stashes;
          // Pop our own entry by its place in the list as it is now, guarded by its id; a pop that
          // is refused leaves the entry in the list, which counts as kept.
          for (int attempt = 0; attempt < 3; ++attempt) {
            auto listed = cli(repo.path(), "git_stash_list", {{"repo_id", "@repo"}});
            if (!listed.ok) continue;
            Json mine;
            for (auto& entry : listed.json["stashes"])
              if (entry["message"].get<std::string>().ends_with(": " + tag)) mine = entry;
            if (mine.is_null()) break;
            auto popped = cli(repo.path(), "git_stash_pop",
                              {{"repo_id", "@repo"}, {"index", mine["index"]}, {"sha", mine["sha"]}});
            if (popped.ok) {
              ++pops;
              break;
            }
            ++refusals;
          }
        } else {
          ++refusals;
        }
      }
      if (!cli(repo.path(), "git_commit", {{"repo_id", "@repo"}, {"message", fmt::format("client {} round {}", c, round)}}).ok)
        ++refusals;
    }
  };
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) clients.emplace_back(client, c);
  for (auto& t : clients) t.join();

  // Where a file may be: the index, any commit of the branch, any entry of the stash (its work
  // tree and its index), or the work tree itself. The program's own backups do not count.
  std::set<std::string> kept;
  for (auto& line : lines_of(run_git(repo.path(), {"ls-files"}).out)) kept.insert(line);
  for (auto& line : lines_of(run_git(repo.path(), {"log", "--format=", "--name-only", "--no-renames", "main"}).out))
    kept.insert(line);
  for (auto& sha : lines_of(run_git(repo.path(), {"stash", "list", "--format=%H"}).out)) {
    add_tree_paths(repo, sha, kept);
    add_tree_paths(repo, sha + "^2", kept);
  }
  std::vector<std::string> lost;
  for (const auto& [path, content] : written) {
    if (kept.contains(path)) continue;
    std::error_code ec;
    if (fs::exists(repo.path() / path, ec) && read_file(repo.path() / path) == content) continue;
    lost.push_back(path);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << written.size() << " files lost, first " << lost.front() << "; "
                            << stashes << " stashes, " << pops << " pops, " << refusals << " refusals";
  EXPECT_GT(written.size(), 40u);
  EXPECT_GT(stashes.load(), 0);
  std::fprintf(stderr, "%zu files, %d stashes, %d pops, %d refusals\n", written.size(), stashes.load(), pops.load(),
               refusals.load());
}
