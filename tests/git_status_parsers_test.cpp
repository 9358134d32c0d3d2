// Status, conflict, blame, worktree and submodule listings from real git.
#include <gtest/gtest.h>

#include "git/executor.hpp"
#include "git/parsers.hpp"
#include "git_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::git;
using namespace dovrelan::testing;
using namespace std::string_literals;

namespace {

// A failed run marks the test as failed and yields an empty string, so the test goes on until one
// of its own checks stops it.
std::string run(TestRepo& repo, const ArgList& args) {
  auto r = CliExecutor("git", std::chrono::seconds(60), kMaxGitOutput, GitBinarySource::SystemPath)
               .exec_allow_diff(repo.path(), args);
  EXPECT_TRUE(r) << (r ? "" : CommandError::from(r.error()).to_json_text());
  return r ? r->stdout_text : std::string();
}

// The old path comes last here so that it can be left out, though FileStatus holds it second. The
// return line puts the values back in the record's order.
FileStatus fs_(std::string path, std::string status, bool staged, std::optional<std::string> old = std::nullopt) {
  return {std::move(path), std::move(old), std::move(status), staged};
}

}  // namespace

TEST(StatusParser, RealStatusWithAwkwardNames) {
  GitSandbox sandbox;
  TestRepo repo;
  // This setting would hide untracked files. The last expected entry shows that the status
  // arguments override it.
  repo.git({"config", "status.showUntrackedFiles", "no"});
  repo.write("a b.txt", "1\n");
  // Git detects renames by similarity, so the text must be long enough for the line added later to
  // leave the two versions alike.
  repo.write("old\tname.txt", "content that is long enough\nto be a rename\n");
  repo.write("é.txt", "x\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "base"});

  repo.write("a b.txt", "2\n");
  repo.git({"add", "a b.txt"});
  // The staged text is "2" and the work tree now has "3", so this one file differs on both sides
  // and must be listed twice.
  repo.write("a b.txt", "3\n");
  repo.git({"mv", "old\tname.txt", "new \"name\".txt"});
  repo.write("new \"name\".txt", "content that is long enough\nto be a rename\nedited\n");
  repo.write("é.txt", "y\n");
  repo.write("untracked\nline.txt", "u\n");

  auto status = parse_porcelain_v2_status(run(repo, build_status_args()));
  EXPECT_EQ(status.branch, "main");
  // Staged entries come first, then unstaged ones, then untracked files. Four files give six
  // entries, since the twice-edited file and the renamed one each appear on both sides. The old
  // path stays with the staged rename only.
  EXPECT_EQ(status.files, (std::vector<FileStatus>{
                              fs_("a b.txt", "M", true),
                              fs_("new \"name\".txt", "R", true, "old\tname.txt"),
                              fs_("a b.txt", "M", false),
                              fs_("new \"name\".txt", "M", false),
                              fs_("é.txt", "M", false),
                              fs_("untracked\nline.txt", "?", false),
                          }));

  repo.git({"checkout", "-q", "--detach"});
  // A detached HEAD gives no branch at all, not the placeholder word git prints there.
  EXPECT_FALSE(parse_porcelain_v2_status(run(repo, build_status_args())).branch);
}

TEST(StatusParser, ConflictsListedTwiceAndConflictPathsUntrimmed) {
  GitSandbox sandbox;
  TestRepo repo;
  // The leading space belongs to the name, so trimming a path would report a file that does not
  // exist.
  repo.commit_file(" spaced .txt", "base\n", "base");
  repo.git({"switch", "-q", "-c", "other"});
  repo.commit_file(" spaced .txt", "theirs\n", "theirs");
  repo.git({"switch", "-q", "main"});
  repo.commit_file(" spaced .txt", "ours\n", "ours");
  // This merge is meant to fail, so its exit code is read and checked. Had it succeeded, there
  // would be no conflict to list.
  auto merge = run_git(repo.path(), {"merge", "other"});
  ASSERT_NE(merge.code, 0);

  auto status = parse_porcelain_v2_status(run(repo, build_status_args()));
  EXPECT_EQ(status.files, (std::vector<FileStatus>{fs_(" spaced .txt", "U", true), fs_(" spaced .txt", "U", false)}));
  // Each stage of a conflicted path sets one bit. Both sides changed a file they share, so base,
  // ours and theirs are all present: 1 + 2 + 4 = 7.
  EXPECT_EQ(parse_unmerged_stages(run(repo, build_conflict_paths_args())), (std::map<std::string, unsigned>{{" spaced .txt", 7u}}));
}

TEST(StatusParser, RecordRules) {
  // Each NUL sits at the end of its own literal because escapes are read before literals are
  // joined: "\0" followed by "1" inside one literal would be a single octal escape.
  auto text = "# branch.oid abc\0# branch.head \0"
              "1 .M S..U 160000 160000 160000 a a sub one\0"
              "1 .M SC.. 160000 160000 160000 a a sub two\0"
              "1 T. N... 100644 120000 120000 a b typed\0"
              "2 RM N... 100644 100644 100644 a b R90 to name\0from name\0"
              "! ignored\0u UU N... 1 2 3 4 a b c\0"
              "2 R. N... 100644 100644 100644 a b R100 last\0"s;
  auto status = parse_porcelain_v2_status(text);
  EXPECT_EQ(status.branch, "");
  // "sub one" has only untracked content and is left out, while "sub two" has moved to another
  // commit and counts as modified. A type change is reported as M. The ignored file and the
  // conflict record without a path are dropped. The last rename lacks its second name and is kept
  // without an old path.
  EXPECT_EQ(status.files, (std::vector<FileStatus>{
                              fs_("typed", "M", true),
                              fs_("to name", "R", true, "from name"),
                              fs_("last", "R", true),
                              fs_("sub two", "M", false),
                              fs_("to name", "M", false),
                          }));
  // With no branch line the branch is unset, which differs from the empty name above.
  EXPECT_FALSE(parse_porcelain_v2_status("1 M. N...").branch);
}

TEST(BlameParser, LaterGroupsOfACommitKeepItsAuthor) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.write("f.txt", "l1\nl2\nl3\n");
  repo.git({"add", "f.txt"});
  // Only the author's name and date are set here, so the expected date shows that blame reports
  // author time: 1,000,000,000 seconds, stored as milliseconds.
  repo.git({"commit", "-q", "-m", "bob", "--author=Bob <bob@example.com>", "--date=1000000000 +0000"});
  repo.write("f.txt", "l1\nL2\nl3\n");
  repo.git({"commit", "-q", "-a", "-m", "ada"});

  auto lines = parse_blame_output(run(repo, build_blame_args("f.txt")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].author, "Bob");
  EXPECT_EQ(lines[0].date, 1'000'000'000'000);
  EXPECT_EQ(lines[1].author, "Ada Tester");
  EXPECT_EQ(lines[1].content, "L2");
  EXPECT_EQ(lines[1].sha, repo.head());
  EXPECT_EQ(lines[2].line_number, 3u);
  EXPECT_EQ(lines[2].author, "Bob") << "the third line's group has no author lines of its own";
  EXPECT_EQ(lines[2].date, 1'000'000'000'000);
  EXPECT_EQ(lines[2].sha, lines[0].sha);

  std::string upper(40, 'A');
  // The upper-case id is accepted as a header whose second number, 7, is the line in the final
  // file. The 39-character id is not, so its content line keeps the 7 and the 8 is ignored.
  auto synthetic = parse_blame_output(upper + " 1 7 1\nauthor X\nauthor-time nope\n\tcontent\n" + std::string(39, 'a') +
                                      " 1 8\n\tshort id\n");
  ASSERT_EQ(synthetic.size(), 2u);
  EXPECT_EQ(synthetic[0].line_number, 7u);
  EXPECT_EQ(synthetic[0].date, 0);
  EXPECT_EQ(synthetic[1].line_number, 7u) << "a 39-character id is not a header";
  EXPECT_TRUE(parse_blame_output("").empty());
}

