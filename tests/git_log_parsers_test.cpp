// Log, branch, tag, stash and remote listings, read from real git output in repositories whose
// configuration tries to change what git prints and whose commit texts try to forge records.
#include <gtest/gtest.h>

#include "git/executor.hpp"
#include "git/parsers.hpp"
#include "git_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::git;
using namespace dovrelan::testing;

namespace {

// Texts that broke the old separators: the field separator, the record terminator, and a body
// that looks like a whole record.
const std::string kForgedSubject = "subject ‡ with @@COMMIT@@ inside";
// A parser that split on text would cut this body into an extra commit with a zero id and an
// "evil" decoration. The closing newline is part of the value: git ends a commit body with one,
// and the history test compares the body byte for byte.
const std::string kForgedBody =
    "line one\n0000000000000000000000000000000000000000‡0000000‡forged‡‡x‡x@x‡y‡y@y‡‡1‡HEAD -> evil@@COMMIT@@\n";

// Settings a user may have that change plain output.
void hostile_config(TestRepo& repo) {
  // The pairs go into the repository's own configuration, so they affect the git runs made in that
  // repository and nothing outside it.
  for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"diff.noprefix", "true"},
           {"diff.mnemonicPrefix", "true"},
           {"color.ui", "always"},
           {"log.showSignature", "true"},
           {"column.ui", "always"},
           {"i18n.logOutputEncoding", "ISO-8859-1"},
           {"log.decorate", "full"},
       })
    repo.git({"config", key, value});
}

// Each call builds a fresh executor with the same limits, so one run leaves nothing behind in the
// executor for the next.
CliExecutor runner() { return CliExecutor("git", std::chrono::seconds(60), kMaxGitOutput, GitBinarySource::SystemPath); }

// A failed run is recorded as a test failure but does not stop the test. The caller then gets an
// empty string, which parses to an empty list, so callers assert the list size before they index
// into it.
std::string run(TestRepo& repo, const ArgList& args) {
  auto r = runner().exec(repo.path(), args);
  EXPECT_TRUE(r) << (r ? "" : CommandError::from(r.error()).to_json_text());
  return r ? r->stdout_text : std::string();
}

// A history with a root, a forged commit text, a branch merged back, tags, a stash and a remote.
struct HistoryRepo {
  // The sandbox stands before both repositories because members are built in declaration order and
  // destroyed in reverse: it is in place before the first git run and outlives both repositories.
  GitSandbox sandbox;
  TestRepo remote_side;
  TestRepo repo;
  std::string root, forged, side, merge;

  // Builds root, then forged, then two lines of work from forged: side on feature/x and "main
  // work" on main, joined by merge. The order matters, since each hash is read from HEAD right
  // after its commit is made. With the stash's two commits the history holds seven.
  HistoryRepo() {
    hostile_config(repo);
    repo.commit_file("a.txt", "one\n", "root commit");
    root = repo.head();
    repo.write("a.txt", "two\n");
    // The message goes in through standard input, so its line breaks and separators reach git
    // unchanged. The -a flag stages the edit to a.txt, which is already tracked.
    repo.git({"commit", "-q", "-a", "-F", "-"}, kForgedSubject + "\n\n" + kForgedBody);
    forged = repo.head();
    repo.git({"switch", "-q", "-c", "feature/x"});
    repo.commit_file("b.txt", "side\n", "side work");
    side = repo.head();
    repo.git({"switch", "-q", "main"});
    repo.commit_file("c.txt", "main\n", "main work");
    // main is checked out, so the merge's first parent is "main work" and its second is side. The
    // --no-ff flag demands a real merge commit.
    repo.git({"merge", "-q", "--no-ff", "-m", "merge feature", "feature/x"});
    merge = repo.head();
    // The annotated tag carries a subject and a second paragraph, so a listing that should show
    // just the subject can be told from one that shows the whole text. The tag "light" is a plain
    // ref to the root and has no text of its own.
    repo.git({"tag", "-a", "v1.0", "-m", "release ‡ one\n\nnotes"});
    repo.git({"tag", "light", root});
    // Stashing needs a change to save. Afterwards a.txt is back to its committed text, so the
    // later commits and the hard reset start from a clean work tree.
    repo.write("a.txt", "dirty\n");
    repo.git({"stash", "push", "-q", "-m", "wip ‡ stash"});
    // The remote is an ordinary repository with main checked out, and git by default refuses a
    // push to a checked-out branch. Without this setting the push below would fail and there would
    // be no origin/main to list.
    remote_side.git({"config", "receive.denyCurrentBranch", "ignore"});
    repo.git({"remote", "add", "origin", remote_side.path().string()});
    repo.git({"push", "-q", "origin", "main"});
    repo.git({"fetch", "-q", "origin"});
  }
};

