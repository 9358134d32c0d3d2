// Fetch through the command table against git alone: 10,000 new branches from a local bare
// remote into a fresh copy. Ours includes the queue, the HTTPS-to-SSH rewrite's remote listing,
// the network settings read and the answer.
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench.hpp"
#include "command_bus.hpp"
#include "git/process.hpp"
#include "host/headless.hpp"
#include "lib.hpp"
#include "command_call.hpp"

namespace fs = std::filesystem;
using namespace dovrelan;

namespace {

constexpr int kBranches = 10'000;
constexpr int kCommits = 2'000;

using bench::call;

std::string git_or_throw(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = {}) {
  git::ProcessSpec spec{.program = "git", .args = std::move(args), .cwd = dir.string(), .input = std::move(input)};
  spec.env.set("GIT_CONFIG_NOSYSTEM", "1");
  spec.env.set("GIT_CONFIG_GLOBAL", "/dev/null");
  auto r = git::run_process(spec);
  if (!r || r->exit_code != 0)
    throw std::runtime_error(fmt::format("git {} failed: {}", spec.args.at(0), r ? r->err : "could not start"));
  return r->out;
}

// A bare repository of 2,000 commits over 200 files with 10,000 branches spread over them, the
// way feature and release branches sit along a project's history; made once and kept.
fs::path remote_with_branches() {
  auto dir = bench::cache_dir() / "remote-10k-branches-v1.git";
  auto stamp = bench::cache_dir() / "remote-10k-branches-v1.complete";
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  git_or_throw(dir, {"init", "-q", "--bare", "-b", "main", "."});
  std::string stream;
  for (int c = 1; c <= kCommits; ++c) {
    std::string message = fmt::format("change {}", c);
    stream += fmt::format("commit refs/heads/main\nmark :{}\ncommitter Bench <bench@example.com> {} +0000\ndata {}\n{}\n",
                          c, 1'700'000'000 + c, message.size(), message);
    std::string content = fmt::format("line {}\n", c);
    stream += fmt::format("M 100644 inline src/f{:03}.txt\ndata {}\n{}\n", c % 200, content.size(), content);
  }
  for (int b = 0; b < kBranches; ++b)
    stream += fmt::format("reset refs/heads/feature/{:05}\nfrom :{}\n\n", b, 1 + (b * 7919) % kCommits);
  git_or_throw(dir, {"fast-import", "--quiet"}, stream);
  std::ofstream(stamp) << "ok\n";
  return dir;
}

// An empty repository whose origin is the remote, in a folder of its own.
fs::path fresh_copy(const fs::path& root, const std::string& name, const fs::path& remote) {
  auto dir = root / name;
  fs::create_directories(dir);
  git_or_throw(dir, {"init", "-q", "-b", "main", "."});
  git_or_throw(dir, {"remote", "add", "origin", remote.string()});
  return dir;
}

size_t tracking_refs(const fs::path& dir) {
  auto out = git_or_throw(dir, {"for-each-ref", "--format=x", "refs/remotes/origin"});
  return size_t(std::count(out.begin(), out.end(), '\n'));
}

}  // namespace

BENCH(fetch_10k_new_branches) {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  auto remote = remote_with_branches();
  auto root = bench::cache_dir() / "fetch-copies";
  host::HeadlessApp app{nullptr};
  create_shared_state(app.state());

  // Each round fetches into two new copies (made untimed), git alone first.
  bench::Measure m{1e300, 1e300};
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(root);
    auto base_copy = fresh_copy(root, "base", remote);
    auto ours_copy = fresh_copy(root, "ours", remote);
    m.base = std::min(m.base, bench::time_once([&] { bench::run_git_alone(base_copy, {"fetch", "--all"}); }));
    auto repo_id = call(app, "repo_open", Json{{"req", {{"path", ours_copy.string()}}}})["repo_id"];
    m.ours = std::min(m.ours, bench::time_once([&] { call(app, "git_fetch", Json{{"req", {{"repo_id", repo_id}}}}); }));
    // Both must have fetched every branch (and main).
    if (tracking_refs(ours_copy) != kBranches + 1 || tracking_refs(base_copy) != kBranches + 1)
      throw std::runtime_error("a fetch did not bring every branch");
  }
  fs::remove_all(root);
  return m;
}
