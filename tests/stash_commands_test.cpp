// Stash list, save, apply, pop and drop through the command table against real repositories;
// git's own trace shows the argument lists that reached it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "branches_harness.hpp"
#include "git/stash.hpp"

using namespace dovrelan;
using namespace dovrelan::git;
using namespace dovrelan::testing;

namespace {

// Checks the stash commands from three sides: the JSON they answer, the state of the repository
// afterwards and the git command line they ran. A test builds its starting state with direct git
// calls, opens the repository to get an id and names that id in its requests. SetUp points
// GIT_TRACE at a file before the test body runs; pushes() filters that log, which keeps growing
// for the whole test, so cases compare its size before and after a save. stashes() reads the
// entries back through the list command, newest first.
struct StashCommands : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TempDir trace_dir;

  // Given an absolute path, git appends its trace to that file. Child processes inherit the
  // variable, so git runs started by the commands are logged too.
  void SetUp() override { ::setenv("GIT_TRACE", (trace_dir / "trace").c_str(), 1); }
  void TearDown() override { ::unsetenv("GIT_TRACE"); }

  // The argument lists of the `stash push` runs so far, as git's trace prints them.
  std::vector<std::string> pushes() {
    std::vector<std::string> out;
    for (auto& line : lines_of(read_file(trace_dir / "trace"))) {
      auto at = line.find("built-in: git stash push");
      // Fourteen is the length of "built-in: git ", so everything up to the subcommand is cut off:
      // "... built-in: git stash push -u" becomes "stash push -u".
      if (at != std::string::npos) out.push_back(line.substr(at + 14));
    }
    return out;
  }

  Json stashes(const std::string& id) { return h.ok("git_stash_list", {{"repo_id", id}})["stashes"]; }
};

TEST_F(StashCommands, ListGivesEveryEntryNewestFirst) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  auto id = h.open(repo.path());
  EXPECT_EQ(h.ok("git_stash_list", Json::array({id})), (Json{{"repo_id", id}, {"stashes", Json::array()}}));

  repo.write("f.txt", "one\n");
  repo.git({"stash", "push", "-q", "-m", "first"});
  repo.write("f.txt", "two\n");
  repo.git({"stash", "push", "-q"});
  // A stash commit whose subject names no branch.
  auto tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  // A stash entry is a merge commit: its first parent is the commit it was made on, its second a
  // commit of the index. Both are built by hand here.
  auto index = trimmed(repo.git({"commit-tree", tree, "-p", "HEAD", "-m", "index"}));
  auto foreign = trimmed(repo.git({"commit-tree", tree, "-p", "HEAD", "-p", index, "-m", "made elsewhere: x"}));
  // The text after -m goes to the reflog only. The list must answer the commit's subject, "made
  // elsewhere: x", so "stored" must not turn up below.
  repo.git({"stash", "store", "-m", "stored", foreign});
  auto short_head = trimmed(repo.git({"rev-parse", "--short", "HEAD"}));

  // An entry without a branch leaves the key out.
  auto sha = [&](int n) { return trimmed(repo.git({"rev-parse", "stash@{" + std::to_string(n) + "}"})); };
  // The three dates are equal, so sorting by date could not give this order; it is the stash's
  // own, with the entry stored last at index 0.
  Json expected = Json::array(
      {{{"index", 0}, {"message", "made elsewhere: x"}, {"sha", foreign}, {"date", 1700000000000}},
       {{"index", 1}, {"message", "WIP on main: " + short_head + " base"}, {"sha", sha(1)}, {"date", 1700000000000}, {"branch", "main"}},
       {{"index", 2}, {"message", "On main: first"}, {"sha", sha(2)}, {"date", 1700000000000}, {"branch", "main"}}});
  EXPECT_EQ(stashes(id), expected);

  // An unknown repository is answered as a JSON error with a code, while the request without
  // repo_id below fails during decoding and comes back as plain text.
  auto unknown = h.error("git_stash_list", {{"repo_id", "nope"}});
  EXPECT_EQ(unknown["code"], "repo_not_found");
  auto r = h.call("git_stash_list", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `req` for command `git_stash_list`: missing field `repo_id`");
}

