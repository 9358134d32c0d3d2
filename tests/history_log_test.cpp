// The commit log for the graph, file history and the working-tree diff, against real repositories.
#include "history_fixture.hpp"

#include "git/log.hpp"

#include <algorithm>
#include <map>

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// One page of the graph log. It is written commit by commit and rearranged where stashes join it,
// so its text must still be exactly the compact dump of its own tree.
Json graph_page(HistoryHarness& h, Json req) {
  auto r = h.call("git_log", Json{{"req", std::move(req)}});
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  if (!r) return Json();
  auto text = r->dump();
  auto tree = Json::parse(text);
  EXPECT_EQ(tree.dump(-1, ' ', false, Json::error_handler_t::replace), text);
  return tree;
}

}  // namespace

TEST(HistoryLog, GraphArgumentsPerMode) {
  using git::filtered_graph_log_args;
  auto all = filtered_graph_log_args(5, 2, true, {"refs/heads/b", "refs/remotes/origin/b"}, {});
  auto at = [&](std::string_view a) { return std::find(all.begin(), all.end(), a) - all.begin(); };
  ASSERT_EQ(all.back(), "--all");
  EXPECT_EQ(at("--exclude=refs/stash") + 1, at("--exclude=refs/heads/b"));
  EXPECT_EQ(at("--exclude=refs/heads/b") + 1, at("--exclude=refs/remotes/origin/b"));
  EXPECT_LT(at("--exclude=refs/dovrelan/*"), at("--exclude=refs/stash"));
  EXPECT_NE(at("--max-count=5"), static_cast<long>(all.size()));
  EXPECT_NE(at("--skip=2"), static_cast<long>(all.size()));

  auto head = filtered_graph_log_args(5, 0, false, {"refs/heads/b"}, {});
  for (const auto& a : head) EXPECT_FALSE(a.starts_with("--exclude") || a == "--all") << a;

  auto solo = filtered_graph_log_args(5, 0, true, {"refs/heads/a"}, {"refs/heads/a", "refs/tags/t"});
  EXPECT_EQ(std::vector<std::string>(solo.end() - 2, solo.end()), (std::vector<std::string>{"refs/heads/a", "refs/tags/t"}));
  for (const auto& a : solo) EXPECT_FALSE(a.starts_with("--exclude") || a == "--all") << a;

  for (const auto* mode : {&all, &head, &solo}) EXPECT_EQ(std::ranges::count(*mode, "--date-order"), 1);
}

TEST(HistoryLog, ChildrenComeBeforeTheirParentsWhateverTheDates) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "f", "1", "root", 1700001000);
  commit_at(repo, "f", "2", "parent", 1700002000);
  repo.git({"checkout", "-q", "-b", "side"});
  commit_at(repo, "s", "1", "side, older than its parent", 1700000100);
  repo.git({"checkout", "-q", "main"});
  commit_at(repo, "f", "3", "tip, older than its parent", 1700000500);
  HistoryHarness h;
  auto id = h.open(repo.path());

  // Every commit stands above all of its parents on the page, as the graph draws it.
  auto children_first = [](const Json& commits) {
    std::map<std::string, size_t> row;
    for (size_t i = 0; i < commits.size(); ++i) row[commits[i]["sha"].get<std::string>()] = i;
    for (size_t i = 0; i < commits.size(); ++i)
      for (const auto& p : commits[i]["parents"])
        if (auto it = row.find(p.get<std::string>()); it != row.end() && it->second < i) return ::testing::AssertionFailure() << commits[i]["message"] << " below a parent";
    return ::testing::AssertionSuccess();
  };
  struct Case {
    const char* name;
    Json req;
    size_t size;
  } cases[] = {
      {"all refs", {{"repo_id", id}}, 4},
      {"HEAD only", {{"repo_id", id}, {"all_refs", false}}, 3},
      {"solo", {{"repo_id", id}, {"solo_refs", {"refs/heads/side", "refs/heads/main"}}}, 4},
  };
  for (const auto& c : cases) {
    auto commits = graph_page(h, c.req)["commits"];
    EXPECT_EQ(commits.size(), c.size) << c.name;
    EXPECT_TRUE(children_first(commits)) << c.name;
  }
  EXPECT_EQ(h.ok("git_log", {{"repo_id", id}})["commits"][0]["message"], "tip, older than its parent");

  // Pages taken one commit at a time join into the same order.
  Json joined = Json::array();
  for (uint32_t skip = 0; skip < 4; ++skip)
    joined.push_back(h.ok("git_log", {{"repo_id", id}, {"max_count", 1}, {"skip", skip}})["commits"][0]);
  EXPECT_EQ(shas(joined), shas(h.ok("git_log", {{"repo_id", id}})["commits"]));
}

