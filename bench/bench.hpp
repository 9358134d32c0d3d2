#pragma once
// A tiny benchmark registry. Each measure times our code path ("ours") and the plain baseline it
// is compared with ("base") in the same run, and the runner prints
//   bench NAME ours=SECONDS base=SECONDS ratio=R
//
//   BENCH(log_50k) {
//     auto repo = bench::large_repo();
//     return {bench::best_of(5, [&] { ... ours ... }), bench::best_of(5, [&] { ... base ... })};
//   }
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dovrelan::bench {

struct Measure {
  double ours = 0;  // seconds
  double base = 0;  // seconds
};

struct Entry {
  std::string name;
  std::function<Measure()> run;
};

std::vector<Entry>& registry();
bool register_bench(std::string name, std::function<Measure()> run);

// Seconds taken by one call of `fn`.
template <class F> double time_once(F&& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of `n` calls: the least disturbed by the rest of the machine.
template <class F> double best_of(int n, F&& fn) {
  double best = 1e300;
  for (int i = 0; i < n; ++i) best = std::min(best, time_once(fn));
  return best;
}

// Measures `ours` and `base` alternately `n` times each and keeps the best of each, so that a
// slow spell of the machine hits both alike.
template <class A, class B> Measure compare(int n, A&& ours, B&& base) {
  Measure m{1e300, 1e300};
  for (int i = 0; i < n; ++i) {
    m.base = std::min(m.base, time_once(base));
    m.ours = std::min(m.ours, time_once(ours));
  }
  return m;
}

// A folder for generated data that survives between runs: DOVRELAN_BENCH_CACHE, else
// bench-cache beside the benchmark program (inside the build folder).
std::filesystem::path cache_dir();

// A repository of 100,000 commits (branches, merges, tags) and 50,000 files, kLargeRepoChanges of
// them changed in the working tree; generated once into the cache folder.
constexpr size_t kLargeRepoChanges = 5'000;
std::filesystem::path large_repo();

// A history shaped like a busy public project's (100,000 commits with merges, long messages with
// bodies and trailers, varied authors, over 1,000 refs); every log and graph measure uses it.
std::filesystem::path realistic_repo();
// The same kind of history with dozens of long-lived branches running side by side (a wide graph);
// the window's measures use it.
std::filesystem::path wide_repo();

// A text file of `bytes` bytes of source-like lines (a build log or a large file as printed), made
// once into the cache folder; and the seconds of `cat` of a file on a plain pseudo-terminal drained
// by a minimal reader, until the terminal hangs up.
std::filesystem::path terminal_output_file(size_t bytes);
double plain_pty_cat_seconds(const std::filesystem::path& file);

// A repository whose 200,000-line file big.txt was edited by three commits (blame's measures).
std::filesystem::path long_blame_repo();

// The file names of a flat tree: "d000/f00000.txt", a hundred files a folder.
std::string flat_tree_file(int n);

// A repository made afresh at cache_dir() / name whose one commit on main holds `files` files of
// two lines each; the caller adds its changes and marks the folder complete.
std::filesystem::path fresh_flat_tree(const std::string& name, int files);

// git alone, as a baseline: the same program, arguments and environment our runs use, its output
// thrown away; throws when git fails.
void run_git_alone(const std::filesystem::path& dir, const std::vector<std::string>& args);
// The same with extra environment pairs and, when `input` names a file, that file as standard input.
void run_git_alone(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& input);

}  // namespace dovrelan::bench

#define DOVRELAN_BENCH_CAT2(a, b) a##b
#define DOVRELAN_BENCH_CAT(a, b) DOVRELAN_BENCH_CAT2(a, b)
#define BENCH(NAME)                                                                                   \
  static ::dovrelan::bench::Measure DOVRELAN_BENCH_CAT(bench_body_, NAME)();                          \
  static const bool DOVRELAN_BENCH_CAT(bench_registered_, NAME) =                                     \
      ::dovrelan::bench::register_bench(#NAME, DOVRELAN_BENCH_CAT(bench_body_, NAME));                \
  static ::dovrelan::bench::Measure DOVRELAN_BENCH_CAT(bench_body_, NAME)()