// Each case gets a repository of its own with f.txt and g.txt committed. A refused case must not
// start `git stash push` at all; a saved one must start it exactly once.
TEST_F(StashCommands, SaveChecksForChangesAndBuildsItsArguments) {
  struct Case {
    std::string name;
    std::function<void(TestRepo&)> setup;
    Json req;
    std::string error;  // empty: saved
    std::string push = "";
    // No case below sets this, so a successful save is expected to leave exactly one entry.
    size_t entries = 1;
  };
  auto untracked_only = [](TestRepo& r) { r.write("new.txt", "n\n"); };
  auto unstaged_only = [](TestRepo& r) { r.write("f.txt", "changed\n"); };
  auto staged_and_more = [](TestRepo& r) {
    r.write("f.txt", "staged\n");
    r.git({"add", "f.txt"});
    r.write("g.txt", "unstaged\n");
    r.write("new.txt", "n\n");
  };
  // staged_only drops -u although include_untracked is set, and "  a message \n" is trimmed to 'a
  // message'. U+3000, the ideographic space, counts as blank too, so that message passes no -m.
  // Paths that are all blank are dropped, and the request is then handled like one without paths.
  std::vector<Case> cases = {
      {"nothing changed", [](TestRepo&) {}, Json::object(), "No local changes to stash"},
      {"untracked files left out", untracked_only, {{"include_untracked", false}}, "No local changes to stash"},
      {"untracked files shelved", untracked_only, {{"include_untracked", true}}, "", "stash push -u"},
      {"nothing staged", unstaged_only, {{"staged_only", true}}, "No staged changes to stash"},
      {"staged only wins over untracked", staged_and_more,
       {{"staged_only", true}, {"include_untracked", true}, {"message", "  a message \n"}}, "",
       "stash push -m 'a message' --staged"},
      {"a blank message is none", unstaged_only, {{"message", " \u3000 "}}, "", "stash push"},
      {"blank paths are no paths", [](TestRepo&) {}, {{"paths", {"", "  "}}}, "No local changes to stash"},
      {"paths keep their blanks",
       [](TestRepo& r) {
         // These two names differ only in their blanks, so trimming would make them one path. Just
         // the empty entry between them is dropped, and :(literal) keeps git from reading
         // wildcards.
         r.write("new.txt", "n\n");
         r.write(" new.txt ", "n\n");
       },
       {{"include_untracked", true}, {"paths", {" new.txt ", "", "new.txt"}}}, "",
       "stash push -u -- ':(literal) new.txt ' ':(literal)new.txt'"},
  };
  for (auto& c : cases) {
    TestRepo repo;
    repo.commit_file("f.txt", "base\n", "base");
    repo.commit_file("g.txt", "base\n", "g");
    c.setup(repo);
    auto id = h.open(repo.path());
    Json req = c.req;
    req["repo_id"] = id;
    // Counted after the setup, because the log still holds the pushes of earlier cases.
    auto before = pushes().size();
    if (!c.error.empty()) {
      auto e = h.error("git_stash_save", req);
      EXPECT_EQ(e, (Json{{"code", "invalid_argument"}, {"message", c.error}, {"git_stderr", nullptr}, {"repo_id", id}}))
          << c.name;
      EXPECT_EQ(pushes().size(), before) << c.name;
      continue;
    }
    EXPECT_EQ(h.ok("git_stash_save", req), (Json{{"repo_id", id}, {"ok", true}})) << c.name;
    EXPECT_EQ(stashes(id).size(), c.entries) << c.name;
    ASSERT_EQ(pushes().size(), before + 1) << c.name;
    EXPECT_EQ(pushes().back(), c.push) << c.name;
  }
}

