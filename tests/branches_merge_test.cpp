// Merge, the conflict state, abort and continue of every stoppable operation, taking one side of
// a conflict and the external merge tool, through the command table against real repositories.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "branches_harness.hpp"
#include "git/merge.hpp"
#include "git/rebase_messages.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// Members are built in declaration order and destroyed in reverse, so the sandbox is set up before
// the harness creates its app and outlives it. Each test gets a fresh pair, so a repository opened
// in one test is unknown to the next.
struct MergeCommands : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
};

// main and "other" both change `file` from a common base, so merging one into the other conflicts.
void diverge(TestRepo& repo, const std::string& file = "f.txt") {
  repo.commit_file(file, "base\n", "base");
  // Branching after the base commit makes "base" the merge base, and both sides then replace the
  // same single line. The helper ends on main, so "ours" is checked out; tests that rebase switch
  // to "other" themselves.
  repo.git({"switch", "-q", "-c", "other"});
  repo.commit_file(file, "theirs\n", "their change");
  repo.git({"switch", "-q", "main"});
  repo.commit_file(file, "ours\n", "our change");
}

// Builds the whole expected answer, so an equality check also catches a missing or extra field.
// The message is a Json because it is null without a squash and text with one.
Json merge_answer(const std::string& id, bool completed, std::vector<std::string> conflicts, bool squashed,
                  Json squash_message) {
  return Json{{"repo_id", id},           {"ok", true},         {"completed", completed},
              {"conflicts", conflicts},  {"squashed", squashed}, {"squash_message", squash_message}};
}

bool exists_in_git_dir(TestRepo& repo, const std::string& name) {
  auto dir = repo.git({"rev-parse", "--absolute-git-dir"});
  // git ends its output with a newline. Left in, it would become part of the directory name and
  // the lookup would find nothing, so a check for absence would pass whatever the state.
  dir.pop_back();
  return fs::exists(fs::path(dir) / name);
}

}  // namespace

TEST_F(MergeCommands, ConflictingMergeStopsAndIsHandedToTheConflictCommands) {
  TestRepo repo;
  diverge(repo);
  auto id = h.open(repo.path());

  // A merge that stops on conflicts is a successful answer with completed false, not an error. The
  // blanks around the branch name have to be dropped on the way to git, which knows no branch
  // called " other ".
  EXPECT_EQ(h.ok("git_merge", {{"repo_id", id}, {"branch", " other "}}), merge_answer(id, false, {"f.txt"}, false, nullptr));
  // The record may also come as the array of its values.
  EXPECT_EQ(h.ok("git_conflicts", Json::array({id})),
            (Json{{"repo_id", id}, {"operation", "merge"}, {"conflicts", {"f.txt"}}}));

  auto again = h.error("git_merge", {{"repo_id", id}, {"branch", "other"}});
  EXPECT_EQ(again["code"], "conflict_in_progress");
  EXPECT_EQ(again["message"], "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress");
  EXPECT_EQ(again["repo_id"], id);

  // The number in the message is the count of unmerged paths, here the single f.txt.
  auto blocked = h.error("git_merge_continue", {{"repo_id", id}});
  EXPECT_EQ(blocked["code"], "merge_conflicts");
  EXPECT_EQ(blocked["message"], "cannot continue: 1 unmerged path(s) remain");
  EXPECT_EQ(blocked["repo_id"], id);

  auto unconfirmed = h.error("git_merge_abort", {{"repo_id", id}, {"confirm", false}});
  EXPECT_EQ(unconfirmed["message"], "destructive operation requires confirm: true");
  EXPECT_EQ(h.ok("git_merge_abort", {{"repo_id", id}, {"confirm", true}}), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_FALSE(exists_in_git_dir(repo, "MERGE_HEAD"));
  // Exactly one backup after a refused and a confirmed abort: the refused call must leave the
  // merge open and add no backup of its own.
  EXPECT_EQ(backups_named(repo, "merge-abort").size(), 1u);
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "ours\n");

  // Nothing open any more.
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}}), (Json{{"repo_id", id}, {"operation", nullptr}, {"conflicts", Json::array()}}));
  auto nothing = h.error("git_merge_abort", {{"repo_id", id}, {"confirm", true}});
  EXPECT_EQ(nothing["code"], "no_conflict_operation");
  EXPECT_EQ(nothing["message"], "no merge, rebase, cherry-pick, revert, or stash conflicts in progress");
  // With nothing in progress, continue and abort differ: abort is an error, while continue answers
  // as already completed and names no finished rebase.
  EXPECT_EQ(h.ok("git_merge_continue", {{"repo_id", id}}),
            (Json{{"repo_id", id}, {"ok", true}, {"completed", true}, {"finished_rebase", nullptr}}));
}

