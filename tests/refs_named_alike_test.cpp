// A branch and a tag of one name, and a local branch named like a remote-tracking one: the lists
// show plain names, and every command that acts on a listed ref acts on that ref, with git itself
// as the judge of which commit each ref names.
#include <gtest/gtest.h>

#include <set>

#include "branches_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// main at "main moves"; branch "test" one commit past the base, tag "test" at the base; a local
// branch "origin/main" at the branch's commit while the remote-tracking origin/main stays at the base.
struct RefsNamedAlike : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  RepoWithOrigin fixture;
  TestRepo& repo = fixture.repo;
  std::string base, on_test, on_main, id;

  void SetUp() override {
    base = repo.head();
    repo.git({"switch", "-q", "-c", "test"});
    repo.commit_file("t.txt", "t\n", "on test");
    on_test = repo.head();
    repo.git({"switch", "-q", "main"});
    repo.git({"tag", "test", base});
    repo.commit_file("m.txt", "m\n", "main moves");
    on_main = repo.head();
    repo.git({"branch", "origin/main", on_test});
    id = h.open(repo.path());
  }

  std::string at(const std::string& ref) { return trimmed(repo.git({"rev-parse", "--verify", "-q", ref + "^{commit}"})); }
  bool exists(const std::string& ref) { return run_git(repo.path(), {"rev-parse", "--verify", "-q", ref}).code == 0; }
  std::string head_ref() { return trimmed(repo.git({"symbolic-ref", "-q", "HEAD"})); }
};

}  // namespace