// Type and name must both match, so a name filed under the wrong kind counts as missing. The
// pointer leads into the commit's own refs and is valid only while that commit lives unchanged.
const CommitRef* find_ref(const Commit& c, RefType type, std::string_view name) {
  for (const auto& r : c.refs)
    if (r.type == type && r.name == name) return &r;
  return nullptr;
}

}  // namespace

// Looks commits up by hash rather than by position, because several share one timestamp and their
// order in the log is not what is being tested.
TEST(LogParser, RealHistoryGivesTypedRefsParentsAndExactTexts) {
  HistoryRepo h;
  // The arguments are the limit, the number of commits to skip, and whether to list every ref
  // instead of just the current branch.
  auto out = run(h.repo, build_log_args_with(100, 0, true));
  auto commits = parse_log_output_with_remotes(out, {"origin"});

  // The map points into `commits`, so that vector must not change while the map is in use.
  std::map<std::string, const Commit*> by_sha;
  for (const auto& c : commits) by_sha[c.sha] = &c;
  // Root, forged, side, main work, merge, and the stash's two commits (work tree and index).
  EXPECT_EQ(commits.size(), 7u);
  // These checks must come before the lookups below: operator[] on a missing hash would insert a
  // null pointer, and dereferencing it would crash the test instead of failing it.
  ASSERT_TRUE(by_sha.contains(h.root));
  ASSERT_TRUE(by_sha.contains(h.merge));
  ASSERT_TRUE(by_sha.contains(h.forged));

  const Commit& root = *by_sha[h.root];
  EXPECT_TRUE(root.parents.empty());
  EXPECT_EQ(root.message, "root commit");
  // Git reports seconds, and records hold milliseconds: 1,700,000,000 × 1000.
  EXPECT_EQ(root.timestamp, 1'700'000'000'000);
  // The fixture gives author and committer different names and addresses, so swapping the two
  // groups of fields would show.
  EXPECT_EQ(root.author, (Person{"Ada Tester", "ada@example.com"}));
  EXPECT_EQ(root.committer, (Person{"Cy Committer", "cy@example.com"}));
  EXPECT_NE(find_ref(root, RefType::Tag, "light"), nullptr);

  const Commit& forged = *by_sha[h.forged];
  EXPECT_EQ(forged.message, kForgedSubject);
  EXPECT_EQ(forged.body, kForgedBody);
  EXPECT_EQ(forged.parents, std::vector<std::string>{h.root});
  // The forged body names "HEAD -> evil", and no ref points at this commit, so any decoration here
  // would have leaked out of the text.
  EXPECT_TRUE(forged.refs.empty());

  const Commit& merge = *by_sha[h.merge];
  EXPECT_EQ(merge.parents.size(), 2u);
  EXPECT_EQ(merge.parents[1], h.side);
  // Git chooses the abbreviation length, so the test asks only that the short id be a prefix of
  // the full one.
  EXPECT_EQ(merge.short_sha, merge.sha.substr(0, merge.short_sha.size()));
  // The checked-out branch is reported as Head under the branch's name, not as an extra Branch
  // entry.
  EXPECT_NE(find_ref(merge, RefType::Head, "main"), nullptr);
  EXPECT_NE(find_ref(merge, RefType::Tag, "v1.0"), nullptr);
  auto* remote = find_ref(merge, RefType::RemoteBranch, "origin/main");
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->remote, "origin");
  EXPECT_NE(find_ref(*by_sha[h.side], RefType::Branch, "feature/x"), nullptr);

  // Only one of the stash's two commits carries the refs/stash decoration, so one match anywhere
  // in the list is enough.
  bool stash_seen = false;
  for (const auto& c : commits) stash_seen |= find_ref(c, RefType::Stash, "stash") != nullptr;
  EXPECT_TRUE(stash_seen);

  // The program's own refs stay out of all-reference listings.
  h.repo.git({"update-ref", "refs/dovrelan/backup/1", h.root});
  // After the reset below, no branch or tag reaches this commit, only the backup ref made for it.
  // It would turn up in the second listing if that ref were not excluded. The first backup ref
  // cannot show this, as the root is listed anyway.
  h.repo.git({"commit", "-q", "--allow-empty", "-m", "hidden"});
  auto hidden = h.repo.head();
  h.repo.git({"update-ref", "refs/dovrelan/backup/2", hidden});
  h.repo.git({"reset", "-q", "--hard", "HEAD~1"});
  auto again = parse_log_output_with_remotes(run(h.repo, build_log_args_with(100, 0, true)), {"origin"});
  for (const auto& c : again) EXPECT_NE(c.sha, hidden);

  // Paging and the no-walk form.
  auto page = parse_log_output_with_remotes(run(h.repo, build_log_args_with(2, 1, false)), {});
  // With a limit of 2 and a skip of 1 on the current branch, the merge at HEAD is passed over and
  // two older commits remain. Which two is left open because of the equal timestamps.
  ASSERT_EQ(page.size(), 2u);
  EXPECT_NE(page[0].sha, h.merge);
  auto picked = parse_log_output_with_remotes(run(h.repo, build_no_walk_log_args({h.root, h.forged})), {});
  EXPECT_EQ(picked.size(), 2u);
  auto file = parse_log_output_with_remotes(run(h.repo, build_log_file_args(10, "b.txt")), {});
  // The limit is 10, but only the side commit introduced b.txt. The merge brought the file into
  // main without changing it, so it is not listed.
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].sha, h.side);
}

