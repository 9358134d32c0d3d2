// The repository watcher: debounced repo_changed events, the noise rules, and watches that follow
// folders created later.
#include <gtest/gtest.h>

#include <thread>

#include "git_fixture.hpp"
#include "session_fixture.hpp"
#include "watcher/ignore.hpp"
#include "watcher/recursive_watcher.hpp"
#include "watcher/watcher_manager.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(Watcher, IgnoreAndRelevanceRules) {
  // Noise names match whole path components with exact case, so `Build/x` still counts. They apply
  // inside `.git` as well, which is why a branch named `release` gives None while `.git/index`
  // gives GitDir.
  struct Case {
    const char* rel;
    watcher::Relevance want;
  } cases[] = {
      {"src/a.txt", watcher::Relevance::Worktree},
      {"node_modules/x/y.js", watcher::Relevance::None},
      {"a/b/target/c", watcher::Relevance::None},
      {"build", watcher::Relevance::None},  // a file named like a noise folder
      {"Build/x", watcher::Relevance::Worktree},
      {".git", watcher::Relevance::GitDir},
      {".git/index", watcher::Relevance::GitDir},
      {".git/refs/heads/release", watcher::Relevance::None},
      {".git/objects", watcher::Relevance::None},
      {".git/objects/ab/cdef", watcher::Relevance::None},
      {".git/lfs/x", watcher::Relevance::None},
      {".git/modules/sub/HEAD", watcher::Relevance::None},
      {".gitignore", watcher::Relevance::Worktree},
  };
  // The same repository under its resolved path and the path it was opened with. A change reported
  // under either must be judged alike.
  std::vector<fs::path> roots{"/canon/repo", "/given/repo"};
  for (const auto& c : cases) {
    EXPECT_EQ(watcher::relevant_change(roots, fs::path("/canon/repo") / c.rel), c.want) << c.rel;
    EXPECT_EQ(watcher::relevant_change(roots, fs::path("/given/repo") / c.rel), c.want) << c.rel;
  }
  EXPECT_EQ(watcher::relevant_change(roots, "/canon/repo"), watcher::Relevance::None);
  EXPECT_EQ(watcher::relevant_change(roots, "/elsewhere/a"), watcher::Relevance::None);
  // Shares the leading letters of `/canon/repo` but is another folder, so roots must be compared
  // by component and not as text.
  EXPECT_EQ(watcher::relevant_change(roots, "/canon/repository/a"), watcher::Relevance::None);

  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  // The resolved path comes first, then the one given. If both are the same just one is returned,
  // and a path that cannot be resolved is returned as given.
  EXPECT_EQ(watcher::repo_roots(dir / "link"), (std::vector<fs::path>{fs::canonical(dir / "real"), dir / "link"}));
  auto canonical = fs::canonical(dir / "real");
  EXPECT_EQ(watcher::repo_roots(canonical), (std::vector<fs::path>{canonical}));
  EXPECT_EQ(watcher::repo_roots(dir / "gone"), (std::vector<fs::path>{dir / "gone"}));
}