TEST_F(MergeCommands, TakingTheSideThatDeletedAFileDeletesIt) {
  // Both directions of a modify/delete conflict run in a fresh repository: first "other" deletes
  // the file and main edits it, then the reverse.
  for (bool theirs_deleted : {true, false}) {
    TestRepo repo;
    repo.commit_file("moddel.txt", "base\n", "base");
    repo.commit_file("keep.txt", "keep\n", "keep");
    repo.git({"switch", "-q", "-c", "other"});
    // The comma keeps both git calls in the one statement the if controls; a semicolon there would
    // detach the commit and break the else.
    if (theirs_deleted) repo.git({"rm", "-q", "moddel.txt"}), repo.git({"commit", "-q", "-m", "delete"});
    else repo.commit_file("moddel.txt", "changed there\n", "change");
    repo.git({"switch", "-q", "main"});
    if (theirs_deleted) repo.commit_file("moddel.txt", "changed here\n", "change");
    else repo.git({"rm", "-q", "moddel.txt"}), repo.git({"commit", "-q", "-m", "delete"});
    auto id = h.open(repo.path());
    h.ok("git_merge", {{"repo_id", id}, {"branch", "other"}});

    std::string deleter = theirs_deleted ? "theirs" : "ours";
    auto state = h.ok("git_conflicts", {{"repo_id", id}});
    EXPECT_EQ(state["deleted_by"], (Json{{"moddel.txt", deleter}})) << state.dump();
    // The side taken is the one that deleted the file, so there is no content to check out and the
    // path has to be removed instead.
    h.ok(theirs_deleted ? "git_checkout_theirs" : "git_checkout_ours", {{"repo_id", id}, {"path", "moddel.txt"}});
    EXPECT_FALSE(fs::exists(repo.path() / "moddel.txt")) << deleter;
    // Resolved as a deletion: staged against our side when we still had the file.
    EXPECT_EQ(repo.git({"status", "--porcelain"}), theirs_deleted ? "D  moddel.txt\n" : "") << deleter;
    // Once the conflict is resolved the key is absent, not empty.
    EXPECT_FALSE(h.ok("git_conflicts", {{"repo_id", id}}).contains("deleted_by"));
  }
}

TEST_F(MergeCommands, ResolvedMergeContinuesAndAStaleMergeHeadIsAnError) {
  TestRepo repo;
  diverge(repo);
  // "third" names the same commit as "other", which main does not contain yet, so the later merge
  // cannot end early as already up to date.
  repo.git({"branch", "third", "other"});
  auto id = h.open(repo.path());
  h.ok("git_merge", {{"repo_id", id}, {"branch", "other"}});
  // The "./" prefix must still lead to the index entry f.txt. Staging is the default, so the
  // conflict list is empty afterwards, while the operation stays "merge" until the commit is made.
  h.ok("git_checkout_theirs", {{"repo_id", id}, {"path", "./f.txt"}});
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}}),
            (Json{{"repo_id", id}, {"operation", "merge"}, {"conflicts", Json::array()}}));
  EXPECT_EQ(backups_named(repo, "accept-theirs").size(), 1u);

  // Resolved but not committed: git refuses another merge, and that is an error, not a new stop.
  auto refused = h.error("git_merge", {{"repo_id", id}, {"branch", "third"}});
  EXPECT_EQ(refused["code"], "git_command_failed");
  EXPECT_EQ(refused["repo_id"], id);
  EXPECT_FALSE(refused["git_stderr"].is_null());

  auto done = h.ok("git_merge_continue", {{"repo_id", id}});
  EXPECT_EQ(done["completed"], true);
  // Two 40-digit parent hashes and the space between them make 40 + 1 + 40 = 81 characters; a
  // commit with one parent would give 40.
  EXPECT_EQ(lines_of(repo.git({"log", "-1", "--format=%P"}))[0].size(), 81u);  // two parents
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "theirs\n");
}