TEST(LogParser, StreamingGivesTheSameCommits) {
  HistoryRepo h;
  auto args = build_log_args_with(100, 0, true);
  // Commits are compared as JSON text, so a difference in any written field shows up in a readable
  // failure.
  auto texts = [](const std::vector<Commit>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(to_json_text(c));
    return out;
  };
  auto text = run(h.repo, args);
  auto whole = texts(parse_log_output_with_remotes(text, {"origin"}));
  // Without this lower bound, two empty lists would compare equal and the test would prove
  // nothing.
  ASSERT_GE(whole.size(), 5u);

  LogStreamParser streamed({"origin"});
  auto r = runner().exec_streaming(h.repo.path(), args, [&](std::string_view piece) { streamed.feed(piece); });
  ASSERT_TRUE(r);
  // Output handed to the callback is not also collected in the result, so the streamed pieces are
  // the only copy.
  EXPECT_EQ(r->stdout_text, "");
  EXPECT_EQ(texts(streamed.finish()), whole);

  // Pieces that cut fields and multi-byte characters apart, the commits kept or handed on one by
  // one; a handed commit's record is reused, so nothing of one commit (a second parent, a
  // decoration) may stay on the next.
  for (size_t step : {1, 7, 64, 1000}) {
    // Without a callback the parser stores the commits and returns them from finish(). With one,
    // finish() returns an empty list, as each commit has already been passed on.
    LogStreamParser kept({"origin"});
    std::vector<std::string> handed;
    // The text is taken inside the callback because the record may be overwritten once the
    // callback returns; keeping a reference to it would go wrong.
    LogStreamParser handing({"origin"}, [&](Commit& c) { handed.push_back(to_json_text(c)); });
    for (size_t at = 0; at < text.size(); at += step) {
      kept.feed(std::string_view(text).substr(at, step));
      handing.feed(std::string_view(text).substr(at, step));
    }
    EXPECT_EQ(texts(kept.finish()), whole) << step;
    EXPECT_TRUE(handing.finish().empty()) << step;
    // This is compared only after finish(), since the end of the input may be what completes the
    // last commit.
    EXPECT_EQ(handed, whole) << step;
  }
}

TEST(LogParser, StreamedInvalidBytesAreMendedLikeTheWhole) {
  using namespace std::string_literals;
  // Eleven fields, each closed by a NUL. The literal is split before the 5 because "\05" would be
  // read as one octal escape instead of a NUL and a digit. The subject ends in a lead byte with no
  // continuation, and the body in a byte that UTF-8 does not allow.
  std::string rec = "s1\0h\0caf\xc3\0b\xff\0an\0ae\0cn\0ce\0p\0"s + "5\0\0"s;
  std::string text = rec + "ok\0h\0m\0b\0an\0ae\0cn\0ce\0s1\0"s + "6\0\0"s;
  auto whole = parse_log_output_with_remotes(decode_lossy(text), {});
  ASSERT_EQ(whole.size(), 2u);
  // The lone lead byte becomes the replacement character U+FFFD, three bytes in UTF-8. The NUL
  // after it must survive, or subject and body would run together.
  EXPECT_EQ(whole[0].message, "caf\xEF\xBF\xBD");
  // With a step of 1 the stray lead byte arrives alone, and only the next piece shows that it is
  // incomplete. The last step feeds everything at once.
  for (size_t step : {size_t{1}, size_t{5}, text.size()}) {
    LogStreamParser streamed({});
    for (size_t at = 0; at < text.size(); at += step) streamed.feed(std::string_view(text).substr(at, step));
    auto got = streamed.finish();
    ASSERT_EQ(got.size(), 2u) << step;
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(got[i].message + got[i].body, whole[i].message + whole[i].body) << step;
  }
}

