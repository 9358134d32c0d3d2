// The history commands through the command table against git alone: a 50,000-commit page of the
// graph log on the realistic 100,000-commit history (time to the reply text as the channel hands
// it to the page, and the memory the reply leaves behind), and blame of a 20,000-line file.
// Times include the whole command: queue, git, parsing and the JSON answer.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench.hpp"
#include "command_bus.hpp"
#include "git/executor.hpp"
#include "git/log.hpp"
#include "git/parsers.hpp"
#include "git/process.hpp"
#include "host/headless.hpp"
#include "lib.hpp"
#include "command_call.hpp"

namespace fs = std::filesystem;
using namespace dovrelan;

namespace {

using bench::call;
using bench::channel_reply;

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peak_resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

Json log_request(const std::string& repo_id) {
  return Json{{"req", {{"repo_id", repo_id}, {"max_count", 50'000}, {"skip", 0}, {"all_refs", true},
                       {"hidden_refs", Json::array()}, {"solo_refs", Json::array()}}}};
}

struct Session {
  host::HeadlessApp app{nullptr};
  std::string repo_id;
  explicit Session(const fs::path& repo) {
    create_shared_state(app.state());
    repo_id = call(app, "repo_open", Json{{"req", {{"path", repo.string()}}}})["repo_id"];
  }
};

void git_or_throw(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = {}) {
  git::ProcessSpec spec{.program = "git", .args = std::move(args), .cwd = dir.string(), .input = std::move(input)};
  spec.env.set("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=67108864");
  auto r = git::run_process(spec);
  if (!r || r->exit_code != 0) throw std::runtime_error(fmt::format("git {} failed", spec.args.at(0)));
}

// A 20,000-line file whose lines come from 200 commits, so blame has real history to walk.
fs::path blame_repo() {
  auto dir = bench::cache_dir() / "blame-v1";
  auto stamp = bench::cache_dir() / "blame-v1.complete";
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  git_or_throw(dir, {"init", "-q", "-b", "main", "."});
  std::string stream;
  std::vector<std::string> lines(20'000);
  for (int c = 0; c < 200; ++c) {
    for (size_t i = c; i < lines.size(); i += 200) lines[i] = fmt::format("line {} changed in commit {}", i, c);
    std::string content;
    for (const auto& l : lines) content += l + "\n";
    auto msg = fmt::format("commit {}\n", c);
    stream += fmt::format("commit refs/heads/main\nauthor A <a@b> {} +0000\ncommitter A <a@b> {} +0000\ndata {}\n{}",
                          1600000000 + c, 1600000000 + c, msg.size(), msg);
    stream += fmt::format("M 100644 inline big.txt\ndata {}\n{}\n", content.size(), content);
  }
  git_or_throw(dir, {"fast-import", "--quiet"}, stream);
  git_or_throw(dir, {"checkout", "-q", "-f", "main"});
  std::ofstream(stamp) << "ok\n";
  return dir;
}

}  // namespace

BENCH(log_50k_reply) {
  auto repo = bench::realistic_repo();
  Session s(repo);
  auto args = git::filtered_graph_log_args(50'000, 0, true, {}, {});
  size_t bytes = 0;
  auto m = bench::compare(
      5, [&] { bytes = channel_reply(s.app, "git_log", log_request(s.repo_id)); },
      [&] { bench::run_git_alone(repo, args); });
  auto commits = call(s.app, "git_log", log_request(s.repo_id))["commits"].size();
  if (commits != 50'000) throw std::runtime_error(fmt::format("git_log answered {} commits", commits));
  std::printf("log_50k_reply: reply_mib=%.1f\n", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return m;
}

// Resident memory in MiB after the reply has been sent (ours) against before the call (base); the
// peak while the call ran is printed beside it.
BENCH(log_50k_memory) {
  auto repo = bench::realistic_repo();
  Session s(repo);
  // The first call settles what every later one reuses (threads, the git binary's lookup).
  call(s.app, "git_log", Json{{"req", {{"repo_id", s.repo_id}, {"max_count", 1}}}});
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  bench::Measure m;
  m.base = resident_mib();
  channel_reply(s.app, "git_log", log_request(s.repo_id));
  m.ours = resident_mib();
  std::printf("log_50k_memory: peak_mib=%.1f\n", peak_resident_mib());
  return m;
}

BENCH(history_blame_20k_lines) {
  auto repo = blame_repo();
  Session s(repo);
  auto args = git::build_blame_args("big.txt");
  size_t count = 0;
  auto m = bench::compare(
      5,
      [&] {
        auto answer = call(s.app, "git_blame", Json{{"req", {{"repo_id", s.repo_id}, {"path", "big.txt"}}}});
        count = answer["lines"].size();
      },
      [&] { bench::run_git_alone(repo, args); });
  if (count != 20'000) throw std::runtime_error(fmt::format("git_blame answered {} lines", count));
  return m;
}
