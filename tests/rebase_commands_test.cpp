// Rebase, rebase abort and the interactive plan: the pure plan renderer as one table, then the
// commands through the command table against real repositories and the real `git rebase -i`.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <stop_token>
#include <thread>

#include "branches_harness.hpp"
#include "git/rebase.hpp"

using namespace dovrelan;
using namespace dovrelan::git;
using namespace dovrelan::testing;

namespace {

// ---- plan_todo ----

struct PlanCase {
  std::string name;
  std::vector<RebaseTodoItem> items;
  std::string folder;  // empty: "/r/.git/dovrelan-rebase"
  std::string error;   // empty: the plan renders
  std::vector<std::string> lines = {};
  // Entry i is the text expected for the file msg-i. The index counts messages, not plan entries:
  // in the worked example the reworded commit is the second entry, yet its text goes to msg-0.
  std::vector<std::string> messages = {};
};

// Seven digits each, the shortest length the plan takes: the table refuses "abcdef" with six and
// accepts "ABCDEF1".
const std::string kA = "a1b2c3d", kB = "b2c3d4e", kC = "c3d4e5f", kD = "d4e5f60";

// The file name must come in already quoted for the shell, since git hands an exec line to one. Of
// the flags, --no-verify keeps the repository's pre-commit and commit-msg hooks from stopping the
// amend, --allow-empty lets it rewrite a commit without changes, and --cleanup=whitespace leaves
// message lines that start with "#" in place.
std::string exec_line(const std::string& quoted_file) {
  return "exec git commit --amend --no-verify --allow-empty --cleanup=whitespace -F " + quoted_file;
}

// The failing plans come first, and several hold two mistakes to fix the order of the checks:
// "Pick" with the id "x" must complain about the action, and "xyz" in the first entry must win
// over "Pick" in the second.
TEST(RebasePlan, ValidatesAndRendersPlans) {
  const std::string sha6 = "abcdef1";
  // How a new message is rendered: its head becomes a pick (an edit stays an edit), squashes of
  // that chain become fixups so that their old messages are not added, and the exec line follows
  // the last meld. With pick kA "T", squash kB, drop kC, fixup kD and two more drops, the exec
  // stands after fixup kD and before the two trailing drops, while drop kC keeps its place inside
  // the chain. A chain without a new message keeps its squash.
  std::vector<PlanCase> cases = {
      {"empty list", {}, "", "rebase todo list must not be empty"},
      {"capitalised action", {{"Pick", kA, {}}}, "", "unsupported rebase action: \"Pick\""},
      {"escaped action", {{"p\"i\\c\nk\x01", kA, {}}}, "", "unsupported rebase action: \"p\\\"i\\\\c\\nk\\u{1}\""},
      {"action checked before the id", {{"Pick", "x", {}}}, "", "unsupported rebase action: \"Pick\""},
      {"six digits", {{"pick", "abcdef", {}}}, "", "invalid commit id in rebase todo: \"abcdef\""},
      {"41 digits", {{"pick", std::string(41, 'a'), {}}}, "", "invalid commit id in rebase todo: \"" + std::string(41, 'a') + "\""},
      {"65 digits", {{"pick", std::string(65, 'a'), {}}}, "", "invalid commit id in rebase todo: \"" + std::string(65, 'a') + "\""},
      {"not hexadecimal", {{"pick", "abcdefg", {}}}, "", "invalid commit id in rebase todo: \"abcdefg\""},
      {"first entry's id before the second's action", {{"pick", "xyz", {}}, {"Pick", kB, {}}}, "",
       "invalid commit id in rebase todo: \"xyz\""},
      {"squash first", {{"squash", kA, {}}, {"pick", kB, {}}}, "", "the first kept commit can't be squash or fixup"},
      {"a drop is not kept", {{"drop", kA, {}}, {"fixup", kB, {}}, {"pick", kC, {}}}, "",
       "the first kept commit can't be squash or fixup"},
      {"message on a meld", {{"pick", kA, {}}, {"squash", kB, "x"}}, "",
       "set the new message on the first commit of a squash chain"},
      {"message on a drop", {{"pick", kA, {}}, {"drop", kB, "x"}}, "", "a dropped commit can't get a new message"},
      {"drops only", {{"drop", kA, {}}, {"drop", kB, {}}}, "", "at least one commit must be kept"},

      {"seven upper-case digits", {{"pick", "ABCDEF1", {}}, {"pick", std::string(40, 'f'), {}}}, "", "",
       {"pick ABCDEF1", "pick " + std::string(40, 'f')}},
      {"a whole SHA-256 id", {{"pick", std::string(64, 'e'), {}}}, "", "", {"pick " + std::string(64, 'e')}},
      {"blank messages on melds, drops and heads are ignored",
       {{"reword", kA, " \n\u3000"}, {"squash", kB, "  "}, {"drop", kC, ""}, {"fixup", kD, "\t"}}, "", "",
       {"pick " + kA, "squash " + kB, "drop " + kC, "fixup " + kD}},
      {"a pick with a message", {{"pick", kA, "Title"}}, "", "", {"pick " + kA, exec_line("'/r/.git/dovrelan-rebase/msg-0'")},
       {"Title\n"}},
      {"messages kept as written", {{"edit", kA, "  Title\n\nBody  \n"}, {"reword", kB, "\nSecond"}}, "", "",
       {"edit " + kA, exec_line("'/r/.git/dovrelan-rebase/msg-0'"), "pick " + kB,
        exec_line("'/r/.git/dovrelan-rebase/msg-1'")},
       {"  Title\n\nBody  \n", "\nSecond\n"}},
      {"a quote in the folder", {{"reword", kA, "T"}}, "/r/it's/x", "", {"pick " + kA, exec_line("'/r/it'\\''s/x/msg-0'")},
       {"T\n"}},
      {"drops inside and after a chain",
       {{"pick", kA, "T"}, {"squash", kB, {}}, {"drop", kC, {}}, {"fixup", kD, {}}, {"drop", "e5f6071", {}},
        {"drop", "f607182", {}}},
       "", "",
       {"pick " + kA, "fixup " + kB, "drop " + kC, "fixup " + kD, exec_line("'/r/.git/dovrelan-rebase/msg-0'"),
        "drop e5f6071", "drop f607182"},
       {"T\n"}},
      {"the worked example",
       {{"pick", "a1b2c3d", {}},
        {"reword", "b2c3d4e", "Better title"},
        {"squash", "c3d4e5f", {}},
        {"drop", "d4e5f60", {}},
        {"edit", "e5f6071", {}},
        {"fixup", "f607182", {}},
        {"drop", "07a8293", {}}},
       "", "",
       {"pick a1b2c3d", "pick b2c3d4e", "fixup c3d4e5f", exec_line("'/r/.git/dovrelan-rebase/msg-0'"), "drop d4e5f60",
        "edit e5f6071", "fixup f607182", "drop 07a8293"},
       {"Better title\n"}},
  };
  for (auto& c : cases) {
    // An empty folder in a case stands for the default one, so only the case about quoting has to
    // name its own.
    auto plan = plan_todo(c.items, c.folder.empty() ? "/r/.git/dovrelan-rebase" : c.folder);
    if (!c.error.empty()) {
      ASSERT_FALSE(plan) << c.name;
      EXPECT_EQ(plan.error().code, ErrorCode::InvalidArgument) << c.name;
      EXPECT_EQ(plan.error().message, c.error) << c.name;
      // The renderer runs no git and knows no repository, so its error carries neither git's
      // output nor a repository id.
      EXPECT_FALSE(plan.error().git_stderr) << c.name;
      EXPECT_FALSE(plan.error().repo_id) << c.name;
      // A refused plan has no value, so the checks below, which read through plan->, must not be
      // reached.
      continue;
    }
    // The error is read only when the assertion fails, because gtest evaluates the streamed text
    // on failure alone.
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().message;
    std::string todo;
    for (auto& l : c.lines) todo += l + "\n";
    EXPECT_EQ(plan->todo, todo) << c.name;
    EXPECT_EQ(plan->messages, c.messages) << c.name;
  }
  // An empty argument must still be an argument: without the pair of quotes the shell would drop
  // it.
  EXPECT_EQ(sh_quote(""), "''");
  // Inside single quotes only the quote itself is special. It becomes '\'' (close, escaped quote,
  // reopen), while the backslash and the byte 0xff, which is not valid UTF-8, pass through
  // unchanged.
  EXPECT_EQ(sh_quote("a'b\\c\xff"), "'a'\\''b\\c\xff'");
}

// ---- commands ----

// A private temporary folder for the todo files, and a trace of every git run.
struct RebaseCommands : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TempDir tmp;
  TempDir trace_dir;

