// Working-tree measures: the status command and staging through the command table, each against
// the same git run alone, on a 50,000-file tree with 5,000 changes.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <stdexcept>

#include <fmt/format.h>

#include "bench.hpp"
#include "command_bus.hpp"
#include "git/executor.hpp"
#include "git/parsers.hpp"
#include "git/process.hpp"
#include "git/repo.hpp"
#include "host/headless.hpp"
#include "lib.hpp"

namespace dovrelan::bench {

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 50'000;
constexpr int kModified = 4'000;
constexpr int kUntracked = 1'000;

std::string file_name(int i) { return fmt::format("d{:03}/f{:05}.txt", i / 100, i); }

git::ProcessOutput run(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = {},
                       bool tuned_malloc = false) {
  git::ProcessSpec spec;
  spec.program = "git";
  spec.args = std::move(args);
  spec.cwd = dir.string();
  spec.input = std::move(input);
  spec.env.set("GIT_CONFIG_NOSYSTEM", "1");
  spec.env.set("GIT_AUTHOR_NAME", "Bench");
  spec.env.set("GIT_AUTHOR_EMAIL", "bench@example.com");
  spec.env.set("GIT_COMMITTER_NAME", "Bench");
  spec.env.set("GIT_COMMITTER_EMAIL", "bench@example.com");
  // Object writing of fast-import is slow on these machines without it.
  if (tuned_malloc) spec.env.set("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=67108864");
  auto out = git::run_process(spec);
  if (!out || out->exit_code != 0)
    throw std::runtime_error("git " + spec.args.front() + " failed: " + (out ? out->err : std::string("spawn")));
  return std::move(*out);
}

void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The 50,000-file tree with 4,000 modified and 1,000 untracked files, made once and cached.
fs::path changed_tree() {
  fs::path repo = cache_dir() / "worktree-50k";
  if (fs::exists(repo / ".git/bench-ready")) return repo;
  fs::remove_all(repo);
  fs::create_directories(repo);
  run(repo, {"init", "-q", "-b", "main", "."});
  std::string stream = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 5\nbase\n";
  for (int i = 0; i < kFiles; ++i) {
    std::string content = fmt::format("file {}\nline two\n", i);
    stream += fmt::format("M 100644 inline {}\ndata {}\n{}\n", file_name(i), content.size(), content);
  }
  run(repo, {"fast-import", "--quiet"}, stream, true);
  run(repo, {"reset", "-q", "--hard", "main"});
  for (int i = 0; i < kModified; ++i) write_text(repo / file_name(i * (kFiles / kModified)), "changed\n");
  for (int i = 0; i < kUntracked; ++i) write_text(repo / fmt::format("new/u{:04}.txt", i), "new\n");
  // A fresh index, so that neither side pays for refreshing it.
  run(repo, {"status", "--porcelain"});
  write_text(repo / ".git/bench-ready", "");
  return repo;
}

std::vector<std::string> changed_paths() {
  std::vector<std::string> paths;
  for (int i = 0; i < kModified; ++i) paths.push_back(file_name(i * (kFiles / kModified)));
  for (int i = 0; i < kUntracked; ++i) paths.push_back(fmt::format("new/u{:04}.txt", i));
  return paths;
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

// The git program and environment that the executor gives its runs, for the baseline.
git::ProcessSpec plain_git(const fs::path& repo, const git::ArgList& args) {
  auto git = git::executor();
  git::ProcessSpec spec;
  spec.program = git.program();
  spec.args = args;
  spec.cwd = repo.string();
  spec.env = git::git_run_environment(git.program(), git.source(), args, {});
  spec.env.set("GIT_CONFIG_NOSYSTEM", "1");
  return spec;
}

}  // namespace

BENCH(worktree_status_50k) {
  fs::path repo = changed_tree();
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  Driver driver;
  std::string id = driver.call("repo_open", Json{{"path", repo.string()}})["repo_id"];
  size_t files = driver.call("git_status", Json{{"repo_id", id}})["files"].size();
  if (files != kModified + kUntracked) throw std::runtime_error(fmt::format("status listed {} files", files));
  auto base = plain_git(repo, git::build_status_args());
  return compare(
      7, [&] { driver.call("git_status", Json{{"repo_id", id}}); }, [&] { (void)git::run_process(base); });
}

BENCH(worktree_stage_5k) {
  fs::path repo = changed_tree();
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  Driver driver;
  std::string id = driver.call("repo_open", Json{{"path", repo.string()}})["repo_id"];
  auto paths = changed_paths();
  auto base = plain_git(repo, git::GitArgs().add({"add", "-f"}).paths(paths));
  Json req{{"repo_id", id}, {"paths", paths}};
  // Every round starts from the same index; putting it back is not measured.
  auto unstage = [&] { run(repo, {"reset", "-q"}); };
  Measure m{1e300, 1e300};
  for (int i = 0; i < 5; ++i) {
    unstage();
    m.base = std::min(m.base, time_once([&] { (void)git::run_process(base); }));
    unstage();
    m.ours = std::min(m.ours, time_once([&] { driver.call("git_stage", req); }));
  }
  unstage();
  return m;
}

}  // namespace dovrelan::bench
