// Commit contents, blame, reflog, search and bisect, against real repositories.
#include <mutex>

#include <fmt/format.h>

#include "history_fixture.hpp"

#include "git/reflog.hpp"
#include "git/show.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

// The history has a root, a second commit on main and a side branch merged back, so one repository
// covers a commit with no parent, one with a single parent and one with two.
TEST(HistoryInspect, CommitFilesIncludingRootAndMerge) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "a.txt", "1\n2\n", "root", 1700000000);
  auto root = repo.head();
  // The explicit length keeps all three bytes; built from the bare literal, the string would end
  // at its leading NUL and be empty. That NUL is also what makes git treat the file as binary.
  repo.write("bin.dat", std::string("\0\1\2", 3));
  repo.write("a.txt", "1\n3\n4\n");
  repo.write("sp ace é.txt", "x\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "second"});
  auto second = repo.head();
  // Side starts at the root while main already holds the second commit, so the merge below can't
  // fast-forward and has to record a commit with two parents.
  repo.git({"checkout", "-q", "-b", "side", root});
  commit_at(repo, "side.txt", "s\n", "side", 1700000100);
  repo.git({"checkout", "-q", "main"});
  repo.git({"merge", "-q", "--no-edit", "side"});
  HistoryHarness h;
  auto id = h.open(repo.path());

  // A root commit lists its files.
  auto files = h.ok("git_show_commit_files", {{"repo_id", id}, {"sha", "  " + root + "\n"}});
  // The request pads the id with spaces and a newline, and the answer carries it trimmed.
  EXPECT_EQ(files["sha"], root);
  EXPECT_EQ(files["files"], Json::parse(R"([{"path":"a.txt","status":"A","additions":2,"deletions":0}])"));

  auto listed = h.ok("git_show_commit_files", {{"repo_id", id}, {"sha", second}})["files"];
  EXPECT_EQ(listed, Json::parse(R"([{"path":"a.txt","status":"M","additions":2,"deletions":1},
                                    {"path":"bin.dat","status":"A","additions":0,"deletions":0},
                                    {"path":"sp ace é.txt","status":"A","additions":1,"deletions":0}])"));
  // A merge against its first parent shows what the merge brought in.
  auto merged = h.ok("git_show_commit_files", {{"repo_id", id}, {"sha", "HEAD"}})["files"];
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0]["path"], "side.txt");

  // Both checks apply to the trimmed text: blanks alone count as empty, and a leading space
  // doesn't hide the dash that git would read as an option.
  EXPECT_EQ(h.err("git_show_commit_files", {{"repo_id", id}, {"sha", " \t"}})["message"], "sha must not be empty");
  EXPECT_EQ(h.err("git_show_commit_files", {{"repo_id", id}, {"sha", " -p"}})["message"], "sha must not start with \"-\"");
  auto unknown = h.err("git_show_commit_files", {{"repo_id", id}, {"sha", "nope"}});
  EXPECT_EQ(unknown["code"], "not_found");
  EXPECT_EQ(unknown["repo_id"], id);

  // The root commit's file diff is all additions; an untouched path is an empty "M" record.
  auto diff = h.ok("git_diff_commit_file", {{"repo_id", id}, {"sha", root}, {"path", "a.txt"}})["file"];
  EXPECT_EQ(diff["path"], "a.txt");
  EXPECT_EQ(diff["additions"], 2);
  EXPECT_EQ(diff["deletions"], 0);
  // Since side forked from the root, side.txt isn't in the second commit's tree at all, and the
  // answer is still an empty record rather than an error.
  auto untouched = h.ok("git_diff_commit_file", {{"repo_id", id}, {"sha", second}, {"path", "side.txt"}});
  EXPECT_EQ(untouched["file"], Json::parse(R"({"path":"side.txt","status":"M","hunks":[],"is_binary":false,"additions":0,"deletions":0,"kind":"file"})"));
  EXPECT_EQ(h.err("git_diff_commit_file", {{"repo_id", id}, {"sha", second}, {"path", "../x"}})["code"],
            "path_outside_repo");
}