  // The environment belongs to the whole process and child processes inherit it, so both variables
  // must be set before a test body runs its first command. Given an absolute path, GIT_TRACE makes
  // git append to that file.
  void SetUp() override {
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::setenv("GIT_TRACE", (trace_dir / "trace").c_str(), 1);
  }
  // gtest calls this after a failed ASSERT too, and the fixture's members are still alive here, so
  // the temporary folder can still be listed.
  void TearDown() override {
    ::unsetenv("TMPDIR");
    ::unsetenv("GIT_TRACE");
    // Whatever path a test took, no todo file stays behind.
    for (auto& e : fs::directory_iterator(tmp.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with("dovrelan-rebase-todo")) << e.path();
  }
  // The trace grows over the whole test, so finding a line shows that the command ran at some
  // point, not that it was the latest one.
  std::string trace() { return read_file(trace_dir / "trace"); }
};

// base, then c1..cN on main, one file each; answers the ids, base first.
std::vector<std::string> linear_history(TestRepo& repo, int n) {
  // Position equals commit number: ids[0] is base and ids[i] is the commit ci, so n = 3 gives four
  // ids and ids[3] is HEAD.
  std::vector<std::string> ids;
  repo.commit_file("base.txt", "base\n", "base");
  ids.push_back(repo.head());
  for (int i = 1; i <= n; ++i) {
    auto name = "c" + std::to_string(i);
    repo.commit_file(name + ".txt", name + "\n", name);
    ids.push_back(repo.head());
  }
  return ids;
}

std::vector<std::string> subjects(TestRepo& repo, const std::string& range) {
  return lines_of(repo.git({"log", "--format=%s", range}));
}

fs::path message_folder(TestRepo& repo) {
  // The absolute form is needed because the test process does not run inside the repository, where
  // a plain ".git" would mean something.
  auto dir = repo.git({"rev-parse", "--absolute-git-dir"});
  // Drops the line end that git prints, which would otherwise become part of the folder's name.
  dir.pop_back();
  return fs::path(dir) / "dovrelan-rebase";
}

// Without a message the field is still sent, as null, which the command takes as "keep the old
// message".
Json item(const std::string& action, const std::string& sha, Json message = nullptr) {
  return {{"action", action}, {"sha", sha}, {"new_message", message}};
}

// The plan of the worked example on base and c1..c7.
Json worked_plan(const std::vector<std::string>& ids) {
  // Reads up to ids[7], so the history needs at least seven commits after base. Each of the seven
  // is listed once, drops included, since a plan that leaves a commit out is refused.
  return Json::array({item("pick", ids[1]), item("reword", ids[2], "Better title"), item("squash", ids[3]),
                      item("drop", ids[4]), item("edit", ids[5]), item("fixup", ids[6]), item("drop", ids[7])});
}

// No repository "nope" is open, so a command that looked it up first would answer repo_not_found.
// Getting invalid_argument with a null repo_id instead shows that the arguments were judged first.
// The targets " \t" and "  -x" show that blanks are trimmed before the checks for emptiness and
// for a leading "-".
TEST_F(RebaseCommands, RefusalsComeBeforeTheRepositoryIsResolved) {
  Json plan = Json::array({item("pick", "abcdef1")});
  struct Case {
    std::string command;
    Json req;
    std::string message;
  } cases[] = {
      {"git_rebase", {{"repo_id", "nope"}, {"onto", " \t"}}, "rebase target must not be empty"},
      {"git_rebase", {{"repo_id", "nope"}, {"onto", "  -x"}}, "Rebase target must not start with \"-\""},
      {"git_rebase_abort", {{"repo_id", "nope"}}, "destructive operation requires confirm: true"},
      {"git_rebase_abort", {{"repo_id", "nope"}, {"confirm", false}}, "destructive operation requires confirm: true"},
      {"git_rebase_interactive", {{"repo_id", "nope"}, {"onto", ""}, {"todo_list", plan}}, "rebase onto must not be empty"},
      {"git_rebase_interactive", {{"repo_id", "nope"}, {"onto", " -x"}, {"todo_list", plan}},
       "Rebase onto must not start with \"-\""},
      {"git_rebase_interactive", {{"repo_id", "nope"}, {"onto", "main"}, {"todo_list", Json::array()}},
       "rebase todo list must not be empty"},
  };
  for (auto& c : cases) {
    auto e = h.error(c.command, c.req);
    EXPECT_EQ(e["code"], "invalid_argument") << c.req.dump();
    EXPECT_EQ(e["message"], c.message) << c.req.dump();
    EXPECT_TRUE(e["repo_id"].is_null()) << c.req.dump();
  }
  // The counterpart to the table: with the same unknown id but valid arguments, the lookup is
  // reached and fails.
  auto unknown = h.error("git_rebase_interactive", {{"repo_id", "nope"}, {"onto", "main"}, {"todo_list", plan}});
  EXPECT_EQ(unknown["code"], "repo_not_found");

  struct Decode {
    std::string command;
    Json req;
    std::string error;
  } decodes[] = {
      {"git_rebase_interactive", {{"repo_id", "x"}, {"onto", "main"}, {"todo_list", Json::array({Json::object()})}},
       "missing field `action`"},
      {"git_rebase_interactive", {{"repo_id", "x"}, {"onto", "main"}, {"todo_list", Json::array({5})}},
       "invalid type: integer `5`, expected struct RebaseTodoItem"},
      {"git_rebase_interactive", {{"repo_id", "x"}, {"onto", "main"}}, "missing field `todo_list`"},
      {"git_rebase", {{"repo_id", "x"}}, "missing field `onto`"},
      {"git_rebase", "x", "expected struct RebaseRequest"},
      {"git_rebase_abort", {{"repo_id", "x"}, {"confirm", nullptr}}, "invalid type: null, expected a boolean"},
  };
  // These requests do not fit the command's argument types, so the call fails with a plain text
  // instead of the structured error used above. Note the difference for confirm: left out it
  // counts as not confirmed, but an explicit null is a decoding error.
  for (auto& d : decodes) {
    auto r = h.call(d.command, d.req);
    ASSERT_FALSE(r.has_value()) << d.command;
    // The prefix and the detail are checked apart, so the decoder may put more words around the
    // detail without breaking the test.
    EXPECT_TRUE(r.error().starts_with("invalid args `req` for command `" + d.command + "`: ")) << r.error();
    EXPECT_NE(r.error().find(d.error), std::string::npos) << r.error();
  }
}

TEST_F(RebaseCommands, PlainRebaseRunsWithoutEditorsAndAbortPinsABackupFirst) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  // topic forks at base and main then gains its own commit, so the rebase has a commit to replay
  // instead of finding the branch up to date.
  repo.git({"switch", "-q", "-c", "topic"});
  repo.commit_file("t.txt", "t\n", "topic work");
  repo.git({"switch", "-q", "main"});
  repo.commit_file("m.txt", "m\n", "main work");
  repo.git({"switch", "-q", "topic"});
  auto id = h.open(repo.path());

