// The large-file listing through the command table against `git lfs ls-files` alone, on 100,000
// committed LFS pointers in 100 folders. The pointer blobs are written by fast-import (no clean
// filter per file) and checked out as pointers. Three rounds each: one listing takes tens of seconds.
#include <fstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench.hpp"
#include "command_bus.hpp"
#include "command_call.hpp"
#include "git/process.hpp"
#include "host/headless.hpp"
#include "lib.hpp"

namespace fs = std::filesystem;
using namespace dovrelan;

namespace {

constexpr int kPointers = 100'000;

void git_or_throw(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = {}) {
  git::ProcessSpec spec{.program = "git", .args = std::move(args), .cwd = dir.string(), .input = std::move(input)};
  // The checkout writes the pointers as they are instead of asking for content nobody has.
  spec.env.set("GIT_LFS_SKIP_SMUDGE", "1");
  auto r = git::run_process(spec);
  if (!r || r->exit_code != 0)
    throw std::runtime_error(fmt::format("git {} failed: {}", spec.args.at(0), r ? r->err : std::string()));
}

std::string pointer(int i) {
  return fmt::format("version https://git-lfs.github.com/spec/v1\noid sha256:{:064x}\nsize {}\n",
                     static_cast<uint64_t>(i) * 2654435761u + 1, 1'000'000 + i);
}

fs::path lfs_repo() {
  auto dir = bench::cache_dir() / "lfs-pointers-v1";
  auto stamp = bench::cache_dir() / "lfs-pointers-v1.complete";
  if (fs::exists(stamp)) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  git_or_throw(dir, {"init", "-q", "-b", "main", "."});
  std::string attributes = "*.bin filter=lfs diff=lfs merge=lfs -text\n";
  std::string stream = fmt::format(
      "commit refs/heads/main\nauthor A <a@b> 1600000000 +0000\ncommitter A <a@b> 1600000000 +0000\ndata 7\nassets\n"
      "M 100644 inline .gitattributes\ndata {}\n{}\n",
      attributes.size(), attributes);
  for (int i = 0; i < kPointers; ++i) {
    auto blob = pointer(i);
    stream += fmt::format("M 100644 inline assets/d{:02}/asset {:05}.bin\ndata {}\n{}\n", i % 100, i, blob.size(), blob);
  }
  git_or_throw(dir, {"fast-import", "--quiet"}, stream);
  git_or_throw(dir, {"checkout", "-q", "-f", "main"});
  std::ofstream(stamp) << "ok\n";
  return dir;
}

}  // namespace

BENCH(lfs_ls_files_100k) {
  auto repo = lfs_repo();
  host::HeadlessApp app{nullptr};
  create_shared_state(app.state());
  std::string repo_id = bench::call(app, "repo_open", Json{{"req", {{"path", repo.string()}}}})["repo_id"];
  size_t count = 0;
  auto m = bench::compare(
      3, [&] { count = bench::call(app, "git_lfs_ls_files", Json{{"repoId", repo_id}}).size(); },
      [&] { bench::run_git_alone(repo, {"lfs", "ls-files"}); });
  if (count != kPointers) throw std::runtime_error(fmt::format("listed {} large files", count));
  return m;
}