TEST(HistoryInspect, AShaThatIsNoCommitIsNamedInOneSentence) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("a.txt", "1\n", "root");
  HistoryHarness h;
  auto id = h.open(repo.path());
  // Git ends its output with a newline, so the id is cut there; the expected message below embeds
  // it and would not match otherwise.
  auto rev = [&](const std::string& spec) {
    auto out = repo.git({"rev-parse", spec});
    return out.substr(0, out.find('\n'));
  };
  // A file's name was once taken for a path, and git answered with its whole usage text; a tree or
  // a blob listed nothing and passed.
  std::vector<std::string> shas = {"nope", "a.txt", std::string(40, '7'), rev("HEAD^{tree}"), rev("HEAD:a.txt")};
  for (const auto& sha : shas) {
    // The first pair spells out its type so that the braced list has an element type to deduce.
    // The path given to the diff command is a real one, which leaves the sha as the sole reason to
    // fail.
    for (const auto& [command, extra] : {std::pair<std::string, Json>{"git_show_commit_files", Json::object()},
                                         {"git_diff_commit_file", {{"path", "a.txt"}}}}) {
      // Works on a copy, because the pairs are const and each request needs its own sha.
      Json req = extra;
      req["repo_id"] = id;
      req["sha"] = sha;
      auto e = h.err(command, req);
      // The five values fail for different reasons: an unknown name, a file name, a well-formed id
      // of no object, and the ids of a tree and a blob that do exist. All must end in the same
      // code.
      EXPECT_EQ(e["code"], "not_found") << command << " " << sha << ": " << e.dump();
      EXPECT_EQ(e["message"], "no commit " + sha + " in this repository") << command;
      EXPECT_EQ(e["repo_id"], id) << command;
    }
  }
}

// Feeds the parser NUL-separated status and count listings directly, without a repository. The two
// list their files in different orders, so pairing them by position would give the rename's counts
// to the deleted file.
TEST(HistoryInspect, CommitFileListingsJoinByPath) {
  using namespace std::string_literals;
  // Sized by the literal itself: counts written by hand read past its end.
  std::string names = "M\0a\0R100\0old\0new\0D\0gone\0"s;
  // The plus sign keeps the escape and the digit apart, since "\02" would be read as one octal
  // character; the parser must still take "+2" as 2. A rename leaves its path field empty and puts
  // the old and new names in the next two fields.
  std::string stats = "3\t1\ta\0-\t-\tgone\0+2\t0\t\0old\0new\0"s;
  auto files = git::parse_commit_files(names, stats);
  ASSERT_EQ(files.size(), 3u);
  // Results follow the order of the status listing: a, new, gone. The similarity score in "R100"
  // is dropped, and the dashes git writes for uncounted lines become 0.
  EXPECT_EQ(files[0].to_json(), Json::parse(R"({"path":"a","status":"M","additions":3,"deletions":1})"));
  EXPECT_EQ(files[1].to_json(),
            Json::parse(R"({"path":"new","old_path":"old","status":"R","additions":2,"deletions":0})"));
  EXPECT_EQ(files[2].to_json(), Json::parse(R"({"path":"gone","status":"D","additions":0,"deletions":0})"));
}

TEST(HistoryInspect, BlameAtTheWorkingTreeOrARevision) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "f.txt", "one\ntwo\n", "first", 1700000000);
  commit_at(repo, "f.txt", "one\nTWO\n", "second", 1700000100);
  HistoryHarness h;
  auto id = h.open(repo.path());

  // A blank ref is treated as no ref, which blames the file as it stands in the working tree.
  auto lines = h.ok("git_blame", {{"repo_id", id}, {"path", "f.txt"}, {"git_ref", "  "}})["lines"];
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["content"], "TWO");
  // Git counts in seconds and the answer in milliseconds, so 1700000100 becomes 1700000100000.
  EXPECT_EQ(lines[1]["date"], 1700000100000);
  EXPECT_EQ(lines[1]["author"], "Ada Tester");
  auto old = h.ok("git_blame", {{"repo_id", id}, {"path", "f.txt"}, {"git_ref", " HEAD~1 "}})["lines"];
  EXPECT_EQ(old[1]["content"], "two");
  // A refused argument answers with a null repo_id, whereas the git failure for none.txt below
  // carries the repository's id.
  EXPECT_EQ(h.err("git_blame", {{"repo_id", id}, {"path", "f.txt"}, {"git_ref", " -L1"}}),
            (Json{{"code", "invalid_argument"}, {"message", "Ref must not start with \"-\""}, {"git_stderr", nullptr},
                  {"repo_id", nullptr}}));
  auto missing = h.err("git_blame", {{"repo_id", id}, {"path", "none.txt"}});
  EXPECT_EQ(missing["message"], "git blame failed");
  EXPECT_EQ(missing["repo_id"], id);
}

