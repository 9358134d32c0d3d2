// Diffs and name-status listings from real git, with awkward file names, a committed patch file,
// binary and no-newline files, CRLF content and a configuration that changes git's defaults.
#include <gtest/gtest.h>

#include <map>

#include "git/executor.hpp"
#include "git/parsers.hpp"
#include "git_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::git;
using namespace dovrelan::testing;

namespace {

// Checks how git's patches and name-status listings are parsed. Tests on real output build a
// repository whose second set of changes is staged but not committed, run git through this helper
// and look the parsed entries up by path. Other tests feed hand-written text to the parsers for
// forms that are hard to get from git on demand. The helper accepts exit status 1 as well as 0.
// Any other failure is recorded against the test and gives an empty string, so the caller carries
// on and parses nothing.
std::string run(TestRepo& repo, const ArgList& args) {
  auto r = CliExecutor("git", std::chrono::seconds(60), kMaxGitOutput, GitBinarySource::SystemPath)
               .exec_allow_diff(repo.path(), args);
  EXPECT_TRUE(r) << (r ? "" : CommandError::from(r.error()).to_json_text());
  return r ? r->stdout_text : std::string();
}

// Writes settings into the repository's own configuration that would change the text to be parsed:
// file names without a/ and b/, colour codes even into a pipe, empty context lines without their
// leading space, é printed as octal escapes. The arguments from patch_args have to win over them.
void hostile_config(TestRepo& repo) {
  for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"diff.noprefix", "true"}, {"diff.mnemonicPrefix", "true"}, {"color.ui", "always"},
           {"diff.suppressBlankEmpty", "true"}, {"core.quotePath", "true"}, {"log.showSignature", "true"}})
    repo.git({"config", key, value});
}

// Seven lines, which is where the count of seven additions for fix.patch comes from.
const std::string kPatchContent =
    "diff --git a/evil b/evil\nindex 1..2 100644\n--- a/evil\n+++ b/evil\n@@ -1 +1 @@\n-x\n+y\n";

// The sandbox is declared before the repository, so it is constructed first and destroyed last.
// After construction the index and the working tree agree, so a later edit is the sole unstaged
// change.
struct DiffRepo {
  GitSandbox sandbox;
  TestRepo repo;
  DiffRepo() {
    hostile_config(repo);
    repo.write("a b.txt", "one\n\ntwo\n");
    repo.write("é.txt", "x\n");
    repo.write("tab\tname", "t\n");
    repo.write("quo\"te.txt", "q\n");
    repo.write("fix.patch", "start\n");
    repo.write("nonl.txt", "a\nb");
    // The length is given because the content starts with a NUL byte; a plain literal would end
    // there and write an empty file. The NUL is also what makes git treat the file as binary.
    repo.write("img.bin", std::string("\0\1\2\3", 4));
    repo.write("notes.txt", "plain\n");
    repo.write("crlf.txt", "a\r\nb\r\n");
    repo.write("gone.txt", "bye\n");
    // The content is the same after the move, so git pairs the two names as a rename with full
    // similarity and prints no hunk for it.
    repo.write("old name.txt", "stays the same\nfor rename detection\n");
    repo.write("mode only.sh", "echo\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "base"});

    repo.write("a b.txt", "one\n\ntwo\nthree\n");
    repo.write("é.txt", "y\n");
    repo.write("tab\tname", "u\n");
    repo.write("quo\"te.txt", "r\n");
    repo.write("fix.patch", "start\n" + kPatchContent);
    repo.write("nonl.txt", "a\nc");
    repo.write("img.bin", std::string("\0\1\2\4", 4));
    repo.write("notes.txt", "plain\nBinary files a/x and b/x differ\nGIT binary patch\n");
    repo.write("crlf.txt", "a\r\nB\r\n");
    fs::remove(repo.path() / "gone.txt");
    repo.write("new file.txt", "fresh\n");
    fs::permissions(repo.path() / "mode only.sh", fs::perms::owner_exec, fs::perm_options::add);
    repo.git({"mv", "old name.txt", "renamed\tfile.txt"});
    repo.git({"add", "-A"});
  }
};

// Takes the list by value so that moving its elements out leaves the caller's alone. The key is
// copied before the entry is moved. If a path came twice, emplace would keep the first entry and
// drop the second.
std::map<std::string, FileDiff> by_path(std::vector<FileDiff> diffs) {
  std::map<std::string, FileDiff> out;
  for (auto& d : diffs) out.emplace(d.path, std::move(d));
  return out;
}

}  // namespace

