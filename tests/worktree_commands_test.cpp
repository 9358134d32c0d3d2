// Status, staging, unstaging, discarding and committing through the command table, against real
// repositories.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "git/guard.hpp"
#include "git_trace.hpp"
#include "worktree_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

TEST(WorktreeStatus, RecordsInOrder) {
  OpenRepo r;
  r.repo.commit_file("a", "a\n", "a");
  r.repo.commit_file("m.txt", "m\n", "m");
  r.repo.git({"mv", "a", "b"});
  r.repo.write("m.txt", "m2\n");
  r.repo.git({"add", "m.txt"});
  r.repo.write("m.txt", "m3\n");
  r.repo.write("u/x.txt", "x");
  auto a = r.call("git_status", Json::object());
  ASSERT_TRUE(a.ok()) << a.reply.error();
  Json want = {{"repo_id", r.id},
               {"branch", "main"},
               {"files",
                {{{"path", "b"}, {"old_path", "a"}, {"status", "R"}, {"staged", true}},
                 {{"path", "m.txt"}, {"status", "M"}, {"staged", true}},
                 {{"path", "m.txt"}, {"status", "M"}, {"staged", false}},
                 {{"path", "u/x.txt"}, {"status", "?"}, {"staged", false}}}}};
  EXPECT_EQ(a.json().dump(), want.dump());
  // The record may come as an array of its values.
  EXPECT_EQ(r.driver.call("git_status", Json::array({r.id})).json(), a.json());
}

TEST(WorktreeStatus, BranchTexts) {
  OpenRepo r;
  r.repo.write("a b.txt", "x");
  EXPECT_EQ(r.call("git_status", Json::object()).json()["files"][0]["path"], "a b.txt");
  r.repo.git({"checkout", "-q", "--detach"});
  std::string short_sha = trimmed(r.repo.git({"rev-parse", "--short", "HEAD"}));
  EXPECT_EQ(r.call("git_status", Json::object()).json()["branch"], "(" + short_sha + ")");

  GitSandbox sandbox;
  TestRepo empty;
  CommandDriver driver;
  std::string id = driver.open(empty.path());
  auto unborn = driver.call("git_status", Json{{"repo_id", id}});
  ASSERT_TRUE(unborn.ok()) << unborn.reply.error();
  EXPECT_EQ(unborn.json()["branch"], "main");
  EXPECT_EQ(unborn.json()["files"], Json::array());
  EXPECT_EQ(driver.call("git_status", Json{{"repo_id", "nope"}}).code(), "repo_not_found");
}

TEST(WorktreeStage, StageAndUnstage) {
  OpenRepo r;
  r.repo.write(".gitignore", "*.log\n");
  r.repo.write("x.log", "ignored");
  r.repo.write("star*.txt", "literal");
  r.repo.write("starry.txt", "other");
  auto staged = r.call("git_stage", {{"paths", {"x.log", "./star*.txt"}}});
  ASSERT_TRUE(staged.ok()) << staged.reply.error();
  EXPECT_EQ(staged.json().dump(), Json({{"repo_id", r.id}, {"ok", true}}).dump());
  // Wildcards name only that file; ignored files are staged all the same.
  EXPECT_EQ(r.repo.git({"diff", "--cached", "--name-only"}), "star*.txt\nx.log\n");

  auto unstaged = r.call("git_unstage", {{"paths", {"x.log"}}});
  ASSERT_TRUE(unstaged.ok()) << unstaged.reply.error();
  EXPECT_EQ(r.repo.git({"diff", "--cached", "--name-only"}), "star*.txt\n");

  struct Refusal {
    Json paths;
    std::string code, message;
  } refusals[] = {
      {Json::array(), "invalid_path", "paths must not be empty"},
      {{"../x"}, "path_outside_repo", "path escapes repo root: ../x"},
      {{"ok.txt", ".git/config"}, "path_outside_repo", "path inside .git is rejected: .git/config"},
  };
  for (const char* command : {"git_stage", "git_unstage"}) {
    for (const auto& c : refusals) {
      auto a = r.call(command, {{"paths", c.paths}});
      EXPECT_EQ(a.code(), c.code) << command;
      EXPECT_EQ(a.message(), c.message);
      EXPECT_TRUE(a.error()["repo_id"].is_null());
    }
    // An unknown repository is refused before its paths are looked at.
    auto unknown = r.driver.call(command, Json{{"repo_id", "nope"}, {"paths", Json::array()}});
    EXPECT_EQ(unknown.code(), "repo_not_found");
  }
  EXPECT_EQ(r.call("git_stage", Json::object()).reply.error(),
            "invalid args `req` for command `git_stage`: missing field `paths`");

  // Unstaging in a repository without commits.
  GitSandbox sandbox;
  TestRepo empty;
  CommandDriver driver;
  std::string id = driver.open(empty.path());
  empty.write("n.txt", "n");
  ASSERT_TRUE(driver.call("git_stage", Json{{"repo_id", id}, {"paths", {"n.txt"}}}).ok());
  auto back = driver.call("git_unstage", Json{{"repo_id", id}, {"paths", {"n.txt"}}});
  ASSERT_TRUE(back.ok()) << back.reply.error();
  EXPECT_EQ(empty.git({"status", "--porcelain"}), "?? n.txt\n");
}

