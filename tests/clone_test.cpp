// Clone through the command table (and, where the git program must be a stand-in, through the
// command-line driver in a process of its own), from local bare repositories.
#include <gtest/gtest.h>

#include "branches_harness.hpp"
#include "git/clone.hpp"
#include "git_trace.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// Fixture for the clone tests: `source` supplies the bare origin to clone from, `place` is the
// folder that targets are made in, and `trace` lets a test see the arguments git was run with.
// Members are constructed from top to bottom and destroyed in reverse, so `sandbox` is there
// before the others and outlives them.
struct Clone : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  GitTrace trace;
  RepoWithOrigin source;
  TempDir place;

  std::string url() const { return "file://" + source.origin().string(); }

  // The clone command as the command-line driver runs it, with `fake` in place of git.
  auto clone_with(const fs::path& fake, const fs::path& dir) const {
    git::ProcessSpec spec;
    spec.program = DOVRELAN_CLI;
    spec.args = {"git_clone", Json({{"req", {{"url", url()}, {"dir", dir.string()}}}}).dump()};
    spec.env.set("DOVRELAN_GIT_PATH", fake.string());
    return git::run_process(spec);
  }
};

}  // namespace

TEST(CloneTarget, NameAndWorkingFolder) {
  // Trailing slashes are dropped before the path is split, a bare name gets "." as its working
  // folder, and "/app" keeps the root. A last part of ".." cannot name a new folder, so "repo" is
  // used instead.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"P/app", "P", "app"},
      {"P/app/", "P", "app"},
      {"P/app//", "P", "app"},
      {"/abs/P/app/", "/abs/P", "app"},
      {"app", ".", "app"},
      {"app/", ".", "app"},
      {"./app", ".", "app"},
      {"P/..", "P", "repo"},
      {"/app", "/", "app"},
  };
  for (const auto& [dir, workdir, folder] : cases) {
    auto t = git::clone_target(dir);
    EXPECT_EQ(t.workdir, fs::path(workdir)) << dir;
    EXPECT_EQ(t.folder, folder) << dir;
  }
  using Args = std::vector<std::string>;
  EXPECT_EQ(git::clone_args("u", "app", std::nullopt, false), (Args{"clone", "--", "u", "app"}));
  // A depth of 0 means a full clone, the same as no depth.
  EXPECT_EQ(git::clone_args("u", "app", 0, false), (Args{"clone", "--", "u", "app"}));
  EXPECT_EQ(git::clone_args("u", "app", 1, true), (Args{"clone", "--depth", "1", "--single-branch", "--", "u", "app"}));
}

