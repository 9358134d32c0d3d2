// Stash measures: saving through the command table (its check for changes, then the push)
// against `git stash push` alone, on a 50,000-file tree with 5,000 modified files.
#include <stdlib.h>

#include <fstream>
#include <future>
#include <stdexcept>

#include <fmt/format.h>

#include "bench.hpp"
#include "command_bus.hpp"
#include "git/executor.hpp"
#include "git/process.hpp"
#include "git/repo.hpp"
#include "host/headless.hpp"
#include "lib.hpp"

namespace dovrelan::bench {

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 50'000;
constexpr int kModified = 5'000;

std::string file_name(int i) { return fmt::format("d{:03}/f{:05}.txt", i / 100, i); }

void run(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = {}) {
  git::ProcessSpec spec;
  spec.program = "git";
  spec.args = std::move(args);
  spec.cwd = dir.string();
  spec.input = std::move(input);
  // Object writing of fast-import is slow on these machines without it.
  spec.env.set("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=67108864");
  auto out = git::run_process(spec);
  if (!out || out->exit_code != 0)
    throw std::runtime_error("git " + spec.args.front() + " failed: " + (out ? out->err : std::string("spawn")));
}

// The tree with its changes, made once and cached; every round leaves it as it found it.
fs::path stash_tree() {
  fs::path repo = cache_dir() / "stash-50k";
  if (fs::exists(cache_dir() / "stash-50k.complete")) return repo;
  fs::remove_all(repo);
  fs::create_directories(repo);
  run(repo, {"init", "-q", "-b", "main", "."});
  std::string stream = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 5\nbase\n";
  for (int i = 0; i < kFiles; ++i) {
    std::string content = fmt::format("file {}\nline two\n", i);
    stream += fmt::format("M 100644 inline {}\ndata {}\n{}\n", file_name(i), content.size(), content);
  }
  run(repo, {"fast-import", "--quiet"}, stream);
  run(repo, {"reset", "-q", "--hard", "main"});
  for (int i = 0; i < kModified; ++i)
    std::ofstream(repo / file_name(i * (kFiles / kModified)), std::ios::app) << "changed\n";
  std::ofstream(cache_dir() / "stash-50k.complete") << "ok\n";
  return repo;
}

class Driver {
 public:
  Driver() { create_shared_state(app_.state()); }
  Json call(const std::string& name, Json req) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    Json args;
    args["req"] = std::move(req);
    command_table().dispatch(app_, CommandCall{name, std::move(args), "main",
                                               [promise](Reply r) { promise->set_value(std::move(r)); }});
    auto reply = future.get();
    if (!reply) throw std::runtime_error(name + ": " + reply.error());
    return std::move(reply->json());
  }

 private:
  host::HeadlessApp app_{nullptr};
};

}  // namespace

BENCH(stash_save_50k_files_5k_changes) {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  for (auto key : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(key, "Bench", 1);
  for (auto key : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(key, "bench@example.com", 1);
  fs::path repo = stash_tree();
  Driver driver;
  std::string id = driver.call("repo_open", Json{{"path", repo.string()}})["repo_id"];
  Json req{{"repo_id", id}};
  // Putting the changes back and refreshing the index is not measured, so both sides start alike.
  auto restore = [&] {
    run(repo, {"stash", "pop", "-q"});
    git::ProcessSpec refresh{.program = "git", .args = {"update-index", "-q", "--refresh"}, .cwd = repo.string()};
    (void)git::run_process(refresh);
  };
  // A run cut short may have left its entry behind.
  if (!driver.call("git_stash_list", req)["stashes"].empty()) restore();
  Measure m{1e300, 1e300};
  for (int i = 0; i < 5; ++i) {
    m.base = std::min(m.base, time_once([&] { run_git_alone(repo, {"stash", "push"}); }));
    restore();
    m.ours = std::min(m.ours, time_once([&] { driver.call("git_stash_save", req); }));
    restore();
  }
  return m;
}

}  // namespace dovrelan::bench
