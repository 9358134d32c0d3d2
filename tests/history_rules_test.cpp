// Pure rules of the history commands: tool command lines, graph filter refs, stash placement,
// page sizes, bisect arguments and report text, search classification.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "git/bisect.hpp"
#include "git/difftool.hpp"
#include "git/log.hpp"
#include "git/search.hpp"

using namespace dovrelan::git;
using Argv = std::vector<std::string>;

TEST(HistoryRules, ToolArgvSplitsLikeAShellWithoutOne) {
  // The value of {old} holds a blank, so a parser that replaced placeholders before splitting
  // would cut it into two arguments. {path} stands for the text "{old}", which shows whether a
  // replaced value is scanned a second time.
  Placeholders ph{{"{old}", "/tmp/a b/old-x"}, {"{new}", "N"}, {"{path}", "{old}"}};
  struct Case {
    const char* line;
    Argv want;
  } cases[] = {
      {"meld {old} {new}", {"meld", "/tmp/a b/old-x", "N"}},
      {"  tool\t a\u00a0b  ", {"tool", "a", "b"}},  // Unicode blanks separate too
      {"t '' \"\"", {"t", "", ""}},                   // empty quotes are arguments
      {"t 'a \"b' \"c 'd\"", {"t", "a \"b", "c 'd"}},
      {"t \"a\\\"b\" \"x\\y\"", {"t", "a\"b", "x\\y"}},  // \" is a quote, other backslashes stay
      {"t pre{old}post \"--left={new}\"", {"t", "pre/tmp/a b/old-xpost", "--left=N"}},
      {"t {path}", {"t", "{old}"}},                   // replaced values are not scanned again
      {"t $HOME a\\b", {"t", "$HOME", "a\\b"}},
      {"t 'a|b;c&d<e>f`g$(h)'", {"t", "a|b;c&d<e>f`g$(h)"}},  // operators inside quotes are text
      {"t a'b'\"c\"d", {"t", "abcd"}},
  };
  for (const auto& c : cases) {
    auto got = parse_tool_argv(c.line, ph);
    // Reading *got needs a value, so a refused line ends the test here instead of going on to the
    // comparison.
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(*got, c.want) << c.line;
  }
}

TEST(HistoryRules, ToolArgvRefusals) {
  struct Case {
    // A std::string carries its length, which the case with a NUL byte needs: its 7 characters are
    // a, blank, quote, x, NUL, y, quote. As a plain C string it would stop after x and be an
    // unclosed quote instead.
    std::string line;
    ToolArgvError want;
  } cases[] = {
      {"a | b", ToolArgvError::ShellOperator},  {"a;b", ToolArgvError::ShellOperator},
      {"a && b", ToolArgvError::ShellOperator}, {"a < b", ToolArgvError::ShellOperator},
      {"a >b", ToolArgvError::ShellOperator},   {"a `b`", ToolArgvError::ShellOperator},
      {"a $(b)", ToolArgvError::ShellOperator}, {"a 'x\ny'", ToolArgvError::ShellOperator},
      {"a \"x\ry\"", ToolArgvError::ShellOperator}, {std::string("a \"x\0y\"", 7), ToolArgvError::ShellOperator},
      {"a 'b", ToolArgvError::UnclosedQuote},   {"a \"b\\\"", ToolArgvError::UnclosedQuote},
      {"", ToolArgvError::Empty},               {" \t ", ToolArgvError::Empty},
      {"'' x", ToolArgvError::Empty},           {"{empty} x", ToolArgvError::Empty},
  };
  for (const auto& c : cases) {
    // {empty} becomes an empty string, so "{empty} x" has no program name and is refused like "''
    // x". Empty arguments after the first word are accepted, as the test above shows.
    auto got = parse_tool_argv(c.line, {{"{empty}", ""}});
    ASSERT_FALSE(got.has_value()) << c.line;
    EXPECT_EQ(got.error(), c.want) << c.line;
  }
}

TEST(HistoryRules, ReplacePlaceholdersTakesTheFirstKeyInOrder) {
  // At the start {a} matches and gives 1. At the next brace {a} fails on the b, so {ab} is tried
  // and gives 2.
  EXPECT_EQ(replace_placeholders("{a}{ab}", {{"{a}", "1"}, {"{ab}", "2"}}), "12");
  EXPECT_EQ(replace_placeholders("{x", {{"{x}", "1"}}), "{x");
  // Each of the two letters becomes "aa", which makes four. The inserted letters are passed over;
  // scanning them again would never end.
  EXPECT_EQ(replace_placeholders("aa", {{"a", "aa"}}), "aaaa");
}

TEST(HistoryRules, GraphFilterRefs) {
  // The prefix with its slash is enough, so "refs/" passes while "refs" below does not. Single
  // dots and letters outside ASCII are allowed.
  for (const char* ok : {"refs/heads/main", "refs/", "refs/heads/é", "refs/tags/v1.0", "refs/heads/a.b"})
    EXPECT_TRUE(valid_filter_ref(ok)) << ok;
  // Blanks are refused in their Unicode forms too, as are wildcards, a colon and two dots in a
  // row. "--all" lacks the prefix, so an option cannot pass as a ref.
  for (const char* bad : {"heads/main", "refs", "refs/heads/a b", "refs/heads/x*", "refs/heads/a:b", "refs/heads/a?",
                          "refs/heads/[x]", "refs/heads/a..b", "refs/heads/a\tb", "refs/heads/a\u3000b", "--all",
                          "refs/heads/a\u00a0"})
    EXPECT_FALSE(valid_filter_ref(bad)) << bad;
}

