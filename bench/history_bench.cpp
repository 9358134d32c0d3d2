// The history commands through the command table against git alone: a 50,000-commit page of the
// graph log on the realistic 100,000-commit history (time to the reply text as the channel hands
// it to the page, and the memory the reply leaves behind), and blame of a 20,000-line and a
// 200,000-line file.
// Times include the whole command: queue, git, parsing and the JSON answer.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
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

namespace dovrelan::bench {

// A 200,000-line source file edited by three commits, each rewriting a dozen short runs of
// lines, as a long-lived generated or vendored file is.
fs::path long_blame_repo() {
  auto dir = bench::cache_dir() / "blame-200k-v2";
  auto stamp = bench::cache_dir() / "blame-200k-v2.complete";
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  git_or_throw(dir, {"init", "-q", "-b", "main", "."});
  std::string stream;
  std::vector<std::string> lines(200'000);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = fmt::format("  const item{} = compute({}, options); // first", i, i);
  uint32_t seed = 7;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const char* authors[] = {"Ada Lovelace", "Grace Hopper", "Ken Thompson", "Barbara Liskov"};
  for (int c = 0; c < 3; ++c) {
    for (int run = 0; run < 12; ++run) {
      size_t at = next(uint32_t(lines.size()));
      for (size_t k = 0, n = 1 + next(30); k < n && at + k < lines.size(); ++k)
        lines[at + k] = fmt::format("  value{} = update(value{}, {}); // changed in {}", at + k, at + k, c, c);
    }
    std::string content;
    for (const auto& l : lines) content += l + "\n";
    auto msg = fmt::format("change {}\n", c);
    stream += fmt::format("commit refs/heads/main\nauthor {} <a@example.com> {} +0000\ncommitter {} <a@example.com> {} +0000\n"
                          "data {}\n{}M 100644 inline big.txt\ndata {}\n{}\n",
                          authors[c % 4], 1600000000 + c * 3600, authors[c % 4], 1600000000 + c * 3600, msg.size(), msg,
                          content.size(), content);
  }
  git_or_throw(dir, {"fast-import", "--quiet"}, stream);
  git_or_throw(dir, {"checkout", "-q", "-f", "main"});
  std::ofstream(stamp) << "ok\n";
  return dir;
}

}  // namespace dovrelan::bench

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

// Blame of a 200,000-line file: the reply's text as the channel hands it to the page, against git
// alone; and the time to the first screenful sent ahead (what the panel draws first), against the
// same git run.
BENCH(history_blame_200k_lines) {
  auto repo = bench::long_blame_repo();
  Session s(repo);
  auto args = git::build_blame_args("big.txt");
  Json req{{"req", {{"repo_id", s.repo_id}, {"path", "big.txt"}}}};
  double first = 1e300;
  auto m = bench::compare(
      3,
      [&] {
        auto start = std::chrono::steady_clock::now();
        std::mutex mu;
        std::optional<double> at;
        auto reply = bench::dispatch_with_parts(s.app, "git_blame", req, [&](std::string) {
          std::lock_guard lock(mu);
          if (!at) at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        auto text = reply_text(std::move(reply));
        first = std::min(first, at.value_or(1e300));
      },
      [&] { bench::run_git_alone(repo, args); });
  auto count = call(s.app, "git_blame", req)["lines"].size();
  if (count != 200'000) throw std::runtime_error(fmt::format("git_blame answered {} lines", count));
  std::printf("bench history_blame_200k_first_lines ours=%.4f base=%.4f ratio=%.3f\n", first, m.base, first / m.base);
  return m;
}
