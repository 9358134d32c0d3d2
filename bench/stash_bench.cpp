// Stash measures: saving through the command table (its check for changes, then the push)
// against `git stash push` alone, on a 50,000-file tree with 5,000 modified files.
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "bench.hpp"
#include "command_bus.hpp"
#include "command_call.hpp"
#include "git/process.hpp"

namespace dovrelan::bench {

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 50'000;
constexpr int kModified = 5'000;

void run(const fs::path& dir, std::vector<std::string> args) {
  git::ProcessSpec spec{.program = "git", .args = std::move(args), .cwd = dir.string()};
  auto out = git::run_process(spec);
  if (!out || out->exit_code != 0)
    throw std::runtime_error("git " + spec.args.front() + " failed: " + (out ? out->err : std::string("spawn")));
}

// The tree with its changes, made once and cached; every round leaves it as it found it.
fs::path stash_tree() {
  fs::path repo = cache_dir() / "stash-50k";
  if (fs::exists(cache_dir() / "stash-50k.complete")) return repo;
  fresh_flat_tree("stash-50k", kFiles);
  for (int i = 0; i < kModified; ++i)
    std::ofstream(repo / flat_tree_file(i * (kFiles / kModified)), std::ios::app) << "changed\n";
  std::ofstream(cache_dir() / "stash-50k.complete") << "ok\n";
  return repo;
}

}  // namespace

BENCH(stash_save_50k_files_5k_changes) {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  for (auto key : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(key, "Bench", 1);
  for (auto key : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(key, "bench@example.com", 1);
  fs::path repo = stash_tree();
  host::HeadlessApp app{nullptr};
  create_shared_state(app.state());
  std::string id = call(app, "repo_open", Json{{"req", {{"path", repo.string()}}}})["repo_id"];
  Json args{{"req", {{"repo_id", id}}}};
  // Putting the changes back and refreshing the index is not measured, so both sides start alike.
  auto restore = [&] {
    run(repo, {"stash", "pop", "-q"});
    git::ProcessSpec refresh{.program = "git", .args = {"update-index", "-q", "--refresh"}, .cwd = repo.string()};
    (void)git::run_process(refresh);
  };
  // A run cut short may have left its entry behind.
  if (!call(app, "git_stash_list", args)["stashes"].empty()) restore();
  Measure m{1e300, 1e300};
  for (int i = 0; i < 5; ++i) {
    m.base = std::min(m.base, time_once([&] { run_git_alone(repo, {"stash", "push"}); }));
    restore();
    m.ours = std::min(m.ours, time_once([&] { call(app, "git_stash_save", args); }));
    restore();
  }
  return m;
}

}  // namespace dovrelan::bench
