// Another git working in the same repository: what each command answers when a lock file is in
// its way, that a lock is called stale only when it is, and that a step git could not start
// leaves no state of its own behind. Real git, real locks, real concurrent processes.
#include <gtest/gtest.h>

#include <future>
#include <stop_token>

#include "branches_harness.hpp"
#include "git/error.hpp"
#include "git/locks.hpp"
#include "git/merge.hpp"
#include "git/process.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

const std::string kStale = "A lock file left by a git that is no longer running blocks this step: delete ";
const std::string kHeld = "A git that is still running in this repository holds ";

git::GitError failed_run(const GitRun& run) { return git::GitError::CommandFailed{"git merge failed", run.err, run.code}; }

std::string stale_sentence(const fs::path& lock) { return kStale + lock.string() + ", then try again."; }

struct Locks : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
};

// A repository with origin whose main and a local "side" branch each moved on since they parted,
// a stash entry, and origin's main one commit ahead of the local one.
struct Diverged {
  RepoWithOrigin r;
  std::string id;
  fs::path git_dir;

  explicit Diverged(CommandHarness& h) {
    TestRepo other;
    other.git({"pull", "-q", r.origin().string(), "main"});
    other.commit_file("theirs.txt", "t\n", "theirs");
    other.git({"push", "-q", r.origin().string(), "main"});
    r.repo.git({"checkout", "-q", "-b", "side"});
    r.repo.commit_file("side.txt", "s\n", "side");
    r.repo.git({"checkout", "-q", "main"});
    r.repo.commit_file("ours.txt", "o\n", "ours");
    r.repo.write("f.txt", "stashed\n");
    r.repo.git({"stash", "-q"});
    id = h.open(r.repo.path());
    git_dir = fs::canonical(r.repo.path()) / ".git";
  }
  std::string stashes() { return r.repo.git({"stash", "list"}); }
};

}  // namespace

// An editor that polls, a terminal or a second window: a git that adds and resets in a loop
// beside the program's stage and unstage. Its lock comes and goes all the time; it is never
// called stale. A lock nobody holds, unchanged across the look, still is.
TEST_F(Locks, AGitAtWorkIsNeverCalledStaleAndALeftLockIs) {
  TestRepo repo;
  repo.commit_file("a.txt", "a\n", "a");
  repo.write("a.txt", "changed\n");
  repo.write("b.txt", "new\n");
  auto id = h.open(repo.path());

  TempDir signals;
  const fs::path stop = signals / "stop";
  git::ProcessSpec loop;
  loop.program = "sh";
  loop.args = {"-c", "while [ ! -e \"$0\" ]; do git add -A 2>/dev/null; git reset -q 2>/dev/null; done", stop.string()};
  loop.cwd = repo.path().string();
  auto looping = std::async(std::launch::async, [&] { return git::run_process(loop); });

  for (int i = 0; i < 100; ++i) {
    auto r = h.call(i % 2 ? "git_unstage" : "git_stage", {{"repo_id", id}, {"paths", {"a.txt", "b.txt"}}});
    if (r) continue;
    auto e = Json::parse(r.error());
    EXPECT_EQ(e.value("message", "").rfind(kStale, 0), std::string::npos) << i << ": " << r.error();
  }
  // The loop ends by itself, so none of its gits is killed half-way with the lock held.
  write_file(stop, "");
  looping.wait();

  const fs::path lock = fs::canonical(repo.path()) / ".git" / "index.lock";
  write_file(lock, "");
  auto e = h.error("git_stage", {{"repo_id", id}, {"paths", {"a.txt"}}});
  EXPECT_EQ(e["message"], stale_sentence(lock));
  EXPECT_EQ(e["code"], "lock_stale");
}