TEST_F(MergeCommands, SquashMergeHandsBackGitsMessage) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  repo.git({"switch", "-q", "-c", "feature"});
  repo.commit_file("g.txt", "g\n", "feature work");
  repo.git({"switch", "-q", "main"});
  auto head = repo.head();
  auto id = h.open(repo.path());

  // git rejects --squash combined with --no-ff, so success with both set means the two options are
  // not simply passed on together.
  auto answer = h.ok("git_merge", {{"repo_id", id}, {"branch", "feature"}, {"squash", true}, {"no_ff", true}});
  // The path git prints may be relative to the repository, so it is joined to the repository path
  // below, after its trailing newline is removed.
  auto squash_msg = repo.git({"rev-parse", "--git-path", "SQUASH_MSG"});
  squash_msg.pop_back();
  auto text = read_file(repo.path() / squash_msg);
  // An empty text would let the comparison below pass without showing that a message was handed
  // back.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(answer, merge_answer(id, true, {}, true, text));
  EXPECT_EQ(repo.head(), head);  // staged, not committed

  // A plain merge of something already merged completes with nothing to report.
  EXPECT_EQ(h.ok("git_merge", {{"repo_id", id}, {"branch", "main"}}), merge_answer(id, true, {}, false, nullptr));
  auto unknown = h.error("git_merge", {{"repo_id", id}, {"branch", "nope"}});
  EXPECT_EQ(unknown["code"], "git_command_failed");
  EXPECT_EQ(unknown["repo_id"], id);
}

TEST_F(MergeCommands, StoppedSquashIsTheMarkerlessStateAndAbortsWithReset) {
  TestRepo repo;
  diverge(repo);
  auto id = h.open(repo.path());
  // A squash merge writes no MERGE_HEAD, so a stop leaves unmerged index entries and no marker.
  // That state is reported as "stash", the same as a conflicting stash.
  auto answer = h.ok("git_merge", {{"repo_id", id}, {"branch", "other"}, {"squash", true}});
  EXPECT_EQ(answer["completed"], false);
  EXPECT_EQ(answer["squashed"], true);
  EXPECT_EQ(answer["conflicts"], Json({"f.txt"}));
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["operation"], "stash");

  h.ok("git_merge_abort", {{"repo_id", id}, {"confirm", true}});
  // The backup is named after the markerless state, "conflict-abort", not "merge-abort". git merge
  // --abort cannot serve here because it needs MERGE_HEAD.
  EXPECT_EQ(backups_named(repo, "conflict-abort").size(), 1u);
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "ours\n");
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["operation"], nullptr);
}

TEST_F(MergeCommands, UnmergedNamesReachTheCallerExactly) {
  TestRepo repo;
  const std::string odd = " caf\xC3\xA9 \"q\" ";  // blanks at both ends, an accent and quotes
  diverge(repo, odd);
  auto id = h.open(repo.path());
  // By default git prints such a name in quotes, with the accented letter as \303\251 and the
  // inner quotes escaped, and trimming would lose the outer blanks. Either would make this
  // comparison fail.
  EXPECT_EQ(h.ok("git_merge", {{"repo_id", id}, {"branch", "other"}})["conflicts"], Json({odd}));
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["conflicts"], Json({odd}));

  // Taking our side without staging keeps the path unmerged.
  h.ok("git_checkout_ours", {{"repo_id", id}, {"path", odd}, {"stage", false}});
  EXPECT_EQ(read_file(repo.path() / odd), "ours\n");
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["conflicts"], Json({odd}));

  // A path that climbs out of the repository is refused with a null repo_id, unlike the git
  // failures in these tests, which carry the id.
  auto outside = h.error("git_checkout_ours", {{"repo_id", id}, {"path", "../x"}});
  EXPECT_EQ(outside["code"], "path_outside_repo");
  EXPECT_TRUE(outside["repo_id"].is_null());
}