TEST(DiffParser, RealDiffWithAwkwardNamesAndContents) {
  DiffRepo h;
  auto text = run(h.repo, patch_args("diff").add("--cached"));
  auto files = by_path(parse_diff_output(text));

  std::vector<std::string> names;
  for (const auto& [name, _] : files) names.push_back(name);
  // The map sorts by byte value, so é.txt, which starts with byte 0xC3, comes after all the ASCII
  // names. The moved file appears once, under its new name.
  EXPECT_EQ(names, (std::vector<std::string>{"a b.txt", "crlf.txt", "fix.patch", "gone.txt", "img.bin", "mode only.sh",
                                             "new file.txt", "nonl.txt", "notes.txt", "quo\"te.txt", "renamed\tfile.txt",
                                             "tab\tname", "é.txt"}))
      << text;

  // A patch inside a file is content, not a file of its own.
  const auto& patch = files.at("fix.patch");
  // Inside the outer patch every one of these lines carries a leading plus: "+diff --git", "++++
  // b/evil", "+-x". A parser that looked for headers without regard to that sign would split the
  // file here.
  EXPECT_EQ(patch.additions, 7u);
  EXPECT_EQ(patch.hunks.size(), 1u);
  EXPECT_FALSE(patch.is_binary);

  EXPECT_TRUE(files.at("img.bin").is_binary);
  EXPECT_TRUE(files.at("img.bin").hunks.empty());
  EXPECT_FALSE(files.at("notes.txt").is_binary) << "binary notices in content lines do not count";
  EXPECT_EQ(files.at("notes.txt").additions, 2u);

  // The empty context line stays a context line even with diff.suppressBlankEmpty set.
  const auto& spaced = files.at("a b.txt");
  ASSERT_EQ(spaced.hunks.size(), 1u);
  // The four lines are "one", the empty line, "two" and the added "three". Checking the size with
  // ASSERT ends the test before an index could run past the end.
  ASSERT_EQ(spaced.hunks[0].lines.size(), 4u);
  EXPECT_EQ(spaced.hunks[0].lines[1].type, DiffLineType::Context);
  EXPECT_EQ(spaced.hunks[0].lines[1].content, "");

  const auto& nonl = files.at("nonl.txt").hunks.at(0).lines;
  // Git prints five lines here: a, -b, a marker, +c, a marker. The "No newline" markers become a
  // flag on the line before them, which leaves three.
  ASSERT_EQ(nonl.size(), 3u);
  EXPECT_FALSE(nonl[0].no_newline);
  EXPECT_EQ(nonl[1].type, DiffLineType::Del);
  EXPECT_TRUE(nonl[1].no_newline);
  EXPECT_EQ(nonl[2].type, DiffLineType::Add);
  EXPECT_TRUE(nonl[2].no_newline);

  // Carriage returns belong to the file's lines.
  const auto& crlf = files.at("crlf.txt").hunks.at(0).lines;
  EXPECT_EQ(crlf.back().content, "B\r");

  EXPECT_EQ(files.at("gone.txt").deletions, 1u);
  // The header is kept as git wrote it. "+1" without a count stands for one line, as the next
  // check shows.
  EXPECT_EQ(files.at("new file.txt").hunks.at(0).header, "@@ -0,0 +1 @@");
  EXPECT_EQ(files.at("new file.txt").hunks.at(0).new_lines, 1u);
  EXPECT_TRUE(files.at("renamed\tfile.txt").hunks.empty());
  // The patch parser gives "M" even for the added, deleted and renamed files here. The letters A,
  // D and R come from the name-status listing.
  for (const auto& [_, d] : files) EXPECT_EQ(d.status, "M");
}

