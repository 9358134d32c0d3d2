// Records and responses as the interface reads them: key order, omitted versus null keys, empty
// lists always present, times in milliseconds; the text written in one pass is byte for byte the
// tree's dump.
#include <gtest/gtest.h>

#include "git/types.hpp"

using namespace dovrelan;
using namespace dovrelan::git;

namespace {
// The record's text, checked to be the same bytes whether written from the tree or in one pass.
template <class T> std::string text(const T& v) {
  // Every record passed here is checked twice: both writers must agree, and the caller then
  // compares the text with fixed JSON. Plain dump() throws on invalid UTF-8, so broken text is
  // tested separately with a replacing error handler.
  auto written = to_json_text(v);
  EXPECT_EQ(written, Json(v).dump());
  return written;
}
}  // namespace

// The results are compared as text, not as parsed JSON, because a parsed object would hide a
// changed key order and blur the line between an absent key and a null one.
TEST(GitRecords, OptionalKeysAreOmittedOrNullAsFixedPerField) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The fields not given here rely on their defaults: ahead and behind are written as 0, while the
  // unset optional fields leave no key.
  Branch bare_branch{"dev", "dev", false};
  Branch full_branch{"x", "origin/x", true, "origin", "origin/x", 2, 11, "abc1234", "msg", 5000};
  // The rule differs by record. An unset remote, tagger, old path or conflict operation has no
  // key, while lock_reason, squash_message, finished_rebase and its branch are written as null. A
  // false no_newline is left out too, though other false flags are written. Swapping one form for
  // the other changes what a reader of the JSON sees.
  for (const auto& c : std::vector<Case>{
           {text(CommitRef{"main", RefType::Branch, std::nullopt}), R"({"name":"main","type":"branch"})"},
           {text(CommitRef{"origin/main", RefType::RemoteBranch, "origin"}),
            R"({"name":"origin/main","type":"remote_branch","remote":"origin"})"},
           {text(bare_branch), R"({"name":"dev","full_name":"dev","current":false,"ahead":0,"behind":0})"},
           {text(full_branch),
            R"({"name":"x","full_name":"origin/x","current":true,"remote":"origin","upstream":"origin/x","ahead":2,"behind":11,"last_commit_sha":"abc1234","last_commit_message":"msg","last_commit_date":5000})"},
           {text(Tag{"v1", "abc", std::nullopt, std::nullopt, false}), R"({"name":"v1","sha":"abc","is_annotated":false})"},
           {text(Tag{"v2", "def", "notes", Person{"A", "a@x"}, true}),
            R"({"name":"v2","sha":"def","message":"notes","tagger":{"name":"A","email":"a@x"},"is_annotated":true})"},
           {text(StashEntry{0, "m", "s", 1000, std::nullopt}), R"({"index":0,"message":"m","sha":"s","date":1000})"},
           {text(FileStatus{"a b", std::nullopt, "M", true}), R"({"path":"a b","status":"M","staged":true})"},
           {text(FileStatus{"n", "o", "R", false}), R"({"path":"n","old_path":"o","status":"R","staged":false})"},
           {text(WorktreeEntry{"/w", "h", "", false, true, false, std::nullopt}),
            R"({"path":"/w","head":"h","branch":"","bare":false,"main":true,"locked":false,"lock_reason":null})"},
           {text(DiffLine{DiffLineType::Add, "x", false}), R"({"type":"add","content":"x"})"},
           {text(DiffLine{DiffLineType::Context, "y", true}), R"({"type":"context","content":"y","no_newline":true})"},
           {text(ConflictsResponse{"r", std::nullopt, {}}), R"({"repo_id":"r","conflicts":[]})"},
           {text(ConflictsResponse{"r", ConflictOperation::CherryPick, {"a"}}),
            R"({"repo_id":"r","operation":"cherry_pick","conflicts":["a"]})"},
           {text(MergeResponse{"r", true, false, {}, false, std::nullopt}),
            R"({"repo_id":"r","ok":true,"completed":false,"conflicts":[],"squashed":false,"squash_message":null})"},
           {text(ContinueResponse{"r", true, true, FinishedRebase{"abc", std::nullopt}}),
            R"({"repo_id":"r","ok":true,"completed":true,"finished_rebase":{"orig_head":"abc","branch":null}})"},
           {text(ContinueResponse{"r", true, false, std::nullopt}),
            R"({"repo_id":"r","ok":true,"completed":false,"finished_rebase":null})"},
           {text(LogResponse{"r", {}}), R"({"repo_id":"r","commits":[]})"},
           {text(CloneRepoResponse{"/p", true}), R"({"path":"/p","ok":true})"},
       })
    EXPECT_EQ(c.got, c.want);
}