TEST(HistoryLog, FreshRepositoryAndFilterRefs) {
  GitSandbox sandbox;
  TestRepo repo;
  HistoryHarness h;
  auto id = h.open(repo.path());
  EXPECT_EQ(h.ok("git_log", {{"repo_id", id}}), (Json{{"repo_id", id}, {"commits", Json::array()}}));
  EXPECT_EQ(h.ok("git_log", {{"repo_id", id}, {"all_refs", false}})["commits"], Json::array());
  EXPECT_EQ(h.ok("git_log_file", {{"repo_id", id}, {"path", "a"}})["commits"], Json::array());

  auto e = h.err("git_log", {{"repo_id", id}, {"hidden_refs", {"refs/heads/a b"}}});
  EXPECT_EQ(e, (Json{{"code", "invalid_argument"},
                     {"message", "invalid graph filter ref: refs/heads/a b"},
                     {"git_stderr", nullptr},
                     {"repo_id", nullptr}}));
  // Checked whatever the mode, also when the list plays no part.
  EXPECT_EQ(h.err("git_log", {{"repo_id", id}, {"all_refs", false}, {"hidden_refs", {"refs/x*"}}})["message"],
            "invalid graph filter ref: refs/x*");
  // A null list is a wrong type, not an absent one.
  EXPECT_FALSE(h.call("git_log", Json{{"req", {{"repo_id", id}, {"solo_refs", nullptr}}}}).has_value());
}

TEST(HistoryLog, PageSizeSkipAndFilters) {
  GitSandbox sandbox;
  TestRepo repo;
  for (int i = 0; i < 3; ++i) commit_at(repo, "f", std::to_string(i), "c" + std::to_string(i), 1700000000 + i);
  repo.git({"checkout", "-q", "-b", "side", "HEAD~1"});
  commit_at(repo, "s", "s", "side", 1700000100);
  repo.git({"checkout", "-q", "main"});
  HistoryHarness h;
  auto id = h.open(repo.path());

  EXPECT_EQ(h.ok("git_log", {{"repo_id", id}})["commits"].size(), 4u);
  EXPECT_EQ(h.ok("git_log", {{"repo_id", id}, {"max_count", 0}})["commits"].size(), 1u);
  EXPECT_EQ(h.ok("git_log", {{"repo_id", id}, {"max_count", nullptr}, {"skip", 3}})["commits"].size(), 1u);
  EXPECT_EQ(h.ok("git_log", {{"repo_id", id}, {"all_refs", false}})["commits"].size(), 3u);
  EXPECT_EQ(h.ok("git_log", {{"repo_id", id}, {"hidden_refs", {"refs/heads/side"}}})["commits"].size(), 3u);
  auto solo = h.ok("git_log", {{"repo_id", id}, {"solo_refs", {"refs/heads/side"}}, {"hidden_refs", {"refs/heads/side"}}});
  ASSERT_EQ(solo["commits"].size(), 3u);
  EXPECT_EQ(solo["commits"][0]["message"], "side");
  // The array form of the request.
  EXPECT_EQ(h.ok("git_log", Json::array({id, 1}))["commits"].size(), 1u);
}

