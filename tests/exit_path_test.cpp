// Leaving the program: nothing queued starts any more, a git mutation already running is waited
// for, and the program then ends with status 0.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "command_bus.hpp"
#include "git/queue.hpp"
#include "git_fixture.hpp"
#include "host/headless.hpp"
#include "lib.hpp"
#include "window_behavior.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;
using namespace std::chrono_literals;

namespace {

// A host that ends the process the way the desktop host ends its loop, after recording the state.
class LeavingApp : public host::HeadlessApp {
 public:
  LeavingApp() : HeadlessApp(nullptr) { create_shared_state(state()); }
  void exit(int code) override {
    exit_code = code;
    notify();
  }
  void restart() override {
    restarted = true;
    notify();
  }
  // A desktop with a tray, so that the way out can be the tray's quit item.
  bool tray_host_available() override { return true; }
  std::expected<void, std::string> create_tray(host::TraySpec spec) override {
    tray = std::move(spec);
    return {};
  }
  std::optional<host::TraySpec> tray;
  std::atomic<int> exit_code{-1};
  std::atomic<bool> restarted{false};
};

void dispatch(host::App& app, const std::string& name, Json req, std::promise<Reply>* done = nullptr) {
  Json args;
  args["req"] = std::move(req);
  command_table().dispatch(app, CommandCall{name, std::move(args), "main", [done](Reply r) {
                                              if (done) done->set_value(std::move(r));
                                            }});
}

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(path);
}

// Runs in a child process: opens a repository, starts a commit whose hook is still running, queues
// a stage behind it, leaves through the tray's quit item, and reports by its exit status what it saw.
int leave_during_a_commit() {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("README.md", "hello\n", "first");
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  repo.write("b.txt", "b\n");
  fs::path started = repo.path() / ".git" / "hook-started";
  write_script(repo.path() / ".git" / "hooks" / "pre-commit", "touch .git/hook-started\nsleep 2\n");

  LeavingApp app;
  std::promise<Reply> opened;
  auto opened_future = opened.get_future();
  dispatch(app, "repo_open", Json{{"path", repo.path().string()}}, &opened);
  Reply open = opened_future.get();
  if (!open) return 10;
  std::string id = open->json()["repo_id"].get<std::string>();

  std::promise<Reply> committed;
  dispatch(app, "git_commit", Json{{"repo_id", id}, {"message", "made while leaving"}}, &committed);
  if (!wait_for_file(started)) return 11;
  dispatch(app, "git_stage", Json{{"repo_id", id}, {"paths", {"b.txt"}}});

  if (!window_behavior::set_close_to_background(app, true, "Show", "Quit") || !app.tray) return 17;
  app.tray->on_menu("tray-quit");
  window_behavior::exit_gracefully(app, 3);  // a second way out while leaving changes nothing
  app.pump_until([&] { return app.exit_code.load() != -1; });

  if (repo.git({"log", "-1", "--format=%s"}) != "made while leaving\n") return 12;
  if (repo.git({"diff", "--cached", "--name-only"}) != "") return 13;
  if (repo.git({"status", "--porcelain", "--", "b.txt"}) != "?? b.txt\n") return 14;  // the stage never ran
  if (git::OperationQueue::running() != 0) return 15;
  // Nothing queued later starts either.
  std::atomic<bool> ran{false};
  git::OperationQueue().wait_for_idle([&] { ran = true; });
  std::this_thread::sleep_for(100ms);
  if (ran) return 16;
  return app.exit_code.load();
}

}  // namespace

TEST(ExitPath, TrayQuitWaitsForTheRunningMutationStartsNothingQueuedAndEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(leave_during_a_commit()), ::testing::ExitedWithCode(0), "");
}

TEST(ExitPath, TheWaitForRunningMutationsHasALimit) {
  git::OperationQueue queue;
  std::promise<git::OperationQueue::Release> held;
  queue.acquire([&](git::OperationQueue::Release release) { held.set_value(std::move(release)); });
  auto release = held.get_future().get();
  EXPECT_GE(git::OperationQueue::running(), 1);
  EXPECT_FALSE(git::OperationQueue::wait_until_none_running(50ms)) << "a held queue is waited for, up to the limit";
  release();
  EXPECT_TRUE(git::OperationQueue::wait_until_none_running(5s));
}
