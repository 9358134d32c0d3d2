// Line staging through the command table: the diff of one file (with the made-up diff of a new
// file) and partial patches applied to the index or, in reverse, to the working tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "git/fs_io.hpp"
#include "git/stage_lines.hpp"
#include "worktree_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// A patch as the interface's builder writes it: the three header lines, then the hunks.
std::string patch_for(const std::string& path, const std::string& hunks) {
  // The hunks go in verbatim, so each brings its own @@ line and final newline. Two results joined
  // together make one patch over two files, which the last test uses.
  return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n" + hunks;
}

// The no_newline key is present just when it is true. The tests compare whole dumps, so an
// explicit false would count as a difference.
Json added(const std::string& content, bool no_newline = false) {
  Json j{{"type", "add"}, {"content", content}};
  if (no_newline) j["no_newline"] = true;
  return j;
}

}  // namespace

TEST(WorktreeLines, NewFileDiffs) {
  OpenRepo r;
  r.repo.write("two.txt", "a\nb\n");
  r.repo.write("open.txt", "a\nb");
  r.repo.write("crlf.txt", "a\r\nb\r\n");
  r.repo.write("empty.txt", "");
  // The byte e9 followed by a newline is not valid UTF-8, so this file lands among the ones
  // answered without lines below.
  r.repo.write("latin1.txt", "caf\xe9\n");
  fs::create_directories(r.repo.path() / "folder");
  // Extending the file with ftruncate puts it one byte over kMaxReadBytes without writing that
  // much data.
  int fd = ::open((r.repo.path() / "big.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::ftruncate(fd, git::kMaxReadBytes + 1), 0);
  ::close(fd);

  // Fetches the unstaged diff and hands back its single file entry. The checks are EXPECT because
  // ASSERT cannot be used in a lambda that returns a value.
  auto lines_of = [&](const std::string& path) {
    auto a = r.call("git_diff_file", {{"path", path}});
    EXPECT_TRUE(a.ok()) << path << (a.ok() ? "" : a.reply.error());
    EXPECT_EQ(a.json()["repo_id"], r.id);
    EXPECT_EQ(a.json()["files"].size(), 1u);
    return a.json()["files"][0];
  };
  Json two = lines_of("two.txt");
  Json want = {{"path", "two.txt"},
               {"status", "A"},
               {"hunks",
                {{{"header", "@@ -0,0 +1,2 @@ (new file)"},
                  {"old_start", 0},
                  {"old_lines", 0},
                  {"new_start", 1},
                  {"new_lines", 2},
                  {"lines", {added("a"), added("b")}}}}},
               {"is_binary", false},
               {"additions", 2},
               {"deletions", 0},
               {"kind", "file"}};
  EXPECT_EQ(two.dump(), want.dump());
  // "a\nb" is still two lines, with the flag on the second alone.
  EXPECT_EQ(lines_of("open.txt")["hunks"][0]["lines"].dump(), Json({added("a"), added("b", true)}).dump());
  // Only \n ends a line; the \r stays in the content, so CRLF files keep their bytes.
  EXPECT_EQ(lines_of("crlf.txt")["hunks"][0]["lines"].dump(), Json({added("a\r"), added("b\r")}).dump());

  // Empty, undecodable, folder, missing and oversized paths are not errors: each answers success
  // with this same entry, whose status is M rather than A and which is not marked binary.
  Json empty = {{"status", "M"}, {"hunks", Json::array()}, {"is_binary", false}, {"additions", 0}, {"deletions", 0}, {"kind", "file"}};
  for (const char* path : {"empty.txt", "latin1.txt", "folder", "missing.txt", "big.txt"}) {
    Json e = empty;
    Json got = lines_of(path);
    EXPECT_EQ(got["path"], path);
    // The path is the one field that varies between these cases, so it is checked on its own and
    // removed before the comparison.
    got.erase("path");
    EXPECT_EQ(got.dump(), e.dump()) << path;
  }
  // The index knows nothing of an untracked file, so the made-up diff must not appear when the
  // staged side is asked for.
  auto staged = r.call("git_diff_file", {{"path", "two.txt"}, {"staged", true}});
  EXPECT_TRUE(staged.json()["files"][0]["hunks"].empty());
}

TEST(WorktreeLines, TrackedFileDiffs) {
  OpenRepo r;
  // The name holds a space, which git leaves unquoted in its diff header; splitting that header at
  // spaces would cut the path short.
  r.repo.commit_file("a b.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "numbers");
  // The length is passed explicitly because a plain literal would end at the first NUL, and that
  // NUL is what makes git treat the file as binary.
  r.repo.commit_file("bin.dat", std::string("\x00\x01", 2), "binary");
  r.repo.write("a b.txt", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n");
  r.repo.write("bin.dat", std::string("\x00\x02", 2));
  auto a = r.call("git_diff_file", {{"path", "a b.txt"}});
  ASSERT_TRUE(a.ok()) << a.reply.error();
  Json file = a.json()["files"][0];
  EXPECT_EQ(file["path"], "a b.txt");
  EXPECT_EQ(file["status"], "M");
  ASSERT_EQ(file["hunks"].size(), 1u);
  EXPECT_EQ(file["hunks"][0]["old_start"], 2);
  EXPECT_EQ(file["hunks"][0]["lines"].size(), 8u);  // three lines of context on each side
  auto bin = r.call("git_diff_file", {{"path", "bin.dat"}}).json()["files"][0];
  EXPECT_EQ(bin["is_binary"], true);
  EXPECT_TRUE(bin["hunks"].empty());
  EXPECT_EQ(r.call("git_diff_file", {{"path", "../x"}}).code(), "path_outside_repo");
}

// A diff limited to the new name alone would hide the source from git and show all eight lines as
// added, so the answer has to take the old name into account.
TEST(WorktreeLines, StagedRenameDiffsAgainstItsSource) {
  OpenRepo r;
  r.repo.commit_file("old name.txt", "1\n2\n3\n4\n5\n6\n7\n8\n", "numbers");
  r.repo.commit_file("moved.txt", "a\nb\nc\nd\ne\nf\ng\nh\n", "letters");
  r.repo.git({"mv", "old name.txt", "new name.txt"});
  r.repo.git({"mv", "moved.txt", "there.txt"});
  // One line of eight differs, which stays well above git's default similarity threshold of 50%,
  // so git still pairs the two names as a rename.
  r.repo.write("there.txt", "a\nB\nc\nd\ne\nf\ng\nh\n");
  r.repo.git({"add", "there.txt"});

  // A pure rename has nothing to show line by line; it is not a new file.
  Json pure = r.call("git_diff_file", {{"path", "new name.txt"}, {"staged", true}}).json()["files"][0];
  EXPECT_EQ(pure["path"], "new name.txt");
  EXPECT_TRUE(pure["hunks"].empty()) << pure.dump();
  EXPECT_EQ(pure["additions"], 0);
  // A rename with an edit shows only the edit.
  Json edited = r.call("git_diff_file", {{"path", "there.txt"}, {"staged", true}}).json()["files"][0];
  EXPECT_EQ(edited["path"], "there.txt");
  EXPECT_EQ(edited["additions"], 1);
  EXPECT_EQ(edited["deletions"], 1);
}

TEST(WorktreeLines, StagesLinesOfAnUntrackedFile) {
  OpenRepo r;
  r.repo.write("u.txt", "a\nb\n");
  // The patch header names a/u.txt and not /dev/null, so git takes it as a change to a path the
  // index already knows. An untracked file has no such entry, which is what makes this case
  // special.
  auto one = r.call("git_apply_lines", {{"path", "u.txt"}, {"patch", patch_for("u.txt", "@@ -0,0 +1,1 @@\n+a\n")}});
  ASSERT_TRUE(one.ok()) << one.reply.error();
  EXPECT_EQ(one.json().dump(), Json({{"repo_id", r.id}, {"ok", true}}).dump());
  EXPECT_EQ(r.repo.git({"show", ":u.txt"}), "a\n");
  // A means new compared with HEAD; M means the file on disk still has the line "b" that was not
  // staged.
  EXPECT_EQ(r.repo.git({"status", "--porcelain"}), "AM u.txt\n");

  // Drops the index entry but keeps the file, so the second patch starts from an untracked file
  // again. The -f is needed because the staged text differs from both the file and HEAD.
  r.repo.git({"rm", "-q", "-f", "--cached", "u.txt"});
  auto all = r.call("git_apply_lines", {{"path", "u.txt"}, {"patch", patch_for("u.txt", "@@ -0,0 +1,2 @@\n+a\n+b\n")}});
  ASSERT_TRUE(all.ok()) << all.reply.error();
  EXPECT_EQ(r.repo.git({"status", "--porcelain"}), "A  u.txt\n");

  // A patch that does not apply leaves a new file untracked.
  r.repo.write("v.txt", "v\n");
  auto bad = r.call("git_apply_lines", {{"path", "v.txt"}, {"patch", patch_for("v.txt", "@@ -1,1 +1,1 @@\n-q\n+v\n")}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.code(), "git_command_failed");
  EXPECT_EQ(bad.error()["repo_id"], r.id);
  EXPECT_EQ(r.repo.git({"status", "--porcelain", "--", "v.txt"}), "?? v.txt\n");
}

TEST(WorktreeLines, LastLineWithoutFinalNewline) {
  OpenRepo r;
  r.repo.commit_file("f.txt", "x\ny", "open end");
  r.repo.write("f.txt", "x\nz");
  Json diff = r.call("git_diff_file", {{"path", "f.txt"}}).json()["files"][0]["hunks"][0]["lines"];
  EXPECT_EQ(diff.back().value("no_newline", false), true) << diff.dump();
  // Each marker belongs to the line right above it, so both the removed "y" and the added "z" need
  // their own.
  auto changed = r.call("git_apply_lines", {{"path", "f.txt"},
                                            {"patch", patch_for("f.txt",
                                                                "@@ -2,1 +2,1 @@\n-y\n\\ No newline at end of file\n"
                                                                "+z\n\\ No newline at end of file\n")}});
  ASSERT_TRUE(changed.ok()) << changed.reply.error();
  EXPECT_EQ(r.repo.git({"show", ":f.txt"}), "x\nz");

  // Only the line added after that last line: git would glue it onto "y", so it is refused.
  r.repo.git({"reset", "-q"});
  r.repo.write("f.txt", "x\ny\nw\n");
  auto glued = r.call("git_apply_lines", {{"path", "f.txt"}, {"patch", patch_for("f.txt", "@@ -3,0 +3,1 @@\n+w\n")}});
  ASSERT_FALSE(glued.ok());
  EXPECT_EQ(glued.code(), "invalid_argument");
  EXPECT_EQ(glued.message(),
            "f.txt: the selected lines follow a last line without a final newline; select that line's change too");
  EXPECT_EQ(r.repo.git({"show", ":f.txt"}), "x\ny");
  // With the last line's own change the result has both lines.
  auto whole = r.call("git_apply_lines",
                      {{"path", "f.txt"},
                       {"patch", patch_for("f.txt", "@@ -2,1 +2,2 @@\n-y\n\\ No newline at end of file\n+y\n+w\n")}});
  ASSERT_TRUE(whole.ok()) << whole.reply.error();
  EXPECT_EQ(r.repo.git({"show", ":f.txt"}), "x\ny\nw\n");
}

TEST(WorktreeLines, UnstageAndDiscard) {
  OpenRepo r;
  r.repo.commit_file("f.txt", "1\n2\n3\n", "f");
  r.repo.write("f.txt", "1\n2\nnew\n3\n");
  r.repo.git({"add", "f.txt"});
  std::string hunk = patch_for("f.txt", "@@ -2,2 +2,3 @@\n 2\n+new\n 3\n");
  // The same forward hunk serves both ways back: with reverse it is undone in the index, and
  // further down with worktree it is undone on disk.
  auto unstaged = r.call("git_apply_lines", {{"path", "f.txt"}, {"patch", hunk}, {"reverse", true}});
  ASSERT_TRUE(unstaged.ok()) << unstaged.reply.error();
  EXPECT_EQ(r.repo.git({"show", ":f.txt"}), "1\n2\n3\n");

  // Discarding needs the confirmation, which is checked before the patch and the repository.
  auto unconfirmed = r.driver.call("git_apply_lines",
                                   Json{{"repo_id", "nope"}, {"path", "f.txt"}, {"patch", " "}, {"worktree", true}});
  // No open repository has the id "nope", so getting this message and not one about the repository
  // or the blank patch proves the order of the checks.
  EXPECT_EQ(unconfirmed.message(), "destructive operation requires confirm: true");
  auto blank = r.driver.call("git_apply_lines", Json{{"repo_id", "nope"}, {"path", "f.txt"}, {"patch", " \n "}});
  EXPECT_EQ(blank.message(), "patch must not be empty");
  // Empty after the unstage as well as the two refusals: changing the index alone takes no backup.
  EXPECT_EQ(r.backups(), "");

  // No reverse is passed, since worktree implies it. The leading blank line shows that a patch is
  // refused as empty only when nothing but whitespace is in it.
  auto discarded = r.call("git_apply_lines", {{"path", "f.txt"}, {"patch", "\n" + hunk}, {"worktree", true}, {"confirm", true}});
  ASSERT_TRUE(discarded.ok()) << discarded.reply.error();
  EXPECT_EQ(read_file(r.repo.path() / "f.txt"), "1\n2\n3\n");
  std::string ref = r.backups();
  ASSERT_FALSE(ref.empty());
  // The backup must hold the file as it was before the discard. Refs come one per line, so the
  // text up to the first newline is one ref name.
  EXPECT_EQ(r.repo.git({"show", ref.substr(0, ref.find('\n')) + ":f.txt"}), "1\n2\nnew\n3\n");

  // An explicit null is not the same as leaving the field out. This refusal is plain text, not a
  // JSON error, so the raw reply is compared.
  EXPECT_EQ(r.call("git_apply_lines", {{"path", "f.txt"}, {"patch", hunk}, {"reverse", nullptr}}).reply.error(),
            "invalid args `req` for command `git_apply_lines`: invalid type: null, expected a boolean");
}

TEST(WorktreeLines, PatchShapes) {
  // The second header leaves out the new count, which means 1 in a unified diff, and carries
  // trailing text after the closing @@ that must be ignored.
  auto shapes = git::patch_hunk_shapes(patch_for("f", "@@ -3,0 +3,1 @@\n+w\n@@ -7,2 +8 @@ ctx\n a\n-b\n\\ No newline\n"));
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].old_start, 3u);
  EXPECT_EQ(shapes[0].old_count, 0u);
  EXPECT_EQ(shapes[0].new_count, 1u);
  EXPECT_EQ(shapes[1].old_start, 7u);
  EXPECT_EQ(shapes[1].old_count, 2u);
  EXPECT_EQ(shapes[1].new_start, 8u);
  EXPECT_EQ(shapes[1].new_count, 1u);
  EXPECT_TRUE(git::joins_last_line({shapes[0]}, false, "x\ny"));
  EXPECT_FALSE(git::joins_last_line({shapes[0]}, false, "x\ny\n"));
  EXPECT_FALSE(git::joins_last_line({shapes[0]}, false, "x\ny\nz\nq"));  // inserted before the last line
  EXPECT_FALSE(git::joins_last_line({shapes[0]}, true, "x\ny"));      // reversed it removes a line
  // The arguments are reverse, then worktree. Worktree drops --cached and forces --reverse, so its
  // two forms give the same list. --recount makes git count the hunk lines itself instead of
  // relying on the header numbers.
  EXPECT_EQ(git::apply_lines_args(false, false), (git::ArgList{"apply", "--cached", "--recount", "-"}));
  EXPECT_EQ(git::apply_lines_args(true, false), (git::ArgList{"apply", "--cached", "--recount", "--reverse", "-"}));
  EXPECT_EQ(git::apply_lines_args(false, true), (git::ArgList{"apply", "--recount", "--reverse", "-"}));
  EXPECT_EQ(git::apply_lines_args(true, true), (git::ArgList{"apply", "--recount", "--reverse", "-"}));
}

TEST(WorktreeLines, APatchMayNameOnlyItsOwnFile) {
  OpenRepo r;
  r.repo.commit_file("a.txt", "a1\na2\n", "a");
  r.repo.commit_file("b.txt", "b1\nb2\n", "b");
  r.repo.write("a.txt", "a1\nA\na2\n");
  r.repo.write("b.txt", "b1\nB\nb2\n");
  std::string a_hunk = patch_for("a.txt", "@@ -1,2 +1,3 @@\n a1\n+A\n a2\n");
  std::string b_hunk = patch_for("b.txt", "@@ -1,2 +1,3 @@\n b1\n+B\n b2\n");
  // The old side is the requested file, so a check of that side alone would let this through; only
  // the new name gives it away.
  std::string renamed = "diff --git a/a.txt b/c.txt\nsimilarity index 90%\nrename from a.txt\nrename to c.txt\n"
                        "--- a/a.txt\n+++ b/c.txt\n@@ -1,2 +1,3 @@\n a1\n+A\n a2\n";
  struct Case {
    std::string what;
    std::string patch;
    Json extra;
  } cases[] = {
      {"another file's discard", b_hunk, {{"worktree", true}, {"confirm", true}}},
      {"its own file and another", a_hunk + b_hunk, {{"worktree", true}, {"confirm", true}}},
      {"a rename to another name", renamed, {{"worktree", true}, {"confirm", true}}},
      {"another file's staging", b_hunk, {}},
  };
  for (auto& c : cases) {
    Json req{{"path", "a.txt"}, {"patch", c.patch}};
    // The staging case leaves extra null, so there is nothing to merge and the request goes to the
    // index.
    if (c.extra.is_object()) req.update(c.extra);
    auto refused = r.call("git_apply_lines", req);
    EXPECT_EQ(refused.code(), "invalid_argument") << c.what << ": " << (refused.ok() ? "applied" : refused.reply.error());
    EXPECT_EQ(refused.message(), "patch touches files other than a.txt") << c.what;
  }
  EXPECT_EQ(read_file(r.repo.path() / "b.txt"), "b1\nB\nb2\n");
  EXPECT_EQ(r.repo.git({"status", "--porcelain"}), " M a.txt\n M b.txt\n") << "nothing staged either";
  EXPECT_EQ(r.backups(), "") << "refused before the backup";

  // The file's own patch still goes through, under a path written another way.
  auto own = r.call("git_apply_lines", {{"path", "./a.txt"}, {"patch", a_hunk}, {"worktree", true}, {"confirm", true}});
  // The request says ./a.txt and the patch says a.txt, so the two must be compared in normalised
  // form, not as typed.
  ASSERT_TRUE(own.ok()) << own.reply.error();
  EXPECT_EQ(read_file(r.repo.path() / "a.txt"), "a1\na2\n");
  EXPECT_EQ(read_file(r.repo.path() / "b.txt"), "b1\nB\nb2\n");
}