// git refuses to store some names in an index (a ".git" component in any letter case, names NTFS
// reads as one); "stash push -u" says "Ignoring path" for them and then deletes them with the rest,
// keeping no copy. Such a save is refused with nothing touched; saves that leave them out go on.
TEST_F(StashCommands, UntrackedFilesGitCannotStoreAreNeverStashedAway) {
  struct Case {
    std::string name;
    Json req;
    std::string error;  // empty: saved
  };
  // Three shapes of the same problem: ".git" with a colon after it, ".git" in capitals, and git~1,
  // the short name NTFS gives to .git. The expected message lists them in this order.
  const std::vector<std::string> refused = {".git:/foobar", "a/.GIT/x", "b/git~1/y"};
  // Only the first case would take the files git cannot store. The second names just new.txt, and
  // the third leaves untracked files out and shelves the change to f.txt.
  std::vector<Case> cases = {
      {"with untracked files", {{"include_untracked", true}},
       "git cannot keep these untracked files in a stash and would delete them: .git:/foobar, a/.GIT/x, b/git~1/y. "
       "Rename or move them, then stash again; nothing was stashed."},
      {"with paths that leave them out", {{"include_untracked", true}, {"paths", {"new.txt"}}}, ""},
      {"without untracked files", Json::object(), ""},
  };
  for (auto& c : cases) {
    TestRepo repo;
    repo.commit_file("f.txt", "base\n", "base");
    repo.write("f.txt", "changed\n");
    repo.write("new.txt", "n\n");
    for (const auto& name : refused) repo.write(name, "keep me\n");
    // A nested repository is left in place by git, stored or not: it is no reason to refuse.
    ASSERT_EQ(run_git(repo.path(), {"init", "-q", "nested"}).code, 0);
    repo.write("nested/n.txt", "n\n");
    auto id = h.open(repo.path());
    Json req = c.req;
    req["repo_id"] = id;
    auto before = pushes().size();
    if (!c.error.empty()) {
      EXPECT_EQ(h.error("git_stash_save", req),
                (Json{{"code", "invalid_argument"}, {"message", c.error}, {"git_stderr", nullptr}, {"repo_id", id}}))
          << c.name;
      EXPECT_EQ(pushes().size(), before) << c.name;
      EXPECT_EQ(read_file(repo.path() / "f.txt"), "changed\n") << c.name;
      EXPECT_EQ(read_file(repo.path() / "new.txt"), "n\n") << c.name;
    } else {
      EXPECT_EQ(h.ok("git_stash_save", req), (Json{{"repo_id", id}, {"ok", true}})) << c.name;
      EXPECT_EQ(stashes(id).size(), 1u) << c.name;
    }
    // Checked after a refusal and after a save alike, since a push that took these files would
    // have deleted them.
    for (const auto& name : refused) EXPECT_EQ(read_file(repo.path() / name), "keep me\n") << c.name << ": " << name;
    EXPECT_EQ(read_file(repo.path() / "nested/n.txt"), "n\n") << c.name;
  }
  // The nested repository alone does not stop a save of untracked files.
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  repo.write("new.txt", "n\n");
  ASSERT_EQ(run_git(repo.path(), {"init", "-q", "nested"}).code, 0);
  auto id = h.open(repo.path());
  EXPECT_TRUE(h.call("git_stash_save", {{"repo_id", id}, {"include_untracked", true}}).has_value());
  EXPECT_TRUE(fs::exists(repo.path() / "nested/.git"));
}

// Paths are judged as staging judges them, before git runs; a save git ends with success although
// it shelved nothing ("No local changes to save") is told as no stash.
TEST_F(StashCommands, PathsAreJudgedAsStagingJudgesThemAndNoStashIsToldSo) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  auto id = h.open(repo.path());
  // Above the repository, absolute, and inside .git. Each is sent along with the good path f.txt,
  // so one bad path must refuse the whole request.
  for (std::string path : {"../outside.txt", "/etc/hostname", ".git/config"}) {
    auto before = pushes().size();
    // The two answers are compared with each other and not with a fixed text, so changing the path
    // rules of one command alone fails here.
    auto refused = h.error("git_stash_save", {{"repo_id", id}, {"paths", {"f.txt", path}}});
    auto staging = h.error("git_stage", {{"repo_id", id}, {"paths", {"f.txt", path}}});
    EXPECT_EQ(refused["code"], staging["code"]) << path;
    EXPECT_EQ(refused["message"], staging["message"]) << path;
    EXPECT_EQ(pushes().size(), before) << path;
  }

  // f.txt is unchanged, yet unlike a save of the whole repository this one does reach git, as the
  // trace below shows. The program has to notice that no entry was made and answer with the same
  // refusal.
  auto nothing = h.error("git_stash_save", {{"repo_id", id}, {"paths", {"f.txt"}}});
  EXPECT_EQ(nothing, (Json{{"code", "invalid_argument"}, {"message", "No local changes to stash"}, {"git_stderr", nullptr}, {"repo_id", id}}));
  EXPECT_EQ(pushes().back(), "stash push -- ':(literal)f.txt'");
  EXPECT_EQ(stashes(id).size(), 0u);

  repo.write("f.txt", "changed\n");
  EXPECT_EQ(h.ok("git_stash_save", {{"repo_id", id}, {"paths", {"f.txt"}}}), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(stashes(id).size(), 1u);
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "base\n");
}