TEST(LogParser, EdgeInputs) {
  using namespace std::string_literals;
  EXPECT_TRUE(parse_log_output_with_remotes("", {}).empty());
  EXPECT_TRUE(parse_log_output_with_remotes(" \n\t", {}).empty());
  // A record cut short keeps what it has.
  auto partial = parse_log_output_with_remotes(std::string("abc\0ab", 6), {});
  ASSERT_EQ(partial.size(), 1u);
  // The six bytes hold one finished field, "abc", and a second one without its closing NUL. The
  // fields that never came keep their empty or zero defaults.
  EXPECT_EQ(partial[0].sha, "abc");
  EXPECT_EQ(partial[0].short_sha, "ab");
  EXPECT_TRUE(partial[0].parents.empty());
  EXPECT_EQ(partial[0].timestamp, 0);
  // A sign is accepted and seconds become milliseconds, so "+5" gives 5000 and "-2" gives -2000.
  // Text that is not a number gives 0, and the record is still kept.
  for (auto [field, want] : std::vector<std::pair<std::string, int64_t>>{{"+5", 5000}, {"x5", 0}, {"", 0}, {"-2", -2000}}) {
    std::string rec = "s\0h\0m\0b\0an\0ae\0cn\0ce\0p1 p2\0"s + field + "\0\0"s;
    auto c = parse_log_output_with_remotes(std::string_view(rec.data(), rec.size()), {});
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].timestamp, want) << field;
  }
}

TEST(LogParser, ArgumentLists) {
  auto without = build_log_args_with(50, 0, false);
  EXPECT_EQ(without.front(), "log");
  // The skip option is written even when it is zero.
  EXPECT_EQ(without.back(), "--skip=0");
  auto with = build_log_args_with(50, 10, true);
  // The order is fixed by git: an --exclude pattern applies to the next --all, so patterns placed
  // after it would hide nothing.
  EXPECT_EQ(std::vector<std::string>(with.end() - 3, with.end()),
            (std::vector<std::string>{"--exclude=refs/dovrelan/*", "--exclude=refs/worktree/dovrelan/*", "--all"}));
  auto file = build_log_file_args(5, "-odd name");
  // The "--" keeps a file name that starts with a dash from being read as an option.
  EXPECT_EQ(std::vector<std::string>(file.end() - 3, file.end()), (std::vector<std::string>{"--follow", "--", "-odd name"}));
  auto walk = build_no_walk_log_args({});
  EXPECT_EQ(walk.back(), "--no-walk");
}