TEST(WorktreeDiscard, RefusesBeforeChangingAnything) {
  OpenRepo r;
  r.repo.commit_file("clean.txt", "c\n", "clean");
  r.repo.write("README.md", "changed\n");
  auto unconfirmed = r.driver.call("git_discard", Json{{"repo_id", "nope"}, {"paths", {"README.md"}}, {"confirm", false}});
  EXPECT_EQ(unconfirmed.message(), "destructive operation requires confirm: true");
  EXPECT_EQ(unconfirmed.code(), "invalid_argument");
  auto missing_confirm = r.call("git_discard", {{"paths", {"README.md"}}});
  EXPECT_EQ(missing_confirm.reply.error(), "invalid args `req` for command `git_discard`: missing field `confirm`");

  auto clean = r.call("git_discard", {{"paths", {"clean.txt"}}, {"confirm", true}});
  EXPECT_EQ(clean.message(), "no changes to discard in: clean.txt");
  EXPECT_EQ(clean.error()["repo_id"], r.id);
  auto both = r.call("git_discard", {{"paths", {"README.md", "clean.txt", "nothing"}}, {"confirm", true}});
  EXPECT_EQ(both.message(), "no changes to discard in: clean.txt, nothing");
  EXPECT_EQ(read_file(r.repo.path() / "README.md"), "changed\n");
  EXPECT_EQ(r.backups(), "");
}

TEST(WorktreeDiscard, DiscardsAfterABackup) {
  OpenRepo r;
  r.repo.commit_file("both.txt", "v1\n", "both");
  r.repo.commit_file("old.txt", "o\n", "old");
  r.repo.write("README.md", "changed\n");
  r.repo.write("both.txt", "v2\n");
  r.repo.git({"add", "both.txt"});
  r.repo.write("both.txt", "v3\n");
  r.repo.write("new.txt", "untracked\n");
  r.repo.git({"mv", "old.txt", "renamed.txt"});
  auto a = r.call("git_discard",
                  {{"paths", {"README.md", "both.txt", "new.txt"}}, {"confirm", true}});
  ASSERT_TRUE(a.ok()) << a.reply.error();
  EXPECT_EQ(a.json().dump(), Json({{"repo_id", r.id}, {"ok", true}}).dump());
  EXPECT_EQ(read_file(r.repo.path() / "README.md"), "hello\n");
  // Staged content stays staged and comes back into the file.
  EXPECT_EQ(read_file(r.repo.path() / "both.txt"), "v2\n");
  EXPECT_EQ(r.repo.git({"show", ":both.txt"}), "v2\n");
  EXPECT_FALSE(fs::exists(r.repo.path() / "new.txt"));
  // The backup holds what was lost.
  std::string ref = trimmed(r.backups());
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(r.repo.git({"show", ref + ":both.txt"}), "v3\n");
  EXPECT_EQ(r.repo.git({"show", ref + ":new.txt"}), "untracked\n");

  // The old name of a rename has a change, but the index no longer holds it: refused, untouched.
  auto old_name = r.call("git_discard", {{"paths", {"old.txt"}}, {"confirm", true}});
  EXPECT_EQ(old_name.code(), "invalid_argument");
  EXPECT_TRUE(old_name.message().starts_with("nothing was discarded, the index no longer holds these paths"));
}