// The names are traps: trimming " a.txt" gives a.txt, the pattern x*.txt also matches xa.txt, and
// -n.txt looks like an option. All five are changed up front, so a path read loosely would shelve
// a neighbour as well.
TEST_F(StashCommands, PathsAreShelvedExactlyAsNamed) {
  TestRepo repo;
  for (auto name : {" a.txt", "a.txt", "x*.txt", "xa.txt", "-n.txt"}) repo.commit_file(name, "base\n", name);
  for (auto name : {" a.txt", "a.txt", "x*.txt", "xa.txt", "-n.txt"}) repo.write(name, "changed\n");
  auto id = h.open(repo.path());

  // Saves the given paths and answers the names in the new entry. With -z a name ends in NUL and
  // not in a newline, so a second shelved file would lengthen the single string and fail the
  // comparison.
  auto shelved = [&](Json paths) {
    h.ok("git_stash_save", {{"repo_id", id}, {"paths", paths}});
    return lines_of(repo.git({"stash", "show", "--name-only", "-z", "stash@{0}"}));
  };
  EXPECT_EQ(shelved({" a.txt"}), (std::vector<std::string>{std::string(" a.txt") + '\0'}));
  EXPECT_EQ(shelved({"x*.txt"}), (std::vector<std::string>{std::string("x*.txt") + '\0'}));
  EXPECT_EQ(shelved({"-n.txt"}), (std::vector<std::string>{std::string("-n.txt") + '\0'}));
  EXPECT_EQ(read_file(repo.path() / "a.txt"), "changed\n");
  EXPECT_EQ(read_file(repo.path() / "xa.txt"), "changed\n");
  EXPECT_EQ(read_file(repo.path() / " a.txt"), "base\n");
}

TEST_F(StashCommands, TheGuardFindsTheEntryByIndexAndExactId) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  // Each push puts f.txt back to "base", so the entries are independent. Afterwards index 0 holds
  // "three", 1 "two" and 2 "one".
  for (auto content : {"one\n", "two\n", "three\n"}) {
    repo.write("f.txt", content);
    repo.git({"stash", "push", "-q"});
  }
  auto id = h.open(repo.path());
  auto sha1 = trimmed(repo.git({"rev-parse", "stash@{1}"}));
  std::string upper = sha1;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Valid indexes are 0 to 2, so 3 is the first out of range, even with a real id. At index 1 a
  // 12-digit prefix, capitals and a blank string all fail to match; a blank id is not taken as no
  // id. The last row sends entry 1's id with index 0.
  struct Case {
    std::string command;
    uint32_t index;
    Json sha;
    std::string message;
  } cases[] = {
      {"git_stash_apply", 3, nullptr, "No stashes to pop"},
      {"git_stash_pop", 3, nullptr, "No stashes to pop"},
      {"git_stash_drop", 3, sha1, "No stashes to pop"},
      {"git_stash_apply", 1, sha1.substr(0, 12), "The stash list changed, refresh and try again"},
      {"git_stash_pop", 1, upper, "The stash list changed, refresh and try again"},
      {"git_stash_drop", 1, " \t", "The stash list changed, refresh and try again"},
      {"git_stash_drop", 0, sha1, "The stash list changed, refresh and try again"},
  };
  for (auto& c : cases) {
    Json req{{"repo_id", id}, {"index", c.index}, {"sha", c.sha}};
    // Without confirm the drop request would fail to decode and never reach the guard.
    if (c.command == "git_stash_drop") req["confirm"] = true;
    auto e = h.error(c.command, req);
    EXPECT_EQ(e, (Json{{"code", "invalid_argument"}, {"message", c.message}, {"git_stderr", nullptr}, {"repo_id", id}}))
        << c.command << " " << req.dump();
  }
  EXPECT_EQ(stashes(id).size(), 3u);
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "base\n");

  // A padded id matches; the dropped entry is pinned first.
  EXPECT_EQ(h.ok("git_stash_drop", {{"repo_id", id}, {"index", 1}, {"sha", " " + sha1 + "\n"}, {"confirm", true}}),
            (Json{{"repo_id", id}, {"ok", true}}));
  auto pinned = backups_named(repo, "stash-drop");
  ASSERT_EQ(pinned.size(), 1u);
  EXPECT_EQ(trimmed(repo.git({"rev-parse", pinned[0]})), sha1);
  EXPECT_EQ(stashes(id).size(), 2u);

  // Without an id only the index counts: a clean pop applies the newest entry and drops it.
  auto newest = stashes(id)[0]["sha"];
  EXPECT_EQ(h.ok("git_stash_pop", {{"repo_id", id}, {"index", 0}}), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "three\n");
  ASSERT_EQ(stashes(id).size(), 1u);
  // Dropping index 1 left "three" and "one"; the pop took "three", so the id that remains must be
  // a different one.
  EXPECT_NE(stashes(id)[0]["sha"], newest);
}

