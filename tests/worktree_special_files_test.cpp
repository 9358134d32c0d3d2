// What the program reads or writes itself in a work tree passes one door: a FIFO, a socket, a link
// to /dev/zero or a file of 1 GB is answered at once with a refusal or within the read cap, never
// by a read that blocks or runs without bound. The large-file panel reads `.gitattributes` through
// the same door, and never lets git-lfs write through a link there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "git/fs_io.hpp"
#include "git/paths.hpp"
#include "shaped_worktree.hpp"
#include "worktree_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// A command that does not answer in this long blocks: the test stops the process rather than hang
// the run (the time is generous, the answers come at once).
constexpr auto kWatchdog = std::chrono::seconds(60);

struct Shaped {
  ShapedWorktree tree;
  CommandDriver driver;
  std::string id;

  Shaped() {
    tree.add_fifo();
    tree.link("fifo-link", "fifo");
    tree.add_socket();
    tree.link("zero", "/dev/zero");
    tree.add_sparse();
    id = driver.open(tree.root());
  }
  // Dispatches like the driver, and gives up on the whole process when no answer comes.
  Answer call(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    bool handled = command_table().dispatch(
        driver.app(), CommandCall{name, args, "main", [promise](Reply r) { promise->set_value(std::move(r)); }});
    EXPECT_TRUE(handled) << name;
    if (!handled) return {std::unexpected(std::string("not handled"))};
    if (future.wait_for(kWatchdog) != std::future_status::ready) {
      std::fprintf(stderr, "%s %s did not answer: it blocks\n", name.c_str(), args.dump().c_str());
      std::abort();
    }
    return {future.get()};
  }
  Answer req(const std::string& name, Json req) {
    req["repo_id"] = id;
    return call(name, Json{{"req", std::move(req)}});
  }
};

}  // namespace