// Refs longer than a short string's inline buffer were once read from freed memory: a full commit
// id and a 40-character branch name answer the blame at that commit like a short ref does.
TEST(HistoryInspect, BlameAtLongRefs) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "f.txt", "one\ntwo\n", "first", 1700000000);
  auto first = repo.head();
  const std::string branch = "feature/a-rather-long-branch-name-of-40c";
  ASSERT_EQ(branch.size(), 40u);
  // Created before the second commit, the branch stays on the first one, so all four refs in the
  // loop name the same commit.
  repo.git({"branch", branch});
  commit_at(repo, "f.txt", "one\nTWO\n", "second", 1700000100);
  HistoryHarness h;
  auto id = h.open(repo.path());
  for (const auto& ref : {first, branch, " " + first + "\n", std::string("HEAD~1")}) {
    auto lines = h.ok("git_blame", {{"repo_id", id}, {"path", "f.txt"}, {"git_ref", ref}})["lines"];
    ASSERT_EQ(lines.size(), 2u) << ref;
    EXPECT_EQ(lines[1]["content"], "two") << ref;
    EXPECT_EQ(lines[1]["sha"], first) << ref;
  }
}

// A caller that takes pieces gets the first screenful of a long file's lines ahead, and those
// pieces with the reply's own lines are the very answer the others get.
TEST(HistoryInspect, BlamePiecesSentAheadAddUpToTheAnswer) {
  GitSandbox sandbox;
  TestRepo repo;
  std::string text;
  // Quotes and a two-byte character in every line make the pieces depend on correct JSON escaping.
  for (int i = 0; i < 500; ++i) text += fmt::format("line {} \"quoted\" é\n", i);
  commit_at(repo, "f.txt", text, "first", 1700000000);
  for (int i = 0; i < 500; i += 7) text.replace(text.find(fmt::format("line {} ", i)), 4, "LINE");
  commit_at(repo, "f.txt", text, "second", 1700000100);
  HistoryHarness h;
  auto id = h.open(repo.path());
  Json req = {{"repo_id", id}, {"path", "f.txt"}};
  auto whole = h.ok("git_blame", req);
  ASSERT_EQ(whole["lines"].size(), 500u);

  std::mutex m;
  std::vector<std::string> pieces;
  auto r = h.call("git_blame", Json{{"req", req}}, [&](std::string piece) {
    // The sink may be called from a thread other than the test's, so pieces are added under the
    // lock.
    std::lock_guard lock(m);
    pieces.push_back(std::move(piece));
  });
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(pieces.size(), 1u);
  // A piece is a run of comma-separated objects without the enclosing brackets, so it only parses
  // once they are added.
  Json lines = Json::parse("[" + pieces[0] + "]");
  // With 200 of the 500 lines sent ahead, the reply has to hold the other 300, and appending them
  // in order must rebuild the whole answer.
  EXPECT_EQ(lines.size(), 200u);
  for (auto& v : r->json()["lines"]) lines.push_back(v);
  EXPECT_EQ(lines, whole["lines"]);
  EXPECT_EQ(r->json()["repo_id"], id);
}

TEST(HistoryInspect, ReflogEntriesCannotBeForgedByCommitText) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "f", "1", "plain", 1700000000);
  // The message holds double daggers and text shaped like a reflog selector, which would shift the
  // fields if the output were split on such marks. A hex escape swallows any hex digit after it,
  // so the characters following each dagger must not be 0-9 or a-f.
  commit_at(repo, "f", "2", std::string("evil\xe2\x80\xa1x\xe2\x80\xa1y\xe2\x80\xa1HEAD@{1}"), 1700000100);
  HistoryHarness h;
  auto id = h.open(repo.path());
  auto entries = h.ok("git_reflog", {{"repo_id", id}})["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["sha"], repo.head());
  EXPECT_EQ(entries[0]["action"], "commit");
  EXPECT_EQ(entries[0]["message"], "evil\xe2\x80\xa1x\xe2\x80\xa1y\xe2\x80\xa1HEAD@{1}");
  EXPECT_EQ(entries[0]["date"], 1700000100000);
  EXPECT_EQ(entries[1]["action"], "commit (initial)");
  // A max_count of 0 is raised to 1 rather than giving an empty list or all entries.
  EXPECT_EQ(h.ok("git_reflog", {{"repo_id", id}, {"max_count", 0}})["entries"].size(), 1u);

  // The split is at the first ": ", so the later one stays in the message. The date is read from
  // between the braces, plus sign included, and turned into milliseconds.
  auto e = git::reflog::parse_fields("s", "h", "reset: moving to x: y", "HEAD@{+1700000000}");
  EXPECT_EQ(e.action, "reset");
  EXPECT_EQ(e.message, "moving to x: y");
  EXPECT_EQ(e.date, 1700000000000);
  // Text without a separator becomes the action as a whole, and a selector without braces gives
  // date 0.
  EXPECT_EQ(git::reflog::parse_fields("s", "h", "no separator", "HEAD").date, 0);
  EXPECT_EQ(git::reflog::parse_fields("s", "h", "no separator", "HEAD").action, "no separator");
  // Twenty nines don't fit in 64 bits; the date falls back to 0 instead of wrapping around.
  EXPECT_EQ(git::reflog::parse_fields("s", "h", "x", "HEAD@{99999999999999999999}").date, 0);
}

