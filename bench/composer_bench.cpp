// Composer measures: planning 20 cards over 200 hunks and 10 added files on a 50,000-file tree
// through the command table, against the same git runs alone (the two unit diffs, then per card
// read-tree, update-index, apply and write-tree on a private index). The plan is rebuilt after
// every edit of it, so its speed is felt.
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "bench.hpp"
#include "command_bus.hpp"
#include "command_call.hpp"
#include "git/executor.hpp"
#include "git/process.hpp"

namespace dovrelan::bench {

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 50'000;
constexpr int kEditedFiles = 40;  // five separated hunks each
constexpr int kHunksPerFile = 5;
constexpr int kAddedFiles = 10;
constexpr int kCards = 20;

std::string git_out(const fs::path& dir, std::vector<std::string> args, std::optional<std::string> input = {}) {
  git::ProcessSpec spec{.program = "git", .args = std::move(args), .cwd = dir.string()};
  spec.input = std::move(input);
  auto out = git::run_process(spec);
  if (!out || out->exit_code != 0)
    throw std::runtime_error("git " + spec.args.front() + " failed: " + (out ? out->err : std::string("spawn")));
  return out->out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string edited_file(int i) { return flat_tree_file(i * (kFiles / kEditedFiles)); }
std::string added_file(int i) { return fmt::format("added/new{:02}.txt", i); }

std::string lines(int count, int changed_every = 0) {
  std::string out;
  for (int n = 1; n <= count; ++n) {
    if (changed_every && n % changed_every == 3) out += fmt::format("changed {}\nand grown {}\n", n, n);
    else out += fmt::format("line {}\n", n);
  }
  return out;
}

// The tree with longer files committed on top and their edits staged; made once and cached.
fs::path composer_tree() {
  fs::path repo = cache_dir() / "composer-50k";
  if (fs::exists(cache_dir() / "composer-50k.complete")) return repo;
  fresh_flat_tree("composer-50k", kFiles);
  for (int i = 0; i < kEditedFiles; ++i) std::ofstream(repo / edited_file(i), std::ios::trunc) << lines(50);
  git_out(repo, {"commit", "-q", "-a", "-m", "longer files"});
  for (int i = 0; i < kEditedFiles; ++i) std::ofstream(repo / edited_file(i), std::ios::trunc) << lines(50, 10);
  fs::create_directories(repo / "added");
  for (int i = 0; i < kAddedFiles; ++i) std::ofstream(repo / added_file(i)) << "new file " << i << "\n";
  git_out(repo, {"add", "-A"});
  std::ofstream(cache_dir() / "composer-50k.complete") << "ok\n";
  return repo;
}

// Hunks go round the cards, so that most cards leave out earlier hunks of the same file.
Json cards_of(const Json& units) {
  Json cards = Json::array();
  for (int k = 0; k < kCards; ++k) cards.push_back(Json::array());
  int hunk = 0, whole = 0;
  for (const auto& u : units) {
    if (u["kind"] == "hunk") cards[hunk++ % kCards].push_back(u["id"]);
    else cards[whole++ % kCards].push_back(u["id"]);
  }
  return cards;
}

std::vector<std::string> unit_diff(const std::string& head, const std::string& tree, bool raw) {
  std::vector<std::string> args{"-c", "diff.noprefix=false", "-c", "diff.mnemonicPrefix=false",
                                "-c", "diff.suppressBlankEmpty=false", "-c", "core.quotePath=true",
                                "-c", "diff.renameLimit=0", "-c", "diff.relative=false",
                                "diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M", "--full-index"};
  if (raw) args.insert(args.end(), {"--no-abbrev", "--raw", "-z"});
  else args.insert(args.end(), {"--src-prefix=a/", "--dst-prefix=b/", "--unified=3"});
  args.insert(args.end(), {head, tree});
  return args;
}

}  // namespace

BENCH(composer_plan_trees) {
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  for (auto key : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(key, "Bench", 1);
  for (auto key : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(key, "bench@example.com", 1);
  fs::path repo = composer_tree();
  host::HeadlessApp app{nullptr};
  create_shared_state(app.state());
  std::string id = call(app, "repo_open", Json{{"req", {{"path", repo.string()}}}})["repo_id"];
  // A run left by a measure cut short would block begin.
  for (const auto& run : call(app, "git_composer_pending", Json{{"req", {{"repo_id", id}}}}))
    call(app, "git_composer_discard", Json{{"req", {{"repo_id", id}, {"run_id", run["run_id"]}}}});
  Json begun = call(app, "git_composer_begin", Json{{"req", {{"repo_id", id}}}});
  std::string run = begun["run_id"], head = begun["head_sha"], snapshot = begun["index_tree"];
  Json cards = cards_of(begun["units"]);
  if (begun["units"].size() != kEditedFiles * kHunksPerFile + kAddedFiles)
    throw std::runtime_error(fmt::format("expected 210 units, got {}", begun["units"].size()));
  Json plan_args{{"req", {{"repo_id", id}, {"run_id", run}, {"cards", cards}}}};
  Json trees = call(app, "git_composer_plan_trees", plan_args)["trees"];

  // The baseline's inputs per card: each card's hunks as one patch against the head tree, and
  // the added files of the cards so far as index lines.
  fs::path scratch = cache_dir() / "composer-baseline";
  fs::create_directories(scratch);
  std::vector<std::string> edited;
  for (int i = 0; i < kEditedFiles; ++i) edited.push_back(edited_file(i));
  std::string index_input;
  std::vector<bool> has_input;
  for (int k = 0; k < kCards; ++k) {
    std::vector<std::string> args{"diff", "--full-index", "--src-prefix=a/", "--dst-prefix=b/", head,
                                  std::string(trees[k]), "--"};
    args.insert(args.end(), edited.begin(), edited.end());
    std::ofstream(scratch / fmt::format("card-{}.patch", k), std::ios::binary) << git_out(repo, args);
    for (const auto& unit : cards[k]) {
      std::string path = unit;
      if (!path.starts_with("added/")) continue;
      index_input += "100644 " + trimmed(git_out(repo, {"rev-parse", snapshot + ":" + path})) + "\t" + path;
      index_input += '\0';
    }
    std::ofstream(scratch / fmt::format("card-{}.input", k), std::ios::binary) << index_input;
    has_input.push_back(!index_input.empty());
  }
  git::EnvPairs env{{"GIT_INDEX_FILE", (scratch / "plan.index").string()}};
  auto baseline = [&] {
    run_git_alone(repo, unit_diff(head, snapshot, true));
    run_git_alone(repo, unit_diff(head, snapshot, false));
    for (int k = 0; k < kCards; ++k) {
      run_git_alone(repo, {"read-tree", head}, env, {});
      if (has_input[k])
        run_git_alone(repo, {"update-index", "-z", "--index-info"}, env, scratch / fmt::format("card-{}.input", k));
      run_git_alone(repo,
                    {"-c", "apply.whitespace=nowarn", "apply", "--cached", "--recount",
                     (scratch / fmt::format("card-{}.patch", k)).string()},
                    env, {});
      run_git_alone(repo, {"write-tree"}, env, {});
    }
  };
  Measure m = compare(5, [&] { call(app, "git_composer_plan_trees", plan_args); }, baseline);
  call(app, "git_composer_discard", Json{{"req", {{"repo_id", id}, {"run_id", run}}}});
  return m;
}

}  // namespace dovrelan::bench
