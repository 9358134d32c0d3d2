// Links as git stores them: a link out of the work tree, a dangling one or one that loops on itself
// is a path like any other for the commands that hand paths to git. Staged, unstaged, discarded
// and diffed, each gives the index and the diff git gives; "Stage all" with them stages everything.
#include <gtest/gtest.h>

#include <set>

#include "git/parsers.hpp"
#include "shaped_worktree.hpp"
#include "worktree_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

struct Shaped {
  ShapedWorktree tree;
  CommandDriver driver;
  std::string id = driver.open(tree.root());

  Answer call(const std::string& name, Json req) {
    req["repo_id"] = id;
    return driver.call(name, std::move(req));
  }
  // git's own diff of `args`, parsed by the program's parser, as the command's answer carries it.
  Json git_diff(const std::vector<std::string>& args) {
    git::ArgList full = git::patch_args("diff").add("--unified=3");
    full.insert(full.end(), args.begin(), args.end());
    auto r = run_git(tree.root(), full);
    EXPECT_LE(r.code, 1) << r.err;
    auto files = git::parse_diff_output(r.out);
    EXPECT_EQ(files.size(), 1u) << r.out;
    return files.empty() ? Json(nullptr) : Json(files.front());
  }
  std::string index_entry(const std::string& path) { return tree.git({"ls-files", "-s", "--", path}); }
};

// The lines of a diff, which a synthetic diff of an untracked file and git's own share.
Json lines_of(const Json& file) {
  Json out = Json::array();
  for (const auto& h : file["hunks"]) out.push_back(h["lines"]);
  return out;
}

}  // namespace

TEST(WorktreeLinkShapes, EachLinkStagesUnstagesDiscardsAndDiffsAsGitDoes) {
  Shaped s;
  for (const auto& shape : s.tree.link_shapes()) {
    const std::string& p = shape.name;
    SCOPED_TRACE(p + " -> " + shape.target);
    s.tree.link(p, shape.target);
    std::string index_before = s.tree.git({"ls-files", "-s"});

    // Untracked: its diff is its target text as a new link, as git shows it.
    auto untracked = s.call("git_diff_file", {{"path", p}, {"staged", false}});
    ASSERT_TRUE(untracked.ok()) << untracked.reply.error();
    // git's own diff of it once the index knows of it (an intent to add), which is then taken back.
    s.tree.git({"add", "--intent-to-add", "--", p});
    Json theirs = s.git_diff({"--", p});
    s.tree.git({"reset", "-q", "--", p});
    Json ours = untracked.json()["files"][0];
    EXPECT_EQ(ours["path"], p);
    EXPECT_EQ(ours["new_mode"], "120000");
    EXPECT_EQ(lines_of(ours), lines_of(theirs));

    // Staged: the index holds the target text, and the staged diff is git's.
    auto staged = s.call("git_stage", {{"paths", {p}}});
    ASSERT_TRUE(staged.ok()) << staged.reply.error();
    std::string blob = s.tree.git({"hash-object", "--stdin"}, shape.target);
    EXPECT_EQ(s.index_entry(p), "120000 " + trimmed(blob) + " 0\t" + p + "\n");
    auto staged_diff = s.call("git_diff_file", {{"path", p}, {"staged", true}});
    ASSERT_TRUE(staged_diff.ok()) << staged_diff.reply.error();
    EXPECT_EQ(staged_diff.json()["files"][0], s.git_diff({"--cached", "--", p}));

    // Unstaged again: the index is as before.
    auto unstaged = s.call("git_unstage", {{"paths", {p}}});
    ASSERT_TRUE(unstaged.ok()) << unstaged.reply.error();
    EXPECT_EQ(s.tree.git({"ls-files", "-s"}), index_before);

    // Committed, then pointed elsewhere: the unstaged diff is git's, and a discard brings the
    // committed target back without touching what either target names.
    s.tree.git({"add", "--", p});
    s.tree.git({"commit", "-q", "-m", "link " + p});
    s.tree.link(p, shape.target + "-moved");
    auto changed = s.call("git_diff_file", {{"path", p}, {"staged", false}});
    ASSERT_TRUE(changed.ok()) << changed.reply.error();
    EXPECT_EQ(changed.json()["files"][0], s.git_diff({"--", p}));
    auto discarded = s.call("git_discard", {{"paths", {p}}, {"confirm", true}});
    ASSERT_TRUE(discarded.ok()) << discarded.reply.error();
    EXPECT_EQ(fs::read_symlink(s.tree.root() / p).string(), shape.target);
    EXPECT_EQ(s.tree.git({"status", "--porcelain", "--", p}), "");

    // Untracked and discarded: the link itself goes, never what it names.
    s.tree.git({"rm", "-q", "--cached", "--", p});
    s.tree.git({"commit", "-q", "-m", "untrack " + p});
    auto cleaned = s.call("git_discard", {{"paths", {p}}, {"confirm", true}});
    ASSERT_TRUE(cleaned.ok()) << cleaned.reply.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.tree.root() / p)));
  }
  EXPECT_EQ(read_file(s.tree.shared() / "secret.txt"), "OUTSIDE-SECRET\n");
  EXPECT_EQ(read_file(s.tree.root() / "a.txt"), "alpha\n");
}

TEST(WorktreeLinkShapes, StageAllWithEveryShapeStagesEverything) {
  Shaped s;
  s.tree.add_links();
  s.tree.add_fifo();
  s.tree.link_attributes();
  s.tree.git({"add", "--", "rel-out"});
  s.tree.git({"commit", "-q", "-m", "one link"});
  s.tree.link("rel-out", "../elsewhere");
  write_file(s.tree.root() / "a.txt", "alpha 2\n");

  // What the staging list offers: every path the status names, as "Stage all" sends them.
  auto status = s.call("git_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.reply.error();
  std::set<std::string> paths;
  for (const auto& f : status.json()["files"]) paths.insert(f["path"].get<std::string>());
  EXPECT_EQ(paths, (std::set<std::string>{".gitattributes", "a.txt", "abs-out", "dangling", "inside", "loop", "rel-out"}));

  auto staged = s.call("git_stage", {{"paths", Json(std::vector<std::string>(paths.begin(), paths.end()))}});
  ASSERT_TRUE(staged.ok()) << staged.reply.error();
  // Nothing is left for git to stage: the FIFO is no file git stages, as its own status shows.
  EXPECT_EQ(s.tree.git({"status", "--porcelain", "--untracked-files=all"}),
            "A  .gitattributes\nM  a.txt\nA  abs-out\nA  dangling\nA  inside\nA  loop\nM  rel-out\n");
  EXPECT_EQ(s.tree.git({"diff", "--name-only"}), "");
  EXPECT_EQ(s.tree.git({"ls-files", "--others", "--exclude-standard"}), "");
}