// Hundreds of files of every kind go in one run per kind and one clean, their names taken literally
// (a "*" matches itself, a leading "-" is no option); what was not named keeps its change.
TEST(WorktreeDiscard, ManyFilesInOneRunPerKind) {
  OpenRepo r;
  std::vector<std::string> named;
  for (int i = 0; i < 300; ++i) r.repo.write(fmt::format("t/{:03}.txt", i), "v1\n");
  r.repo.write("star*.txt", "v1\n");
  r.repo.write("starX.txt", "v1\n");
  r.repo.git({"add", "-A"});
  r.repo.git({"commit", "-q", "-m", "many"});
  for (int i = 0; i < 300; ++i) {
    auto path = fmt::format("t/{:03}.txt", i);
    if (i % 3 == 0) fs::remove(r.repo.path() / path);
    else r.repo.write(path, "v2\n");
    named.push_back(path);
  }
  for (int i = 0; i < 100; ++i) {
    named.push_back(fmt::format("u/new {}.txt", i));
    r.repo.write(named.back(), "n\n");
  }
  for (const char* path : {"star*.txt", "-dash.txt", "q?.txt"}) named.push_back(path);
  for (const char* path : {"star*.txt", "starX.txt", "-dash.txt", "q?.txt", "qa.txt"}) r.repo.write(path, "changed\n");

  GitTrace trace;
  auto a = r.call("git_discard", {{"paths", named}, {"confirm", true}});
  ASSERT_TRUE(a.ok()) << a.reply.error();
  // The files there by their names, the deleted ones by pathspec.
  EXPECT_EQ(trace.runs_of("checkout-index").size(), 1u);
  EXPECT_EQ(trace.runs_of("checkout").size(), 1u);
  EXPECT_EQ(trace.runs_of("clean").size(), 1u);
  EXPECT_EQ(r.repo.git({"status", "--porcelain", "--untracked-files=all"}), " M starX.txt\n?? qa.txt\n");
  EXPECT_EQ(read_file(r.repo.path() / "t/000.txt"), "v1\n");
  EXPECT_EQ(read_file(r.repo.path() / "star*.txt"), "v1\n");
  EXPECT_NE(trimmed(r.backups()), "");
}

// Whatever shape a discarded path has, the backup taken before brings back the work tree exactly:
// binary content, an executable bit, a deleted file, a retargeted link, an untracked file and link,
// blanks and accents in a name, and a file turned into a folder, which the discard removes whole.
TEST(WorktreeDiscard, TheBackupBringsBackEveryShapeOfPath) {
  OpenRepo r;
  const std::string binary("\x00\x01\xff\x89PNG\r\n\x1a\n\x00tail", 15);
  r.repo.write("bin.dat", binary);
  r.repo.write("run.sh", "echo hi\n");
  r.repo.write("gone.txt", "gone\n");
  r.repo.write("was-file", "a file\n");
  r.repo.write("sp ace/\xc3\xbcn\xc3\xaf.txt", "one\n");
  fs::create_symlink("README.md", r.repo.path() / "link");
  r.repo.git({"add", "-A"});
  r.repo.git({"commit", "-q", "-m", "shapes"});
  const std::string head = r.repo.head();

  r.repo.write("bin.dat", binary + binary);
  fs::permissions(r.repo.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::remove(r.repo.path() / "gone.txt");
  fs::remove(r.repo.path() / "was-file");
  r.repo.write("was-file/inner.txt", "only here\n");
  r.repo.write("sp ace/\xc3\xbcn\xc3\xaf.txt", "two\n");
  fs::remove(r.repo.path() / "link");
  fs::create_symlink("elsewhere", r.repo.path() / "link");
  r.repo.write("new \xc3\xbc.txt", "new\n");
  fs::create_symlink("dangling", r.repo.path() / "newlink");
  const std::string status = r.repo.git({"status", "--porcelain", "--untracked-files=all"});
  auto shapes = [&] {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(r.repo.path())) {
      auto rel = fs::relative(e.path(), r.repo.path()).string();
      if (rel.starts_with(".git")) continue;
      auto st = fs::symlink_status(e.path());
      out += rel + " " + std::to_string(int(st.permissions() & fs::perms::owner_exec)) + " ";
      if (fs::is_symlink(st)) out += "-> " + fs::read_symlink(e.path()).string();
      else if (fs::is_regular_file(st)) out += read_file(e.path());
      out += "\n";
    }
    return out;
  };
  const std::string before = shapes();

  // The folder's untracked file is not named, yet the checkout of "was-file" removes it with its folder.
  std::vector<std::string> named{"bin.dat", "run.sh", "gone.txt", "was-file", "sp ace/\xc3\xbcn\xc3\xaf.txt",
                                 "link", "new \xc3\xbc.txt", "newlink"};
  auto a = r.call("git_discard", {{"paths", named}, {"confirm", true}});
  ASSERT_TRUE(a.ok()) << a.reply.error();
  EXPECT_EQ(r.repo.git({"status", "--porcelain", "--untracked-files=all"}), "");
  EXPECT_FALSE(fs::exists(r.repo.path() / "was-file/inner.txt"));
  std::string ref = trimmed(r.backups());
  ASSERT_FALSE(ref.empty());

  auto restored = git::restore_snapshot(r.repo.path(), ref, head);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(shapes(), before);
  EXPECT_EQ(r.repo.git({"status", "--porcelain", "--untracked-files=all"}), status);
}