TEST(GitRecords, CommitKeepsKeyOrderAndEmptyLists) {
  // A root commit without decorations has two empty lists, and both must be written as [] so that
  // a reader can loop over them without checking for the key.
  Commit root{"sha1", "sha", "subject", "", {"A", "a@x"}, {"C", "c@x"}, {}, 1'700'000'000'000, {}};
  EXPECT_EQ(text(root),
            R"({"sha":"sha1","short_sha":"sha","message":"subject","body":"","author":{"name":"A","email":"a@x"},"committer":{"name":"C","email":"c@x"},"parents":[],"timestamp":1700000000000,"refs":[]})");
  // The initializer stops at one deletion, yet the expected text ends with "kind":"file", so that
  // value comes from the record itself and not from the caller.
  FileDiff diff{"p", "M", {DiffHunk{"@@ -1 +1 @@", 1, 1, 1, 1, {{DiffLineType::Del, "a", false}}}}, false, 0, 1};
  EXPECT_EQ(text(DiffResponse{"r", {diff}}),
            R"({"repo_id":"r","files":[{"path":"p","status":"M","hunks":[{"header":"@@ -1 +1 @@","old_start":1,"old_lines":1,"new_start":1,"new_lines":1,"lines":[{"type":"del","content":"a"}]}],"is_binary":false,"additions":0,"deletions":1,"kind":"file"}]})");
}

TEST(GitRecords, TextWrittenInOnePassEscapesLikeTheTree) {
  using namespace std::string_literals;
  // The texts cover characters JSON must escape, control bytes, valid multi-byte text and several
  // kinds of broken UTF-8. The entry with the embedded NUL needs the s suffix, or it would end at
  // that byte.
  const std::vector<std::string> awkward{
      "",
      "plain ascii that is longer than eight bytes",
      "quote \" backslash \\ slash / tab \t newline \n return \r",
      "nul \0 bell \a backspace \b form feed \f escape \x1b unit \x1f del \x7f"s,
      "Ayşe Yılmaz <ayse@örnek.com.tr> 李雷 Ελένη 🙂",
      "\xff lone byte, \xc3 cut off, \xe2\x82 cut short",
      "overlong \xc0\xaf, surrogate \xed\xa0\x80, past the end \xf4\x90\x80\x80",
      "ends in the middle \xf0\x9f\x99",
      std::string(20, '"') + std::string(20, '\\'),
  };
  for (const auto& s : awkward) {
    // The same text fills three string fields, so an error in one of them cannot hide behind the
    // others. The negative date checks that the sign is written.
    BlameLine line{7, s, s, s, -5};
    // The replacing handler is needed because dump() would otherwise throw on the broken texts.
    // Each bad sequence becomes U+FFFD, and the one-pass writer must place the same number of them
    // at the same spots. The -1 keeps the output on one line, and the false leaves non-ASCII
    // characters unescaped.
    EXPECT_EQ(to_json_text(line), Json(line).dump(-1, ' ', false, Json::error_handler_t::replace)) << s;
  }
  // Two parents and a decoration fill the lists that the root commit above leaves empty. The
  // commit is then written twice in one response, which also checks the comma between list items
  // and that the first leaves nothing behind for the second.
  Commit c{"a", "b", "c", "d\ne", {"Zoë", "z@x"}, {"C", "c@x"}, {"p1", "p2"}, -1, {{"HEAD", RefType::Head, std::nullopt}}};
  EXPECT_EQ(to_json_text(LogResponse{"r", {c, c}}), Json(LogResponse{"r", {c, c}}).dump());
}