TEST(HistoryInspect, SearchByMessageAuthorFileAndId) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "docs/readme.md", "r", "Fix [bug] (x)", 1700000000);
  ::setenv("GIT_AUTHOR_NAME", "Bo.b", 1);
  commit_at(repo, "src/a.c", "a", "other change", 1700000100);
  ::setenv("GIT_AUTHOR_NAME", "Ada Tester", 1);
  commit_at(repo, "src/b.c", "b", "third", 1800000000);
  HistoryHarness h;
  auto id = h.open(repo.path());
  auto messages = [&](Json req) {
    req["repo_id"] = id;
    std::vector<std::string> out;
    auto answer = h.ok("git_search", req);
    for (const auto& c : answer["commits"]) out.push_back(c["message"]);
    return out;
  };
  using V = std::vector<std::string>;
  // Plain text, case-insensitive, whatever regex characters it holds.
  EXPECT_EQ(messages(Json{{"query", "  fix [BUG] ("}}), V{"Fix [bug] (x)"});
  EXPECT_EQ(messages(Json{{"query", "Bo.b"}, {"search_type", "author"}}), V{"other change"});
  // As a regex, "B..b" would match the author "Bo.b"; as plain text it matches nobody.
  EXPECT_EQ(messages(Json{{"query", "B..b"}, {"search_type", "author"}}), V{});
  // Search types are case-sensitive: "Author" isn't recognised and falls back to a message search,
  // which is why a commit is found.
  EXPECT_EQ(messages(Json{{"query", "fix"}, {"search_type", "Author"}}), V{"Fix [bug] (x)"});
  EXPECT_EQ(messages(Json{{"query", "src/*.c"}, {"search_type", "file"}}), (V{"third", "other change"}));
  EXPECT_EQ(messages(Json{{"query", "*.md"}, {"search_type", "file"}, {"before", "2023-12-01"}}), V{"Fix [bug] (x)"});
  // The letter c occurs in all three paths, but a file query has to match a path and not a part of
  // its name, so nothing is found.
  EXPECT_EQ(messages(Json{{"query", "c"}, {"search_type", "file"}, {"after", "  "}}), V{});

  // An id answers exactly that commit; anything else answers the first commits of the log.
  auto first = trimmed(repo.git({"rev-list", "--max-parents=0", "HEAD"}));
  EXPECT_EQ(messages(Json{{"query", first.substr(0, 8)}, {"search_type", "sha"}}), V{"Fix [bug] (x)"});
  // Neither text names a commit: "zzzz" isn't hexadecimal and "0000000" matches no id. Both fall
  // back to the log, cut at max_count when that is given.
  EXPECT_EQ(messages(Json{{"query", "zzzz"}, {"search_type", "sha"}, {"max_count", 2}}), (V{"third", "other change"}));
  EXPECT_EQ(messages(Json{{"query", "0000000"}, {"search_type", "sha"}}).size(), 3u);

  // The query is checked before the repository is looked up, so the unknown id isn't what gets
  // reported.
  EXPECT_EQ(h.err("git_search", {{"repo_id", "unknown"}, {"query", "  "}})["message"], "search query must not be empty");
  EXPECT_EQ(h.err("git_search", {{"repo_id", id}, {"query", "-x"}, {"search_type", "file"}})["message"],
            "Path must not start with \"-\"");
}

