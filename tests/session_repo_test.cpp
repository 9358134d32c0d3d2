// Opening, activating and closing sessions, creating repositories, and the queue as commands see it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "git/repo.hpp"
#include "git_fixture.hpp"
#include "session_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
Json req(Json body) { return Json{{"req", std::move(body)}}; }
// Takes a refused reply whose text is a JSON record. A successful reply has no error to read, and
// a refusal worded as a plain sentence does not parse.
Json error_json(const Reply& r) { return Json::parse(r.error()); }
}  // namespace

TEST(SessionRepo, OpenActivateClose) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  TempDir links;
  fs::create_symlink(repo.path(), links / "via-link");
  SessionHost host;

  // The blanks around the path are dropped: the reply below carries the bare path.
  auto opened = host.call("repo_open", req({{"path", "  " + repo.path().string() + "  "}}));
  ASSERT_TRUE(opened) << opened.error();
  std::string id = opened->json()["repo_id"];
  // The id has the form of a random UUID: the third group starts with the version digit 4, the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Comparing the whole dump also catches a field that is added, missing or of another type, which
  // single lookups would let pass.
  EXPECT_EQ(opened->dump(), Json({{"repo_id", id},
                                  {"path", repo.path().string()},
                                  {"name", repo.path().filename().string()},
                                  {"branch", "main"},
                                  {"is_bare", false}})
                                .dump());
  // Other written forms of the folder give the same session, with the first open's path.
  for (auto form : {repo.path().string() + "/", repo.path().string() + "//./", (links / "via-link").string()}) {
    auto again = host.call("repo_open", req({{"path", form}}));
    ASSERT_TRUE(again) << form;
    EXPECT_EQ(again->json()["repo_id"], id) << form;
    EXPECT_EQ(again->json()["path"], repo.path().string()) << form;
  }
  // Detached HEAD: the short commit id in parentheses.
  repo.git({"checkout", "-q", "--detach"});
  // The record is given as an array here, with its values by position; the other calls name the
  // fields.
  auto active = host.call("repo_activate", req(Json::array({id})));
  ASSERT_TRUE(active);
  // The session was opened on main, so this answer shows that activating reads the branch again
  // instead of repeating what the open found.
  EXPECT_EQ(active->json()["branch"], "(" + repo.head().substr(0, 7) + ")");
  EXPECT_EQ(active->json()["repo_id"], id);

  auto closed = host.call("repo_close", req({{"repo_id", id}}));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->dump(), Json({{"repo_id", id}, {"ok", true}}).dump());
  // The first close removed the session, so the same id is now unknown to a second close and to an
  // activation alike.
  auto twice = host.call("repo_close", req({{"repo_id", id}}));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), Json({{"code", "repo_not_found"},
                                 {"message", "unknown repo_id: " + id},
                                 {"git_stderr", nullptr},
                                 {"repo_id", id}})
                               .dump());
  EXPECT_EQ(error_json(host.call("repo_activate", req({{"repo_id", id}})))["code"], "repo_not_found");
  auto reopened = host.call("repo_open", req({{"path", repo.path().string()}}));
  ASSERT_TRUE(reopened);
  // Opening the folder after a close starts a new session with a new id, so an id kept from before
  // the close does not come back to life.
  EXPECT_NE(reopened->json()["repo_id"], id);
}