TEST_F(MergeCommands, CherryPickThatChangesNothingCannotContinue) {
  TestRepo repo;
  diverge(repo);
  auto id = h.open(repo.path());
  // Unlike a merge, a cherry-pick that stops on a conflict answers with an error. The stopped
  // state must still be found by the conflict commands.
  auto stopped = h.error("git_cherry_pick", {{"repo_id", id}, {"sha", "other"}, {"confirm", true}});
  EXPECT_EQ(stopped["code"], "git_command_failed");
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}}),
            (Json{{"repo_id", id}, {"operation", "cherry_pick"}, {"conflicts", {"f.txt"}}}));

  // Our side equals the current commit, so staging it leaves the cherry-pick with no change to
  // record.
  h.ok("git_checkout_ours", {{"repo_id", id}, {"path", "f.txt"}});
  auto empty = h.error("git_merge_continue", {{"repo_id", id}});
  EXPECT_EQ(empty["code"], "git_command_failed");
  EXPECT_EQ(empty["message"],
            "The resolution matches the current commit, so the cherry-pick has nothing to commit. Resolve "
            "differently, or abort the cherry-pick.");
  EXPECT_EQ(empty["repo_id"], id);

  // Once staged, the sides are gone from the index; a real resolution is written and staged.
  repo.write("f.txt", "theirs\n");
  repo.git({"add", "f.txt"});
  EXPECT_EQ(h.ok("git_merge_continue", {{"repo_id", id}})["completed"], true);
  // The continued commit keeps the message of the picked commit.
  EXPECT_EQ(lines_of(repo.git({"log", "-1", "--format=%s"}))[0], "their change");
}

TEST_F(MergeCommands, RebaseContinueReportsWhereItStartedAndClearsMessages) {
  TestRepo repo;
  diverge(repo);
  repo.git({"switch", "-q", "other"});
  // Taken before the rebase rewrites the branch, because the final answer must report the old tip
  // as orig_head.
  auto before = repo.head();
  auto id = h.open(repo.path());
  auto rebase = run_git(repo.path(), {"rebase", "main"});
  ASSERT_NE(rebase.code, 0);
  auto messages = git::message_dir(repo.path());
  ASSERT_TRUE(messages.has_value());
  write_file(*messages / "msg-0", "kept message\n");
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["operation"], "rebase");

  write_file(repo.path() / "f.txt", "resolved\n");
  repo.git({"add", "f.txt"});
  auto done = h.ok("git_merge_continue", {{"repo_id", id}});
  // HEAD is detached while a rebase runs, yet the answer must name the branch being rebased,
  // "other".
  EXPECT_EQ(done, (Json{{"repo_id", id},
                        {"ok", true},
                        {"completed", true},
                        {"finished_rebase", {{"orig_head", before}, {"branch", "other"}}}}));
  EXPECT_FALSE(fs::exists(*messages));
}

TEST_F(MergeCommands, RebaseAbortClearsMessagesOtherAbortsDoNot) {
  TestRepo repo;
  diverge(repo);
  repo.git({"switch", "-q", "other"});
  auto id = h.open(repo.path());
  ASSERT_NE(run_git(repo.path(), {"rebase", "main"}).code, 0);
  auto messages = *git::message_dir(repo.path());
  write_file(messages / "msg-0", "x\n");

  h.ok("git_merge_abort", {{"repo_id", id}, {"confirm", true}});
  EXPECT_FALSE(fs::exists(messages));
  EXPECT_EQ(backups_named(repo, "rebase-abort").size(), 1u);

  // The rebase abort removed the whole directory, so the message is planted again before a
  // different operation is aborted.
  write_file(messages / "msg-0", "x\n");
  // The aborted rebase returned to "other", so main is the branch to merge in, and it conflicts in
  // the same file.
  h.ok("git_merge", {{"repo_id", id}, {"branch", "main"}});
  h.ok("git_merge_abort", {{"repo_id", id}, {"confirm", true}});
  EXPECT_TRUE(fs::exists(messages / "msg-0"));
}

