// Runs every registered measure, or those whose names contain one of the arguments;
// `--realistic-repo` prints the path of the shared realistic history, `--wide-repo` that of the
// wide one (a hundred and more parallel branches), `--graph-log-args [COUNT]` the
// arguments of the graph's log of 50,000 commits (or COUNT), `--terminal-output BYTES` the path of a text file
// of that size, `--plain-pty-cat FILE` the seconds of `cat FILE` on a plain pseudo-terminal,
// `--blame-repo` the path of the repository with a 200,000-line file.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "bench.hpp"
#include "git/log.hpp"
#include "json.hpp"

namespace dovrelan::bench {

std::vector<Entry>& registry() {
  static std::vector<Entry> entries;
  return entries;
}

bool register_bench(std::string name, std::function<Measure()> run) {
  registry().push_back({std::move(name), std::move(run)});
  return true;
}

std::filesystem::path cache_dir() {
  if (const char* dir = std::getenv("DOVRELAN_BENCH_CACHE"); dir && *dir) return dir;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::temp_directory_path() / "dovrelan-bench-cache";
  return exe.parent_path() / "bench-cache";
}

}  // namespace dovrelan::bench

int main(int argc, char** argv) {
  using namespace dovrelan::bench;
  // For the measures outside this program (the graph layout, the window): where the shared
  // realistic history lies, generated first when missing.
  if (argc == 2 && std::string_view(argv[1]) == "--realistic-repo") {
    std::printf("%s\n", realistic_repo().c_str());
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--wide-repo") {
    std::printf("%s\n", wide_repo().c_str());
    return 0;
  }
  // The arguments of the graph's log of 50,000 commits (or of COUNT), as JSON: the window's baseline.
  if ((argc == 2 || argc == 3) && std::string_view(argv[1]) == "--graph-log-args") {
    auto count = static_cast<uint32_t>(argc == 3 ? std::stoul(argv[2]) : 50'000);
    std::printf("%s\n", dovrelan::Json(dovrelan::git::filtered_graph_log_args(count, 0, true, {}, {})).dump().c_str());
    return 0;
  }
  // For the terminal's window measure: what it prints, and the same print on a plain terminal.
  if (argc == 3 && std::string_view(argv[1]) == "--terminal-output") {
    std::printf("%s\n", terminal_output_file(std::stoull(argv[2])).c_str());
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--blame-repo") {
    std::printf("%s\n", long_blame_repo().c_str());
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--plain-pty-cat") {
    std::printf("%.4f\n", plain_pty_cat_seconds(argv[2]));
    return 0;
  }
  int failures = 0;
  for (const auto& e : registry()) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted |= e.name.find(argv[i]) != std::string::npos;
    if (!wanted) continue;
    try {
      auto m = e.run();
      std::printf("bench %s ours=%.4f base=%.4f ratio=%.3f\n", e.name.c_str(), m.ours, m.base,
                  m.base > 0 ? m.ours / m.base : 0.0);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "bench %s failed: %s\n", e.name.c_str(), ex.what());
      ++failures;
    }
    std::fflush(stdout);
  }
  return failures ? 1 : 0;
}