TEST(SessionRepo, OpenRefusalsAndSpecialRepositories) {
  GitSandbox sandbox;
  TempDir dir;
  SessionHost host;
  auto missing = host.call("repo_open", req({{"path", (dir / "nope").string()}}));
  EXPECT_EQ(error_json(missing)["code"], "invalid_path");
  EXPECT_EQ(error_json(missing)["message"], "path does not exist: " + (dir / "nope").string());
  // A bare repository keeps HEAD and its objects directly in its folder, with no ".git" inside,
  // and gets the same refusal as a folder that is no repository.
  ASSERT_EQ(run_git(dir.path(), {"init", "-q", "--bare", "bare.git"}).code, 0);
  auto bare = host.call("repo_open", req({{"path", (dir / "bare.git").string()}}));
  EXPECT_EQ(error_json(bare)["message"], "not a git repository: " + (dir / "bare.git").string());
  // A record without a path is refused too. Its text is not parsed here, so the test does not
  // depend on its wording.
  EXPECT_FALSE(host.call("repo_open", req(Json::object())));

  // An unborn branch answers its name; a linked worktree (".git" is a file) opens.
  ASSERT_EQ(run_git(dir.path(), {"init", "-q", "-b", "fresh", "new"}).code, 0);
  EXPECT_EQ(host.call("repo_open", req({{"path", (dir / "new").string()}}))->json()["branch"], "fresh");
  TestRepo main_repo;
  main_repo.commit_file("a", "a", "a");
  main_repo.git({"worktree", "add", "-q", "-b", "side", (dir / "wt").string()});
  auto wt = host.call("repo_open", req({{"path", (dir / "wt").string()}}));
  ASSERT_TRUE(wt) << wt.error();
  EXPECT_EQ(wt->json()["branch"], "side");
  // The name is that of the opened folder, not of the main repository the worktree belongs to.
  EXPECT_EQ(wt->json()["name"], "wt");
}

TEST(SessionRepo, AFolderGitTakesForAnotherRepositoryDoesNotOpen) {
  GitSandbox sandbox;
  TempDir dir;
  SessionHost host;
  TestRepo outer;
  outer.commit_file("a.txt", "a\n", "a");
  // Leaves a change that exists nowhere but in the work tree. If opening the inner folder made git
  // restore files in the outer repository, this text would be lost.
  outer.write("a.txt", "uncommitted\n");
  // An empty ".git" inside another repository: git would work on the outer one.
  fs::create_directories(outer.path() / "inner/.git");
  // A work tree set elsewhere: git would write outside the opened folder.
  ASSERT_EQ(run_git(dir.path(), {"init", "-q", "moved"}).code, 0);
  fs::create_directories(dir / "elsewhere");
  ASSERT_EQ(run_git(dir / "moved", {"config", "core.worktree", (dir / "elsewhere").string()}).code, 0);
  for (auto folder : {outer.path() / "inner", dir / "moved"}) {
    auto refused = host.call("repo_open", req({{"path", folder.string()}}));
    // No session comes into being, so repo_id is null, and the message names the folder as it was
    // asked for.
    EXPECT_EQ(error_json(refused).dump(), Json({{"code", "not_a_git_repo"},
                                                {"message", "not a git repository: " + folder.string()},
                                                {"git_stderr", nullptr},
                                                {"repo_id", nullptr}})
                                              .dump());
  }
  EXPECT_EQ(read_file(outer.path() / "a.txt"), "uncommitted\n");

  // A folder reached through a symbolic link is the same repository.
  fs::create_symlink(outer.path(), dir / "link");
  auto linked = host.call("repo_open", req({{"path", (dir / "link").string()}}));
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->json()["branch"], "main");

  // A stored session whose folder git now resolves elsewhere no longer activates.
  TestRepo later;
  later.commit_file("b.txt", "b\n", "b");
  auto id = host.open(later.path().string());
  // The setting changes after the open succeeded, so the refusal below can come only from a check
  // made again at activation.
  ASSERT_EQ(run_git(later.path(), {"config", "core.worktree", (dir / "elsewhere").string()}).code, 0);
  auto activated = host.call("repo_activate", req({{"repo_id", id}}));
  EXPECT_EQ(error_json(activated)["code"], "not_a_git_repo");
  EXPECT_EQ(error_json(activated)["message"], "not a git repository: " + later.path().string());
}