TEST_F(MergeCommands, MergeToolRunsWithoutAShellOrATerminal) {
  TestRepo repo;
  diverge(repo, "a b.txt");
  auto id = h.open(repo.path());
  h.ok("git_merge", {{"repo_id", id}, {"branch", "other"}});
  auto tool = [&](const std::string& command) {
    return h.call("git_open_merge_tool", {{"repo_id", id}, {"path", "a b.txt"}, {"mode", "custom"}, {"custom_command", command}});
  };
  // Reduces a reply to one comparable string: "ok" for success, otherwise the message from the
  // error's JSON.
  auto message = [&](const Reply& r) { return r ? std::string("ok") : Json::parse(r.error()).value("message", ""); };

  struct Case {
    std::string command;
    std::string message;
  };
  // Operators count only outside quotes; the commands further down use > and ; inside a quoted
  // script and are accepted. The last case has an argument but an empty program name, which is
  // treated as no command.
  std::vector<Case> refusals = {
      {"meld {path} | cat", "custom merge tool command must not contain shell operators"},
      {"meld $(id)", "custom merge tool command must not contain shell operators"},
      {"meld 'unclosed", "custom merge tool command has an unclosed quote"},
      {"   ", "custom merge tool command is empty"},
      {"\"\" {path}", "custom merge tool command is empty"},
  };
  for (auto& c : refusals) EXPECT_EQ(message(tool(c.command)), c.message) << c.command;

  // The path stays one argument; standard input is /dev/null, so a prompt cannot wait on a terminal.
  ASSERT_TRUE(tool("sh -c 'printf %s \"$1\" > argv.out; test \"$(readlink /proc/self/fd/0)\" = /dev/null' x \"{path}\"").has_value());
  // In that command x becomes $0 and the path $1, so a path split at its blank would write only
  // "a". Finding argv.out here also shows that the tool runs in the repository's root.
  EXPECT_EQ(read_file(repo.path() / "argv.out"), "a b.txt");

  EXPECT_EQ(message(tool("sh -c 'exit 3'")), "custom merge tool failed (exit 3)");
  // A tool killed by a signal has no exit status of its own and is reported as -1.
  EXPECT_EQ(message(tool("sh -c 'kill -9 $$'")), "custom merge tool failed (exit -1)");
  // A program that cannot be started is an "io" error, distinct from one that ran and failed.
  auto missing = Json::parse(tool("/no/such/tool {path}").error());
  EXPECT_EQ(missing["code"], "io");
  EXPECT_EQ(missing["repo_id"], id);

  // git's own machinery with a configured tool that fails: git's exit status comes back.
  repo.git({"config", "merge.tool", "failing"});
  repo.git({"config", "mergetool.failing.cmd", "false"});
  // With this set git believes the tool's exit status; otherwise it would judge by whether the
  // file changed, or ask.
  repo.git({"config", "mergetool.failing.trustExitCode", "true"});
  auto git_tool = h.call("git_open_merge_tool", {{"repo_id", id}, {"path", "a b.txt"}, {"mode", "git_mergetool"}});
  EXPECT_EQ(message(git_tool), "git mergetool failed (exit 1)");
}