  // The blanks around main must be trimmed before git sees the name, which the trace below
  // confirms. The "--" there ends git's options, so the target can't be read as one.
  EXPECT_EQ(h.ok("git_rebase", {{"repo_id", id}, {"onto", " main "}}), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(subjects(repo, "HEAD"), (std::vector<std::string>{"topic work", "main work", "base"}));
  EXPECT_NE(trace().find("built-in: git rebase -- main\n"), std::string::npos);

  // Interactive with git's own plan: no editor opens, the plan is kept.
  repo.git({"switch", "-q", "main"});
  repo.commit_file("m2.txt", "m2\n", "more main work");
  repo.git({"switch", "-q", "topic"});
  // The request may also be an array, with the fields in order; the third value, true, is what
  // turns on -i.
  EXPECT_EQ(h.ok("git_rebase", {Json(id), "main", true}), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_NE(trace().find("built-in: git rebase -i -- main\n"), std::string::npos);
  EXPECT_EQ(subjects(repo, "HEAD"), (std::vector<std::string>{"topic work", "more main work", "main work", "base"}));

  // A stop on conflicts is git's failure, and leaves the rebase for the conflict views.
  repo.git({"switch", "-q", "main"});
  // main now adds the t.txt that "topic work" adds as well, with other content, so replaying that
  // commit must conflict.
  repo.commit_file("t.txt", "main's t\n", "main touches t");
  repo.git({"switch", "-q", "topic"});
  auto stopped = h.error("git_rebase", {{"repo_id", id}, {"onto", "main"}});
  EXPECT_EQ(stopped["code"], "git_command_failed");
  EXPECT_EQ(stopped["repo_id"], id);
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["operation"], "rebase");
  // Made by hand so that the abort has a message folder to clear: this rebase was a plain one,
  // without any new messages.
  fs::create_directories(message_folder(repo));

  EXPECT_EQ(h.ok("git_rebase_abort", {{"repo_id", id}, {"confirm", true}}), (Json{{"repo_id", id}, {"ok", true}}));
  // Exactly one backup, so neither the two completed rebases nor the stopped one pinned any under
  // this name.
  EXPECT_EQ(backups_named(repo, "rebase-abort").size(), 1u);
  EXPECT_FALSE(fs::exists(message_folder(repo)));
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["operation"], nullptr);