TEST_F(StashCommands, AnEntryThatClashesIsAppliedWithConflictsAndKept) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  repo.write("f.txt", "stashed\n");
  repo.git({"stash", "push", "-q"});
  repo.commit_file("f.txt", "committed\n", "committed");
  auto id = h.open(repo.path());
  auto sha = stashes(id)[0]["sha"];

  // Git exits with an error on a conflict, but the command answers ok: the entry was applied, and
  // git_conflicts is where the caller learns of the clash.
  EXPECT_EQ(h.ok("git_stash_apply", {{"repo_id", id}, {"index", 0}, {"sha", sha}}), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}}), (Json{{"repo_id", id}, {"operation", "stash"}, {"conflicts", {"f.txt"}}}));
  EXPECT_EQ(stashes(id).size(), 1u);

  // Clears the unmerged paths; with them in place the pop would be refused as a conflict already
  // in progress.
  repo.git({"reset", "-q", "--hard"});
  EXPECT_EQ(h.ok("git_stash_pop", {{"repo_id", id}, {"index", 0}, {"sha", sha}}), (Json{{"repo_id", id}, {"ok", true}}));
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}}), (Json{{"repo_id", id}, {"operation", "stash"}, {"conflicts", {"f.txt"}}}));
  EXPECT_EQ(stashes(id).size(), 1u);
}

TEST_F(StashCommands, ApplyOverUnmergedPathsIsRefusedAndChangesNothing) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  repo.commit_file("g.txt", "g\n", "g");
  // The entry touches only g.txt while the conflict is in f.txt, so the refusal cannot come from
  // overlapping files.
  repo.write("g.txt", "stashed g\n");
  repo.git({"stash", "push", "-q"});
  repo.git({"switch", "-q", "-c", "other"});
  repo.commit_file("f.txt", "theirs\n", "theirs");
  repo.git({"switch", "-q", "main"});
  repo.commit_file("f.txt", "ours\n", "ours");
  auto id = h.open(repo.path());
  h.ok("git_merge", {{"repo_id", id}, {"branch", "other"}});

  for (std::string command : {"git_stash_apply", "git_stash_pop"}) {
    auto e = h.error(command, {{"repo_id", id}, {"index", 0}});
    EXPECT_EQ(e, (Json{{"code", "conflict_in_progress"},
                       {"message", "a merge, rebase, cherry-pick, revert, or stash conflict is already in progress"},
                       {"git_stderr", nullptr},
                       {"repo_id", id}}))
        << command;
  }
  EXPECT_EQ(read_file(repo.path() / "g.txt"), "g\n");
  EXPECT_EQ(stashes(id).size(), 1u);
  EXPECT_EQ(h.ok("git_conflicts", {{"repo_id", id}}), (Json{{"repo_id", id}, {"operation", "merge"}, {"conflicts", {"f.txt"}}}));
}

TEST_F(StashCommands, LocalChangesInTheWayAreGitsError) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  repo.write("f.txt", "stashed\n");
  repo.git({"stash", "push", "-q"});
  repo.write("f.txt", "local\n");
  auto id = h.open(repo.path());

  for (std::string command : {"git_stash_apply", "git_stash_pop"}) {
    auto e = h.error(command, {{"repo_id", id}, {"index", 0}});
    EXPECT_EQ(e["code"], "git_command_failed");
    // The message is a single line of git's output; the file name stands on another line and is
    // looked for in git_stderr.
    EXPECT_EQ(e["message"], "error: Your local changes to the following files would be overwritten by merge:");
    EXPECT_NE(e["git_stderr"].get<std::string>().find("f.txt"), std::string::npos);
    EXPECT_EQ(e["repo_id"], id);
  }
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "local\n");
  EXPECT_EQ(stashes(id).size(), 1u);
}