TEST_F(MergeCommands, RebaseThatStopsAgainIsNotAFailure) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  repo.commit_file("g.txt", "base\n", "base g");
  repo.git({"switch", "-q", "-c", "other"});
  // One commit per file, each clashing with main, makes the rebase stop twice: first on f.txt,
  // then on g.txt.
  repo.commit_file("f.txt", "theirs\n", "their f");
  repo.commit_file("g.txt", "theirs\n", "their g");
  repo.git({"switch", "-q", "main"});
  repo.commit_file("f.txt", "ours\n", "our f");
  repo.commit_file("g.txt", "ours\n", "our g");
  repo.git({"switch", "-q", "other"});
  auto id = h.open(repo.path());
  ASSERT_NE(run_git(repo.path(), {"rebase", "main"}).code, 0);
  auto messages = *git::message_dir(repo.path());
  write_file(messages / "msg-0", "x\n");

  repo.write("f.txt", "resolved\n");
  repo.git({"add", "f.txt"});
  // git rebase --continue exits with a failure at the second stop, but the answer stays ok, with
  // completed false and no finished rebase.
  EXPECT_EQ(h.ok("git_merge_continue", {{"repo_id", id}}),
            (Json{{"repo_id", id}, {"ok", true}, {"completed", false}, {"finished_rebase", nullptr}}));
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}}),
            (Json{{"repo_id", id}, {"operation", "rebase"}, {"conflicts", {"g.txt"}}}));
  // The saved messages must survive until the rebase ends, since later steps are still to come.
  EXPECT_TRUE(fs::exists(messages / "msg-0"));
}

TEST_F(MergeCommands, MarkersAreReadInTheirOrder) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  auto dir = fs::path(lines_of(repo.git({"rev-parse", "--absolute-git-dir"}))[0]);
  EXPECT_EQ(git::detect_conflict_operation(repo.path()), std::nullopt);
  // The markers are planted by hand and "x" is no commit id, so detection here rests on their
  // presence, not their content.
  write_file(dir / "REVERT_HEAD", "x\n");
  write_file(dir / "CHERRY_PICK_HEAD", "x\n");
  EXPECT_EQ(git::detect_conflict_operation(repo.path()), git::ConflictOperation::CherryPick);
  write_file(dir / "MERGE_HEAD", "x\n");
  fs::create_directory(dir / "rebase-merge");
  // All four markers exist by now, and the rebase directory wins over the three files.
  EXPECT_EQ(git::detect_conflict_operation(repo.path()), git::ConflictOperation::Rebase);
  // A dangling link is no marker.
  fs::remove(dir / "rebase-merge");
  fs::remove(dir / "CHERRY_PICK_HEAD");
  fs::remove(dir / "REVERT_HEAD");
  fs::remove(dir / "MERGE_HEAD");
  fs::create_symlink(dir / "missing", dir / "MERGE_HEAD");
  EXPECT_EQ(git::detect_conflict_operation(repo.path()), std::nullopt);
  // Not a repository at all: nothing detected, and the listing reports git's failure.
  TempDir plain;
  EXPECT_EQ(git::detect_conflict_operation(plain.path()), std::nullopt);
  // Detection answers a failure with "nothing", while the listing returns an error, so an empty
  // list is not confused with a failed one.
  EXPECT_FALSE(git::list_unmerged_paths(plain.path()).has_value());
}

TEST_F(MergeCommands, AnOpenMergeToolHoldsTheRepository) {
  TestRepo repo;
  diverge(repo);
  auto id = h.open(repo.path());
  h.ok("git_merge", {{"repo_id", id}, {"branch", "other"}});
  // Started without waiting, because call would return only after the tool had exited and nothing
  // could be observed while it runs.
  auto tool = h.start("git_open_merge_tool", {{"repo_id", id},
                                              {"path", "f.txt"},
                                              {"mode", "custom"},
                                              {"custom_command", "sh -c ': > started; sleep 1; : > finished'"}});
  // Waits up to 500 × 10 ms = 5 seconds for the tool to be running; asking for conflicts earlier
  // could get an answer before the tool holds the repository.
  for (int i = 0; i < 500 && !fs::exists(repo.path() / "started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(repo.path() / "started"));
  // A read that waits for idle only answers once the tool has exited.
  h.ok("git_conflicts", {{"repo_id", id}});
  // The tool writes this file after sleeping a second, so an answer that did not wait would come
  // before it exists.
  EXPECT_TRUE(fs::exists(repo.path() / "finished"));
  EXPECT_TRUE(tool.get().has_value());
}