  // Nothing to abort: git's failure, with a backup of the working tree already pinned.
  repo.write("notes.txt", "mine\n");
  auto nothing = h.error("git_rebase_abort", {{"repo_id", id}, {"confirm", true}});
  EXPECT_EQ(nothing["code"], "git_command_failed");
  EXPECT_EQ(nothing["repo_id"], id);
  EXPECT_FALSE(nothing["git_stderr"].is_null());
  // The second backup was pinned although git then failed, which shows that pinning comes before
  // git's abort. It is a new one because the state has changed since: the rebase is gone and
  // notes.txt has appeared.
  EXPECT_EQ(backups_named(repo, "rebase-abort").size(), 2u);
  EXPECT_EQ(read_file(repo.path() / "notes.txt"), "mine\n");
}

TEST_F(RebaseCommands, WorkedPlanStopsAtItsEditAndContinueFinishesIt) {
  TestRepo repo;
  // Seven commits, because the worked plan names c1 to c7.
  auto ids = linear_history(repo, 7);
  auto id = h.open(repo.path());

  auto answer = h.ok("git_rebase_interactive", {{"repo_id", id}, {"onto", ids[0]}, {"todo_list", worked_plan(ids)}});
  // Stopping at an edit is a success of the command, so it answers ok with completed false rather
  // than an error.
  EXPECT_EQ(answer, (Json{{"repo_id", id}, {"ok", true}, {"completed", false}}));
  // The amend that uses this file has already run by the time c5 stops the rebase, yet the folder
  // stays as a whole until the rebase ends.
  EXPECT_EQ(read_file(message_folder(repo) / "msg-0"), "Better title\n");
  // The todo file was made in the private temporary folder.
  EXPECT_NE(trace().find("run_command: 'cp '\\''" + tmp.path().string() + "/dovrelan-rebase-todo-"), std::string::npos);

  auto done = h.ok("git_merge_continue", {{"repo_id", id}});
  EXPECT_EQ(done["completed"], true);
  // orig_head is the tip from before the rebase, here c7, although the plan dropped that commit.
  EXPECT_EQ(done["finished_rebase"]["orig_head"], ids[7]);
  EXPECT_EQ(subjects(repo, ids[0] + "..HEAD"), (std::vector<std::string>{"c5", "Better title", "c1"}));
  // The squash folded c3's file into the reworded commit; c6 into c5; c4 and c7 are gone.
  EXPECT_EQ(lines_of(repo.git({"show", "--format=", "--name-only", "HEAD~1"})),
            (std::vector<std::string>{"c2.txt", "c3.txt"}));
  EXPECT_FALSE(fs::exists(repo.path() / "c4.txt"));
  EXPECT_FALSE(fs::exists(repo.path() / "c7.txt"));
  EXPECT_TRUE(fs::exists(repo.path() / "c6.txt"));
  // The rebase was finished by git_merge_continue, so that command has to clear the folder too,
  // not just the one that started the plan.
  EXPECT_FALSE(fs::exists(message_folder(repo)));
}