TEST(RefDecorations, EachTokenKind) {
  struct Case {
    std::string token;
    std::vector<std::string> remotes;
    RefType type;
    std::string name;
    std::optional<std::string> remote;
  };
  // Short names need the remote list: "origin/main" is a remote branch when origin is listed and a
  // plain branch when only fork is. With an empty list "upstream/" still counts as a remote and
  // "fork/" does not. Where several remotes fit, the longest wins: team/x/dev belongs to team/x,
  // not team.
  for (const auto& c : std::vector<Case>{
           {"HEAD -> main", {"origin"}, RefType::Head, "main", std::nullopt},
           {"HEAD", {"origin"}, RefType::Head, "HEAD", std::nullopt},
           {"origin/main", {"origin"}, RefType::RemoteBranch, "origin/main", "origin"},
           {"origin/HEAD", {"origin"}, RefType::RemoteBranch, "origin/HEAD", "origin"},
           {"tag: release-1", {"origin"}, RefType::Tag, "release-1", std::nullopt},
           {"refs/stash", {"origin"}, RefType::Stash, "stash", std::nullopt},
           {"stash@{2}", {"origin"}, RefType::Stash, "stash@{2}", std::nullopt},
           {"upstream/dev", {}, RefType::RemoteBranch, "upstream/dev", "upstream"},
           {"fork/dev", {}, RefType::Branch, "fork/dev", std::nullopt},
           {"origin/main", {"fork"}, RefType::Branch, "origin/main", std::nullopt},
           {"origin/", {"origin"}, RefType::Branch, "origin/", std::nullopt},
           {"feature/x", {"origin"}, RefType::Branch, "feature/x", std::nullopt},
           {"tag: a,b", {}, RefType::Tag, "a,b", std::nullopt},
           // Full names, as the program's log asks git for them, say the kind whatever the name.
           {"HEAD -> refs/heads/origin/main", {"origin"}, RefType::Head, "origin/main", std::nullopt},
           {"refs/heads/origin/main", {"origin"}, RefType::Branch, "origin/main", std::nullopt},
           {"refs/heads/test", {"origin"}, RefType::Branch, "test", std::nullopt},
           {"tag: refs/tags/test", {"origin"}, RefType::Tag, "test", std::nullopt},
           {"refs/remotes/origin/main", {"origin"}, RefType::RemoteBranch, "origin/main", "origin"},
           {"refs/remotes/team/x/dev", {"team", "team/x"}, RefType::RemoteBranch, "team/x/dev", "team/x"},
           {"refs/remotes/fork/dev", {}, RefType::RemoteBranch, "fork/dev", "fork"},
       }) {
    auto refs = parse_refs(c.token, c.remotes);
    ASSERT_EQ(refs.size(), 1u) << c.token;
    EXPECT_EQ(refs[0], (CommitRef{c.name, c.type, c.remote})) << c.token;
  }
  // Entries are split at a comma followed by a space, which is why the tag "a,b" above stays
  // whole.
  auto many = parse_refs("HEAD -> main, origin/main, tag: v1", {"origin"});
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[2].type, RefType::Tag);
}

// The order of the steps counts: the upstream can be set only because the fixture has fetched
// origin/main, and the commit made next puts main one ahead of it.
TEST(RefListings, BranchesTagsStashesAndRemotesFromRealGit) {
  HistoryRepo h;
  h.repo.git({"branch", "--set-upstream-to=origin/main", "main"});
  // The subject holds the text %00, which git's format strings use for a NUL. It must come back as
  // three plain characters.
  h.repo.commit_file("d.txt", "ahead\n", "ahead ‡ %00 of origin");

  auto branches = parse_branch_list(run(h.repo, build_branch_list_args(true)));
  // Local branches come first by name, then the remote one: feature/x, main, origin/main. The
  // checks below rely on these positions.
  ASSERT_EQ(branches.size(), 3u);
  const Branch& feature = branches[0];
  EXPECT_EQ(feature.name, "feature/x");
  EXPECT_FALSE(feature.current);
  EXPECT_FALSE(feature.upstream);
  const Branch& main = branches[1];
  EXPECT_EQ(main.name, "main");
  EXPECT_TRUE(main.current);
  EXPECT_EQ(main.upstream, "origin/main");
  EXPECT_EQ(main.ahead, 1u);
  EXPECT_EQ(main.behind, 0u);
  EXPECT_EQ(main.last_commit_message, "ahead ‡ %00 of origin");
  EXPECT_EQ(main.last_commit_date, 1'700'000'000'000);
  const Branch& tracking = branches[2];
  // A remote branch's short name drops the remote, so two entries are called "main". Only
  // full_name and remote tell them apart.
  EXPECT_EQ(tracking.name, "main");
  EXPECT_EQ(tracking.full_name, "origin/main");
  EXPECT_EQ(tracking.remote, "origin");
  EXPECT_EQ(parse_branch_list(run(h.repo, build_branch_list_args(false))).size(), 2u);

  auto tags = parse_tag_list(run(h.repo, build_tag_list_args()));
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].name, "light");
  EXPECT_FALSE(tags[0].is_annotated);
  // A lightweight tag has no message of its own, and the subject of the commit it points at must
  // not be passed off as one.
  EXPECT_FALSE(tags[0].message);
  EXPECT_EQ(tags[1].name, "v1.0");
  EXPECT_TRUE(tags[1].is_annotated);
  EXPECT_EQ(tags[1].message, "release ‡ one");
  // Git records the committer identity as the tagger, so this is not the author's name.
  EXPECT_EQ(tags[1].tagger, (Person{"Cy Committer", "cy@example.com"}));

  h.repo.write("a.txt", "again\n");
  h.repo.git({"stash", "push", "-q"});
  auto stashes = parse_stash_list(run(h.repo, build_stash_list_args()));
  ASSERT_EQ(stashes.size(), 2u);
  // The newest stash has index 0, so the fixture's stash has moved to 1. Git words the two
  // differently: "WIP on main: " without a message, "On main: " before a given one. The branch is
  // read from either form.
  EXPECT_EQ(stashes[0].index, 0u);
  EXPECT_EQ(stashes[0].branch, "main");
  EXPECT_TRUE(stashes[0].message.starts_with("WIP on main: "));
  EXPECT_EQ(stashes[1].index, 1u);
  EXPECT_EQ(stashes[1].message, "On main: wip ‡ stash");
  EXPECT_EQ(stashes[1].sha.size(), 40u);
  EXPECT_EQ(stashes[1].date, 1'700'000'000'000);

  h.repo.git({"remote", "add", "beta", "https://example.com/b.git"});
  h.repo.git({"remote", "add", "Zed", "/srv/with space/z.git"});
  h.repo.git({"remote", "set-url", "--push", "beta", "ssh://git@example.com/b.git"});
  auto remotes = parse_remote_list(run(h.repo, build_remote_list_args()));
  ASSERT_EQ(remotes.size(), 3u);
  // Names sort by byte value, so the capital Z comes before the lower-case names. A remote with no
  // push address of its own shows its fetch address twice, and the space in the path does not cut
  // it short.
  EXPECT_EQ(remotes[0], (Remote{"Zed", "/srv/with space/z.git", "/srv/with space/z.git"}));
  EXPECT_EQ(remotes[1], (Remote{"beta", "https://example.com/b.git", "ssh://git@example.com/b.git"}));
  EXPECT_EQ(remotes[2].name, "origin");
}