TEST_F(Clone, RefusalsAndDecoding) {
  // The folder holds nothing but a dot file, which still has to count as not empty.
  write_file(place / "full/.keep", "");
  write_file(place / "file", "x");
  struct Case {
    Json req;
    std::string message;
  };
  // The URL is checked before the directory, and a regular file at the target gets the same
  // message as a folder with content.
  const std::vector<Case> cases = {
      {{{"url", "-x"}, {"dir", "d"}}, R"(Clone URL must not start with "-")"},
      {{{"url", " \n"}, {"dir", "d"}}, "clone url must not be empty"},
      {{{"url", url()}, {"dir", "  "}}, "clone target directory must not be empty"},
      {{{"url", url()}, {"dir", (place / "full").string()}}, "target directory already exists and is not empty"},
      {{{"url", url()}, {"dir", (place / "file").string()}}, "target directory already exists and is not empty"},
  };
  for (const auto& c : cases) {
    auto e = h.error("git_clone", c.req);
    // Comparing the dumped text also pins the order of the keys and the two explicit nulls.
    EXPECT_EQ(e.dump(), Json({{"code", "invalid_argument"}, {"message", c.message}, {"git_stderr", nullptr},
                              {"repo_id", nullptr}}).dump());
  }
  // All five refusals must come before git is started.
  EXPECT_TRUE(trace.runs_of("clone").empty());
  // A wrongly typed field fails while the request is decoded, so the error is a plain sentence and
  // not the JSON object of the refusals above. -1 is an integer out of range, hence "invalid
  // value", while 1.5 is of the wrong type.
  for (auto [shallow, text] : {std::pair<Json, std::string>{-1, "invalid value: integer `-1`, expected u32"},
                               {1.5, "invalid type: floating point `1.5`, expected u32"}}) {
    auto r = h.call("git_clone", {{"url", url()}, {"dir", "d"}, {"shallow", shallow}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "invalid args `req` for command `git_clone`: " + text);
  }
}

TEST_F(Clone, ClonesIntoNewParentsExistingEmptyFoldersAndShallowly) {
  auto target = (place / "P/app").string();
  // The spaces around the URL and the directory are trimmed: the reply names the clean path and
  // git gets the clean URL.
  auto reply = h.ok("git_clone", {{"url", " " + url() + " "}, {"dir", target + " "}});
  EXPECT_EQ(reply.dump(), Json({{"path", target}, {"ok", true}}).dump());
  // Git is given just the last folder name, since it runs in the parent, which the command had to
  // create first.
  EXPECT_EQ(trace.last("clone"), (std::vector<std::string>{"clone", "--", url(), "app"}));
  EXPECT_EQ(trimmed(run_git(target, {"rev-parse", "HEAD"}).out), source.repo.head());

  // A trailing separator names the same folder, not one called "repo" inside it.
  auto slashed = (place / "Q/app/").string();
  // The reply repeats the path as it was asked for, with its slash.
  EXPECT_EQ(h.ok("git_clone", {{"url", url()}, {"dir", slashed}})["path"], slashed);
  EXPECT_TRUE(fs::exists(place / "Q/app/.git"));
  EXPECT_FALSE(fs::exists(place / "Q/app/repo"));

  fs::create_directories(place / "empty");
  h.ok("git_clone", {{"url", url()}, {"dir", (place / "empty").string()}, {"shallow", 1}, {"single_branch", true}});
  EXPECT_EQ(trace.last("clone"), (std::vector<std::string>{"clone", "--depth", "1", "--single-branch", "--", url(), "empty"}));
  EXPECT_EQ(trimmed(run_git(place / "empty", {"rev-parse", "--is-shallow-repository"}).out), "true");

  // Neither "R" nor "R/app" existed, so after the failure both must be gone.
  auto failed = h.error("git_clone", {{"url", url() + "-missing"}, {"dir", (place / "R/app").string()}});
  EXPECT_EQ(failed["message"], "git clone failed");
  EXPECT_TRUE(failed["repo_id"].is_null());
  EXPECT_FALSE(fs::exists(place / "R"));
}

// A failed clone takes back every folder it made on the way to its target, and nothing that was
// there before.
TEST_F(Clone, AFailedCloneRemovesTheFoldersItMade) {
  fs::create_directories(place / "S");
  // "S" and this file stand for the user's own things; each case that works inside "S" checks that
  // they are still there.
  write_file(place / "S/mine.txt", "mine\n");
  struct Case {
    std::string dir;
    std::vector<std::string> gone, kept;
  } cases[] = {
      {"new/deeper/x", {"new"}, {}},
      {"S/deeper/er/x", {"S/deeper"}, {"S", "S/mine.txt"}},
      {"S/x", {"S/x"}, {"S", "S/mine.txt"}},
      // A ".." on the way: the folder it steps out of was made too, and goes as well.
      {"new/../other/x", {"new", "other"}, {}},
      {"S/new/../../other/x", {"S/new", "other"}, {"S", "S/mine.txt"}},
      {"S/./new/./x", {"S/new"}, {"S", "S/mine.txt"}},
  };
  // The cases share one `place` and run in order, so folders left over by one of them would show
  // up in the next. For "S/deeper/er/x" removal starts at "S/deeper", the topmost folder that was
  // missing.
  for (const auto& c : cases) {
    auto failed = h.error("git_clone", {{"url", url() + "-missing"}, {"dir", (place / c.dir).string()}});
    EXPECT_EQ(failed["message"], "git clone failed") << c.dir;
    for (const auto& path : c.gone) EXPECT_FALSE(fs::exists(place / path)) << c.dir << ": " << path;
    for (const auto& path : c.kept) EXPECT_TRUE(fs::exists(place / path)) << c.dir << ": " << path;
  }
  EXPECT_TRUE(fs::is_directory(place.path()));
}

TEST_F(Clone, AFailedCloneLeavesNothingThatBlocksARetry) {
  // A stand-in git that leaves a half-made target behind, as a clone killed mid-way does.
  auto fake = write_script(place / "fake-git",
                           "for last; do :; done\n"
                           "if [ \"$1\" = clone ]; then\n"
                           "  mkdir -p \"$last/.git\" && echo partial > \"$last/.git/pack\"\n"
                           "  ln -s \"" + source.origin().string() + "\" \"$last/link\"\n"
                           "  echo 'fatal: early EOF' >&2; exit 128\n"
                           "fi\n"
                           "exit 1");
  // An empty folder is a permitted target, so this case shows that clean-up takes away the
  // contents but not a folder the user had made.
  fs::create_directories(place / "kept-empty");
  for (auto dir : {place / "fresh/app", place / "kept-empty"}) {
    auto run = clone_with(fake, dir);
    ASSERT_TRUE(run.has_value());
    // The driver reports its own failure code 1, not the 128 that git ended with.
    EXPECT_EQ(run->exit_code, 1);
    EXPECT_NE(run->out.find("git clone failed"), std::string::npos) << run->out;
    EXPECT_NE(run->out.find("early EOF"), std::string::npos) << run->out;
    // What the clone made is gone, a folder that was there before stays; the link was removed,
    // not followed.
    if (dir == place / "kept-empty") EXPECT_TRUE(fs::is_directory(dir) && fs::is_empty(dir));
    else EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    // The half-made clone holds a link to the origin; a removal that went through it would have
    // destroyed the source.
    EXPECT_TRUE(fs::exists(source.origin() / "HEAD"));

    // The retry uses the real git on the same target, and is refused if anything is left in it.
    h.ok("git_clone", {{"url", url()}, {"dir", dir.string()}});
    EXPECT_EQ(trimmed(run_git(dir, {"rev-parse", "HEAD"}).out), source.repo.head()) << dir;
  }
  // The parent exists because the successful retry made it again.
  EXPECT_TRUE(fs::is_directory(place / "fresh"));
}

// A target folder swapped for a link while git ran: the clean-up empties the folder the clone
// made, wherever it now is, and never what the link points to.
TEST_F(Clone, AFailedClonesCleanUpNeverFollowsALinkPutInItsPlace) {
  write_file(place / "victim/precious.txt", "keep\n");
  // The empty `for` loop leaves the script's final argument, the target folder, in $last. The
  // script fills that folder, moves it to "<target>.moved" and puts a link to the victim folder
  // under the old name before it fails.
  auto fake = write_script(place / "fake-git",
                           "for last; do :; done\n"
                           "if [ \"$1\" = clone ]; then\n"
                           "  mkdir -p \"$last/.git/objects\" && echo partial > \"$last/.git/objects/pack\"\n"
                           "  mv \"$last\" \"$last.moved\" && ln -s \"" + (place / "victim").string() + "\" \"$last\"\n"
                           "  echo 'fatal: early EOF' >&2; exit 128\n"
                           "fi\n"
                           "exit 1");
  for (auto dir : {place / "fresh/app", place / "existing"}) {
    // The second target exists beforehand, the first is made by the command, so both ways of
    // cleaning up meet the swapped link.
    if (dir == place / "existing") fs::create_directories(dir);
    auto run = clone_with(fake, dir);
    ASSERT_TRUE(run.has_value());
    EXPECT_NE(run->out.find("early EOF"), std::string::npos) << run->out;
    EXPECT_EQ(read_file(place / "victim/precious.txt"), "keep\n") << dir;
    fs::path moved = dir.string() + ".moved";
    // The moved folder loses its contents but stays, even where the command had created it.
    EXPECT_TRUE(fs::is_directory(moved) && fs::is_empty(moved)) << dir;
    EXPECT_TRUE(fs::is_symlink(dir)) << dir;
    // fs::remove takes the link itself and does not follow it.
    fs::remove(dir);
  }
}

TEST_F(Clone, TwoClonesIntoOneNewFolderLeaveOneRepository) {
  // Each clone lingers in its checkout hook, so that the two overlap whichever starts first.
  write_script(place / "template/hooks/post-checkout", "sleep 0.3");
  // Git copies the hooks under init.templateDir into each repository it creates, so both clones
  // run the sleeping hook. The file is opened for appending to keep the settings already in it.
  std::ofstream(sandbox.home() / ".gitconfig", std::ios::app)
      << "[init]\n\ttemplateDir = " << (place / "template").string() << "\n";
  for (int round = 0; round < 3; ++round) {
    // Each round has its own target, as a repository from an earlier round would make both clones
    // fail.
    auto target = (place / ("round" + std::to_string(round)) / "app").string();
    Json req = {{"url", url()}, {"dir", target}};
    // Both calls are started before either result is awaited; waiting in between would run them
    // one after the other.
    auto first = h.start("git_clone", req);
    auto second = h.start("git_clone", req);
    std::vector<Reply> replies = {first.get(), second.get()};
    int ok = 0;
    for (auto& r : replies) {
      if (r) {
        ++ok;
        continue;
      }
      auto e = Json::parse(r.error());
      EXPECT_EQ(e["code"], "invalid_argument") << r.error();
      // Which refusal the loser gets depends on timing: the first if the winner is still running,
      // the second if it has already finished.
      EXPECT_TRUE(e["message"] == "another clone into this folder is still running" ||
                  e["message"] == "target directory already exists and is not empty")
          << r.error();
    }
    EXPECT_EQ(ok, 1) << "round " << round;
    // The winner must be complete with a clean status, which also shows that the loser did not
    // clean up in the winner's folder.
    EXPECT_EQ(trimmed(run_git(target, {"rev-parse", "HEAD"}).out), source.repo.head()) << "round " << round;
    EXPECT_EQ(run_git(target, {"status", "--porcelain"}).out, "") << "round " << round;
  }
}
