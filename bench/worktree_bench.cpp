// Working-tree measures: the status command and staging through the command table, each against
// the same git run alone, on a 50,000-file tree with 5,000 changes.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "bench.hpp"
#include "command_bus.hpp"
#include "command_call.hpp"
#include "git/executor.hpp"
#include "git/parsers.hpp"
#include "git/process.hpp"
#include "git/repo.hpp"

namespace dovrelan::bench {

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 50'000;
constexpr int kModified = 4'000;
constexpr int kUntracked = 1'000;

std::string run(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
  git::ProcessSpec spec{.program = "git", .args = std::move(args), .cwd = dir.string()};
  spec.env.set("GIT_CONFIG_NOSYSTEM", "1");
  spec.input = std::move(input);
  auto out = git::run_process(spec);
  if (!out || out->exit_code != 0)
    throw std::runtime_error("git " + spec.args.front() + " failed: " + (out ? out->err : std::string("spawn")));
  return out->out;
}

void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The 50,000-file tree with 4,000 modified and 1,000 untracked files, made once and cached.
fs::path changed_tree() {
  fs::path repo = cache_dir() / "worktree-50k";
  if (fs::exists(repo / ".git/bench-ready")) return repo;
  fresh_flat_tree("worktree-50k", kFiles);
  for (int i = 0; i < kModified; ++i) write_text(repo / flat_tree_file(i * (kFiles / kModified)), "changed\n");
  for (int i = 0; i < kUntracked; ++i) write_text(repo / fmt::format("new/u{:04}.txt", i), "new\n");
  // A fresh index, so that neither side pays for refreshing it.
  run(repo, {"status", "--porcelain"});
  write_text(repo / ".git/bench-ready", "");
  return repo;
}

std::vector<std::string> changed_paths() {
  std::vector<std::string> paths;
  for (int i = 0; i < kModified; ++i) paths.push_back(flat_tree_file(i * (kFiles / kModified)));
  for (int i = 0; i < kUntracked; ++i) paths.push_back(fmt::format("new/u{:04}.txt", i));
  return paths;
}

// An open repository in a headless program, for calls through the command table.
struct Session {
  host::HeadlessApp app{nullptr};
  std::string id;
  explicit Session(const fs::path& repo) {
    create_shared_state(app.state());
    id = call(app, "repo_open", Json{{"req", {{"path", repo.string()}}}})["repo_id"];
  }
};

// The git program and environment that the executor gives its runs, for the baseline.
git::ProcessSpec plain_git(const fs::path& repo, const git::ArgList& args) {
  auto git = git::executor();
  git::ProcessSpec spec;
  spec.program = git.program();
  spec.args = args;
  spec.cwd = repo.string();
  spec.env = git::git_run_environment(git.program(), git.source(), args, {});
  spec.env.set("GIT_CONFIG_NOSYSTEM", "1");
  return spec;
}

}  // namespace

BENCH(worktree_status_50k) {
  fs::path repo = changed_tree();
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  Session s(repo);
  Json args{{"req", {{"repo_id", s.id}}}};
  size_t files = call(s.app, "git_status", args)["files"].size();
  if (files != kModified + kUntracked) throw std::runtime_error(fmt::format("status listed {} files", files));
  auto base = plain_git(repo, git::build_status_args());
  return compare(
      7, [&] { call(s.app, "git_status", args); }, [&] { (void)git::run_process(base); });
}

BENCH(worktree_stage_5k) {
  fs::path repo = changed_tree();
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  Session s(repo);
  auto paths = changed_paths();
  auto base = plain_git(repo, git::GitArgs().add({"add", "-f"}).paths(paths));
  Json args{{"req", {{"repo_id", s.id}, {"paths", paths}}}};
  // Every round starts from the same index; putting it back is not measured.
  auto unstage = [&] { run(repo, {"reset", "-q"}); };
  Measure m{1e300, 1e300};
  for (int i = 0; i < 5; ++i) {
    unstage();
    m.base = std::min(m.base, time_once([&] { (void)git::run_process(base); }));
    unstage();
    m.ours = std::min(m.ours, time_once([&] { call(s.app, "git_stage", args); }));
  }
  unstage();
  return m;
}

namespace {

// `git_discard` of `named` against one `git checkout` of `changed`, each round from fresh changes
// (making them is not measured). Every file of every round gets text of its own, as real edits do:
// the backup then stores every file anew and cannot reuse the last round's. `refused`: the discard
// must answer an error.
Measure discard_rounds(const fs::path& repo, const std::vector<std::string>& changed,
                       const std::vector<std::string>& named, bool refused) {
  int round = 0;
  auto change = [&] {
    ++round;
    for (const auto& path : changed)
      write_text(repo / path, fmt::format("changed in round {} of {}\n{}\n", round, path, std::string(200, 'x')));
    run(repo, {"status", "--porcelain"});
  };
  Session s(repo);
  auto base = plain_git(repo, git::GitArgs().add("checkout").paths(changed));
  Json args{{"req", {{"repo_id", s.id}, {"paths", named}, {"confirm", true}}}};
  auto discard = [&] {
    try {
      call(s.app, "git_discard", args);
    } catch (const std::runtime_error&) {
      if (refused) return;
      throw;
    }
    if (refused) throw std::logic_error("a discard git would refuse went through");
  };
  Measure m{1e300, 1e300};
  for (int i = 0; i < 5; ++i) {
    change();
    m.base = std::min(m.base, time_once([&] { (void)git::run_process(base); }));
    change();
    m.ours = std::min(m.ours, time_once(discard));
  }
  return m;
}

}  // namespace

// Discarding the changes of 900 files through the command table (status, backup, discard) against
// one `git checkout` of all of them.
BENCH(discard_900_files) {
  constexpr int kFilesHere = 3'000, kChanged = 900;
  fs::path repo = fresh_flat_tree("discard-3k", kFilesHere);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  std::vector<std::string> paths;
  for (int i = 0; i < kChanged; ++i) paths.push_back(flat_tree_file(i * (kFilesHere / kChanged)));
  return discard_rounds(repo, paths, paths, false);
}

// Discarding 2,800 changed files together with one unmerged file, through the command table: git
// would refuse the unmerged one, so the answer must come without writing anything and without a
// run per path; against one `git checkout` of the 2,800 files it could restore.
BENCH(discard_2800_files_one_failing) {
  constexpr int kFilesHere = 3'000, kChanged = 2'800;
  fs::path repo = fresh_flat_tree("discard-2800", kFilesHere);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  std::vector<std::string> changed;
  for (int i = 0; i < kChanged; ++i) changed.push_back(flat_tree_file(i));
  // Three stages of one path, as a merge that stopped on it leaves them.
  std::string blob = run(repo, {"hash-object", "-w", "--stdin"}, "ours\n");
  while (!blob.empty() && blob.back() == '\n') blob.pop_back();
  run(repo, {"update-index", "--index-info"},
      fmt::format("100644 {0} 1\tunmerged.txt\n100644 {0} 2\tunmerged.txt\n100644 {0} 3\tunmerged.txt\n", blob));
  write_text(repo / "unmerged.txt", "<<<<<<< ours\n=======\n>>>>>>> theirs\n");
  std::vector<std::string> named = changed;
  named.insert(named.begin() + kChanged / 2, "unmerged.txt");
  return discard_rounds(repo, changed, named, true);
}

}  // namespace dovrelan::bench
