// Pure rules of the working-tree commands: co-author trailers, trimming, blob revisions, Base64,
// UTF-8 errors, capped reads and the branch summary layout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "git/commands.hpp"
#include "git/fs_io.hpp"
#include "git/patch.hpp"

using namespace dovrelan;
using namespace dovrelan::git;

TEST(WorktreeRules, CommitArgsOrderAndTrailers) {
  // Each co-author becomes two arguments, `--trailer` and its value, in the order given and after
  // the flags. Outer spaces are trimmed, and "<@>" is enough to pass as an e-mail.
  auto args = commit_args("subject\n\nbody", true, true, {"  Ann <a@b>  ", "Bob B <@>"});
  ASSERT_TRUE(args.has_value());
  std::vector<std::string> want{"commit", "-m", "subject\n\nbody", "--amend", "--no-verify",
                                "--trailer", "Co-authored-by: Ann <a@b>", "--trailer", "Co-authored-by: Bob B <@>"};
  EXPECT_EQ(*args, want);
  EXPECT_EQ(*commit_args("m", false, false, {}), (std::vector<std::string>{"commit", "-m", "m"}));
}

TEST(WorktreeRules, CoAuthorRefusals) {
  const char* bad[] = {
      "Ann  <a@b>",       // two spaces before "<"
      "Ann <a@b",         // no closing ">"
      "Ann<a@b>",         // no space before "<"
      " <a@b>",           // nothing before " <" once trimmed
      "Ann <>",           // empty e-mail
      "Ann <a b@c>",      // space in the e-mail
      "Ann <ab>",         // no "@"
      "A<n <a@b>",        // "<" inside the name
      "Ann <a<@b>",       // "<" inside the e-mail
      "Ann <a>@b>",       // ">" inside the e-mail
      "An\nn <a@b>",      // line break in the name
      "Ann <a\r@b>",      // carriage return in the e-mail
      "Ann <a\u00a0@b>",  // Unicode white space in the e-mail
      "",
  };
  for (const char* entry : bad) {
    // The valid entry in front shows that a single bad co-author refuses the whole commit instead
    // of being skipped.
    auto r = commit_args("m", false, false, {"Ok <o@k>", entry});
    ASSERT_FALSE(r.has_value()) << entry;
    // The message quotes the entry after trimming, so " <a@b>" is reported as "<a@b>". Spaces
    // inside it stay as typed.
    EXPECT_EQ(r.error(), std::string("co-author must be \"Name <email>\": ") + std::string(trim_unicode(entry)));
  }
  EXPECT_EQ(commit_args("m", false, false, {"Ann  <a@b>"}).error(), "co-author must be \"Name <email>\": Ann  <a@b>");
}

TEST(WorktreeRules, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode(" \n\t x y \u3000\u00a0"), "x y");
  EXPECT_EQ(trim_unicode(" \n "), "");
  EXPECT_EQ(trim_unicode("\xff "), "\xff");  // invalid bytes stay
  EXPECT_EQ(trim_unicode("\u2028a\u2029"), "a");
}

TEST(WorktreeRules, RecordArrays) {
  Json j = Json::array({"id", Json::array({"a"})});
  // A positional array is paired with the names in order: "id" goes to `repo_id`, the list to
  // `paths`. The expected text also relies on Json keeping insertion order, since sorted keys
  // would put `paths` first.
  Json o = record_object(j, {"repo_id", "paths"});
  EXPECT_EQ(o.dump(), R"({"repo_id":"id","paths":["a"]})");
  // An argument that is already an object passes through unchanged, even when its keys are not
  // among the names.
  EXPECT_EQ(record_object(Json{{"x", 1}}, {"repo_id"}).dump(), R"({"x":1})");
}