TEST(WorktreeParser, RealWorktreesWithLocksAndDetachedHeads) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("a", "a\n", "base");
  TempDir place;
  // A line break in the path would split the entry in two if records were read line by line.
  auto linked = place / "wt\nwith newline";
  auto detached = place / "det";
  repo.git({"worktree", "add", "-q", "-b", "feature/x", linked.string()});
  repo.git({"worktree", "add", "-q", "--detach", detached.string()});
  repo.git({"worktree", "lock", "--reason", "on a usb disk", detached.string()});

  auto list = parse_worktree_output(run(repo, build_worktree_list_args()));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].main);
  EXPECT_EQ(list[0].branch, "main");
  EXPECT_EQ(list[0].head, repo.head());
  EXPECT_FALSE(list[1].main);
  // Only the main worktree's place is relied on. The two linked ones are looked up by path, so
  // their order does not matter.
  std::map<std::string, WorktreeEntry> by_path{{list[1].path, list[1]}, {list[2].path, list[2]}};
  ASSERT_TRUE(by_path.contains(linked.string()));
  EXPECT_EQ(by_path[linked.string()].branch, "feature/x");
  EXPECT_FALSE(by_path[linked.string()].locked);
  ASSERT_TRUE(by_path.contains(detached.string()));
  // A detached worktree has an empty branch name, not a missing one.
  EXPECT_EQ(by_path[detached.string()].branch, "");
  EXPECT_TRUE(by_path[detached.string()].locked);
  EXPECT_EQ(by_path[detached.string()].lock_reason, "on a usb disk");

  // The same parser also takes records ended by newlines and parted by a blank line. The first
  // entry is the main one even when bare, and a lock without a reason sets the flag but leaves the
  // reason unset.
  auto plain = parse_worktree_output("worktree /srv/bare.git\nbare\n\nworktree /x\nHEAD abc\nlocked\n");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_TRUE(plain[0].bare && plain[0].main);
  EXPECT_TRUE(plain[1].locked);
  EXPECT_FALSE(plain[1].lock_reason);
  EXPECT_TRUE(parse_worktree_output(" \n").empty());
}

TEST(SubmoduleParser, RealSubmoduleAndMarks) {
  GitSandbox sandbox;
  TestRepo sub;
  sub.commit_file("s", "s\n", "sub");
  TestRepo repo;
  repo.commit_file("a", "a\n", "base");
  // Git by default blocks local paths as a submodule source, so the permission is given for this
  // one command.
  repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.path().string(), "sub dir"});
  repo.git({"commit", "-q", "-m", "add sub"});

  auto list = parse_submodule_status(run(repo, build_submodule_status_args()));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, "sub dir");
  EXPECT_EQ(list[0].sha, sub.head());
  EXPECT_EQ(list[0].status, "clean");
  // Git's submodule status output carries no address, so the parser leaves it empty.
  EXPECT_EQ(list[0].url, "");

  // The first character gives the state, and an unfamiliar one gives "unknown" instead of dropping
  // the line. The bracketed description is cut from the path. The fifth line has no path and the
  // last is blank, so four entries remain.
  auto marks = parse_submodule_status("-abc one\n+def two (heads/main)\nUabc three\n*abc four\n-abc\n\n");
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[0].status, "uninitialized");
  EXPECT_EQ(marks[1].status, "modified");
  EXPECT_EQ(marks[1].path, "two");
  EXPECT_EQ(marks[2].status, "conflict");
  EXPECT_EQ(marks[3].status, "unknown");
}