TEST(Watcher, NoWatchesOnNoiseAndNewFoldersAreFollowed) {
  TempDir dir;
  for (auto d : {"src/deep", "node_modules/pkg/lib", "a/build/x", ".git/objects/ab", ".git/refs/heads", ".git/lfs/o",
                 ".git/modules/m/objects", ".git/refs/heads/dist"})
    fs::create_directories(dir / d);
  std::mutex m;
  std::vector<std::vector<fs::path>> batches;
  // The quiet time is 300 ms, and the 600 ms sleeps below are twice that. The first group of
  // changes is therefore delivered before the second one starts.
  watcher::RecursiveWatcher::Options options;
  options.debounce = 300ms;
  options.tick = 50ms;
  options.skip_dir = [](const fs::path& rel) { return watcher::is_unwatched_dir(rel); };
  // May run on the watcher's own thread, hence the lock. The argument can also hold an error,
  // which is skipped here.
  auto w = watcher::RecursiveWatcher::create(options, [&](auto batch) {
    if (!batch) return;
    std::lock_guard l(m);
    batches.push_back(*batch);
  });
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->watch(dir.path()));
  // root, src, src/deep, a, .git, .git/refs, .git/refs/heads: nothing below noise or git stores.
  EXPECT_EQ((*w)->watch_count(), 7u);

  // A folder tree made at once: files written before their folder's watch existed still count.
  fs::create_directories(dir / "fresh/one/two");
  // Written right after the folders, perhaps before `two` is watched. It can then be found only by
  // looking through a new folder when its watch is added; `later.txt` tests the watch itself.
  write_file(dir / "fresh/one/two/file.txt", "x");
  fs::create_directories(dir / "fresh/node_modules/z");
  std::this_thread::sleep_for(600ms);
  write_file(dir / "fresh/one/two/later.txt", "y");
  std::this_thread::sleep_for(600ms);
  // Declared after `w`, so it is released before the watcher is destroyed and a callback still
  // waiting for the mutex can finish.
  std::lock_guard l(m);
  ASSERT_GE(batches.size(), 2u);
  std::vector<fs::path> all;
  // Joins the batches, because which change lands in which batch depends on timing.
  for (auto& b : batches) all.insert(all.end(), b.begin(), b.end());
  auto has = [&](const fs::path& p) { return std::find(all.begin(), all.end(), p) != all.end(); };
  EXPECT_TRUE(has(dir / "fresh/one/two/file.txt"));
  EXPECT_TRUE(has(dir / "fresh/one/two/later.txt"));
  EXPECT_FALSE(has(dir / "fresh/node_modules/z")) << "no watch inside a new noise folder";
}

TEST(Watcher, RepoChangedAfterTheBurstAndNothingForNoise) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("tracked.txt", "one\n", "first");
  fs::create_directories(repo.path() / "node_modules/pkg");
  SessionHost host;
  std::string id = host.open(repo.path().string());
  auto started = host.call("watcher_start", Json{{"req", {{"repo_id", id}}}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->dump(), R"({"ok":true})");
  // Starting twice keeps one watch.
  EXPECT_TRUE(host.call("watcher_start", Json{{"req", Json::array({id})}}));

  // The writes are 40 ms apart, far less than the quiet time, so each one extends the wait and all
  // five end in a single event.
  for (int i = 0; i < 5; ++i) {
    write_file(repo.path() / "tracked.txt", "burst " + std::to_string(i) + "\n");
    std::this_thread::sleep_for(40ms);
  }
  auto burst_end = std::chrono::steady_clock::now();
  ASSERT_TRUE(host.wait_for_events(1, 5s));
  // Waits on after the first event, so that a second one from the same burst would be seen by the
  // count below.
  std::this_thread::sleep_for(1500ms);
  auto events = host.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "repo_changed");
  EXPECT_EQ(events[0].payload.dump(), Json({{"repo_id", id}, {"worktree", true}}).dump());
  auto delay = events[0].at - burst_end;
  // Measured from about 40 ms after the last write, since the loop sleeps once more. The lower
  // limit shows that the event waited for quiet; the upper one leaves room for a slow machine.
  EXPECT_GE(delay, 700ms);
  EXPECT_LE(delay, 2000ms);

  host.clear_events();
  for (int i = 0; i < 5; ++i) write_file(repo.path() / ("node_modules/pkg/f" + std::to_string(i) + ".js"), "x");
  // A folder created inside noise must not gain a watch either, so the file written into it stays
  // unreported.
  fs::create_directories(repo.path() / "node_modules/pkg/new");
  write_file(repo.path() / "node_modules/pkg/new/g.js", "x");
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(host.events().empty());

  // A commit made outside the program: only the git directory changed.
  repo.git({"add", "tracked.txt"});
  repo.git({"commit", "-q", "-m", "second"});
  ASSERT_TRUE(host.wait_for_events(1, 5s));
  std::this_thread::sleep_for(1200ms);
  events = host.events();
  // Staging and committing are two commands and may fall into separate events, so the number is
  // open. Not one may claim a change in the working tree.
  ASSERT_GE(events.size(), 1u);
  for (auto& e : events) EXPECT_EQ(e.payload["worktree"], false);

  EXPECT_TRUE(host.call("watcher_stop", Json{{"req", {{"repo_id", id}}}}));
  // Stopping a repository that is not watched succeeds, so a caller need not keep track of it.
  EXPECT_TRUE(host.call("watcher_stop", Json{{"req", {{"repo_id", "not-watched"}}}}));
  host.clear_events();
  write_file(repo.path() / "tracked.txt", "after stop\n");
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(host.events().empty());
}