TEST(WorktreeRules, BlobSpecs) {
  // "worktree" sets a flag because the file is read from disk, not from a git object.
  EXPECT_TRUE(blob_git_spec("worktree", "a.png")->worktree);
  // An empty revision before the colon is git's notation for the staged version of a path.
  EXPECT_EQ(blob_git_spec("index", "a.png")->spec, ":a.png");
  EXPECT_EQ(blob_git_spec("head", "a.png")->spec, "HEAD:a.png");
  EXPECT_EQ(blob_git_spec("HEAD~1", "img/a.png")->spec, "HEAD~1:img/a.png");
  // The keywords are case-sensitive: "Worktree" is taken as an ordinary revision name.
  EXPECT_EQ(blob_git_spec("Worktree", "a")->spec, "Worktree:a");
  EXPECT_EQ(blob_git_spec(std::string(128, 'a'), "p")->spec, std::string(128, 'a') + ":p");
  // The length limit is inclusive, so 128 characters pass above and 129 fail here. A colon is
  // refused because git splits revision from path at it, and a leading dash because it would look
  // like an option.
  for (const std::string& rev : std::vector<std::string>{"", "HEAD@{1}", "a b", "--output=x", "-p", "a:b", std::string(129, 'a'), "\u00e9", "a{b"}) {
    auto r = blob_git_spec(rev, "p");
    ASSERT_FALSE(r.has_value()) << rev;
    EXPECT_EQ(r.error(), "unsafe blob revision: " + rev);
  }
}

TEST(WorktreeRules, Base64) {
  EXPECT_EQ(encode_base64(""), "");
  // The bits of 00 ff 10 regroup into the six-bit values 0, 15, 60 and 16, which are A, P, 8 and
  // Q. Three input bytes need no padding.
  EXPECT_EQ(encode_base64(std::string("\x00\xff\x10", 3)), "AP8Q");
  EXPECT_EQ(encode_base64("A"), "QQ==");
  EXPECT_EQ(encode_base64("AB"), "QUI=");
  EXPECT_EQ(encode_base64("Man is"), "TWFuIGlz");
}

TEST(WorktreeRules, Utf8Errors) {
  // No error means valid text, and an embedded NUL is valid. "Incomplete" is kept for a good
  // prefix cut off by the end of input: "ab\xe2\x82" is incomplete from index 2, but with an x
  // after it the same two bytes are an invalid sequence. The index counts bytes from zero.
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"plain \u00e9 \U0001F600", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"caf\xe9 x", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"caf\xe9", "incomplete utf-8 byte sequence from index 3"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.error) << c.bytes;
}

TEST(WorktreeRules, CappedReads) {
  // The process id keeps test processes running at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("worktree-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the ten bytes are on disk before
  // the first read.
  std::ofstream(dir / "ten") << "0123456789";
  EXPECT_EQ(*read_file_capped(dir / "ten", 10), "0123456789");
  // The cap is inclusive: ten bytes fit a cap of 10, while a cap of 9 gives an error rather than a
  // shortened result.
  auto big = read_file_capped(dir / "ten", 9);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text(9), "file is larger than 9 bytes");
  auto missing = read_file_capped(dir / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  auto folder = read_file_capped(dir);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "Is a directory (os error 21)");
  std::filesystem::remove_all(dir);
}

TEST(WorktreeRules, BranchSummaryLayout) {
  EXPECT_EQ(diff_branches_summary("", ""), "Commits:\n\n\nDiff stat:\n");
  // Both parts are trimmed at their outer edges: the commits lose their final newline and the stat
  // its first space. The space that starts the stat's second line is inside the text and stays.
  EXPECT_EQ(diff_branches_summary("abc s\n", " a | 1 +\n 1 file changed\n"),
            "Commits:\nabc s\n\nDiff stat:\na | 1 +\n 1 file changed");
  auto name = temp_file_name();
  // Four characters of ".tmp" leave six for the part that varies.
  EXPECT_EQ(name.size(), 10u);
  EXPECT_TRUE(name.starts_with(".tmp"));
}