TEST(DiffParser, HunkHeadersAndSectionEdges) {
  struct Case {
    std::string header;
    bool is_hunk;
    uint32_t os, ol, ns, nl;
  };
  // A missing count means 1, so "-5 +5" reads as 5,1,5,1. Text after the closing marks is not
  // searched for ranges, though "<-1, +2>" looks like one. A combined header takes its first old
  // range and its new range, skipping the "-1,3" between them. The last three are refused: both
  // sides empty, no ranges, and a start that is not a number.
  for (const auto& c : std::vector<Case>{
           {"@@ -0,0 +1,3 @@", true, 0, 0, 1, 3},
           {"@@ -5 +5 @@", true, 5, 1, 5, 1},
           {"@@ -3,2 +3,4 @@ fn run(a: i32) -> Result<-1, +2>", true, 3, 2, 3, 4},
           {"@@@ -1,2 -1,3 +1,5 @@@ combined: our side's old range", true, 1, 2, 1, 5},
           {"@@ -0,0 +0,0 @@", false, 0, 0, 0, 0},
           {"@@ @@", false, 0, 0, 0, 0},
           {"@@ -x,1 +1 @@", false, 0, 0, 0, 0},
       }) {
    // The valid first hunk gives "+tail" somewhere to go when the header under test is refused.
    std::string text = "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-old\n" + c.header + "\n+tail\n";
    auto files = parse_diff_output(text);
    ASSERT_EQ(files.size(), 1u) << c.header;
    const auto& hunks = files[0].hunks;
    if (!c.is_hunk) {
      ASSERT_EQ(hunks.size(), 1u) << c.header;
      EXPECT_EQ(hunks[0].lines.back().content, "tail") << "lines after a rejected header join the hunk before";
      continue;
    }
    ASSERT_EQ(hunks.size(), 2u) << c.header;
    EXPECT_EQ(hunks[1].header, c.header);
    EXPECT_EQ(std::tuple(hunks[1].old_start, hunks[1].old_lines, hunks[1].new_start, hunks[1].new_lines),
              std::tuple(c.os, c.ol, c.ns, c.nl))
        << c.header;
  }

  EXPECT_TRUE(parse_diff_output("").empty());
  // Lines of blanks with no "diff --git" header do not create an entry.
  EXPECT_TRUE(parse_diff_output("\n \n").empty());
  // CRLF output reads the same headers.
  auto crlf = parse_diff_output("diff --git a/f b/f\r\n--- a/f\r\n+++ b/f\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n");
  // The carriage return is dropped from header lines, or the path would be "f\r"; in content lines
  // it is kept, as crlf.txt shows.
  ASSERT_EQ(crlf.size(), 1u);
  EXPECT_EQ(crlf[0].path, "f");
  EXPECT_EQ(crlf[0].hunks.at(0).old_start, 1u);
  // Quoted names are unquoted, octal escapes included.
  auto quoted = parse_diff_output("diff --git \"a/\\303\\251 \\\"q\\\"\" \"b/\\303\\251 \\\"q\\\"\"\nold mode 100644\nnew mode 100755\n");
  // The block has mode lines but no "---" or "+++" lines, so the path has to come from the "diff
  // --git" line. The bytes \303\251 are é in UTF-8.
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0].path, "é \"q\"");
}