TEST(HistoryLog, StashOfTheBranchInViewStandsAboveItsParent) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "f", "1", "one", 1700000000);
  commit_at(repo, "f", "2", "two", 1700000100);
  ::setenv("GIT_AUTHOR_DATE", "1700000200 +0000", 1);
  ::setenv("GIT_COMMITTER_DATE", "1700000200 +0000", 1);
  repo.write("f", "dirty");
  repo.git({"stash", "push", "-q", "-m", "wip"});
  HistoryHarness h;
  auto id = h.open(repo.path());

  auto commits = graph_page(h, {{"repo_id", id}, {"max_count", 1}, {"all_refs", false}})["commits"];
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0]["sha"], trimmed(repo.git({"rev-parse", "stash@{0}"})));
  // The no-walk run's own decoration ("stash"), then the label.
  auto label = commits[0]["refs"].back();
  EXPECT_EQ(label["name"], "stash@{0}");
  EXPECT_EQ(label["type"], "stash");
  EXPECT_TRUE(label.value("remote", Json()).is_null());
  EXPECT_EQ(commits[1]["message"], "two");
  // A page wholly past the end of the history holds the stash alone.
  auto past = graph_page(h, {{"repo_id", id}, {"all_refs", false}, {"skip", 100}})["commits"];
  ASSERT_EQ(past.size(), 1u);
  EXPECT_EQ(past[0]["sha"], commits[0]["sha"]);

  // A stash reached by the walk keeps its decoration and gets its label once, also when asked twice.
  for (int round = 0; round < 2; ++round) {
    auto solo = graph_page(h, {{"repo_id", id}, {"solo_refs", {"refs/stash", "refs/heads/main"}}})["commits"];
    int labels = 0;
    for (const auto& c : solo)
      for (const auto& r : c["refs"]) labels += r["name"] == "stash@{0}";
    EXPECT_EQ(labels, 1);
  }

  // A stash made on another branch is not shown beside main.
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("f", "other");
  repo.git({"stash", "push", "-q", "-m", "feature wip"});
  repo.git({"checkout", "-q", "main"});
  auto page = graph_page(h, {{"repo_id", id}, {"all_refs", false}})["commits"];
  EXPECT_EQ(page.size(), 3u);  // two, its stash@{1}, one
  EXPECT_EQ(page[0]["refs"].back()["name"], "stash@{1}");

  // A stash entry that names an undecorated commit of the walk labels it there.
  commit_at(repo, "g", "1", "On main: pinned", 1700000300);
  auto pinned = repo.head();
  commit_at(repo, "g", "2", "three", 1700000400);
  repo.git({"stash", "store", "-m", "pinned", pinned});
  repo.git({"checkout", "-q", "feature"});
  repo.write("f", "more");
  repo.git({"stash", "push", "-q", "-m", "feature wip 2"});
  repo.git({"checkout", "-q", "main"});
  page = graph_page(h, {{"repo_id", id}, {"all_refs", false}})["commits"];
  ASSERT_EQ(page.size(), 5u);  // three, pinned, the stash of two, two, one
  EXPECT_EQ(page[1]["sha"], pinned);
  EXPECT_EQ(page[1]["refs"], (Json::array({{{"name", "stash@{1}"}, {"type", "stash"}}})));
  EXPECT_EQ(page[2]["refs"], (Json::array({{{"name", "stash@{3}"}, {"type", "stash"}}})));
}

// A caller that takes pieces gets the walk's first commits ahead (the first screen of a large
// history), and those pieces with the reply's own commits are the very page the others get. Where a
// stash rearranges the page, the pieces are taken back and the reply is the whole page.
TEST(HistoryLog, PiecesSentAheadAddUpToThePage) {
  GitSandbox sandbox;
  TestRepo repo;
  std::string stream;
  for (int i = 1; i <= 300; ++i)
    stream += fmt::format("commit refs/heads/main\ncommitter C <c@example.com> {} +0000\ndata <<END\nc{}\n\nbody é {}\nEND\n\n",
                          1700000000 + i, i, i);
  repo.git({"fast-import", "--quiet"}, stream);
  repo.git({"reset", "-q", "--hard", "main"});
  HistoryHarness h;
  auto id = h.open(repo.path());
  Json req = {{"repo_id", id}, {"max_count", 1000}, {"all_refs", true}};

  auto streamed = [&] {
    std::mutex m;
    std::vector<std::string> pieces;
    auto r = h.call("git_log", Json{{"req", req}}, [&](std::string piece) {
      std::lock_guard lock(m);
      pieces.push_back(std::move(piece));
    });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return std::pair(pieces, r ? r->json() : Json());
  };
  auto whole = graph_page(h, req);
  ASSERT_EQ(whole["commits"].size(), 300u);
  auto [pieces, reply] = streamed();
  // The first screen's commits, then the rest as a last piece: the reply holds none of them.
  ASSERT_EQ(pieces.size(), 2u);
  Json commits = Json::parse("[" + pieces[0] + "]");
  EXPECT_EQ(commits.size(), 256u);
  for (auto& c : Json::parse("[" + pieces[1] + "]")) commits.push_back(c);
  EXPECT_EQ(reply["commits"], Json::array());
  EXPECT_EQ(commits, whole["commits"]);
  EXPECT_EQ(reply["repo_id"], whole["repo_id"]);

  repo.write("f", "dirty");
  repo.git({"add", "f"});
  repo.git({"stash", "push", "-q", "-m", "wip"});
  whole = graph_page(h, req);
  ASSERT_EQ(whole["commits"].size(), 301u);  // the stash joins the page above its parent
  std::tie(pieces, reply) = streamed();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1], "");
  EXPECT_EQ(reply, whole);
}