TEST(RefListings, MalformedLines) {
  using namespace std::string_literals;
  // Branch records: gone upstream, a symbolic remote head, fields left empty.
  auto branches = parse_branch_list(" \0topic\0refs/heads/topic\0\0gone\0\0\0\0\n"
                                    " \0origin\0refs/remotes/origin/HEAD\0\0\0\0\0x\0\n"s);
  ASSERT_EQ(branches.size(), 2u);
  // The word "gone" in the tracking field stands for a deleted upstream and carries no counts, so
  // both numbers stay zero.
  EXPECT_EQ(branches[0].ahead + branches[0].behind, 0u);
  EXPECT_FALSE(branches[0].last_commit_sha || branches[0].last_commit_message || branches[0].last_commit_date);
  EXPECT_EQ(branches[1].name, "origin");
  EXPECT_EQ(branches[1].remote, "origin");
  // An unreadable date leaves a branch's date unset, unlike a log record, where it becomes 0.
  EXPECT_FALSE(branches[1].last_commit_date);

  auto tags = parse_tag_list("\0abc\0tag\0msg\0\0\0\0\nt\0abc\0tag\0msg\0\0\0\0\n"s);
  // The first line has an empty tag name and is dropped. The second is kept, and its empty tagger
  // fields give no tagger instead of one with blank names.
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].message, "msg");
  EXPECT_FALSE(tags[0].tagger);

  std::string stash;
  // Only the first two selectors hold a usable index, 0 and 3. An empty, non-numeric or negative
  // index, or no braces at all, drops the entry, but a bad date does not.
  for (auto sel : {"stash@{0}", "stash@{+3}", "stash@{}", "stash@{x}", "stash@{-1}", "word"})
    stash += std::string(sel) + "\0On : note\0sha\0zz\0"s;
  auto stashes = parse_stash_list(stash);
  ASSERT_EQ(stashes.size(), 2u);
  EXPECT_EQ(stashes[1].index, 3u);
  EXPECT_EQ(stashes[1].date, 0);
  // "On : note" has nothing between "On" and the colon, so no branch is set.
  EXPECT_FALSE(stashes[1].branch);

  auto remotes = parse_remote_list("nourl (fetch)\nodd\thttps://x (mirror)\nnospace\n");
  // Lines without a tab are dropped. The line marked "(mirror)" still names a remote, but its
  // address is filed under neither fetch nor push, so both stay empty.
  ASSERT_EQ(remotes.size(), 1u);
  EXPECT_EQ(remotes[0], (Remote{"odd", "", ""}));
}