// What git would refuse of a discard (an unmerged path, one the index no longer holds, a failing
// checkout filter, one with no change left) is found before anything is written: nothing is
// discarded and the answer names it. A run that still fails part-way answers exactly which paths
// lost their change and which kept it.
TEST(WorktreeDiscard, ARefusedPathLeavesEveryFileAndTheAnswerSaysSo) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::string code, message;
  } cases[] = {
      {"unmerged",
       {"README.md", "c.txt", "new.txt"},
       "invalid_argument",
       "nothing was discarded, these paths are unmerged: c.txt; resolve their conflicts first"},
      {"renamed away",
       {"README.md", "old.txt", "new.txt"},
       "invalid_argument",
       "nothing was discarded, the index no longer holds these paths (a deletion or rename is staged): old.txt; "
       "unstage them first"},
      {"failing filter", {"README.md", "f.bin", "new.txt"}, "git_command_failed",
       "nothing was discarded: the checkout filter of f.bin failed"},
      {"vanished", {"README.md", "gone.txt", "new.txt"}, "invalid_argument", "no changes to discard in: gone.txt"},
  };
  for (const auto& c : cases) {
    OpenRepo r;
    if (c.name == "unmerged") {
      r.repo.commit_file("c.txt", "base\n", "base");
      r.repo.git({"checkout", "-q", "-b", "other"});
      r.repo.commit_file("c.txt", "theirs\n", "theirs");
      r.repo.git({"checkout", "-q", "main"});
      r.repo.commit_file("c.txt", "ours\n", "ours");
      ASSERT_NE(run_git(r.repo.path(), {"merge", "-q", "other"}).code, 0);
    } else if (c.name == "renamed away") {
      r.repo.commit_file("old.txt", "o\n", "old");
      r.repo.git({"mv", "old.txt", "renamed.txt"});
    } else if (c.name == "failing filter") {
      r.repo.commit_file(".gitattributes", "*.bin filter=broken\n", "attributes");
      r.repo.commit_file("f.bin", "committed\n", "binary");
      r.repo.git({"config", "filter.broken.smudge", "false"});
      r.repo.git({"config", "filter.broken.clean", "cat"});
      r.repo.git({"config", "filter.broken.required", "true"});
      r.repo.write("f.bin", "mine\n");
    }
    r.repo.write("README.md", "changed\n");
    r.repo.write("new.txt", "untracked\n");
    auto status = r.repo.git({"status", "--porcelain", "--untracked-files=all"});
    auto a = r.call("git_discard", {{"paths", c.paths}, {"confirm", true}});
    EXPECT_EQ(a.code(), c.code) << c.name;
    EXPECT_EQ(a.message(), c.message) << c.name;
    EXPECT_EQ(a.error()["repo_id"], r.id) << c.name;
    EXPECT_EQ(r.repo.git({"status", "--porcelain", "--untracked-files=all"}), status) << c.name;
    EXPECT_EQ(read_file(r.repo.path() / "README.md"), "changed\n") << c.name;
    if (c.name == "failing filter") {
      EXPECT_EQ(read_file(r.repo.path() / "f.bin"), "mine\n");
      EXPECT_NE(a.error()["git_stderr"].get<std::string>().find("f.bin"), std::string::npos) << a.reply.error();
    }
  }

  // A filter that passes its trial and fails in the run itself: git stops in the middle of its
  // batch, and the answer reads back which paths it got to.
  OpenRepo r;
  TempDir marks;
  write_script(marks / "smudge", fmt::format("if [ -e '{0}/ran' ]; then exit 1; fi\ntouch '{0}/ran'\ncat",
                                             marks.path().string()));
  r.repo.commit_file(".gitattributes", "*.bin filter=once\n", "attributes");
  r.repo.commit_file("a.txt", "a\n", "a");
  r.repo.commit_file("f.bin", "committed\n", "binary");
  r.repo.commit_file("z.txt", "z\n", "z");
  r.repo.git({"config", "filter.once.smudge", (marks / "smudge").string()});
  r.repo.git({"config", "filter.once.clean", "cat"});
  r.repo.git({"config", "filter.once.required", "true"});
  for (const char* path : {"a.txt", "f.bin", "z.txt"}) r.repo.write(path, "mine\n");
  r.repo.write("new.txt", "untracked\n");
  auto a = r.call("git_discard", {{"paths", {"a.txt", "f.bin", "new.txt", "z.txt"}}, {"confirm", true}});
  std::string ref = trimmed(r.backups());
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(a.code(), "git_command_failed");
  EXPECT_EQ(a.message(), "the discard stopped part-way: discarded a.txt; not discarded f.bin, new.txt, z.txt; the "
                         "backup " + ref + " holds every file as it was");
  EXPECT_EQ(read_file(r.repo.path() / "a.txt"), "a\n");
  EXPECT_EQ(read_file(r.repo.path() / "z.txt"), "mine\n");
  EXPECT_EQ(read_file(r.repo.path() / "new.txt"), "untracked\n");
  EXPECT_EQ(r.repo.git({"show", ref + ":f.bin"}), "mine\n");
}