// A lock left by a killed git in the way of the steps that merge or apply: each answers the one
// lock sentence, and none leaves a merge (MERGE_HEAD) the user never got, a moved branch or a
// dropped stash.
TEST_F(Locks, StepsThatMergeAnswerTheLockAndLeaveNoMerge) {
  Diverged d(h);
  const fs::path lock = d.git_dir / "index.lock";
  const std::string head = d.r.repo.head(), stashes = d.stashes();
  struct Case {
    const char* name;
    bool dirty;
    std::string command;
    Json req;
  } cases[] = {
      {"merge, clean tree", false, "git_merge", {{"branch", "side"}}},
      {"merge, dirty tree", true, "git_merge", {{"branch", "side"}}},
      {"pull (merge)", false, "git_pull", {{"remote", "origin"}, {"branch", "main"}, {"mode", "merge"}}},
      {"stash apply", false, "git_stash_apply", {{"index", 0}}},
      {"stash pop", false, "git_stash_pop", {{"index", 0}}},
  };
  write_file(lock, "");
  for (auto& c : cases) {
    if (c.dirty) d.r.repo.write("f.txt", "mine\n");
    c.req["repo_id"] = d.id;
    auto e = h.error(c.command, c.req);
    EXPECT_EQ(e["message"], stale_sentence(lock)) << c.name << ": " << e.dump();
    EXPECT_EQ(e["code"], "lock_stale") << c.name;
    EXPECT_EQ(e["repo_id"], d.id) << c.name;
    EXPECT_FALSE(fs::exists(d.git_dir / "MERGE_HEAD")) << c.name;
    EXPECT_EQ(d.r.repo.head(), head) << c.name;
    EXPECT_EQ(d.stashes(), stashes) << c.name;
    if (c.dirty) {
      EXPECT_EQ(read_file(d.r.repo.path() / "f.txt"), "mine\n") << c.name;
      d.r.repo.write("f.txt", "base\n");
    }
  }
  // With the lock gone the same merge goes through.
  fs::remove(lock);
  EXPECT_EQ(h.ok("git_merge", {{"repo_id", d.id}, {"branch", "side"}})["completed"], true);
}

// git writes MERGE_HEAD before it finds the index locked; a lock taken by another git after the
// program looked fails the run so. What that run wrote goes; a real stop on conflicts stays.
TEST_F(Locks, OnlyAMergeThatNeverReachedTheIndexIsForgotten) {
  Diverged d(h);
  const fs::path root = d.r.repo.path();
  auto start = git::merge_start(root);
  write_file(d.git_dir / "index.lock", "");
  auto locked = run_git(root, {"merge", "side"});
  ASSERT_NE(locked.code, 0);
  ASSERT_TRUE(fs::exists(d.git_dir / "MERGE_HEAD")) << "git left no merge state; nothing to check";
  // The other git finishes and writes the index before the program looks again.
  fs::remove(d.git_dir / "index.lock");
  d.r.repo.write("other.txt", "x\n");
  d.r.repo.git({"add", "other.txt"});
  EXPECT_TRUE(git::drop_unstarted_merge(root, start, failed_run(locked)));
  EXPECT_FALSE(fs::exists(d.git_dir / "MERGE_HEAD"));
  EXPECT_FALSE(fs::exists(d.git_dir / "MERGE_MSG"));
  EXPECT_EQ(d.r.repo.git({"diff", "--cached", "--name-only"}), "other.txt\n");
  d.r.repo.git({"reset", "-q"});

  d.r.repo.git({"checkout", "-q", "side"});
  d.r.repo.commit_file("ours.txt", "theirs\n", "clash");
  d.r.repo.git({"checkout", "-q", "main"});
  start = git::merge_start(root);
  auto conflicted = run_git(root, {"merge", "side"});
  ASSERT_NE(conflicted.code, 0);
  EXPECT_FALSE(git::drop_unstarted_merge(root, start, failed_run(conflicted)));
  EXPECT_TRUE(fs::exists(d.git_dir / "MERGE_HEAD"));
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", d.id}})["conflicts"], Json::array({"ours.txt"}));
}

// A push the remote refuses for a lock of its own, whether its hook says so ("remote: ...") or
// git's receiving side on this machine does: the remote's refusal, never this repository's lock.
TEST_F(Locks, ARemotesLockIsTheRemotesRefusal) {
  RepoWithOrigin r;
  auto id = h.open(r.repo.path());
  const fs::path hook = r.origin() / "hooks" / "pre-receive";
  struct Case {
    const char* name;
    bool hooked;
  } cases[] = {{"hook names a server lock", true}, {"the remote's ref is locked", false}};
  for (const auto& c : cases) {
    r.repo.commit_file("n.txt", c.name, c.name);
    const fs::path ref_lock = r.origin() / "refs" / "heads" / "main.lock";
    if (c.hooked) {
      write_script(hook, "echo \"error: Unable to create '/srv/git/app.git/refs/heads/main.lock': File exists.\" >&2\nexit 1");
    } else {
      fs::remove(hook);
      write_file(ref_lock, "");
    }
    auto e = h.error("git_push", {{"repo_id", id}});
    EXPECT_EQ(e["message"], "git push failed") << c.name << ": " << e.dump();
    EXPECT_EQ(e["code"], "git_command_failed") << c.name;
    EXPECT_NE(e.value("git_stderr", "").find("main.lock"), std::string::npos) << c.name << ": " << e.dump();
    fs::remove(ref_lock);
  }
}

