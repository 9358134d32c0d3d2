// Running and parsing git against git alone: the log on the realistic 100,000-commit history, the
// status on a generated repository of 50,000 files, 5,000 of them changed in the working tree.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench.hpp"
#include "git/executor.hpp"
#include "git/parsers.hpp"

namespace fs = std::filesystem;
using namespace dovrelan;
using namespace dovrelan::git;

namespace {

constexpr size_t kChanges = bench::kLargeRepoChanges;

// Uses the same git_binary() that run_git_alone starts, so both sides of a measure run one program
// and differ only in how its output is handled.
CliExecutor bench_executor() {
  const auto& bin = git_binary();
  return CliExecutor(bin.path, std::chrono::seconds(120), kMaxGitOutput, bin.source);
}

}  // namespace

BENCH(log_50k) {
  auto repo = bench::realistic_repo();
  auto args = build_log_args_with(50'000, 0, true);
  auto ex = bench_executor();
  size_t count = 0;
  auto m = bench::compare(
      9,
      [&] {
        // Built inside the timed call: every run parses from an empty state, and the parser's
        // setup and finish() count towards our time.
        LogStreamParser parser({});
        auto out = ex.exec_streaming(repo, args, [&](std::string_view piece) { parser.feed(piece); });
        if (!out) throw std::runtime_error(CommandError::from(out.error()).to_json_text());
        count = parser.finish().size();
      },
      [&] { bench::run_git_alone(repo, args); });
  // Holds the last run's count, checked outside the timing; a log cut short would otherwise pass
  // for a fast one.
  if (count != 50'000) throw std::runtime_error(fmt::format("parsed {} commits", count));
  return m;
}

BENCH(status_50k_files) {
  auto repo = bench::large_repo();
  auto args = build_status_args();
  auto ex = bench_executor();
  size_t count = 0;
  auto m = bench::compare(
      11,
      [&] {
        auto out = ex.exec(repo, args);
        if (!out) throw std::runtime_error(CommandError::from(out.error()).to_json_text());
        count = parse_porcelain_v2_status(out->stdout_text).files.size();
      },
      [&] { bench::run_git_alone(repo, args); });
  // large_repo() appends a line to every tenth file (50,000 / 5,000 = 10), files 0, 10, up to
  // 49,990, hence exactly 5,000 entries.
  if (count != kChanges) throw std::runtime_error(fmt::format("parsed {} changes", count));
  return m;
}