TEST_F(RebaseCommands, CompletedPlansClearTheFolderAndFailuresLeaveNone) {
  TestRepo repo;
  auto ids = linear_history(repo, 3);
  auto id = h.open(repo.path());
  // Left over from an earlier plan.
  write_file(message_folder(repo) / "msg-0", "stale\n");

  // A squash chain with a new message, and a drop: no stop.
  auto squashed = h.ok("git_rebase_interactive",
                       {{"repo_id", id},
                        {"onto", ids[0]},
                        {"todo_list", Json::array({item("reword", ids[1], "One\n\nbody"), item("squash", ids[2]),
                                                   item("drop", ids[3])})}});
  // With no edit and no conflict the plan runs to its end within the one call.
  EXPECT_EQ(squashed, (Json{{"repo_id", id}, {"ok", true}, {"completed", true}}));
  // The squashed commit has the new message alone, with nothing of c2's. Of the two final line
  // ends one closes the message itself and the other is added by git log.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "One\n\nbody\n\n");
  EXPECT_EQ(subjects(repo, ids[0] + "..HEAD"), (std::vector<std::string>{"One"}));
  EXPECT_FALSE(fs::exists(message_folder(repo)));

  // Without new messages no folder is made, and an old one goes.
  write_file(message_folder(repo) / "msg-0", "stale\n");
  // After the first plan main holds just base and "One", so HEAD is the single commit that the
  // next plan may list.
  auto head = repo.head();
  EXPECT_EQ(h.ok("git_rebase_interactive",
                 {{"repo_id", id}, {"onto", ids[0]}, {"todo_list", Json::array({item("reword", head.substr(0, 7))})}}),
            (Json{{"repo_id", id}, {"ok", true}, {"completed", true}}));
  EXPECT_FALSE(fs::exists(message_folder(repo)));

  // An unknown target is git's failure, and no folder stays.
  auto unknown = h.error("git_rebase_interactive",
                         {{"repo_id", id}, {"onto", "no-such-ref"}, {"todo_list", Json::array({item("pick", head)})}});
  EXPECT_EQ(unknown["code"], "git_command_failed");
  EXPECT_EQ(unknown["repo_id"], id);
  // Git's own output is passed on here, unlike in the refusals that are made before git runs the
  // rebase, where git_stderr is null.
  EXPECT_FALSE(unknown["git_stderr"].is_null());
  EXPECT_FALSE(fs::exists(message_folder(repo)));
  // HEAD is where it was: the failed start moved nothing.
  EXPECT_EQ(repo.head(), head);
}

TEST_F(RebaseCommands, ConflictStopKeepsTheFolderAndAbortClearsIt) {
  TestRepo repo;
  // All three commits write the same single line of f.txt, so neither change can be applied
  // without the one before it.
  repo.commit_file("f.txt", "base\n", "base");
  auto base = repo.head();
  repo.commit_file("f.txt", "one\n", "one");
  auto one = repo.head();
  repo.commit_file("f.txt", "two\n", "two");
  auto two = repo.head();
  auto id = h.open(repo.path());

  // Swapping two changes of one line conflicts.
  auto stopped = h.ok("git_rebase_interactive", {{"repo_id", id},
                                                 {"onto", base},
                                                 {"todo_list", Json::array({item("reword", two, "Two first"),
                                                                            item("pick", one)})}});
  // A conflict is reported like an edit stop, ok with completed false. A plain git_rebase answers
  // git_command_failed in the same situation.
  EXPECT_EQ(stopped, (Json{{"repo_id", id}, {"ok", true}, {"completed", false}}));
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}}), (Json{{"repo_id", id}, {"operation", "rebase"}, {"conflicts", {"f.txt"}}}));
  // The stop came at the first pick, so the exec line that reads msg-0 is still to run. Clearing
  // the folder now would make it fail once the rebase goes on.
  EXPECT_EQ(read_file(message_folder(repo) / "msg-0"), "Two first\n");

  h.ok("git_rebase_abort", {{"repo_id", id}, {"confirm", true}});
  EXPECT_FALSE(fs::exists(message_folder(repo)));
  // The abort puts back the tip from before the plan, with its old message.
  EXPECT_EQ(repo.head(), two);
}