// Where the lock in git's words lies decides whether it is told: in this repository's git folder
// or work tree (a linked worktree's own folder and the shared one included), not elsewhere.
TEST_F(Locks, ALockIsToldOnlyInsideItsRepository) {
  TestRepo repo, elsewhere;
  repo.commit_file("a.txt", "a\n", "a");
  const fs::path root = fs::canonical(repo.path());
  TempDir linked_parent;
  const fs::path linked = fs::weakly_canonical(linked_parent / "wt");
  repo.git({"worktree", "add", "-q", "-b", "wt", linked.string()});
  struct Case {
    fs::path dir, lock;
    bool told;
  } cases[] = {
      {root, root / ".git" / "index.lock", true},
      {root, root / ".git" / "refs" / "heads" / "main.lock", true},
      {root / ".git", root / ".git" / "index.lock", true},
      {linked, root / ".git" / "worktrees" / "wt" / "index.lock", true},
      {linked, root / ".git" / "refs" / "heads" / "wt.lock", true},
      {root, fs::canonical(elsewhere.path()) / ".git" / "index.lock", false},
      {root, "/srv/git/app.git/refs/heads/main.lock", false},
  };
  for (const auto& c : cases) {
    std::string stderr_text = "fatal: Unable to create '" + c.lock.string() + "': File exists.\n";
    auto told = git::explain_lock(git::GitError(git::GitError::CommandFailed{"git x failed", stderr_text, 128, c.dir}));
    EXPECT_EQ(told.has_value(), c.told) << c.dir << " / " << c.lock;
    auto converted = git::CommandError::from(git::GitError::CommandFailed{"git x failed", stderr_text, 128, c.dir});
    EXPECT_EQ(converted.message, c.told ? kHeld + c.lock.string() + ": wait for it to finish, then try again." : "git x failed")
        << c.dir << " / " << c.lock;
    // The interface waits and tries again on the code, whatever language the message is shown in.
    EXPECT_EQ(git::to_string(converted.code), c.told ? "lock_held" : "git_command_failed") << c.dir << " / " << c.lock;
  }
}

// git's words for a local change in the way, and for an abort with nothing to abort, become one
// plain sentence each; git's own text stays in `git_stderr`.
TEST_F(Locks, LocalChangesInTheWayAndNothingToAbortAreSaidPlainly) {
  TestRepo repo;
  fs::create_directories(repo.path() / "docs");
  repo.commit_file("docs/guide.txt", "1\n", "one");
  repo.commit_file("it's ä.txt", "1\n", "one more");
  repo.write("docs/guide.txt", "2\n");
  repo.write("it's ä.txt", "2\n");
  repo.git({"commit", "-q", "-am", "two"});
  auto id = h.open(repo.path());
  for (std::string name : {"docs/guide.txt", "it's ä.txt"}) {
    repo.write(name, "mine\n");
    auto e = h.error("git_reset", {{"repo_id", id}, {"mode", "keep"}, {"target", "HEAD~1"}, {"confirm", true}});
    EXPECT_EQ(e["message"], "Your changes to " + name + " are in the way: commit or stash them first, then try again.")
        << e.dump();
    EXPECT_NE(e.value("git_stderr", "").find("not uptodate"), std::string::npos);
    EXPECT_EQ(read_file(repo.path() / name), "mine\n");
    repo.git({"checkout", "-q", "--", name});
  }

  auto none = h.error("git_rebase_abort", {{"repo_id", id}, {"confirm", true}});
  EXPECT_EQ(none["message"], "There is no rebase to abort.");
  EXPECT_EQ(none["code"], "git_command_failed");
  EXPECT_EQ(none["repo_id"], id);
}