TEST(SessionRepo, InitCreatesFoldersAndChecksTheBranch) {
  GitSandbox sandbox;
  TempDir dir;
  SessionHost host;
  // Neither a nor b exists yet, so the missing parents are created as well. Blanks around the path
  // and the branch are dropped, as the reply and HEAD show.
  auto nested = host.call("git_init", req({{"path", " " + (dir / "a/b/c").string() + " "}, {"initial_branch", " trunk "}}));
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ(nested->dump(), Json({{"path", (dir / "a/b/c").string()}, {"created", true}}).dump());
  EXPECT_EQ(read_file(dir / "a/b/c/.git/HEAD"), "ref: refs/heads/trunk\n");
  // Already a repository: untouched, whatever the branch says.
  auto again = host.call("git_init", req({{"path", (dir / "a/b/c").string()}, {"initial_branch", "-x"}}));
  // The same branch value is refused for a new folder just below; here created is false and the
  // call succeeds, because the existing repository is recognised first.
  EXPECT_EQ(again->dump(), Json({{"path", (dir / "a/b/c").string()}, {"created", false}}).dump());
  auto dash = host.call("git_init", req({{"path", (dir / "d").string()}, {"initial_branch", "-x"}}));
  EXPECT_EQ(error_json(dash)["message"], "Branch name must not start with \"-\"");
  EXPECT_EQ(error_json(dash)["code"], "invalid_argument");
  EXPECT_TRUE(fs::is_directory(dir / "d")) << "the folder is made before the branch is checked";
  // A branch of nothing but blanks is no error: the repository starts on main.
  auto blank = host.call("git_init", req({{"path", (dir / "e").string()}, {"initial_branch", "  "}}));
  ASSERT_TRUE(blank);
  EXPECT_EQ(read_file(dir / "e/.git/HEAD"), "ref: refs/heads/main\n");
  // A regular file stands where a parent folder would be needed, so the folder cannot be created
  // and the failure is reported as io.
  write_file(dir / "file", "x");
  auto io = host.call("git_init", req({{"path", (dir / "file/sub").string()}}));
  EXPECT_EQ(error_json(io)["code"], "io");
}

TEST(SessionRepo, ASlowMutationDelaysReadsOfItsRepositoryOnly) {
  GitSandbox sandbox;
  TestRepo slow_repo, other_repo;
  slow_repo.commit_file("a", "a", "a");
  other_repo.commit_file("a", "a", "a");
  SessionHost host;
  std::string slow_id = host.open(slow_repo.path().string());
  std::string other_id = host.open(other_repo.path().string());

  // The gate keeps the mutation running for as long as the test needs. The mutation is queued
  // directly through run_mutation, so its body can wait on the gate and look at the executor from
  // inside.
  std::promise<void> gate;
  auto gate_future = gate.get_future().share();
  std::promise<Reply> mutation;
  // Written by the mutation's thread and read by the test's, hence atomic.
  std::atomic<bool> no_timeout{false};
  git::run_mutation(
      host.app(), slow_id,
      [&](const git::ResolvedRepo&) -> Reply {
        no_timeout = !git::executor().timeout().has_value();
        gate_future.wait();
        return Json(true);
      },
      [&](Reply r) { mutation.set_value(std::move(r)); });
  std::this_thread::sleep_for(50ms);
  // Both reads are started without waiting. A plain call for the slow repository would block this
  // thread for good, since the gate is opened further down on the same thread.
  auto slow_read = host.start("git_backup_list", req({{"repo_id", slow_id}}));
  auto other_read = host.start("git_backup_list", req({{"repo_id", other_id}}));
  ASSERT_EQ(other_read.wait_for(10s), std::future_status::ready) << "another repository is not delayed";
  EXPECT_TRUE(other_read.get());
  // A time-out is the expected result here: after 300 ms the read must still be pending.
  EXPECT_EQ(slow_read.wait_for(300ms), std::future_status::timeout) << "the read waits for the mutation";
  gate.set_value();
  ASSERT_EQ(slow_read.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(slow_read.get()->dump(), Json({{"repo_id", slow_id}, {"backups", Json::array()}}).dump());
  // Waits for the mutation's completion callback, which uses locals of this test by reference and
  // so must have run before they go out of scope.
  EXPECT_TRUE(mutation.get_future().get());
  EXPECT_TRUE(no_timeout) << "a queued mutation runs git without a time-out";
  // Outside a mutation the executor has its limit of 120 seconds again. A missing limit would
  // compare unequal and fail as well.
  EXPECT_EQ(git::executor().timeout(), std::chrono::nanoseconds(120s));
  EXPECT_EQ(git::network_read_executor().timeout(), std::chrono::nanoseconds(300s));
}

TEST(SessionRepo, SharedOperations) {
  GitSandbox sandbox;
  TestRepo repo;
  // The test has committed nothing yet, and the branch name is still found.
  EXPECT_EQ(git::current_branch(repo.path()), "main");
  TempDir empty;
  // A folder that is no repository gives an empty name, not an error.
  EXPECT_EQ(git::current_branch(empty.path()), "");
  repo.write("x y.txt", "x");
  // The blank in the name must reach git inside one argument; split in two, it would name the
  // files "x" and "y.txt".
  ASSERT_TRUE(git::stage_paths(repo.path(), {"x y.txt"}, "id-1"));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "x y.txt\n");
  // No session is open in this test: the id is passed along just to appear in the error. The
  // message stays fixed, and git's own words, which name the path, go to git_stderr.
  auto failed = git::stage_paths(repo.path(), {"missing"}, "id-1");
  ASSERT_FALSE(failed);
  auto e = Json::parse(failed.error());
  EXPECT_EQ(e["code"], "git_command_failed");
  EXPECT_EQ(e["message"], "git add failed");
  EXPECT_EQ(e["repo_id"], "id-1");
  EXPECT_NE(e["git_stderr"].get<std::string>().find("missing"), std::string::npos);
}