// A line with a telling phrase, in any letter case, wins over the first line: "Fatal: broken" is
// chosen over "note" before it and "error: later" after it. Without such a line the first
// non-blank one is used, and without any text a fixed message. The chosen line is trimmed, while
// git_stderr keeps the text whole.
TEST(StashApplyError, PicksTheTellingLineOfStandardError) {
  struct Case {
    std::string stderr_text;
    std::string message;
  } cases[] = {
      {"", "git stash apply failed"},
      {" \n\r\n", "git stash apply failed"},
      {"Auto-merging f.txt\nCONFLICT (content): Merge conflict in f.txt\n", "CONFLICT (content): Merge conflict in f.txt"},
      {"  first line  \nsecond\n", "first line"},
      {"note\r\n  Fatal: broken  \r\nerror: later\n", "Fatal: broken"},
      {"x\nThe changes WOULD BE OVERWRITTEN here\n", "The changes WOULD BE OVERWRITTEN here"},
      {"x\nyou have Unmerged Paths.\n", "you have Unmerged Paths."},
  };
  for (auto& c : cases) {
    GitError failed(GitError::CommandFailed{"git stash failed", c.stderr_text, 1});
    auto e = Json::parse(map_stash_apply_error(failed, "r1"));
    EXPECT_EQ(e, (Json{{"code", "git_command_failed"}, {"message", c.message}, {"git_stderr", c.stderr_text}, {"repo_id", "r1"}}))
        << c.stderr_text;
  }
  auto timeout = Json::parse(map_stash_apply_error(GitError(GitError::Timeout{120}), "r1"));
  EXPECT_EQ(timeout, (Json{{"code", "timeout"}, {"message", "git timed out after 120s"}, {"git_stderr", nullptr}, {"repo_id", "r1"}}));
}

TEST_F(StashCommands, DropNeedsConfirmAndKeepsTheEntryWhenTheBackupFails) {
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  repo.write("f.txt", "one\n");
  repo.git({"stash", "push", "-q"});
  auto id = h.open(repo.path());
  auto sha = stashes(id)[0]["sha"].get<std::string>();

  // The repository id is unknown as well, yet the answer is about confirm, so that is checked
  // before the id is looked up.
  auto unconfirmed = h.error("git_stash_drop", {{"repo_id", "nope"}, {"index", 0}, {"sha", sha}, {"confirm", false}});
  EXPECT_EQ(unconfirmed, (Json{{"code", "invalid_argument"},
                               {"message", "destructive operation requires confirm: true"},
                               {"git_stderr", nullptr},
                               {"repo_id", nullptr}}));
  // These fail while being decoded. Unlike apply and pop, drop does not accept null for sha, so an
  // entry cannot be dropped by index alone.
  struct Decode {
    Json req;
    std::string error;
  } decodes[] = {
      {{{"repo_id", id}, {"index", 0}, {"sha", sha}}, "missing field `confirm`"},
      {{{"repo_id", id}, {"index", 0}, {"sha", nullptr}, {"confirm", true}}, "invalid type: null, expected a string"},
      {{{"repo_id", id}, {"index", -1}, {"sha", sha}, {"confirm", true}}, "invalid value: integer `-1`, expected u32"},
  };
  for (auto& d : decodes) {
    auto r = h.call("git_stash_drop", d.req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `req` for command `git_stash_drop`: " + d.error);
  }

  // A file where the backup refs' folder belongs makes the backup fail.
  write_file(repo.path() / ".git/refs/dovrelan", "not a folder");
  // The backup is a ref, and git cannot create one below a path that is a file. The entry survives
  // because the backup comes before the drop.
  auto failed = h.error("git_stash_drop", {{"repo_id", id}, {"index", 0}, {"sha", sha}, {"confirm", true}});
  EXPECT_EQ(failed["code"], "git_command_failed");
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with("backup before stash-drop failed, nothing was changed: "))
      << failed["message"];
  EXPECT_EQ(failed["repo_id"], id);
  EXPECT_EQ(stashes(id).size(), 1u);
}

}  // namespace