// An index.lock left by a killed git: every command that meets it answers the same sentence, with
// the lock's path and the way out, whether git said why (add, commit, checkout, merge) or not (stash).
TEST(WorktreeLocks, AStaleIndexLockIsNamedByEveryCommand) {
  OpenRepo r;
  r.repo.git({"checkout", "-q", "-b", "side"});
  r.repo.commit_file("side.txt", "s\n", "side");
  r.repo.git({"checkout", "-q", "main"});
  r.repo.write("README.md", "changed\n");
  r.repo.write("staged.txt", "s\n");
  r.repo.git({"add", "staged.txt"});
  const fs::path lock = fs::canonical(r.repo.path()) / ".git" / "index.lock";
  write_file(lock, "");
  const std::string sentence =
      "A lock file left by a git that is no longer running blocks this step: delete " + lock.string() +
      ", then try again.";
  const std::pair<std::string, Json> calls[] = {
      {"git_stage", {{"paths", {"README.md"}}}},
      {"git_commit", {{"message", "m"}}},
      {"git_stash_save", Json::object()},
      {"git_checkout", {{"ref", "side"}}},
      {"git_merge", {{"branch", "side"}}},
  };
  for (const auto& [command, req] : calls) {
    auto a = r.call(command, req);
    EXPECT_EQ(a.message(), sentence) << command << ": " << a.reply.error();
    EXPECT_EQ(a.code(), "lock_stale") << command;
    EXPECT_EQ(a.error()["repo_id"], r.id) << command;
  }
  EXPECT_EQ(read_file(r.repo.path() / "README.md"), "changed\n");
  EXPECT_EQ(trimmed(r.repo.git({"rev-parse", "--abbrev-ref", "HEAD"})), "main");
}