TEST(Watcher, ARepositoryFolderMovedOrDeletedIsReported) {
  GitSandbox sandbox;
  for (bool moved : {true, false}) {
    TestRepo repo;
    repo.commit_file("tracked.txt", "one\n", "first");
    SessionHost host;
    std::string id = host.open(repo.path().string());
    ASSERT_TRUE(host.call("watcher_start", Json{{"req", {{"repo_id", id}}}}));
    // A sibling in the same parent folder, so the rename stays on one file system and moves the
    // folder as a whole.
    fs::path away = repo.path().parent_path() / (repo.path().filename().string() + "-moved");
    if (moved)
      fs::rename(repo.path(), away);  // nothing inside changes: only the root's own watch hears it
    else
      fs::remove_all(repo.path());
    ASSERT_TRUE(host.wait_for_events(1, 5s)) << (moved ? "moved" : "deleted");
    auto events = host.events();
    EXPECT_EQ(events[0].name, "repo_changed");
    EXPECT_EQ(events[0].payload["worktree"], true);
    // The error code overload keeps a failed move back from throwing out of the test.
    std::error_code ec;
    if (moved) fs::rename(away, repo.path(), ec);  // the fixture cleans up its own folder
  }
}

TEST(Watcher, RequestReaderAndUnknownRepository) {
  SessionHost host;
  struct Case {
    Json req;
    // Unknown fields are ignored and an array is read by position, so the first two requests get
    // as far as looking up `x`, which was never opened. The others fail in the reader, with the
    // command's name in front of the message.
    std::string error;  // empty: accepted (then refused for the unknown id)
  } cases[] = {
      {Json{{"repo_id", "x"}, {"other", 1}}, ""},
      {Json::array({"x"}), ""},
      {Json::object(), "missing field `repo_id`"},
      {Json::array(), "invalid length 0, expected struct WatcherRepoRequest with 1 element"},
      {Json::array({"x", "y"}), "invalid length 2, expected struct WatcherRepoRequest with 1 element"},
      {Json("x"), "invalid type: string \"x\", expected struct WatcherRepoRequest"},
      {Json{{"repo_id", 5}}, "invalid type: integer `5`, expected a string"},
  };
  for (auto& c : cases) {
    auto r = host.call("watcher_start", Json{{"req", c.req}});
    ASSERT_FALSE(r) << c.req.dump();
    if (c.error.empty()) {
      EXPECT_EQ(r.error(), R"({"code":"repo_not_found","message":"unknown repo_id: x","git_stderr":null,"repo_id":"x"})");
    } else {
      EXPECT_EQ(r.error(), "invalid args `req` for command `watcher_start`: " + c.error);
    }
  }
}

TEST(Watcher, SurvivesFoldersVanishingDuringTheWalk) {
  TempDir dir;
  // 200 folders that stay make each walk longer, so it is likely to overlap with the changes made
  // by the thread.
  for (int i = 0; i < 200; ++i) fs::create_directories(dir / ("stable/d" + std::to_string(i)));
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    // Creation and removal may collide. The error code overloads matter because an exception
    // leaving the thread would end the whole test program.
    std::error_code ec;
    for (int i = 0; !stop; ++i) {
      fs::path p = dir / ("churn" + std::to_string(i % 50)) / "a/b/c";
      fs::create_directories(p, ec);
      // Removes the tree half a cycle away: while `churn0` is made, `churn25` goes, and `churn0`
      // itself is removed 25 steps later. Folders thus keep appearing and vanishing during each
      // walk.
      fs::remove_all(dir / ("churn" + std::to_string((i + 25) % 50)), ec);
    }
  });
  for (int round = 0; round < 20; ++round) {
    auto w = watcher::RecursiveWatcher::create({}, [](auto) {});
    ASSERT_TRUE(w);
    // A folder that disappears between being listed and being watched must not make the whole call
    // fail. Each round repeats this with a new watcher, destroyed while the thread is still at
    // work.
    auto ok = (*w)->watch(dir.path());
    EXPECT_TRUE(ok) << (ok ? "" : ok.error());
  }
  stop = true;
  churn.join();
}