namespace {

// Every file below `root` with its content, to show that a refused open wrote nothing.
std::map<std::string, std::string> files_below(const fs::path& root) {
  // Keyed by path, so two snapshots are equal only if the same entries exist with the same
  // contents: an added, removed or rewritten file shows.
  std::map<std::string, std::string> out;
  // The walk includes ".git", where a stray write is most likely. Folders get a marker as content,
  // so even a new empty one makes a difference.
  for (auto& e : fs::recursive_directory_iterator(root))
    out[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : std::string("<dir>");
  return out;
}

}  // namespace

// A repository this git cannot read is refused at opening with one sentence naming git's reason,
// and the open writes nothing; before, it opened and every command failed in git's raw words.
TEST(SessionRepo, ARepositoryGitCannotReadIsRefusedOnceInPlainWords) {
  GitSandbox sandbox;
  TempDir dir;
  SessionHost host;
  // A ref store this git does not know.
  ASSERT_EQ(run_git(dir.path(), {"init", "-q", "reftable"}).code, 0);
  // With format version 1, git refuses a repository that names an extension it does not know,
  // which the next setting relies on.
  ASSERT_EQ(run_git(dir / "reftable", {"config", "core.repositoryformatversion", "1"}).code, 0);
  ASSERT_EQ(run_git(dir / "reftable", {"config", "extensions.refstorage", "reftable"}).code, 0);
  // A linked worktree whose main repository was removed.
  std::optional<TestRepo> main_repo(std::in_place);
  main_repo->commit_file("a", "a", "a");
  main_repo->git({"worktree", "add", "-q", "-b", "side", (dir / "orphan").string()});
  // The path is copied before the reset, which destroys the fixture that owns it; the expected
  // message still needs it. The worktree's ".git" file then points to a folder that is gone.
  fs::path gone = main_repo->path();
  main_repo.reset();

  struct Case {
    fs::path folder;
    std::string message;
  };
  for (const auto& c : {Case{dir / "reftable", "this git cannot read the repository at " + (dir / "reftable").string() +
                                                   ": it is stored in a format this git does not know (refstorage); a "
                                                   "newer git can open it"},
                        Case{dir / "orphan", "the main repository of the linked worktree at " + (dir / "orphan").string() +
                                                 " is missing at " + gone.string()}}) {
    // The case proves something only while git itself fails on the folder. A git that can read it
    // stops the test here, with the reason in words.
    ASSERT_NE(run_git(c.folder, {"status"}).code, 0) << "git reads " << c.folder << " after all";
    // Taken after the status call, so that anything git may have written there is not blamed on
    // the open.
    auto before = files_below(c.folder);
    auto refused = host.call("repo_open", req({{"path", c.folder.string()}}));
    ASSERT_FALSE(refused) << c.folder;
    auto e = error_json(refused);
    EXPECT_EQ(e["code"], "not_a_git_repo");
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(files_below(c.folder), before);
  }
}
