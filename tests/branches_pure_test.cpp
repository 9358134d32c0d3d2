// The pure parts of the branch and merge area: start points, clean-up table parsing, ref
// candidates and names, and the argument lists.
#include <gtest/gtest.h>

#include "git/branches.hpp"
#include "git/merge.hpp"
#include "git/reset.hpp"
#include "git/resolve.hpp"
#include "json_read.hpp"

using namespace dovrelan;
using namespace dovrelan::git;

using Strings = std::vector<std::string>;

// normalize_start_point trims outer whitespace and gives nullopt when nothing is left. Parentheses
// come off only when the trimmed text inside them is non-empty and all hexadecimal digits in
// either case, so " (1a2B3c) " becomes "1a2B3c". "(main)" and "(12g4)" keep theirs because "m" and
// "g" are not hex digits, and "()", "(  )" and a lone "(" come back unchanged.
TEST(BranchesPure, NormalizeStartPoint) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  std::vector<Case> cases = {
      {"", std::nullopt},
      {"  \t ", std::nullopt},
      {"  main ", "main"},
      {" (1a2B3c) ", "1a2B3c"},
      {"( abc )", "abc"},
      {"(main)", "(main)"},
      {"(12g4)", "(12g4)"},
      {"()", "()"},
      {"(", "("},
      {"(  )", "(  )"},
  };
  // The brackets in the failure text make leading and trailing whitespace of the input visible.
  for (auto& c : cases) EXPECT_EQ(normalize_start_point(c.in), c.out) << "[" << c.in << "]";
}

TEST(BranchesPure, CleanupCandidatesFromBranchTable) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs, at which a plain C string would end. Literals are split
  // after "\0" where a digit follows, because "\0100" written in one piece would be read as the
  // octal escape \010 and a "0".
  std::string table =
      "main\0" "100\0\0\0\n"s                                       // the base: skipped
      "feature\0" "-5\0origin/feature\0origin\0refs/heads/feature\r\n"s  // tracks a remote branch
      "only-name\n"s                                                // no NUL: skipped
      "dated\0" "12x\n"s                                            // no upstream field at all
      "local-up\0" "+7\0main\0.\0refs/heads/main\n"s                // a local upstream
      "slashy\0" "1\0team/x/y\0team/x\0refs/heads/y\n"s             // a remote whose name holds "/"
      "odd\0" "99999999999999999999\0up\0origin\0refs/tags/v1\n"s   // not a branch on the remote
      "  \0" "3\n"s                                                 // empty name: skipped
      "current\0" "4\0\0\0\n"s;                                     // the checked-out branch: skipped
  // The padded "feature" must still match, so names in the merged list are compared trimmed, and
  // the blank line must not matter.
  std::string merged = "  feature \n\nmain\n";
  auto got = parse_cleanup_candidates(table, merged, "main", "current");

  // Nine rows go in and four are skipped: the base, the row without a NUL, the blank name and the
  // current branch. This is an ASSERT because all[0] is read further down.
  ASSERT_EQ(got.size(), 5u);
  Json all = Json::array();
  for (auto& c : got) all.push_back(to_json_value(c));
  // A date that is not wholly a number ("12x") or does not fit (twenty nines) becomes 0, while
  // "-5" and "+7" are accepted. The two upstream parts are filled together or not at all: remote
  // "." and the refs/tags/ target leave both null though "upstream" itself stays. The "\r" that
  // ends the feature row must not reach its branch name.
  EXPECT_EQ(all, Json::parse(R"([
    {"name":"feature","last_commit_unix":-5,"upstream":"origin/feature","merged":true,
     "upstream_remote":"origin","upstream_branch":"feature"},
    {"name":"dated","last_commit_unix":0,"upstream":null,"merged":false,"upstream_remote":null,"upstream_branch":null},
    {"name":"local-up","last_commit_unix":7,"upstream":"main","merged":false,"upstream_remote":null,"upstream_branch":null},
    {"name":"slashy","last_commit_unix":1,"upstream":"team/x/y","merged":false,
     "upstream_remote":"team/x","upstream_branch":"y"},
    {"name":"odd","last_commit_unix":0,"upstream":"up","merged":false,"upstream_remote":null,"upstream_branch":null}
  ])"));
  // Keys keep their order: the older four first, the two upstream parts after them.
  Strings keys;
  for (auto& [k, v] : all[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"name", "last_commit_unix", "upstream", "merged", "upstream_remote", "upstream_branch"}));

  EXPECT_TRUE(parse_cleanup_candidates("", "", "main", "").empty());
}