TEST(HistoryLog, StashOnARebasedBranchKeepsTheWalkOrder) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "base", "b", "base", 1700000000);
  repo.git({"checkout", "-q", "-b", "topic"});
  commit_at(repo, "t", "1", "topic one", 1700000100);
  commit_at(repo, "t", "2", "topic two", 1700000200);
  repo.git({"checkout", "-q", "main"});
  commit_at(repo, "m", "1", "main one", 1700000500);
  commit_at(repo, "m", "2", "main two", 1700000600);
  repo.git({"checkout", "-q", "topic"});
  // Rebasing keeps the old author dates, so the topic commits are "older" than their new parents.
  ::setenv("GIT_COMMITTER_DATE", "1700000700 +0000", 1);
  repo.git({"rebase", "-q", "main"});
  ::setenv("GIT_AUTHOR_DATE", "1700000300 +0000", 1);
  repo.write("t", "dirty");
  repo.git({"stash", "push", "-q"});

  HistoryHarness h;
  auto id = h.open(repo.path());
  auto walk = repo.git({"log", "--format=%H", "HEAD"});
  auto commits = graph_page(h, {{"repo_id", id}, {"all_refs", false}})["commits"];
  ASSERT_EQ(commits.size(), 6u);
  EXPECT_EQ(commits[0]["sha"], trimmed(repo.git({"rev-parse", "stash@{0}"})));
  std::string rest;
  for (size_t i = 1; i < commits.size(); ++i) rest += commits[i]["sha"].get<std::string>() + "\n";
  EXPECT_EQ(rest, walk);
}

TEST(HistoryLog, FileHistoryFollowsRenamesAndPathsAreChecked) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "old.txt", "a\nb\nc\nd\n", "create", 1700000000);
  repo.git({"mv", "old.txt", "new name.txt"});
  repo.git({"commit", "-q", "-m", "rename"});
  commit_at(repo, "new name.txt", "a\nb\nc\nd\ne\n", "edit", 1700000200);
  HistoryHarness h;
  auto id = h.open(repo.path());

  auto commits = h.ok("git_log_file", {{"repo_id", id}, {"path", "new name.txt"}})["commits"];
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_EQ(commits[2]["message"], "create");
  EXPECT_EQ(h.ok("git_log_file", {{"repo_id", id}, {"path", "new name.txt"}, {"max_count", 0}})["commits"].size(), 1u);
  EXPECT_EQ(h.ok("git_log_file", {{"repo_id", id}, {"path", "never"}})["commits"], Json::array());
  EXPECT_EQ(h.err("git_log_file", {{"repo_id", id}, {"path", "../x"}})["code"], "path_outside_repo");
  // History names a commit's tree, not the disk: a ".git" path no commit recorded has no history.
  EXPECT_EQ(h.ok("git_log_file", {{"repo_id", id}, {"path", ".git/config"}})["commits"], Json::array());
}