// A discard that a stale index.lock stops answers the lock's sentence whether the file's change
// is in the work tree or staged whole (a staged-only file is not "discarded" by a run that never
// ran); when the status after the failure cannot be read, the answer says that it is not known
// what was discarded, and names the backup.
TEST(WorktreeDiscard, AFailedRunSaysWhatItKnows) {
  for (bool staged : {false, true}) {
    OpenRepo r;
    r.repo.commit_file("f1.txt", "one\n", "f1");
    r.repo.write("f1.txt", "mine\n");
    if (staged) r.repo.git({"add", "f1.txt"});
    const fs::path lock = fs::canonical(r.repo.path()) / ".git" / "index.lock";
    write_file(lock, "");
    auto a = r.call("git_discard", {{"paths", {"f1.txt"}}, {"confirm", true}});
    std::string ref = trimmed(r.backups());
    ASSERT_FALSE(ref.empty()) << staged;
    EXPECT_EQ(a.code(), "lock_stale") << staged;
    EXPECT_EQ(a.message(), "nothing was discarded: A lock file left by a git that is no longer running blocks this "
                           "step: delete " + lock.string() + ", then try again.; the backup " + ref +
                           " holds every file as it was")
        << staged;
    EXPECT_EQ(read_file(r.repo.path() / "f1.txt"), "mine\n");
  }

  // The checkout's filter fails on the file's own content (its trial on empty content passes)
  // and leaves the configuration unreadable, so no status can be read afterwards.
  OpenRepo r;
  r.repo.commit_file(".gitattributes", "*.bin filter=breaker\n", "attributes");
  r.repo.commit_file("f.bin", "committed\n", "binary");
  TempDir bin;
  const fs::path config = fs::canonical(r.repo.path()) / ".git" / "config";
  write_script(bin / "smudge", fmt::format("input=$(cat)\n[ -z \"$input\" ] && exit 0\necho '[broken' >> '{}'\nexit 1",
                                           config.string()));
  r.repo.git({"config", "filter.breaker.smudge", (bin / "smudge").string()});
  r.repo.git({"config", "filter.breaker.clean", "cat"});
  r.repo.git({"config", "filter.breaker.required", "true"});
  r.repo.write("f.bin", "mine\n");
  auto a = r.call("git_discard", {{"paths", {"f.bin"}}, {"confirm", true}});
  // git cannot list refs any more: the backup is found as the file its ref is.
  std::vector<std::string> refs;
  for (const auto& entry : fs::directory_iterator(r.repo.path() / ".git/refs/dovrelan/backup"))
    refs.push_back("refs/dovrelan/backup/" + entry.path().filename().string());
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(a.code(), "git_command_failed");
  EXPECT_TRUE(a.message().starts_with("it is not known which paths were discarded: ")) << a.message();
  EXPECT_TRUE(a.message().ends_with("; the backup " + refs[0] + " holds every file as it was")) << a.message();
}

TEST(WorktreeCommit, MessagesAndCoAuthors) {
  OpenRepo r;
  struct Refusal {
    Json req;
    std::string message;
  } refusals[] = {
      {{{"repo_id", "nope"}, {"message", " \n "}}, "commit message must not be empty"},
      {{{"repo_id", "nope"}, {"message", "m"}, {"co_authors", {"Ann  <a@b>"}}},
       "co-author must be \"Name <email>\": Ann  <a@b>"},
      {{{"repo_id", "nope"}, {"message", "m"}, {"co_authors", {"Ok <o@k>", " Bad <ab> "}}},
       "co-author must be \"Name <email>\": Bad <ab>"},
  };
  for (const auto& c : refusals) {
    auto a = r.driver.call("git_commit", c.req);
    EXPECT_EQ(a.code(), "invalid_argument");
    EXPECT_EQ(a.message(), c.message);
    EXPECT_TRUE(a.error()["repo_id"].is_null());
  }

  r.repo.write("f.txt", "f\n");
  r.repo.git({"add", "f.txt"});
  auto a = r.call("git_commit", {{"message", "\n\nSubject\n\nBody line\n\n"}, {"co_authors", {"  Ann <a@b>  "}}});
  ASSERT_TRUE(a.ok()) << a.reply.error();
  EXPECT_EQ(a.json()["repo_id"], r.id);
  EXPECT_EQ(a.json()["commit"]["sha"], r.repo.head());
  EXPECT_EQ(a.json()["commit"]["message"], "Subject");
  EXPECT_EQ(r.repo.git({"log", "-1", "--format=%B"}), "Subject\n\nBody line\n\nCo-authored-by: Ann <a@b>\n\n");

  auto nothing = r.call("git_commit", {{"message", "empty"}});
  EXPECT_EQ(nothing.code(), "git_command_failed");
  EXPECT_EQ(nothing.error()["repo_id"], r.id);
  // git says why on its standard output only; the detail carries it.
  EXPECT_NE(nothing.error().value("git_stderr", "").find("nothing to commit"), std::string::npos)
      << nothing.reply.error();
}