TEST(BranchesPure, RefCandidatesAndNames) {
  // A branch name yields the local ref first, then one remote-tracking ref per remote in the order
  // given. Tags and commits ignore the remotes, and a commit id is passed on as it is.
  EXPECT_EQ(ref_candidates(RefKind::Branch, "main", {"origin", "upstream"}),
            (Strings{"refs/heads/main", "refs/remotes/origin/main", "refs/remotes/upstream/main"}));
  EXPECT_EQ(ref_candidates(RefKind::Branch, "x", {}), (Strings{"refs/heads/x"}));
  EXPECT_EQ(ref_candidates(RefKind::Tag, "v1", {"origin"}), (Strings{"refs/tags/v1"}));
  EXPECT_EQ(ref_candidates(RefKind::Commit, "abc1", {"origin"}), (Strings{"abc1"}));

  struct Case {
    RefKind kind;
    std::string name;
    bool valid;
  };
  // A leading "-" could be taken for an option and ".." is git's range syntax, so both are
  // refused. The Commit kind takes hex digits and nothing else, which rules out "HEAD", "main" and
  // "abc123~1" although git itself could resolve them.
  std::vector<Case> cases = {
      {RefKind::Branch, "", false},           {RefKind::Branch, "-x", false},
      {RefKind::Branch, "a..b", false},       {RefKind::Tag, "v1..v2", false},
      {RefKind::Branch, "feature/x", true},   {RefKind::Commit, "aBc123", true},
      {RefKind::Commit, "HEAD", false},       {RefKind::Commit, "abc123~1", false},
      {RefKind::Commit, "main", false},       {RefKind::Tag, "v1.0", true},
  };
  for (auto& c : cases) EXPECT_EQ(is_valid_ref_name(c.kind, c.name), c.valid) << c.name;
}

TEST(BranchesPure, ArgumentLists) {
  EXPECT_EQ(merge_args("dev", false, false), (Strings{"merge", "--", "dev"}));
  EXPECT_EQ(merge_args("dev", true, false), (Strings{"merge", "--no-ff", "--", "dev"}));
  // Squash wins when both flags are set, because git refuses --squash together with --no-ff.
  EXPECT_EQ(merge_args("dev", true, true), (Strings{"merge", "--squash", "--", "dev"}));
  EXPECT_EQ(checkout_args("v1", true, true), (Strings{"switch", "--discard-changes", "--detach", "--", "v1"}));
  EXPECT_EQ(checkout_args("dev", false, false), (Strings{"switch", "--", "dev"}));
  // The start point follows the new name without a "--", and is left out altogether when it is
  // nullopt.
  EXPECT_EQ(create_switch_args("new", std::string("abc"), true), (Strings{"switch", "--discard-changes", "-c", "new", "abc"}));
  EXPECT_EQ(create_switch_args("new", std::nullopt, false), (Strings{"switch", "-c", "new"}));
  // Here the "--" comes after the revision: it tells git that "HEAD~1" is a commit and that no
  // paths follow.
  EXPECT_EQ(reset_args(ResetMode::Hard, "HEAD~1"), (Strings{"reset", "--hard", "HEAD~1", "--"}));
  EXPECT_EQ(reset_args(ResetMode::Soft, "HEAD"), (Strings{"reset", "--soft", "HEAD", "--"}));
  EXPECT_EQ(reset_args(ResetMode::Keep, "abc"), (Strings{"reset", "--keep", "abc", "--"}));
}

TEST(BranchesPure, EnumerationsReadLikeTheirNames) {
  // The result is the position in the list of names, so the order of that list is part of the
  // contract. A variant may come as a plain string or, as on the next line, as an object with the
  // name as its key and null as its value.
  EXPECT_EQ(read_unit_variant(Json("hard"), "ResetMode", {"soft", "mixed", "hard"}), 2u);
  EXPECT_EQ(read_unit_variant(Json{{"custom", nullptr}}, "MergeToolMode", {"git_mergetool", "custom"}), 1u);
  struct Case {
    Json value;
    std::string error;
  };
  // Matching is case-sensitive, so "Hard" is unknown. The wording depends on the number of names:
  // two are joined with "or", three are introduced by "one of".
  std::vector<Case> cases = {
      {Json("Hard"), "unknown variant `Hard`, expected one of `soft`, `mixed`, `hard`"},
      {Json("x"), "unknown variant `x`, expected `git_mergetool` or `custom`"},
      {Json(3), "invalid type: integer `3`, expected enum MergeToolMode"},
  };
  for (auto& c : cases) {
    // The expected text picks the enum to read: "one of" occurs just in the three-name message, so
    // the other two cases go to MergeToolMode.
    bool three = c.error.find("one of") != std::string::npos;
    try {
      if (three) read_unit_variant(c.value, "ResetMode", {"soft", "mixed", "hard"});
      else read_unit_variant(c.value, "MergeToolMode", {"git_mergetool", "custom"});
      // Reached when nothing was thrown; without it a wrongly accepted value would pass unnoticed.
      ADD_FAILURE() << c.value.dump();
    } catch (const ArgError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}