TEST_F(RebaseCommands, ANewPlanWhileAnOperationIsStoppedIsRefused) {
  TestRepo repo;
  auto ids = linear_history(repo, 2);
  auto id = h.open(repo.path());
  // The edit of c1 comes first, so the rebase stops while the reword of c2, and with it the need
  // for msg-0, is still ahead.
  auto plan = Json::array({item("edit", ids[1]), item("reword", ids[2], "New title")});
  EXPECT_EQ(h.ok("git_rebase_interactive", {{"repo_id", id}, {"onto", ids[0]}, {"todo_list", plan}})["completed"], false);

  auto again = h.error("git_rebase_interactive", {{"repo_id", id}, {"onto", ids[0]}, {"todo_list", plan}});
  EXPECT_EQ(again["code"], "conflict_in_progress");
  EXPECT_EQ(again["message"], "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress");
  EXPECT_EQ(again["repo_id"], id);
  // The refused plan must leave the stopped one's messages alone; the continue below then takes
  // c2's new title from this file.
  EXPECT_EQ(read_file(message_folder(repo) / "msg-0"), "New title\n");

  EXPECT_EQ(h.ok("git_merge_continue", {{"repo_id", id}})["completed"], true);
  EXPECT_EQ(subjects(repo, ids[0] + "..HEAD"), (std::vector<std::string>{"New title", "c1"}));
  EXPECT_FALSE(fs::exists(message_folder(repo)));
}

TEST_F(RebaseCommands, APlanMustListEachCommitOfTheRangeOnce) {
  TestRepo repo;
  // main is base, c1, c2, c3. side forks at c1 with one commit, and merged starts at c3, merges
  // side and adds "after merge". So merged~2 is c3, and the range from there to merged holds the
  // merge, side's commit and the last one.
  auto ids = linear_history(repo, 3);
  // A side branch merged into another branch, and a stash: commits that no plan of main may name.
  repo.git({"switch", "-q", "-c", "side", ids[1]});
  repo.commit_file("s.txt", "s\n", "side");
  auto side = repo.head();
  repo.git({"switch", "-q", "-c", "merged", ids[3]});
  repo.git({"merge", "-q", "--no-edit", "side"});
  repo.commit_file("after.txt", "a\n", "after merge");
  auto after = repo.head();
  repo.git({"switch", "-q", "main"});
  // Git stash needs a change to save, and stashing it also leaves the working tree clean for the
  // rebase at the end.
  repo.write("c1.txt", "dirty\n");
  repo.git({"stash", "-q"});
  auto stash = lines_of(repo.git({"rev-parse", "stash@{0}"}))[0];
  // Planted so that each refusal below can be shown to happen before the message folder is cleared
  // or rewritten.
  write_file(message_folder(repo) / "msg-0", "kept\n");
  auto id = h.open(repo.path());

  // The message names the target after trimming: one case sends c1's id with a blank on either
  // side and expects it without them.
  auto once = [&](const std::string& onto) {
    return "the rebase plan must list each commit between " + onto + " and HEAD exactly once";
  };
  std::string upper = ids[2].substr(0, 7);
  // The cast matters because toupper is undefined for negative values, which a plain char can
  // hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string onto;
    Json plan;
    std::string message;  // empty: accepted
  } cases[] = {
      {"one commit missing", ids[0], Json::array({item("pick", ids[1]), item("pick", ids[3])}), once(ids[0])},
      {"one commit twice", ids[0], Json::array({item("pick", ids[1]), item("pick", ids[2]), item("pick", ids[2]), item("pick", ids[3])}),
       once(ids[0])},
      {"a commit outside", " " + ids[1] + " ", Json::array({item("pick", ids[1]), item("pick", ids[2]), item("pick", ids[3])}),
       once(ids[1])},
      {"a commit of no branch", ids[1], Json::array({item("pick", ids[2]), item("pick", ids[3]), item("pick", side)}), once(ids[1])},
      {"a stash commit", ids[2], Json::array({item("pick", ids[3]), item("drop", stash)}), once(ids[2])},
      {"no such commit", ids[2], Json::array({item("pick", ids[3]), item("drop", "abcdef1234")}), once(ids[2])},
      {"a merge in the range", "merged~2",
       Json::array({item("pick", after)}),
       "a merge commit lies between merged~2 and HEAD; an interactive plan cannot keep it"},
  };
  auto head = repo.head();
  for (auto& c : cases) {
    // The range ends at HEAD, so this case needs the merged branch checked out. It must stay last,
    // as the others count on main. Its plan also leaves out side's commit, so the answer shows
    // that the merge is reported ahead of the incomplete list.
    if (c.name == "a merge in the range") repo.git({"switch", "-q", "merged"});
    // Taken anew for each case, since HEAD differs once merged is checked out.
    auto before = repo.head();
    auto e = h.error("git_rebase_interactive", {{"repo_id", id}, {"onto", c.onto}, {"todo_list", c.plan}});
    EXPECT_EQ(e["code"], "invalid_argument") << c.name;
    EXPECT_EQ(e["message"], c.message) << c.name;
    EXPECT_EQ(e["repo_id"], id) << c.name;
    EXPECT_TRUE(e["git_stderr"].is_null()) << c.name;
    EXPECT_EQ(repo.head(), before) << c.name;
    EXPECT_EQ(read_file(message_folder(repo) / "msg-0"), "kept\n") << c.name;
    EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["operation"], nullptr) << c.name;
  }
  repo.git({"switch", "-q", "main"});
  EXPECT_EQ(repo.head(), head);
  // HEAD still points to the branch: no refused plan left it detached.
  EXPECT_EQ(lines_of(repo.git({"symbolic-ref", "HEAD"}))[0], "refs/heads/main");

  // An upper-case seven-digit id names its commit.
  auto done = h.ok("git_rebase_interactive", {{"repo_id", id},
                                              {"onto", ids[1]},
                                              {"todo_list", Json::array({item("pick", ids[3]), item("pick", upper)})}});
  // The plan picks c3 before c2. The two touch different files, so there is no conflict, and the
  // log, newest first, shows c2 on top.
  EXPECT_EQ(done["completed"], true);
  EXPECT_EQ(subjects(repo, ids[1] + "..HEAD"), (std::vector<std::string>{"c2", "c3"}));
}