TEST_F(RefsNamedAlike, ListsAndTheGraphShowPlainNames) {
  auto listing = h.ok("git_branch_list", {{"repo_id", id}, {"include_remotes", true}});
  std::set<std::tuple<std::string, std::string, std::string>> branches;
  for (auto& b : listing["branches"]) {
    branches.emplace(b["name"], b["full_name"], b.value("remote", ""));
    // Each row's commit is the one git names for that very ref.
    std::string ref = b.contains("remote") ? "refs/remotes/" + b["full_name"].get<std::string>()
                                           : "refs/heads/" + b["name"].get<std::string>();
    EXPECT_EQ(at(b["last_commit_sha"]), at(ref)) << ref;
  }
  EXPECT_EQ(branches, (std::set<std::tuple<std::string, std::string, std::string>>{
                          {"main", "main", ""},
                          {"origin/main", "origin/main", ""},
                          {"test", "test", ""},
                          {"main", "origin/main", "origin"},
                      }));
  EXPECT_EQ(listing["current"], "main");

  auto tags = h.ok("git_tag_list", {{"repo_id", id}})["tags"];
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0]["name"], "test");
  EXPECT_EQ(at(tags[0]["sha"]), base);

  auto candidates = h.ok("git_branch_cleanup_candidates", {{"repo_id", id}, {"base", "main"}})["branches"];
  std::set<std::string> names;
  for (auto& c : candidates) names.insert(c["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"origin/main", "test"}));

  // The graph's labels tell the kinds apart whatever the short names look like.
  std::map<std::string, std::set<std::string>> labels;
  auto page = h.ok("git_log", {{"repo_id", id}});
  ASSERT_EQ(page["commits"].size(), 3u) << page.dump();
  for (auto& c : page["commits"])
    for (auto& r : c["refs"])
      labels[c["sha"].get<std::string>()].insert(r["type"].get<std::string>() + ":" + r["name"].get<std::string>() + ":" +
                                                  r.value("remote", ""));
  EXPECT_EQ(labels[base], (std::set<std::string>{"tag:test:", "remote_branch:origin/main:origin"}));
  EXPECT_EQ(labels[on_test], (std::set<std::string>{"branch:test:", "branch:origin/main:"}));
  EXPECT_EQ(labels[on_main], (std::set<std::string>{"head:main:"}));
}

TEST_F(RefsNamedAlike, CommandsActOnTheRefTheyName) {
  // Switching takes the branch; a detached checkout of the tag's full name takes the tag.
  for (std::string ref : {"test", "refs/heads/test"}) {
    h.ok("git_checkout", {{"repo_id", id}, {"ref", "main"}});
    h.ok("git_checkout", {{"repo_id", id}, {"ref", ref}});
    EXPECT_EQ(head_ref(), "refs/heads/test") << ref;
  }
  h.ok("git_checkout", {{"repo_id", id}, {"ref", "refs/tags/test"}, {"detach", true}});
  EXPECT_EQ(at("HEAD"), base);
  h.ok("git_checkout", {{"repo_id", id}, {"ref", "origin/main"}});
  EXPECT_EQ(head_ref(), "refs/heads/origin/main");
  h.ok("git_checkout", {{"repo_id", id}, {"ref", "main"}});

  // A branch made from the remote-tracking branch starts there, not at the local one named alike.
  h.ok("git_branch_create", {{"repo_id", id}, {"name", "tracking"}, {"start_point", "refs/remotes/origin/main"}});
  EXPECT_EQ(at("refs/heads/tracking"), base);

  // Merging the branch by its full name merges the branch, and the message names it as git would.
  auto merged = h.ok("git_merge", {{"repo_id", id}, {"branch", "refs/heads/test"}, {"no_ff", true}});
  EXPECT_EQ(merged["completed"], true);
  EXPECT_EQ(at("HEAD^2"), on_test);
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s"})), "Merge branch 'heads/test'");

  // Rebasing onto the branch's full name replays onto the branch.
  repo.git({"switch", "-q", "-c", "topic", base});
  repo.commit_file("p.txt", "p\n", "topic work");
  h.ok("git_rebase", {{"repo_id", id}, {"onto", "refs/heads/test"}});
  EXPECT_EQ(at("HEAD~1"), on_test);
  repo.git({"switch", "-q", "main"});

  // Pushing the branch pushes the branch alone, although a tag of its name exists.
  h.ok("git_push", {{"repo_id", id}, {"remote", "origin"}, {"branch", "test"}});
  EXPECT_EQ(trimmed(run_git(fixture.origin(), {"rev-parse", "refs/heads/test"}).out), on_test);
  EXPECT_NE(run_git(fixture.origin(), {"rev-parse", "--verify", "-q", "refs/tags/test"}).code, 0);

  // Renaming and deleting the branch leave the tag; deleting the tag leaves the branch.
  h.ok("git_branch_rename", {{"repo_id", id}, {"old_name", "test"}, {"new_name", "renamed"}});
  EXPECT_EQ(at("refs/heads/renamed"), on_test);
  EXPECT_EQ(at("refs/tags/test"), base);
  repo.git({"branch", "test", on_test});
  h.ok("git_tag_delete", {{"repo_id", id}, {"name", "test"}, {"confirm", true}});
  EXPECT_FALSE(exists("refs/tags/test"));
  EXPECT_EQ(at("refs/heads/test"), on_test);
  repo.git({"tag", "test", base});
  h.ok("git_branch_delete", {{"repo_id", id}, {"name", "test"}, {"confirm", true}, {"force", true}});
  EXPECT_FALSE(exists("refs/heads/test"));
  EXPECT_EQ(at("refs/tags/test"), base);
}

// The comparisons behind pull-request and day drafts name refs in full: the branch's commits are
// listed, where the plain name would give the tag's (none), and a remote-tracking branch is told
// from a local one of the same name.
TEST_F(RefsNamedAlike, BranchComparisonsByFullNameListTheBranchsCommits) {
  auto summary = [&](const std::string& base, const std::string& head) {
    return h.ok("git_diff_branches", {{"repo_id", id}, {"base", base}, {"head", head}}).get<std::string>();
  };
  auto short_test = trimmed(repo.git({"rev-parse", "--short", on_test}));
  EXPECT_EQ(summary("refs/heads/main", "refs/heads/test"),
            "Commits:\n" + short_test + " on test\n\nDiff stat:\nt.txt | 1 +\n 1 file changed, 1 insertion(+)");
  // git's own reading of the plain name: the tag, which holds nothing main lacks.
  EXPECT_EQ(summary("refs/heads/main", "test"), "Commits:\n\n\nDiff stat:\n");
  EXPECT_EQ(summary("refs/remotes/origin/main", "refs/heads/origin/main"),
            "Commits:\n" + short_test + " on test\n\nDiff stat:\nt.txt | 1 +\n 1 file changed, 1 insertion(+)");
}