TEST(WorktreeCommit, AnswersTheCommitHeadNames) {
  OpenRepo r;
  // Another branch holds a commit with a later committer date than the one about to be made.
  r.repo.git({"checkout", "-q", "-b", "later"});
  ::setenv("GIT_COMMITTER_DATE", "1900000000 +0000", 1);
  r.repo.commit_file("later.txt", "l", "later");
  ::setenv("GIT_COMMITTER_DATE", "1700000000 +0000", 1);
  r.repo.git({"checkout", "-q", "main"});
  r.repo.write("f.txt", "f\n");
  r.repo.git({"add", "f.txt"});
  auto a = r.call("git_commit", {{"message", "on main"}});
  ASSERT_TRUE(a.ok()) << a.reply.error();
  EXPECT_EQ(a.json()["commit"]["sha"], r.repo.head());
  EXPECT_EQ(a.json()["commit"]["message"], "on main");

  // Amend with nothing staged rewrites the message only.
  auto amended = r.call("git_commit", {{"message", "reworded"}, {"amend", true}});
  ASSERT_TRUE(amended.ok()) << amended.reply.error();
  EXPECT_EQ(amended.json()["commit"]["sha"], r.repo.head());
  EXPECT_EQ(amended.json()["commit"]["message"], "reworded");
}

TEST(WorktreeCommit, HooksAndNoVerify) {
  OpenRepo r;
  write_script(r.repo.path() / ".git/hooks/pre-commit", "echo 'refused by hook' >&2\nexit 1");
  r.repo.write("f.txt", "f\n");
  r.repo.git({"add", "f.txt"});
  auto refused = r.call("git_commit", {{"message", "m"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error()["git_stderr"].get<std::string>().find("refused by hook"), std::string::npos);
  auto forced = r.call("git_commit", {{"message", "m"}, {"no_verify", true}});
  ASSERT_TRUE(forced.ok()) << forced.reply.error();
  EXPECT_EQ(forced.json()["commit"]["sha"], r.repo.head());
}

TEST(WorktreeBackups, AFailedBackupChangesNothing) {
  OpenRepo r;
  r.repo.commit_file("f.txt", "1\n2\n", "f");
  r.repo.write("f.txt", "1\nnew\n2\n");
  // A file where the backup refs' folder belongs makes every backup fail.
  write_file(r.repo.path() / ".git/refs/dovrelan", "not a folder");
  std::string hunk = "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,3 @@\n 1\n+new\n 2\n";
  struct Case {
    std::string command;
    Json req;
    std::string label;
  } cases[] = {
      {"git_discard", {{"paths", {"f.txt"}}, {"confirm", true}}, "discard"},
      {"git_apply_lines", {{"path", "f.txt"}, {"patch", hunk}, {"worktree", true}, {"confirm", true}}, "discard-lines"},
      {"fs_delete_repo_file", {{"path", "f.txt"}}, "delete-file"},
  };
  for (const auto& c : cases) {
    auto a = r.call(c.command, c.req);
    ASSERT_FALSE(a.ok()) << c.command;
    EXPECT_EQ(a.code(), "git_command_failed") << c.command;
    EXPECT_TRUE(a.message().starts_with("backup before " + c.label + " failed, nothing was changed: ")) << a.message();
    EXPECT_EQ(a.error()["repo_id"], r.id);
    EXPECT_EQ(read_file(r.repo.path() / "f.txt"), "1\nnew\n2\n");
  }
}