TEST(WorktreeSpecialFiles, EveryOwnReadAnswersAtOnceWithinItsCap) {
  Shaped s;
  const std::string cap = std::to_string(git::kMaxReadBytes);
  struct Case {
    std::string command;
    Json request;
    std::string path;
    std::string want;  // the refusal's message, or "ok"
  };
  auto read = [](std::string p) { return Json{{"path", p}}; };
  auto blob = [](std::string p) { return Json{{"path", p}, {"revision", "worktree"}}; };
  auto diff = [](std::string p) { return Json{{"path", p}, {"staged", false}}; };
  auto save = [](std::string p) { return Json{{"path", p}, {"content", "x"}, {"expected_sha", "0"}}; };
  auto overwrite = [](std::string p) { return Json{{"path", p}, {"content", "x"}}; };
  std::vector<Case> cases = {
      {"fs_read_repo_file", read("fifo"), "fifo", "not a regular file: fifo"},
      {"fs_read_repo_file", read("fifo-link"), "fifo-link", "not a regular file: fifo-link"},
      {"fs_read_repo_file", read("socket"), "socket", "not a regular file: socket"},
      {"fs_read_repo_file", read("zero"), "zero", "path escapes repo root: zero"},
      {"fs_read_repo_file", read("sparse.bin"), "sparse.bin", "read sparse.bin: file is larger than " + cap + " bytes"},
      {"git_read_blob", blob("fifo"), "fifo", "not a regular file: fifo"},
      {"git_read_blob", blob("fifo-link"), "fifo-link", "not a regular file: fifo-link"},
      {"git_read_blob", blob("socket"), "socket", "not a regular file: socket"},
      {"git_read_blob", blob("zero"), "zero", "path escapes repo root: zero"},
      {"git_read_blob", blob("sparse.bin"), "sparse.bin",
       "read worktree sparse.bin: file is larger than " + cap + " bytes"},
      // An untracked link's diff is its target text; the file it names is never opened.
      {"git_diff_file", diff("fifo"), "fifo", "not a regular file: fifo"},
      {"git_diff_file", diff("fifo-link"), "fifo-link", "ok"},
      {"git_diff_file", diff("socket"), "socket", "not a regular file: socket"},
      {"git_diff_file", diff("zero"), "zero", "ok"},
      {"git_diff_file", diff("sparse.bin"), "sparse.bin", "ok"},
      {"fs_write_repo_file", save("fifo"), "fifo", "not a regular file: fifo"},
      {"fs_write_repo_file", save("fifo-link"), "fifo-link", "not a regular file: fifo-link"},
      {"fs_write_repo_file", save("socket"), "socket", "not a regular file: socket"},
      {"fs_write_repo_file", save("zero"), "zero", "path escapes repo root: zero"},
      {"fs_write_repo_file", save("sparse.bin"), "sparse.bin",
       "read sparse.bin: file is larger than " + cap + " bytes"},
      {"fs_write_repo_file", overwrite("fifo"), "fifo", "not a regular file: fifo"},
      {"fs_write_repo_file", overwrite("socket"), "socket", "not a regular file: socket"},
      {"fs_delete_repo_file", read("fifo"), "fifo", "not a regular file: fifo"},
      {"fs_delete_repo_file", read("socket"), "socket", "not a regular file: socket"},
      {"fs_delete_repo_file", read("zero"), "zero", "path escapes repo root: zero"},
  };
  for (const auto& c : cases) {
    auto a = s.req(c.command, c.request);
    std::string where = c.command + " " + c.request.dump();
    if (c.want == "ok") {
      ASSERT_TRUE(a.ok()) << where << ": " << a.reply.error();
    } else {
      ASSERT_FALSE(a.ok()) << where;
      EXPECT_EQ(a.message(), c.want) << where;
    }
  }
  // The untracked links' diffs are their target texts.
  auto zero = s.req("git_diff_file", diff("zero"));
  EXPECT_EQ(zero.json()["files"][0]["hunks"][0]["lines"][0]["content"], "/dev/zero");
  // Nothing was written in place of a special file.
  struct stat st {};
  ASSERT_EQ(::lstat((s.tree.root() / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat((s.tree.root() / "socket").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

// The door itself: a read takes at most its cap, and a final link is followed only inside the work
// tree, or read as its target text.
TEST(WorktreeSpecialFiles, TheDoorReadsAtMostItsCapAndFollowsOnlyInwardLinks) {
  ShapedWorktree tree;
  tree.add_links();
  write_file(tree.root() / "ten.txt", "0123456789");
  auto ten = git::read_worktree_file(tree.root(), "ten.txt", 10);
  ASSERT_TRUE(ten);
  EXPECT_EQ(*ten, "0123456789");
  auto nine = git::read_worktree_file(tree.root(), "ten.txt", 9);
  ASSERT_FALSE(nine);
  EXPECT_TRUE(nine.error().too_large);

  EXPECT_EQ(git::read_worktree_file(tree.root(), "inside").value_or("?"), "alpha\n");
  EXPECT_EQ(git::read_worktree_file(tree.root(), "inside", 100, git::LastLink::AsText).value_or("?"), "a.txt");
  EXPECT_EQ(git::read_worktree_file(tree.root(), "abs-out", 100, git::LastLink::AsText).value_or("?"),
            (tree.shared() / "secret.txt").string());
  EXPECT_EQ(git::read_worktree_file(tree.root(), "inside", 100, git::LastLink::Refuse).error().text(),
            "path is beyond a symbolic link: inside");
  for (std::string out : {"abs-out", "rel-out", "loop"})
    EXPECT_EQ(git::read_worktree_file(tree.root(), out).error().text(), "path escapes repo root: " + out);
  EXPECT_TRUE(git::read_worktree_file(tree.root(), "dangling").error().not_found());
  // A folder on the way that is a link is refused, whatever it leads to.
  fs::create_directories(tree.root() / "docs");
  write_file(tree.root() / "docs/b.txt", "beta\n");
  tree.link("docs-link", "docs");
  EXPECT_EQ(git::read_worktree_file(tree.root(), "docs-link/b.txt").error().text(),
            "path is beyond a symbolic link: docs-link/b.txt");
  EXPECT_EQ(git::read_worktree_file(tree.root(), "docs-link").error().error_number, EISDIR);
}

// git-lfs rewrites `.gitattributes` for track and untrack and follows a link there: into the git
// folder's config (every git run then fails), a hook, or a file outside. A link there, or any other
// file that is not a regular one, is refused and named; nothing is written.
TEST(WorktreeSpecialFiles, TrackAndUntrackRefuseAnAttributesFileThatIsALink) {
  Shaped s;
  std::string config = read_file(s.tree.root() / ".git/config");
  std::string outside = read_file(s.tree.shared() / "attributes");
  for (std::string target : {"../shared/attributes", ".git/config", "fifo"}) {
    s.tree.link_attributes(target);
    for (std::string command : {"git_lfs_track", "git_lfs_untrack"}) {
      auto a = s.call(command, Json{{"repoId", s.id}, {"pattern", "*.secret"}});
      ASSERT_FALSE(a.ok()) << command << " " << target;
      EXPECT_EQ(a.reply.error(), "refusing to overwrite symlink: .gitattributes") << command << " " << target;
    }
  }
  fs::remove(s.tree.root() / ".gitattributes");
  ASSERT_EQ(::mkfifo((s.tree.root() / ".gitattributes").c_str(), 0644), 0);
  auto fifo = s.call("git_lfs_track", Json{{"repoId", s.id}, {"pattern", "*.bin"}});
  EXPECT_EQ(fifo.ok() ? "ok" : fifo.reply.error(), "not a regular file: .gitattributes");
  EXPECT_EQ(read_file(s.tree.root() / ".git/config"), config);
  EXPECT_EQ(read_file(s.tree.shared() / "attributes"), outside);
}

// The panel reads `.gitattributes` through the door, capped: a link there is read as git reads it
// (not at all), so /dev/zero does not exhaust memory and a file outside shows no patterns.
TEST(WorktreeSpecialFiles, ThePanelReadsAttributesThroughTheDoor) {
  Shaped s;
  auto patterns = [&] {
    auto a = s.call("git_lfs_env", Json{{"repoId", s.id}});
    EXPECT_TRUE(a.ok()) << a.reply.error();
    return a.ok() ? a.json()["tracked_patterns"] : Json(nullptr);
  };
  for (std::string target : {"/dev/zero", "../shared/attributes", "fifo", "a.txt"}) {
    s.tree.link_attributes(target);
    EXPECT_EQ(patterns(), Json::array()) << target;
  }
  fs::remove(s.tree.root() / ".gitattributes");
  ASSERT_EQ(::mkfifo((s.tree.root() / ".gitattributes").c_str(), 0644), 0);
  EXPECT_EQ(patterns(), Json::array());
  fs::remove(s.tree.root() / ".gitattributes");
  write_file(s.tree.root() / ".gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n");
  EXPECT_EQ(patterns(), Json::array({"*.psd"}));
}