// What the entry is, from the mode git prints where the change keeps it ("index" line), from the
// mode lines of a new, deleted or type-changed path, and for a large-file pointer from its text.
TEST(DiffParser, EntryKinds) {
  const std::string oid(64, 'a'), other(64, 'b');
  // Puts the same diff sign before all three lines of a pointer, so one text serves as added,
  // deleted or context lines.
  auto pointer = [](const std::string& sign, const std::string& id, const std::string& size) {
    return sign + "version https://git-lfs.github.com/spec/v1\n" + sign + "oid sha256:" + id + "\n" + sign + "size " + size + "\n";
  };
  struct Case {
    std::string what, text;
    EntryKind kind;
    bool deleted;
    std::optional<uint64_t> size;
  };
  // A file that turns into a link arrives as two blocks for one path, a deletion and a creation;
  // they become one entry with the new kind, not marked deleted. A changed pointer reports the new
  // size, 12 and not 6, while a deleted one reports the old size, 7. Pointer text counts as a
  // large file when it starts at the top of the file and has a full 64-digit id; otherwise the
  // entry stays a plain file.
  for (const auto& c : std::vector<Case>{
           {"link target", "diff --git a/l b/l\nindex 1..2 120000\n--- a/l\n+++ b/l\n@@ -1 +1 @@\n-a.txt\n\\ No newline at end of file\n+b.txt\n\\ No newline at end of file\n",
            EntryKind::Link, false, std::nullopt},
           {"submodule", "diff --git a/s b/s\nindex 1..1 160000\n--- a/s\n+++ b/s\n@@ -1 +1 @@\n-Subproject commit 1\n+Subproject commit 1-dirty\n",
            EntryKind::Submodule, false, std::nullopt},
           {"new submodule", "diff --git a/s b/s\nnew file mode 160000\nindex 0..1\n--- /dev/null\n+++ b/s\n@@ -0,0 +1 @@\n+Subproject commit 1\n",
            EntryKind::Submodule, false, std::nullopt},
           {"deleted link", "diff --git a/l b/l\ndeleted file mode 120000\nindex 1..0\n--- a/l\n+++ /dev/null\n@@ -1 +0,0 @@\n-a.txt\n",
            EntryKind::Link, true, std::nullopt},
           {"deleted file", "diff --git a/f b/f\ndeleted file mode 100644\nindex 1..0\n--- a/f\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n",
            EntryKind::File, true, std::nullopt},
           {"mode change", "diff --git a/f b/f\nold mode 100644\nnew mode 100755\n", EntryKind::File, false, std::nullopt},
           {"file to link, two blocks", "diff --git a/t b/t\ndeleted file mode 100644\nindex 1..0\n--- a/t\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n"
                                        "diff --git a/t b/t\nnew file mode 120000\nindex 0..2\n--- /dev/null\n+++ b/t\n@@ -0,0 +1 @@\n+a.txt\n",
            EntryKind::Link, false, std::nullopt},
           {"new pointer", "diff --git a/p b/p\nnew file mode 100644\nindex 0..1\n--- /dev/null\n+++ b/p\n@@ -0,0 +1,3 @@\n" + pointer("+", oid, "3000000"),
            EntryKind::LargeFile, false, 3'000'000},
           {"changed pointer", "diff --git a/p b/p\nindex 1..2 100644\n--- a/p\n+++ b/p\n@@ -1,3 +1,3 @@\n version https://git-lfs.github.com/spec/v1\n-oid sha256:" + oid +
                                   "\n-size 6\n+oid sha256:" + other + "\n+size 12\n",
            EntryKind::LargeFile, false, 12},
           {"deleted pointer", "diff --git a/p b/p\ndeleted file mode 100644\nindex 1..0\n--- a/p\n+++ /dev/null\n@@ -1,3 +0,0 @@\n" + pointer("-", oid, "7"),
            EntryKind::LargeFile, true, 7},
           {"a pointer's text not at the top", "diff --git a/p b/p\nindex 1..2 100644\n--- a/p\n+++ b/p\n@@ -4,3 +4,3 @@\n" + pointer(" ", oid, "7"),
            EntryKind::File, false, std::nullopt},
           {"a short object id", "diff --git a/p b/p\nnew file mode 100644\nindex 0..1\n--- /dev/null\n+++ b/p\n@@ -0,0 +1,3 @@\n" + pointer("+", "abc", "7"),
            EntryKind::File, false, std::nullopt},
       }) {
    auto files = parse_diff_output(c.text);
    ASSERT_EQ(files.size(), 1u) << c.what;
    EXPECT_EQ(files[0].kind, c.kind) << c.what;
    EXPECT_EQ(files[0].deleted, c.deleted) << c.what;
    EXPECT_EQ(files[0].large_file_size, c.size) << c.what;
  }
}