TEST(HistoryInspect, BisectFindsTheFirstBadCommitAndResets) {
  GitSandbox sandbox;
  TestRepo repo;
  // Each commit stores its own index in v, so the checked-out file tells which commit bisect is
  // asking about.
  for (int i = 0; i < 8; ++i) commit_at(repo, "v", std::to_string(i), "c" + std::to_string(i), 1700000000 + i);
  auto good = trimmed(repo.git({"rev-list", "--max-parents=0", "HEAD"}));
  HistoryHarness h;
  auto id = h.open(repo.path());
  // Both refs are invalid here, and the message shows that the bad one is checked first.
  EXPECT_EQ(h.err("git_bisect_start", {{"repo_id", id}, {"bad", " -x"}, {"good", "-y"}})["message"],
            "Bad ref must not start with \"-\"");
  EXPECT_EQ(h.err("git_bisect_good", {{"repo_id", id}, {"git_ref", "\t-x"}})["message"], "Ref must not start with \"-\"");

  auto started = h.ok("git_bisect_start", {{"repo_id", id}, {"bad", " "}, {"good", " " + good + " "}});
  EXPECT_EQ(started["repo_id"], id);
  std::string output = started["output"];
  // c5 introduced the fault: mark by the content of the checked-out file.
  for (int step = 0; step < 10 && output.find("is the first bad commit") == std::string::npos; ++step) {
    // Bisect checks out each candidate, so a 4 is marked good and a 5 bad. Neither request names a
    // ref, which makes the mark apply to the checked-out commit. The cap of ten steps only keeps a
    // failing run from looping forever.
    int value = std::stoi(read_file(repo.path() / "v"));
    output = h.ok(value >= 5 ? "git_bisect_bad" : "git_bisect_good", {{"repo_id", id}})["output"];
  }
  EXPECT_NE(output.find("is the first bad commit"), std::string::npos) << output;
  // Counted from main because bisect detaches HEAD: main is c7, and two commits back is c5.
  EXPECT_NE(output.find(trimmed(repo.git({"rev-parse", "main~2"}))), std::string::npos);  // c5

  h.ok("git_bisect_reset", {{"repo_id", id}});
  // The branch name would be empty if HEAD were still detached, so this shows that the reset went
  // back to main.
  EXPECT_EQ(trimmed(repo.git({"branch", "--show-current"})), "main");
  // No bisect is running any more, so git refuses the skip and the error carries the repository's
  // id.
  auto failed = h.err("git_bisect_skip", {{"repo_id", id}});
  EXPECT_EQ(failed["repo_id"], id);
  EXPECT_EQ(failed["message"], "git bisect failed");
}

// In a SHA-256 repository every line answers git's own 64-digit id, author, time and line number.
TEST(HistoryInspect, BlameOfASha256RepositoryAnswersGitsIds) {
  GitSandbox sandbox;
  TempDir dir;
  ASSERT_EQ(run_git(dir.path(), {"init", "-q", "--object-format=sha256", "-b", "main", "."}).code, 0);
  // Sets the author date alone, which is the time the blame lines are expected to answer.
  auto commit = [&](const std::string& content, const std::string& message, const std::string& seconds) {
    ::setenv("GIT_AUTHOR_DATE", (seconds + " +0000").c_str(), 1);
    write_file(dir / "f.txt", content);
    run_git(dir.path(), {"add", "f.txt"});
    ASSERT_EQ(run_git(dir.path(), {"commit", "-q", "-m", message}).code, 0);
  };
  commit("one\ntwo\nthree\n", "first", "1700000000");
  ::setenv("GIT_AUTHOR_NAME", "Bo Second", 1);
  commit("one\nTWO\nthree\n", "second", "1700000100");
  ::setenv("GIT_AUTHOR_NAME", "Ada Tester", 1);
  auto first = trimmed(run_git(dir.path(), {"rev-parse", "HEAD~1"}).out);
  auto second = trimmed(run_git(dir.path(), {"rev-parse", "HEAD"}).out);
  // Guards the test's premise: with 40-digit ids the repository wouldn't be using SHA-256 at all.
  ASSERT_EQ(first.size(), 64u);
  HistoryHarness h;
  auto id = h.open(dir.path());
  auto lines = h.ok("git_blame", {{"repo_id", id}, {"path", "f.txt"}})["lines"];
  auto line = [](int n, const std::string& text, const std::string& sha, const std::string& author, int64_t ms) {
    return Json{{"line_number", n}, {"content", text}, {"sha", sha}, {"author", author}, {"date", ms}};
  };
  EXPECT_EQ(lines, Json::array({line(1, "one", first, "Ada Tester", 1700000000000),
                                line(2, "TWO", second, "Bo Second", 1700000100000),
                                line(3, "three", first, "Ada Tester", 1700000000000)}));
}

// A branch without commits has no movements yet: its reflog is empty, as its history is.
TEST(HistoryInspect, ReflogOfAnUnbornBranchIsEmpty) {
  GitSandbox sandbox;
  TestRepo repo;
  HistoryHarness h;
  auto id = h.open(repo.path());
  // Confirms that git itself fails here, so the empty list below has to come from the command's
  // own handling of that failure.
  ASSERT_NE(run_git(repo.path(), {"reflog"}).code, 0);
  EXPECT_EQ(h.ok("git_reflog", {{"repo_id", id}}), (Json{{"repo_id", id}, {"entries", Json::array()}}));
  EXPECT_EQ(h.ok("git_log", {{"repo_id", id}})["commits"], Json::array());
}
