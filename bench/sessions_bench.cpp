// Repository sessions: a safety snapshot of a large working tree against the git steps it cannot
// avoid, and the set-up of a repository watch.
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "bench.hpp"
#include "git/guard.hpp"
#include "git/process.hpp"
#include "watcher/ignore.hpp"
#include "watcher/recursive_watcher.hpp"

namespace fs = std::filesystem;
using namespace dovrelan;

namespace {

// Changes the environment of the benchmark process itself, so git children that inherit it ignore
// system and global configuration and have an identity to commit with. It has to run before
// anything starts git; the final 1 makes each call overwrite a value already set.
void isolate() {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "bench@example.com", 1);
  ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "bench@example.com", 1);
}

// Gives back git's standard output and throws both when git can't be started and when it exits
// non-zero, so a failed set-up step ends the benchmark. The default environment is taken anew at
// each call.
std::string run_git(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                git::Environment env = git::Environment::inherit()) {
  git::ProcessSpec spec;
  spec.program = "git";
  spec.args = std::move(args);
  spec.cwd = dir.string();
  spec.input = std::move(input);
  spec.env = std::move(env);
  auto r = git::run_process(spec);
  if (!r || r->exit_code != 0)
    throw std::runtime_error(fmt::format("git {} failed: {}", spec.args.at(0), r ? r->err : "could not start"));
  return r->out;
}

// Puts 20 files in each inner folder and 50 inner folders in each outer one: 12345 gives d12, then
// 12345 / 20 % 50 = 17 and 12345 % 20 = 5, so d12/e17/f05.txt.
std::string file_path(int n) { return fmt::format("d{:02}/e{:02}/f{:02}.txt", n / 1000, n / 20 % 50, n % 20); }

// 50,000 committed files, 5,000 of them changed in the working tree; made once and kept.
fs::path snapshot_repo() {
  auto dir = bench::cache_dir() / "sessions-snapshot-v1";
  auto stamp = bench::cache_dir() / "sessions-snapshot-v1.complete";
  // The stamp is written last, so a build that was cut short has none and is started again from an
  // emptied folder.
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  run_git(dir, {"init", "-q", "-b", "main", "."});
  std::string stream = "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 4\nbase\n";
  for (int i = 0; i < 50'000; ++i) {
    std::string content = fmt::format("file {}\nline two\n", i);
    stream += fmt::format("M 100644 inline {}\ndata {}\n{}\n", file_path(i), content.size(), content);
  }
  run_git(dir, {"fast-import", "--quiet"}, stream);
  // fast-import writes objects and the branch but neither index nor files, so this checkout
  // creates both.
  run_git(dir, {"checkout", "-q", "-f", "main"});
  // Every tenth file makes 5,000 changes. Appending alters the size, so git can tell the file
  // changed from its size alone.
  for (int i = 0; i < 50'000; i += 10) {
    std::ofstream out(dir / file_path(i), std::ios::app);
    out << "changed\n";
  }
  std::ofstream(stamp) << "ok\n";
  return dir;
}

// 20,000 files in 2,000 folders (20 top folders of 100 each).
fs::path watch_tree() {
  auto dir = bench::cache_dir() / "sessions-watch-v1";
  auto stamp = bench::cache_dir() / "sessions-watch-v1.complete";
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  for (int d = 0; d < 2'000; ++d) {
    fs::path folder = dir / fmt::format("t{:02}", d / 100) / fmt::format("s{:03}", d % 100);
    fs::create_directories(folder);
    for (int f = 0; f < 10; ++f) std::ofstream(folder / fmt::format("f{}.txt", f)) << "x\n";
  }
  std::ofstream(stamp) << "ok\n";
  return dir;
}

}  // namespace

BENCH(backup_snapshot_50k_files_5k_changes) {
  isolate();
  auto repo = snapshot_repo();
  auto base_index = repo / ".git" / "bench-private-index";
  return bench::compare(
      5,
      [&] {
        auto r = git::backup_snapshot(repo, "reset-hard", std::nullopt);
        // The outer result reports failure, the inner one is empty when no backup was made. Both
        // are errors here, because the tree has changes and a run that saved nothing would give a
        // meaningless time.
        if (!r || !r->has_value()) throw std::runtime_error("snapshot made no backup");
      },
      [&] {
        // Staging into a copy leaves the real index alone, so the next round meets the same 5,000
        // changes. A copy also keeps the recorded file stats, which spare git from hashing the
        // unchanged files again.
        fs::copy_file(repo / ".git/index", base_index, fs::copy_options::overwrite_existing);
        auto env = git::Environment::inherit();
        env.set("GIT_INDEX_FILE", base_index.string());
        run_git(repo, {"add", "-A", "--", "."}, std::nullopt, env);
        run_git(repo, {"write-tree"}, std::nullopt, env);
        fs::remove(base_index);
      });
}

// The report is the time to watch the tree; the base is one plain walk of the same tree.
BENCH(watch_setup_20k_files_2k_folders) {
  auto tree = watch_tree();
  return bench::compare(
      5,
      [&] {
        watcher::RecursiveWatcher::Options options;
        options.skip_dir = [](const fs::path& rel) { return watcher::is_unwatched_dir(rel); };
        // The watcher belongs to this lambda, so taking it down is part of each run too.
        auto w = watcher::RecursiveWatcher::create(options, [](auto) {});
        if (!w || !(*w)->watch(tree)) throw std::runtime_error("watch failed");
      },
      [&] {
        size_t n = 0;
        // Folders count as well, so a full tree gives 20,000 + 2,000 + 20 = 22,020 entries.
        for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) ++n;
        if (n == 0) throw std::runtime_error("empty tree");
      });
}
