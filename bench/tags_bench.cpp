// The tag listing through the command table against git alone, on 10,000 tags (half of them
// annotated) spread over 2,000 commits, refs packed as git gc leaves them.
// Times include the whole command: wait for idle, git, parsing and the JSON answer.
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench.hpp"
#include "command_bus.hpp"
#include "git/parsers.hpp"
#include "git/process.hpp"
#include "host/headless.hpp"
#include "lib.hpp"
#include "command_call.hpp"

namespace fs = std::filesystem;
using namespace dovrelan;

namespace {

constexpr int kTags = 10'000;
constexpr int kCommits = 2'000;

using bench::call;

// Input, when given, goes to git's standard input; this is how the fast-import stream gets there.
// A git that doesn't start and one that exits non-zero both throw.
void git_or_throw(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = {}) {
  git::ProcessSpec spec{.program = "git", .args = std::move(args), .cwd = dir.string(), .input = std::move(input)};
  auto r = git::run_process(spec);
  if (!r || r->exit_code != 0) throw std::runtime_error(fmt::format("git {} failed", spec.args.at(0)));
}

fs::path tag_repo() {
  auto dir = bench::cache_dir() / "tags-v1";
  auto stamp = bench::cache_dir() / "tags-v1.complete";
  // Only a finished build leaves the stamp, so a half-made repository is removed and built again.
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  git_or_throw(dir, {"init", "-q", "-b", "main", "."});
  std::string stream;
  for (int c = 1; c <= kCommits; ++c) {
    auto msg = fmt::format("commit {}\n", c);
    auto content = fmt::format("version {}\n", c);
    // The message size includes its own newline, so the M line can follow it directly. Mark c
    // names commit c, which the tags below refer to.
    stream += fmt::format("commit refs/heads/main\nmark :{}\nauthor A <a@b> {} +0000\ncommitter A <a@b> {} +0000\n"
                          "data {}\n{}M 100644 inline VERSION\ndata {}\n{}\n",
                          c, 1600000000 + c * 60, 1600000000 + c * 60, msg.size(), msg, content.size(), content);
  }
  for (int t = 0; t < kTags; ++t) {
    // Marks start at 1, and each commit gets five tags: tag 4321 goes to mark 1 + 321 = 322.
    int mark = 1 + t % kCommits;
    // The three parts are the digits of t, which keeps names unique: 4321 becomes release/4.32.1.
    auto name = fmt::format("release/{}.{}.{}", t / 1000, (t / 10) % 100, t % 10);
    // Even numbers become tag objects with a tagger and message, dated one second after their
    // commit. Odd ones only point a ref at the commit, which makes a lightweight tag.
    if (t % 2 == 0) {
      auto msg = fmt::format("Release {}\n\nNotes for this release.\n", name);
      stream += fmt::format("tag {}\nfrom :{}\ntagger Rel Eng <releng@example.com> {} +0000\ndata {}\n{}\n", name,
                            mark, 1600000000 + mark * 60 + 1, msg.size(), msg);
    } else {
      stream += fmt::format("reset refs/tags/{}\nfrom :{}\n\n", name, mark);
    }
  }
  git_or_throw(dir, {"fast-import", "--quiet"}, stream);
  git_or_throw(dir, {"pack-refs", "--all"});
  git_or_throw(dir, {"checkout", "-q", "main"});
  std::ofstream(stamp) << "ok\n";
  return dir;
}

}  // namespace

BENCH(tag_list_10k) {
  auto repo = tag_repo();
  host::HeadlessApp app{nullptr};
  create_shared_state(app.state());
  std::string repo_id = call(app, "repo_open", Json{{"req", {{"path", repo.string()}}}})["repo_id"];
  size_t count = 0;
  auto m = bench::compare(
      11,
      [&] { count = call(app, "git_tag_list", Json{{"req", {{"repo_id", repo_id}}}})["tags"].size(); },
      [&] { bench::run_git_alone(repo, git::build_tag_list_args()); });
  // Checked after the timing, on the count the last run left, so that a listing that lost tags
  // can't pass as a fast one.
  if (count != kTags) throw std::runtime_error(fmt::format("listed {} tags", count));
  return m;
}