TEST_F(RebaseCommands, RewordWorksInAFolderWithABackslashAndAQuote) {
  TempDir outer;
  // Both characters are special to a shell. The path reaches one through the exec line that names
  // the message file, so wrong quoting there would make the amend miss it.
  fs::path dir = outer / "a\\b it's";
  fs::create_directories(dir);
  run_git(dir, {"init", "-q", "-b", "main", "."});
  // Commits without changes are enough here, and they make the reword depend on the --allow-empty
  // of its exec line.
  run_git(dir, {"commit", "-q", "--allow-empty", "-m", "base"});
  auto base = lines_of(run_git(dir, {"rev-parse", "HEAD"}).out)[0];
  run_git(dir, {"commit", "-q", "--allow-empty", "-m", "old"});
  auto old = lines_of(run_git(dir, {"rev-parse", "HEAD"}).out)[0];
  auto id = h.open(dir);

  auto answer = h.ok("git_rebase_interactive",
                     {{"repo_id", id}, {"onto", base}, {"todo_list", Json::array({item("reword", old, "new")})}});
  EXPECT_EQ(answer["completed"], true);
  EXPECT_EQ(run_git(dir, {"log", "-1", "--format=%s"}).out, "new\n");
}

}  // namespace

namespace {

TEST_F(RebaseCommands, AnAbortNamesWhatBlocksItAndKeepsOneBackupOfOneState) {
  TestRepo repo;
  auto ids = linear_history(repo, 3);
  auto id = h.open(repo.path());
  auto plan = Json::array({item("edit", ids[1]), item("pick", ids[2]), item("pick", ids[3])});
  EXPECT_EQ(h.ok("git_rebase_interactive", {{"repo_id", id}, {"onto", ids[0]}, {"todo_list", plan}})["completed"], false);
  // What a git killed while picking c2 leaves: c2's file written but not yet in the index, and
  // the index's lock file. The user has a c3.txt of their own.
  repo.write("c2.txt", "c2\n");
  // Untracked at this stop, but tracked with the content "c3\n" in the commit the abort returns
  // to, so going back would overwrite it.
  repo.write("c3.txt", "mine\n");
  // The errors name the lock by its resolved path; with a symlink in the temporary path, the
  // unresolved one would not match.
  fs::path lock = fs::canonical(repo.path()) / ".git" / "index.lock";
  write_file(lock, "");
  // Uses h.error, so each call made through it expects a refusal.
  auto abort = [&] { return h.error("git_rebase_abort", {{"repo_id", id}, {"confirm", true}}); };

  auto stale = abort();
  EXPECT_EQ(stale["message"], "A lock file left by a git that is no longer running blocks this step: delete " +
                                  lock.string() + ", then try again.");
  EXPECT_EQ(stale["code"], "lock_stale");
  EXPECT_EQ(stale["repo_id"], id);
  // The readable message does not replace git's own output, which is still passed along.
  EXPECT_NE(stale["git_stderr"].get<std::string>().find("index.lock"), std::string::npos);

  // A process that has the lock open may be a git at work: the lock is not called stale then.
  TempDir signal_dir;
  std::stop_source end_holder;
  git::ProcessSpec holder;
  holder.program = "sh";
  // With sh -c the arguments after the script start at $0, so $0 is the lock and $1 the ready
  // file. The shell opens the lock as descriptor 3 before it touches the ready file, so once that
  // exists the lock is surely held. The sleep limits how long the holder lives if it is never
  // stopped.
  holder.args = {"-c", "exec 3<\"$0\"; touch \"$1\"; sleep 60", lock.string(), (signal_dir / "ready").string()};
  holder.stop = end_holder.get_token();
  // run_process returns only when the holder ends, so it runs on a thread of its own. The lambda
  // refers to holder, which must outlive the call.
  auto holding = std::async(std::launch::async, [&] { return git::run_process(holder); });
  while (!fs::exists(signal_dir / "ready")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto held = abort();
  end_holder.request_stop();
  // Waits for the holder to be gone before the lock is removed and the next abort is tried, which
  // might otherwise still find it in use.
  holding.wait();
  EXPECT_EQ(held["message"], "A git that is still running in this repository holds " + lock.string() +
                                 ": wait for it to finish, then try again.");
  // Refusing is all the command does about a lock; deleting it is left to the user.
  EXPECT_TRUE(fs::exists(lock));

  // The lock deleted as told: c2.txt is git's own writing, c3.txt is not, and is not overwritten.
  fs::remove(lock);
  // c2.txt is untracked as well but is not named: its content equals what the commit c2 holds, so
  // nothing is lost by overwriting it.
  auto in_the_way = abort();
  EXPECT_EQ(in_the_way["message"],
            "Untracked files are in the way of the abort: move c3.txt out of the repository, then try again.");
  EXPECT_EQ(read_file(repo.path() / "c3.txt"), "mine\n");
  // A refused abort leaves the rebase stopped as it was, ready for another try.
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["operation"], "rebase");
  // Three refusals of one state: one backup, and it holds the user's file.
  auto backups = backups_named(repo, "rebase-abort");
  // ASSERT rather than EXPECT, because the next line reads backups[0].
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(repo.git({"show", backups[0] + ":c3.txt"}), "mine\n");

  fs::rename(repo.path() / "c3.txt", signal_dir / "c3.txt");
  EXPECT_EQ(h.ok("git_rebase_abort", {{"repo_id", id}, {"confirm", true}}), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(repo.head(), ids[3]);
  EXPECT_EQ(lines_of(repo.git({"symbolic-ref", "HEAD"}))[0], "refs/heads/main");
  // Empty output means that c2.txt, untracked a moment ago, is tracked again and that no leftovers
  // remain.
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_EQ(read_file(repo.path() / "c2.txt"), "c2\n");
  // Moving c3.txt away changed the state, so this abort pinned a second backup.
  EXPECT_EQ(backups_named(repo, "rebase-abort").size(), 2u);
}

// The empty file differs from c2's real content, "c2\n", so comparing contents is not enough here:
// an empty file at a path the target commit tracks must count as git's leftover as well.
TEST_F(RebaseCommands, AnAbortTakesTheEmptyFileAGitKilledBeforeWritingItLeft) {
  TestRepo repo;
  auto ids = linear_history(repo, 2);
  auto id = h.open(repo.path());
  auto plan = Json::array({item("edit", ids[1]), item("pick", ids[2])});
  EXPECT_EQ(h.ok("git_rebase_interactive", {{"repo_id", id}, {"onto", ids[0]}, {"todo_list", plan}})["completed"], false);
  // Killed between creating c2.txt and writing it: an empty file, not in the index.
  repo.write("c2.txt", "");
  EXPECT_EQ(h.ok("git_rebase_abort", {{"repo_id", id}, {"confirm", true}}), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(repo.head(), ids[2]);
  // The file now has the commit's content, so the empty one was replaced and not kept.
  EXPECT_EQ(read_file(repo.path() / "c2.txt"), "c2\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

TEST_F(RebaseCommands, AnAbortClearsTheFolderAGitKilledWhileMakingOrRemovingItLeft) {
  TestRepo repo;
  auto ids = linear_history(repo, 2);
  auto id = h.open(repo.path());
  fs::path folder = fs::canonical(repo.path()) / ".git" / "rebase-merge";
  // git was killed while it wrote its first files (the branch not touched yet), or while it removed
  // the folder of a finished rebase, in whatever order: one of the three is missing, or still empty.
  for (std::string missing : {"head-name", "onto", "orig-head", "empty onto", "empty orig-head"}) {
    SCOPED_TRACE(missing);
    // Built again in each round, because the abort of the round before removed the folder.
    fs::create_directories(folder);
    write_file(folder / "head-name", "refs/heads/main\n");
    // Deliberately c1 and not the branch's tip, c2. If the abort reset to this id, the check of
    // HEAD below would fail.
    write_file(folder / "orig-head", ids[1] + "\n");
    write_file(folder / "onto", ids[0] + "\n");
    write_file(folder / "done", "pick " + ids[2] + " c2\n");
    // The name after "empty " starts at position 6, so "empty onto" empties the file onto, while
    // plain "onto" deletes it.
    if (missing.starts_with("empty "))
      write_file(folder / missing.substr(6), "");
    else
      fs::remove(folder / missing);
    // Even with one of its files missing or empty, the folder still counts as a rebase in
    // progress, so the user is offered the abort.
    EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["operation"], "rebase");
    repo.write("notes.txt", "mine\n");

    EXPECT_EQ(h.ok("git_rebase_abort", {{"repo_id", id}, {"confirm", true}}), (Json{{"repo_id", id}, {"ok", true}}));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_file(repo.path() / "notes.txt"), "mine\n");
    // The branch was never moved, so clearing the folder is the whole abort: HEAD stays at c2 and
    // notes.txt is untouched.
    EXPECT_EQ(repo.head(), ids[2]);
    EXPECT_EQ(lines_of(repo.git({"symbolic-ref", "HEAD"}))[0], "refs/heads/main");
    EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}})["operation"], nullptr);
  }
  // The same HEAD each time: one backup pins it.
  EXPECT_EQ(backups_named(repo, "rebase-abort").size(), 1u);

  // An am of the user's keeps its folder: only the merge backend's leftovers go.
  fs::create_directories(fs::canonical(repo.path()) / ".git" / "rebase-apply");
  write_file(fs::canonical(repo.path()) / ".git" / "rebase-apply" / "applying", "");
  // The rebase-merge folder is gone by now, so the command has nothing of its own to clear and
  // must fail rather than remove rebase-apply, where the file applying marks a git am in progress.
  h.error("git_rebase_abort", {{"repo_id", id}, {"confirm", true}});
  EXPECT_TRUE(fs::exists(fs::canonical(repo.path()) / ".git" / "rebase-apply" / "applying"));
}

}  // namespace
