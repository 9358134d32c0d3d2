// The composer's units: raw listings and patches shaped like git's output, cut into hunk and
// whole units, and the hunk header helpers that tree planning relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/composer_diff.hpp"

using namespace dovrelan::git;

namespace {

// Full-length ids: git writes a SHA-1 object id as 40 hex digits, and these three letters are all
// hex digits. raw() puts A on the old side and B on the new side of every entry, added and deleted
// ones included.
const std::string A(40, 'a'), B(40, 'b'), Z(40, '0');

// Builds one record of a NUL-separated raw listing. For example, modes "100644 100644", status
// 'R', paths old and new and score "075" give ":100644 100644 A B R075", NUL, "old", NUL, "new",
// NUL. Each record ends with its own NUL, so the tests join records by plain concatenation.
std::string raw(const std::string& modes, char status_or_field, std::vector<std::string> paths,
                const std::string& score = "") {
  std::string out = ":" + modes + " " + A + " " + B + " " + std::string(1, status_or_field) + score;
  // The NUL is appended as a char. Written as the C string "\0" it would add nothing, because a C
  // string ends at its first NUL.
  out += '\0';
  for (auto& p : paths) out += p + '\0';
  return out;
}

// Nothing is put between the parts, so meta and body must bring their own line ends.
std::string section(const std::string& from, const std::string& to, const std::string& meta, const std::string& body) {
  return "diff --git a/" + from + " b/" + to + "\n" + meta + body;
}

// The index line says 100644 whatever the case is about. In the symbolic link case below, the mode
// 120000 therefore appears only in the raw entry, and the whole unit it expects must come from
// there.
std::string text_header(const std::string& path) {
  return "index " + A + ".." + B + " 100644\n--- a/" + path + "\n+++ b/" + path + "\n";
}

// The three hunks fit together as one real patch. The first replaces a line and shifts nothing,
// the second adds two lines, so the third starts at 30 on the old side and at 30 + 2 = 32 on the
// new side.
const std::string kHunk0 = "@@ -1,4 +1,4 @@\n-a\n+A\n b\n c\n d\n";
// The text after the second @@ is the context git may add to a header, so header parsing has to
// cope with more than the ranges on that line.
const std::string kHunk1 = "@@ -10,6 +10,8 @@ int main()\n j\n k\n+k2\n+k3\n l\n m\n n\n o\n";
const std::string kHunk2 = "@@ -30,4 +32,3 @@\n x\n-y\n z\n w\n";
const std::string kThreeHunks = section("f.txt", "f.txt", text_header("f.txt"), kHunk0 + kHunk1 + kHunk2);

// The part of a unit that the cutting decides. Texts and ranges are left out here and checked in
// tests of their own.
struct UnitShape {
  std::string id;
  std::string kind;
  std::string status;
  std::optional<std::string> old_path;
};

// Keeps the order of the units, so comparing two lists also checks that units follow the order of
// the patch.
std::vector<UnitShape> shapes(const std::vector<UnitData>& units) {
  std::vector<UnitShape> out;
  for (auto& u : units) out.push_back({u.unit.id, u.unit.kind, u.unit.status, u.unit.old_path});
  return out;
}

// Comparing two vectors of shapes needs this operator, which is found because it lives in the same
// namespace as UnitShape.
bool operator==(const UnitShape& a, const UnitShape& b) {
  return a.id == b.id && a.kind == b.kind && a.status == b.status && a.old_path == b.old_path;
}

// googletest finds this function by argument lookup and uses it to print a shape in a failed
// comparison.
void PrintTo(const UnitShape& u, std::ostream* os) {
  *os << "{" << u.id << ", " << u.kind << ", " << u.status << ", " << u.old_path.value_or("null") << "}";
}

// Each case runs the raw listing through parse_raw_z and hands the entries to build_units with the
// patch. In these cases only a text edit of a regular file with an unchanged mode is split into
// hunks, with ids counted from 0. The others that succeed give one whole unit per entry, named by
// its path, which for a rename or copy is the new one.
TEST(ComposerUnits, CutsEachKindOfChangeIntoItsUnits) {
  struct Case {
    std::string name;
    std::string raw;
    std::string patch;
    std::vector<UnitShape> units;
    // Left empty, the case must succeed and its units are compared. Otherwise units is ignored,
    // and the message and code are compared instead.
    std::string error = "";
    std::string code = "";
  };
  // The opening of a type change's first section: git shows such a change as a deletion of the old
  // file followed by an addition of the new one. One 'T' entry therefore uses up two sections, and
  // the last case fails because it supplies only this one.
  const std::string symlink_meta = "deleted file mode 100644\nindex " + A + ".." + Z + "\n";
  std::vector<Case> cases = {
      {"modified with three hunks", raw("100644 100644", 'M', {"f.txt"}), kThreeHunks,
       {{"f.txt#0", "hunk", "M", {}}, {"f.txt#1", "hunk", "M", {}}, {"f.txt#2", "hunk", "M", {}}}},
      {"mode change with edits", raw("100644 100755", 'M', {"f.txt"}),
       section("f.txt", "f.txt", "old mode 100644\nnew mode 100755\n" + text_header("f.txt"), kHunk0 + kHunk2),
       {{"f.txt", "whole", "M", {}}}},
      {"rename with edits", raw("100644 100644", 'R', {"old.txt", "new.txt"}, "086"),
       section("old.txt", "new.txt", "similarity index 86%\nrename from old.txt\nrename to new.txt\n", kHunk0),
       {{"new.txt", "whole", "R", "old.txt"}}},
      {"copy", raw("100644 100644", 'C', {"a.txt", "b.txt"}, "100"),
       section("a.txt", "b.txt", "similarity index 100%\ncopy from a.txt\ncopy to b.txt\n", ""),
       {{"b.txt", "whole", "C", "a.txt"}}},
      {"type change takes two sections", raw("100644 120000", 'T', {"link"}),
       section("link", "link", symlink_meta, "--- a/link\n+++ /dev/null\n@@ -1 +0,0 @@\n-text\n") +
           section("link", "link", "new file mode 120000\n", "--- /dev/null\n+++ b/link\n@@ -0,0 +1 @@\n+target\n"),
       {{"link", "whole", "T", {}}}},
      {"binary", raw("100644 100644", 'M', {"img.png"}),
       section("img.png", "img.png", "index " + A + ".." + B + " 100644\n", "Binary files a/img.png and b/img.png differ\n"),
       {{"img.png", "whole", "M", {}}}},
      {"symbolic link edit", raw("120000 120000", 'M', {"ln"}),
       section("ln", "ln", text_header("ln"), "@@ -1 +1 @@\n-one\n\\ No newline at end of file\n+two\n"),
       {{"ln", "whole", "M", {}}}},
      {"added and deleted", raw("000000 100644", 'A', {"new.txt"}) + raw("100644 000000", 'D', {"gone.txt"}),
       section("new.txt", "new.txt", "new file mode 100644\n", "--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+n\n") +
           section("gone.txt", "gone.txt", "deleted file mode 100644\n", "--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-g\n"),
       {{"new.txt", "whole", "A", {}}, {"gone.txt", "whole", "D", {}}}},
      {"one-line ranges", raw("100644 100644", 'M', {"one"}),
       section("one", "one", text_header("one"), "@@ -1 +1 @@\n-a\n+b\n"), {{"one#0", "hunk", "M", {}}}},
      {"nothing staged", "", "", {}},
      {"gitlink", raw("160000 160000", 'M', {"sub"}),
       section("sub", "sub", "index " + A + ".." + B + " 160000\n", "--- a/sub\n+++ b/sub\n@@ -1 +1 @@\n-Subproject commit " + A + "\n+Subproject commit " + B + "\n"),
       {}, "Composer does not support staged submodule changes", "invalid_argument"},
      {"added submodule after a good file", raw("100644 100644", 'M', {"f.txt"}) + raw("000000 160000", 'A', {"sub"}),
       kThreeHunks + section("sub", "sub", "new file mode 160000\n", "--- /dev/null\n+++ b/sub\n@@ -0,0 +1 @@\n+Subproject commit " + B + "\n"),
       {}, "Composer does not support staged submodule changes", "invalid_argument"},
      {"header without a new range", raw("100644 100644", 'M', {"f.txt"}),
       section("f.txt", "f.txt", text_header("f.txt"), "@@ -1,2 @@\n-a\n"), {}, "Composer diff mismatch",
       "git_command_failed"},
      {"more sections than entries", raw("100644 100644", 'M', {"f.txt"}), kThreeHunks + kThreeHunks, {},
       "Composer diff mismatch", "git_command_failed"},
      {"type change with one section", raw("100644 120000", 'T', {"link"}),
       section("link", "link", symlink_meta, ""), {}, "Composer diff mismatch", "git_command_failed"},
  };
  for (const auto& c : cases) {
    auto entries = parse_raw_z(c.raw);
    // The listing must parse even in the failing cases, which pins their errors on build_units.
    // The empty listing parses too, to no entries.
    ASSERT_TRUE(entries) << c.name << ": " << entries.error().message;
    auto units = build_units(*entries, c.patch);
    if (!c.error.empty()) {
      ASSERT_FALSE(units) << c.name;
      EXPECT_EQ(units.error().message, c.error) << c.name;
      EXPECT_EQ(to_string(units.error().code), c.code) << c.name;
      continue;
    }
    ASSERT_TRUE(units) << c.name << ": " << units.error().message;
    EXPECT_EQ(shapes(*units), c.units) << c.name;
  }
}

// The header is kept apart from the hunk and is the same for all hunks of a file, so header plus
// hunk forms a patch of that one hunk.
TEST(ComposerUnits, HunkUnitsCarryTheirHeaderRangesAndText) {
  auto entries = parse_raw_z(raw("100644 100644", 'M', {"f.txt"}));
  ASSERT_TRUE(entries);
  auto units = build_units(*entries, kThreeHunks);
  ASSERT_TRUE(units);
  ASSERT_EQ(units->size(), 3u);
  const std::string header = "diff --git a/f.txt b/f.txt\n" + text_header("f.txt");
  const std::string hunks[] = {kHunk0, kHunk1, kHunk2};
  // The columns are old line count, new start and new line count. The second hunk's "-10,6 +10,8"
  // gives 6, 10, 8.
  const uint32_t ranges[][3] = {{4, 1, 4}, {6, 10, 8}, {4, 32, 3}};
  for (size_t n = 0; n < 3; ++n) {
    const auto& u = (*units)[n];
    EXPECT_EQ(u.header, header);
    EXPECT_EQ(u.hunk, hunks[n]);
    EXPECT_EQ(u.unit.text, hunks[n]);
    EXPECT_EQ(u.unit.path, "f.txt");
    EXPECT_EQ((std::vector<uint32_t>{u.old_lines, u.new_start, u.new_lines}),
              (std::vector<uint32_t>{ranges[n][0], ranges[n][1], ranges[n][2]}));
    EXPECT_EQ(u.raw.new_oid, B);
  }
}

// Checks the two kinds of text: a whole unit shows all its sections in patch order and leaves hunk
// and header empty, while a hunk unit's long text is shortened.
TEST(ComposerUnits, WholeUnitTextHoldsTheFullSectionAndLongTextIsCapped) {
  const std::string first = section("link", "link", "deleted file mode 100644\n", "--- a/link\n+++ /dev/null\n");
  const std::string second = section("link", "link", "new file mode 120000\n", "--- /dev/null\n+++ b/link\n");
  auto typed = build_units(*parse_raw_z(raw("100644 120000", 'T', {"link"})), first + second);
  ASSERT_TRUE(typed);
  EXPECT_EQ((*typed)[0].unit.text, first + second);
  EXPECT_TRUE((*typed)[0].hunk.empty() && (*typed)[0].header.empty());

  std::string big = "@@ -1,1 +1,3001 @@\n-a\n";
  while (big.size() < 30'000) big += "+123456789\n";
  // The loop adds 11 bytes at a time and overshoots, so the hunk is cut to exactly 30,000 bytes.
  // The cut may land inside a line, hence the last byte is turned into a line end.
  big.resize(30'000);
  big.back() = '\n';
  auto units = build_units(*parse_raw_z(raw("100644 100644", 'M', {"big"})),
                           section("big", "big", text_header("big"), big));
  ASSERT_TRUE(units);
  // Only the display text is capped. The hunk itself must stay complete, since a shortened one
  // could no longer be applied.
  EXPECT_EQ((*units)[0].hunk, big);
  EXPECT_EQ((*units)[0].unit.text, big.substr(0, 20'000) + "\n\u2026 (truncated)");
}

TEST(ComposerUnits, HunkIdsNeverCollideWithAnotherPath) {
  // f.txt's second hunk would be called "f.txt#1", which is also a staged file: f.txt stays whole.
  auto entries = parse_raw_z(raw("100644 100644", 'M', {"f.txt"}) + raw("000000 100644", 'A', {"f.txt#1"}));
  ASSERT_TRUE(entries);
  const std::string added = section("f.txt#1", "f.txt#1", "new file mode 100644\n", "--- /dev/null\n+++ b/f.txt#1\n@@ -0,0 +1 @@\n+x\n");
  auto units = build_units(*entries, kThreeHunks + added);
  ASSERT_TRUE(units);
  // All three hunks of f.txt fold into one unit, although only the id of the second one clashes.
  EXPECT_EQ(shapes(*units), (std::vector<UnitShape>{{"f.txt", "whole", "M", {}}, {"f.txt#1", "whole", "A", {}}}));

  // A file whose hunk ids meet no path is split as usual.
  entries = parse_raw_z(raw("100644 100644", 'M', {"f.txt"}) + raw("000000 100644", 'A', {"f.txt#7"}));
  // The reused section still names f.txt#1 while the entry says f.txt#7, so this success cannot
  // depend on the names agreeing. The four units are f.txt#0 to f.txt#2 and the added file.
  units = build_units(*entries, kThreeHunks + added);
  ASSERT_TRUE(units);
  EXPECT_EQ(units->size(), 4u);
}

TEST(ComposerUnits, ReadsTheRawListing) {
  auto entries = parse_raw_z(raw("100644 100755", 'M', {"a b.txt"}) + raw("100644 100644", 'R', {"old", "new"}, "075"));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].old_mode, "100644");
  EXPECT_EQ((*entries)[0].new_mode, "100755");
  EXPECT_EQ((*entries)[0].old_oid, A);
  EXPECT_EQ((*entries)[0].new_oid, B);
  EXPECT_EQ((*entries)[0].path, "a b.txt");
  EXPECT_FALSE((*entries)[0].old_path);
  // The status is the letter alone, without the score 075 that follows it in the record.
  EXPECT_EQ((*entries)[1].status, 'R');
  // A rename record lists the old path first and the new one second, so path comes from the second
  // field.
  EXPECT_EQ((*entries)[1].path, "new");
  EXPECT_EQ((*entries)[1].old_path, "old");

  struct Bad {
    std::string name;
    std::string bytes;
    std::string message;
  };
  std::string four_parts = ":100644 100644 " + A + " M";
  four_parts += '\0';
  // Every entry breaks one rule of the format. The byte E9 cannot stand alone in UTF-8, so that
  // name is refused with a message of its own rather than as a mismatch.
  std::vector<Bad> bad = {
      {"no colon", "100644 100644 " + A + " " + B + " M" + std::string(1, '\0') + "f" + std::string(1, '\0'),
       "Composer diff mismatch"},
      {"four parts", four_parts + "f" + std::string(1, '\0'), "Composer diff mismatch"},
      {"empty status", ":100644 100644 " + A + " " + B + " " + std::string(1, '\0') + "f" + std::string(1, '\0'),
       "Composer diff mismatch"},
      {"missing path", raw("100644 100644", 'M', {}), "Composer diff mismatch"},
      {"rename missing its second path", raw("100644 100644", 'R', {"old"}, "090"), "Composer diff mismatch"},
      {"non-UTF-8 name", raw("100644 100644", 'M', {"caf\xe9.txt"}), "Composer does not support non-UTF-8 file names"},
  };
  for (const auto& b : bad) {
    auto r = parse_raw_z(b.bytes);
    ASSERT_FALSE(r) << b.name;
    EXPECT_EQ(r.error().message, b.message) << b.name;
  }
  // A missing path points to broken git output, while an undecodable one is input that is not
  // supported, so the two codes must stay apart.
  EXPECT_EQ(utf8_path(std::nullopt).error().code, ErrorCode::GitCommandFailed);
  EXPECT_EQ(utf8_path("caf\xe9").error().code, ErrorCode::InvalidArgument);
}

TEST(ComposerUnits, ParsesOneSideOfAHunkRange) {
  using R = std::optional<std::pair<uint32_t, uint32_t>>;
  struct Case {
    std::string text;
    R want;
  };
  // A range without a count means one line, so "5" reads as {5, 1}. One plus sign is allowed
  // before each number. 4294967295 is the largest 32-bit value, and one more must be refused, not
  // wrapped to 0.
  std::vector<Case> cases = {
      {"5", R{{5, 1}}},          {"12,7", R{{12, 7}}},       {"0,0", R{{0, 0}}},
      {"+3,+4", R{{3, 4}}},      {"4294967295,1", R{{4294967295u, 1}}},
      {"4294967296", R{}},       {"5,", R{}},                {",5", R{}},
      {"", R{}},                 {"+", R{}},                 {"-5", R{}},
      {"++5", R{}},              {"5x", R{}},                {" 5", R{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_range(c.text), c.want) << c.text;
}

TEST(ComposerUnits, RewritesOnlyTheNewStart) {
  struct Case {
    std::string hunk;
    uint32_t start;
    std::string want;
  };
  // Only the number after the plus changes: "+12,7" with start 9 becomes "+9,7". A missing count
  // stays missing, and a header with no closing @@ or line end is still rewritten.
  std::vector<Case> cases = {
      {"@@ -10,6 +12,7 @@ int main()\n x\n", 9, "@@ -10,6 +9,7 @@ int main()\n x\n"},
      {"@@ -1 +12 @@\n-a\n+b\n", 9, "@@ -1 +9 @@\n-a\n+b\n"},
      {"@@ -3,2 +5,0 @@\n-a\n-b\n", 0, "@@ -3,2 +0,0 @@\n-a\n-b\n"},
      {"@@ -1 +1", 4, "@@ -1 +4"},
      // Bytes after the first line stay exactly as they were, valid UTF-8 or not.
      {"@@ -1 +2 @@\n+\xff\n", 3, "@@ -1 +3 @@\n+\xff\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_hunk_new_start(c.hunk, c.start), c.want) << c.hunk;
}

TEST(ComposerUnits, CapsTextAtTwentyThousandBytes) {
  EXPECT_EQ(ai_text("plain \xff text"), "plain \uFFFD text");
  // Exactly 20,000 bytes is within the limit, so no truncation note is added.
  std::string exact(20'000, 'x');
  EXPECT_EQ(ai_text(exact), exact);
  // A character cut at the boundary becomes one replacement character.
  std::string cut = std::string(19'999, 'x') + "\u00e9" + "tail";
  // The accented letter takes two bytes, so the cut at 20,000 keeps 19,999 letters and half a
  // character. That half becomes U+FFFD, which takes three bytes, so the result may run slightly
  // past the limit.
  EXPECT_EQ(ai_text(cut), std::string(19'999, 'x') + "\uFFFD\n\u2026 (truncated)");
}

}  // namespace