TEST(HistoryLog, WorkingTreeDiffs) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "a.txt", "1\n", "a", 1700000000);
  HistoryHarness h;
  auto id = h.open(repo.path());
  EXPECT_EQ(h.ok("git_diff", {{"repo_id", id}}), (Json{{"repo_id", id}, {"files", Json::array()}}));

  repo.write("a.txt", "2\n");
  repo.write("untracked.txt", "u\n");
  repo.write("staged.txt", "s\n");
  repo.git({"add", "staged.txt"});
  auto unstaged = h.ok("git_diff", {{"repo_id", id}, {"staged", nullptr}})["files"];
  ASSERT_EQ(unstaged.size(), 1u);
  EXPECT_EQ(unstaged[0]["path"], "a.txt");
  EXPECT_EQ(unstaged[0]["additions"], 1);
  auto staged = h.ok("git_diff", {{"repo_id", id}, {"staged", true}})["files"];
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(staged[0]["path"], "staged.txt");
}

// A ref git cannot read (an editor's leftover under refs/, a ref to an object that is not there)
// makes git refuse a walk of every ref. The graph, the search and the file history still show what
// every other ref holds, and the graph names the ref it left out.
TEST(HistoryLog, AnUnreadableRefCostsTheHistoryNothingButItself) {
  struct Case {
    const char* name;
    const char* ref;
    const char* content;
  };
  for (const Case& c : {Case{"stray file", "refs/dummy-marker.txt", "not an id\n"},
                        Case{"missing object", "refs/heads/ghost", "1234567890123456789012345678901234567890\n"},
                        Case{"glob characters", "refs/odd[1]*.txt", "junk\n"}}) {
    SCOPED_TRACE(c.name);
    GitSandbox sandbox;
    TestRepo repo;
    commit_at(repo, "a.txt", "a", "first", 1700000000);
    repo.git({"switch", "-q", "-c", "side"});
    commit_at(repo, "b.txt", "b", "on side", 1700000100);
    repo.git({"switch", "-q", "main"});
    commit_at(repo, "a.txt", "a2", "second", 1700000200);
    auto expected = trimmed(repo.git({"rev-list", "--date-order", "--all"}));
    write_file(repo.path() / ".git" / c.ref, c.content);
    ASSERT_NE(run_git(repo.path(), {"log", "--all"}).code, 0) << "git reads the ref after all";
    HistoryHarness h;
    auto id = h.open(repo.path());

    auto page = graph_page(h, {{"repo_id", id}});
    std::string walked;
    for (auto& sha : shas(page["commits"])) walked += (walked.empty() ? "" : "\n") + sha;
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(page["unreadable_refs"], Json::array({c.ref}));
    EXPECT_EQ(h.ok("git_search", {{"repo_id", id}, {"query", "side"}})["commits"].size(), 1u);
    EXPECT_EQ(h.ok("git_log_file", {{"repo_id", id}, {"path", "b.txt"}})["commits"].size(), 1u);
  }
  // A healthy repository's page names nothing.
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "a.txt", "a", "first", 1700000000);
  HistoryHarness h;
  EXPECT_FALSE(graph_page(h, {{"repo_id", h.open(repo.path())}}).contains("unreadable_refs"));
}

TEST(HistoryLog, APageWithoutBodiesIsTheSamePageWithEveryBodyEmpty) {
  GitSandbox sandbox;
  TestRepo repo;
  commit_at(repo, "f", "1", "first", 1700000000);
  repo.write("f", "2");
  repo.git({"commit", "-q", "-am", "second", "-m", "A body of two lines\nwith \"quotes\" and accents: é ı"});
  repo.git({"tag", "v1"});
  HistoryHarness h;
  auto id = h.open(repo.path());

  auto whole = graph_page(h, {{"repo_id", id}});
  ASSERT_EQ(whole["commits"].size(), 2u);
  EXPECT_EQ(whole["commits"][0]["body"], "A body of two lines\nwith \"quotes\" and accents: é ı\n");
  auto expected = whole;
  for (auto& c : expected["commits"]) c["body"] = "";
  EXPECT_EQ(graph_page(h, {{"repo_id", id}, {"bodies", false}}), expected);
  EXPECT_EQ(graph_page(h, {{"repo_id", id}, {"bodies", true}}), whole);
  EXPECT_FALSE(h.call("git_log", Json{{"req", {{"repo_id", id}, {"bodies", nullptr}}}}).has_value());
}
