// Rebase measures: an interactive plan of 300 steps through the command table against
// `git rebase -i` fed the same todo through GIT_SEQUENCE_EDITOR.
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "bench.hpp"
#include "command_bus.hpp"
#include "command_call.hpp"
#include "git/process.hpp"
#include "git/rebase.hpp"

namespace dovrelan::bench {

namespace {

namespace fs = std::filesystem;

constexpr int kSteps = 300;

// Runs git and returns its output without trailing newlines, so that a hash can go straight into
// another argument and a count can be compared as text. Throws when git cannot start or exits with
// an error.
std::string git_out(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = {}) {
  git::ProcessSpec spec{.program = "git", .args = std::move(args), .cwd = dir.string(), .input = std::move(input)};
  auto out = git::run_process(spec);
  if (!out || out->exit_code != 0)
    throw std::runtime_error("git " + spec.args.front() + " failed: " + (out ? out->err : std::string("spawn")));
  while (!out->out.empty() && out->out.back() == '\n') out->out.pop_back();
  return out->out;
}

// A base commit and 300 more on main, each adding a file of its own; made once and cached.
fs::path rebase_repo() {
  fs::path repo = cache_dir() / "rebase-300";
  // The stamp is written last, so a generation that broke off leaves none and the folder is
  // rebuilt from nothing.
  if (fs::exists(cache_dir() / "rebase-300.complete")) return repo;
  fs::remove_all(repo);
  fs::create_directories(repo);
  git_out(repo, {"init", "-q", "-b", "main", "."});
  std::string stream;
  // Runs to `kSteps` inclusive: commit 0 is the base and 1 to 300 are the steps. As no two touch
  // the same file, replaying them cannot conflict.
  for (int i = 0; i <= kSteps; ++i) {
    std::string name = fmt::format("f{:03}.txt", i);
    std::string content = fmt::format("{}\n", i);
    std::string message = i == 0 ? "base\n" : fmt::format("step {}\n", i);
    stream += fmt::format("commit refs/heads/main\ncommitter Bench <bench@example.com> {} +0000\n", 1700000000 + i);
    // fast-import reads exactly the announced number of bytes, newline included: "step 12\n" is
    // announced as 8.
    stream += fmt::format("data {}\n{}\n", message.size(), message);
    stream += fmt::format("M 100644 inline {}\ndata {}\n{}\n", name, content.size(), content);
  }
  git_out(repo, {"fast-import", "--quiet"}, stream);
  // fast-import writes only objects and refs; the checkout fills the index and the working tree.
  git_out(repo, {"checkout", "-q", "-f", "main"});
  std::ofstream(cache_dir() / "rebase-300.complete") << "ok\n";
  return repo;
}

}  // namespace

// The first commit gets a new message, so that git builds all 300 commits afresh.
BENCH(rebase_interactive_300) {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  // With the global and system configuration switched off above, the identity for the rewritten
  // commits comes from these variables, which child processes inherit.
  for (auto key : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(key, "Bench", 1);
  for (auto key : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(key, "bench@example.com", 1);
  fs::path repo = rebase_repo();
  // Kept as a hash because each rebase moves `main`; `restore` needs the old tip.
  std::string head = git_out(repo, {"rev-parse", "main"});
  std::string onto = git_out(repo, {"rev-parse", "main~" + std::to_string(kSteps)});
  auto ids = git_out(repo, {"rev-list", "--reverse", onto + "..main"});

  std::vector<git::RebaseTodoItem> items;
  Json plan = Json::array();
  for (size_t start = 0; start < ids.size();) {
    // The last line has no newline, so `find` gives npos and `min` turns it into the end of the
    // text; `start` then passes the size and the loop stops.
    size_t end = std::min(ids.find('\n', start), ids.size());
    std::string sha = ids.substr(start, end - start);
    start = end + 1;
    git::RebaseTodoItem item{items.empty() ? "reword" : "pick", sha, std::nullopt};
    if (items.empty()) item.new_message = "Reworded first step";
    plan.push_back({{"action", item.action}, {"sha", item.sha}, {"new_message", item.new_message ? Json(*item.new_message) : Json(nullptr)}});
    items.push_back(std::move(item));
  }
  if (items.size() != kSteps) throw std::runtime_error("unexpected history");

  // The baseline's todo and message file: what the command itself writes before it runs git.
  fs::path folder = repo / ".git" / "dovrelan-rebase-bench";
  auto rendered = git::plan_todo(items, folder.string());
  if (!rendered) throw std::runtime_error(rendered.error().message);
  fs::create_directories(folder);
  std::ofstream(folder / "msg-0", std::ios::binary) << rendered->messages.at(0);
  fs::path todo = cache_dir() / "rebase-300.todo";
  std::ofstream(todo, std::ios::binary) << rendered->todo;
  const std::vector<std::pair<std::string, std::string>> editors = {
      {"GIT_SEQUENCE_EDITOR", "cp " + git::sh_quote(todo.string()) + " "}, {"GIT_EDITOR", "true"}, {"EDITOR", "true"}};

  host::HeadlessApp app{nullptr};
  create_shared_state(app.state());
  std::string id = call(app, "repo_open", Json{{"req", {{"path", repo.string()}}}})["repo_id"];
  Json args{{"req", {{"repo_id", id}, {"onto", onto}, {"todo_list", plan}}}};
  // Back to the history as generated; not measured, so both sides start alike.
  auto restore = [&] {
    // `-B` points `main` back at the old tip wherever HEAD is, and `-f` drops local changes.
    git_out(repo, {"checkout", "-q", "-f", "-B", "main", head});
    if (git_out(repo, {"rev-list", "--count", onto + "..HEAD"}) != std::to_string(kSteps))
      throw std::runtime_error("history not restored");
  };
  auto check = [&] {
    // HEAD~299 is the first of the 300 steps, the one whose message the plan changes.
    if (git_out(repo, {"log", "-1", "--format=%s", "HEAD~" + std::to_string(kSteps - 1)}) != "Reworded first step")
      throw std::runtime_error("the plan was not carried out");
  };
  restore();
  // Larger than any real time, so the first round always replaces it.
  Measure m{1e300, 1e300};
  // Keeps the fastest of three rounds for each side. `check` has to run before `restore`, which
  // moves `main` off the result.
  for (int i = 0; i < 3; ++i) {
    m.base = std::min(m.base, time_once([&] { run_git_alone(repo, git::rebase_args(onto, true), editors, {}); }));
    check();
    restore();
    m.ours = std::min(m.ours, time_once([&] {
                        if (call(app, "git_rebase_interactive", args)["completed"] != true)
                          throw std::runtime_error("the rebase stopped");
                      }));
    check();
    restore();
  }
  // All three baseline rounds share this folder, so it goes only after the loop.
  fs::remove_all(folder);
  return m;
}

}  // namespace dovrelan::bench