TEST(HistoryRules, StashTipsStandAboveTheirParents) {
  std::vector<std::string> walk{"c3", "c2", "c1"};
  using P = std::optional<std::string>;
  struct Case {
    std::vector<P> parents;
    // Indices below 3 mean the walk's commits, and 3 + i means stash i. In the last case stash 1
    // has parent c1, so its 4 comes right before index 2, while stashes 0 and 2 find no parent in
    // the walk and end the list as 3 and 5.
    std::vector<size_t> want;
  } cases[] = {
      {{}, {0, 1, 2}},
      {{P("c3")}, {3, 0, 1, 2}},
      {{P("c2"), P("c2")}, {0, 3, 4, 1, 2}},        // stash@{0} topmost on a shared parent
      {{P("zz"), P("c1"), P()}, {0, 1, 4, 2, 3, 5}},  // parents off the page go last, in order
  };
  for (const auto& c : cases) EXPECT_EQ(stash_tip_order(walk, c.parents), c.want);
  // With no commits the stash indices start at 0.
  EXPECT_EQ(stash_tip_order({}, std::vector<P>{P("x"), P("y")}), (std::vector<size_t>{0, 1}));
}

TEST(HistoryRules, PageSizes) {
  EXPECT_EQ(page_size(std::nullopt, 50, 50'000), 50u);
  // Zero is a request, not a missing value, so it is raised to 1 and does not select the default
  // of 50.
  EXPECT_EQ(page_size(0, 50, 50'000), 1u);
  EXPECT_EQ(page_size(60'000, 50, 50'000), 50'000u);
  EXPECT_EQ(page_size(2001, 100, 2000), 2000u);
  EXPECT_EQ(page_size(7, 100, 2000), 7u);
}

TEST(HistoryRules, BisectStartArgumentsAndReports) {
  using O = std::optional<std::string>;
  EXPECT_EQ(bisect_start_args(O(), O()), (Argv{"bisect", "start"}));
  EXPECT_EQ(bisect_start_args(O("b"), O()), (Argv{"bisect", "start", "b"}));
  // git bisect start takes the bad revision first. A good one given alone would be read as the bad
  // one, so HEAD fills that place.
  EXPECT_EQ(bisect_start_args(O(), O("g")), (Argv{"bisect", "start", "HEAD", "g"}));
  EXPECT_EQ(bisect_start_args(O("b"), O("g")), (Argv{"bisect", "start", "b", "g"}));

  EXPECT_EQ(combine_git_output("  out \n", ""), "out");
  EXPECT_EQ(combine_git_output("", "\terr\n"), "err");
  // Both streams have text, so they are joined by a line break, and the one at the end is trimmed.
  // A stream with nothing but blanks adds no text.
  EXPECT_EQ(combine_git_output("out\n", "err\n"), "out\nerr");
  EXPECT_EQ(combine_git_output(" \n", "\n"), "");
}

TEST(HistoryRules, SearchAndDiffToolIds) {
  // A search text counts as a commit id from 4 to 64 hex digits, in either case; 3 and 65 digits
  // fall just outside.
  for (const auto& yes : std::vector<std::string>{"abcd", "ABCDEF01", std::string(64, 'a')}) EXPECT_TRUE(is_commit_id_query(yes)) << yes;
  for (const auto& no : std::vector<std::string>{"abc", "abcg", "", "-abc", std::string(65, 'a')})
    EXPECT_FALSE(is_commit_id_query(no)) << no;
  // This check has no minimum of four digits, but it still refuses an empty text and revision
  // suffixes such as ^.
  EXPECT_TRUE(is_hex_commit_id("a"));
  EXPECT_TRUE(is_hex_commit_id("ABCdef0123"));
  EXPECT_FALSE(is_hex_commit_id(""));
  EXPECT_FALSE(is_hex_commit_id("xyz"));
  EXPECT_FALSE(is_hex_commit_id("abc^"));
}

TEST(HistoryRules, DifftoolArguments) {
  // The -- keeps git from reading the path as an option or a revision, and the path stays one
  // argument despite its blank. The empty commit id adds no argument.
  EXPECT_EQ(difftool_args(DiffSource::Unstaged, "", "a b"), (Argv{"difftool", "--no-prompt", "--", "a b"}));
  EXPECT_EQ(difftool_args(DiffSource::Staged, "", "p"), (Argv{"difftool", "--no-prompt", "--cached", "--", "p"}));
  // In git's notation abc^! means the commit without its parents, which limits the diff to what
  // that commit changed.
  EXPECT_EQ(difftool_args(DiffSource::Commit, "abc", "p"), (Argv{"difftool", "--no-prompt", "abc^!", "--", "p"}));
}
