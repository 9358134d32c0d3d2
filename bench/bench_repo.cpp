// The generated repositories the benchmarks share, and git run alone as their baseline.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench.hpp"
#include "git/args.hpp"
#include "git/binary.hpp"
#include "git/executor.hpp"
#include "git/process.hpp"

namespace fs = std::filesystem;
using namespace dovrelan::git;

namespace dovrelan::bench {

namespace {

constexpr int kFiles = 50'000;
constexpr int kCommits = 100'000;
constexpr int kChanges = static_cast<int>(kLargeRepoChanges);

std::string file_path(int n) { return fmt::format("d{:02}/e{:02}/f{:02}.txt", n / 1000, n / 20 % 50, n % 20); }

// The machine's configuration must not change what git does here.
void isolate() {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
}

void git_or_throw(const fs::path& dir, ArgList args, std::optional<std::string> input = std::nullopt,
                  bool tunable = false) {
  ProcessSpec spec;
  spec.program = "git";
  spec.args = std::move(args);
  spec.cwd = dir.string();
  spec.input = std::move(input);
  // Object writing is slow on these machines unless malloc keeps freed memory.
  if (tunable) spec.env.set("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=67108864");
  auto r = run_process(spec);
  if (!r || r->exit_code != 0)
    throw std::runtime_error(fmt::format("git {} failed: {}", spec.args.at(0), r ? r->err : "could not start"));
}

void append_data(std::string& s, std::string_view data) {
  s += fmt::format("data {}\n", data.size());
  s += data;
  s += '\n';
}

// A fast-import stream: one commit with every file, then a main line where every hundredth step
// is a topic branch of ten commits merged back; a tag every 5,000 commits.
std::string fast_import_stream() {
  std::string s;
  s.reserve(64 << 20);
  int mark = 0;
  auto header = [&](std::string_view ref, int n) {
    s += fmt::format("commit {}\nmark :{}\n", ref, ++mark);
    int64_t t = 1'600'000'000 + n * 60;
    s += fmt::format("author Ada Tester <ada@example.com> {} +0000\n", t);
    s += fmt::format("committer Cy Committer <cy@example.com> {} +0000\n", t);
    std::string message = fmt::format("Change {} in {}\n", n, ref);
    if (n % 3 == 0) message += fmt::format("\nWhy change {} was made, in a body\nof two lines.\n", n);
    append_data(s, message);
  };
  auto modify = [&](int n) {
    s += fmt::format("M 100644 inline {}\n", file_path(n * 7919 % kFiles));
    append_data(s, fmt::format("revision {}\n", n));
  };

  header("refs/heads/main", 0);
  for (int f = 0; f < kFiles; ++f) {
    s += fmt::format("M 100644 inline {}\n", file_path(f));
    append_data(s, fmt::format("file {}\n", f));
  }
  int main_tip = mark;
  int n = 1;
  while (n < kCommits) {
    if (n % 100 == 0 && n + 11 < kCommits) {
      auto ref = fmt::format("refs/heads/topic/{}", n / 100);
      for (int k = 0; k < 10; ++k, ++n) {
        header(ref, n);
        if (k == 0) s += fmt::format("from :{}\n", main_tip);
        modify(n);
      }
      int topic_tip = mark;
      header("refs/heads/main", n++);
      s += fmt::format("from :{}\nmerge :{}\n", main_tip, topic_tip);
      main_tip = mark;
      continue;
    }
    header("refs/heads/main", n);
    modify(n);
    main_tip = mark;
    if (n % 5000 == 0) s += fmt::format("reset refs/tags/v{}\nfrom :{}\n\n", n / 5000, main_tip);
    ++n;
  }
  return s;
}

}  // namespace

// Generated once and kept in the cache folder.
fs::path large_repo() {
  isolate();
  auto dir = bench::cache_dir() / "large-v1";
  auto stamp = bench::cache_dir() / "large-v1.complete";  // outside the working tree
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::fprintf(stderr, "generating %s (%d commits, %d files)...\n", dir.c_str(), kCommits, kFiles);
  git_or_throw(dir, {"init", "-q", "-b", "main", "."});
  git_or_throw(dir, {"fast-import", "--quiet"}, fast_import_stream(), true);
  git_or_throw(dir, {"checkout", "-q", "-f", "main"});
  for (int f = 0; f < kFiles; f += kFiles / kChanges) {
    std::ofstream out(dir / file_path(f), std::ios::app);
    out << "changed in the working tree\n";
  }
  // Refreshes the stat data of the unchanged files so that no run has to re-read them; exits 1
  // because of the changes, which is expected.
  ProcessSpec refresh{.program = "git", .args = {"update-index", "-q", "--refresh"}, .cwd = dir.string()};
  run_process(refresh);
  std::ofstream(stamp) << "ok\n";
  return dir;
}

std::string flat_tree_file(int n) { return fmt::format("d{:03}/f{:05}.txt", n / 100, n); }

fs::path fresh_flat_tree(const std::string& name, int files) {
  isolate();
  auto dir = cache_dir() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  git_or_throw(dir, {"init", "-q", "-b", "main", "."});
  std::string stream = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 5\nbase\n";
  for (int i = 0; i < files; ++i) {
    stream += fmt::format("M 100644 inline {}\n", flat_tree_file(i));
    append_data(stream, fmt::format("file {}\nline two\n", i));
  }
  git_or_throw(dir, {"fast-import", "--quiet"}, stream, true);
  git_or_throw(dir, {"reset", "-q", "--hard", "main"});
  return dir;
}

// git alone: the same program, arguments and environment, its output thrown away.
void run_git_alone(const fs::path& dir, const std::vector<std::string>& args) { run_git_alone(dir, args, {}, {}); }

void run_git_alone(const fs::path& dir, const std::vector<std::string>& args, const EnvPairs& extra,
                   const fs::path& input) {
  const auto& bin = git_binary();
  auto env = git_run_environment(bin.path, bin.source, args, extra);
  std::vector<char*> argv{const_cast<char*>(bin.path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Progress and ref updates (a fetch lists every new branch there) are thrown away too.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid;
  int rc = posix_spawnp(&pid, bin.path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start git");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("git failed");
}

}  // namespace dovrelan::bench