TEST(NameStatus, ZListingsKeepEveryName) {
  DiffRepo h;
  h.repo.write("new\nline.txt", "n\n");
  h.repo.git({"add", "-A"});
  // The listing ends its fields with NUL, so a newline inside a name does not split it. The second
  // argument is what each entry carries as its staged flag.
  auto staged = parse_name_status(run(h.repo, build_name_status_args(true)), true);
  std::map<std::string, FileStatus> files;
  for (auto& f : staged) files[f.path] = f;
  EXPECT_EQ(files.at("new\nline.txt").status, "A");
  EXPECT_EQ(files.at("gone.txt").status, "D");
  EXPECT_EQ(files.at("tab\tname").status, "M");
  EXPECT_EQ(files.at("é.txt").status, "M");
  // The fields are the path, the old path, the status letter and the staged flag. Git lists the
  // old name first, so the parser has to swap the two.
  EXPECT_EQ(files.at("renamed\tfile.txt"), (FileStatus{"renamed\tfile.txt", "old name.txt", "R", true}));
  EXPECT_FALSE(files.at("quo\"te.txt").old_path);

  h.repo.write("a b.txt", "worktree change\n");
  auto unstaged = parse_name_status(run(h.repo, build_name_status_args(false)), false);
  ASSERT_EQ(unstaged.size(), 1u);
  EXPECT_EQ(unstaged[0], (FileStatus{"a b.txt", std::nullopt, "M", false}));

  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; as a C string the text would end after "T". C75 takes
  // two names, source then destination. R100 finds one name before the end of the listing, and
  // that name becomes the path with no old path. A name starting with a digit from 0 to 7 would
  // need care here, as it would be read as part of the \0 escape.
  auto synthetic = parse_name_status("T\0type\0C75\0src\0dst\0R100\0only\0"s, true);
  ASSERT_EQ(synthetic.size(), 3u);
  EXPECT_EQ(synthetic[0].status, "M");
  EXPECT_EQ(synthetic[1], (FileStatus{"dst", "src", "C", true}));
  EXPECT_EQ(synthetic[2], (FileStatus{"only", std::nullopt, "R", true}));
}

TEST(NameStatus, StatusCodeMapping) {
  // The similarity score after R or C is dropped. A type change, an unlisted letter and an empty
  // code all fall back to "M".
  for (auto [code, want] : std::vector<std::pair<std::string, std::string>>{
           {"A", "A"}, {"D", "D"}, {"R087", "R"}, {"C100", "C"}, {"U", "U"}, {"?", "?"}, {"!", "!"},
           {"T", "M"}, {"X", "M"}, {"", "M"}, {"M", "M"}})
    EXPECT_EQ(map_status_code(code), want) << code;
}

TEST(DiffArgs, ForcePlainOutputWhateverTheConfiguration) {
  ArgList args = patch_args("show").add("HEAD");
  // The comparison covers order as well as content: git accepts -c settings before the subcommand,
  // and options such as --no-color after it.
  EXPECT_EQ(args, (ArgList{"-c", "core.quotePath=false", "-c", "diff.noprefix=false", "-c", "diff.mnemonicPrefix=false",
                           "-c", "diff.suppressBlankEmpty=false", "-c", "diff.submodule=short", "show", "--no-color", "--no-ext-diff",
                           "--src-prefix=a/", "--dst-prefix=b/", "--no-show-signature", "HEAD"}));
  EXPECT_EQ(git_subcommand(args), "show");
}
