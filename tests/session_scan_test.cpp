// Repository discovery: the bounded walk, the names it skips, what each found repository reports,
// and the check of remembered folders.
#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "session_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;
namespace fs = std::filesystem;

namespace {
void init(const fs::path& dir, std::vector<std::string> extra = {}) {
  fs::create_directories(dir);
  std::vector<std::string> args{"init", "-q"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(".");
  ASSERT_EQ(run_git(dir, args).code, 0);
}
}  // namespace

TEST(SessionScan, WalkFindsWhatTheRulesAllow) {
  GitSandbox sandbox;
  TempDir root;
  init(root / "a", {"-b", "trunk"});
  run_git(root / "a", {"remote", "add", "origin", "https://example.invalid/a.git"});
  init(root / "a/nested");  // inside a found repository: not reported
  init(root / "l1/l2/l3/l4/five");     // five levels below the root: found
  init(root / "l1/l2/l3/l4/l5/six");   // six: not read
  init(root / ".hidden/r");
  init(root / "dist/r");
  init(root / "node_modules/r");
  init(root / "target/r");
  init(root / "Dist/r");
  init(root / "targets/r");
  write_file(root / "wt/.git", "gitdir: /nowhere\n");  // a .git file: not reported, still walked
  init(root / "wt/inner");
  fs::create_symlink(root / "a", root / "link-to-a");
  init(root / "detached");
  write_file(root / "detached/.git/HEAD", "0123456789012345678901234567890123456789\n");
  // Stored with reftable, as a newer git makes it: HEAD names the placeholder branch ".invalid".
  init(root / "reftable");
  run_git(root / "reftable", {"config", "core.repositoryformatversion", "1"});
  run_git(root / "reftable", {"config", "extensions.refStorage", "reftable"});
  write_file(root / "reftable/.git/HEAD", "ref: refs/heads/.invalid\n");

  SessionHost host;
  auto r = host.call("fs_scan_repos", Json{{"rootPath", "  " + root.path().string() + " "}});
  ASSERT_TRUE(r) << r.error();
  std::map<std::string, Json> by_path;
  for (auto& e : r->json()) by_path[e["path"].get<std::string>()] = e;
  std::set<std::string> want;
  for (auto p : {"a", "l1/l2/l3/l4/five", "Dist/r", "targets/r", "wt/inner", "detached", "reftable"})
    want.insert((root / p).string());
  std::set<std::string> got;
  for (auto& [p, _] : by_path) got.insert(p);
  EXPECT_EQ(got, want);
  auto& a = by_path[(root / "a").string()];
  EXPECT_EQ(a.dump(), Json({{"path", (root / "a").string()},
                            {"name", "a"},
                            {"remote_url", "https://example.invalid/a.git"},
                            {"default_branch", "trunk"},
                            {"unreadable", nullptr}})
                          .dump());
  // The sandbox configures init.defaultBranch = main; each repository still reports its own HEAD.
  EXPECT_EQ(by_path[(root / "detached").string()]["default_branch"], nullptr);
  EXPECT_EQ(by_path[(root / "wt/inner").string()]["default_branch"], "main");
  EXPECT_EQ(by_path[(root / "wt/inner").string()]["remote_url"], nullptr);

  // A repository this git cannot read is told as opening it tells it, with no branch of its format's.
  auto& reftable = by_path[(root / "reftable").string()];
  EXPECT_EQ(reftable["default_branch"], nullptr);
  auto opened = host.call("repo_open", Json{{"req", {{"path", (root / "reftable").string()}}}});
  if (opened) {
    EXPECT_EQ(reftable["unreadable"], nullptr) << "this git reads reftable";
  } else {
    auto refusal = Json::parse(opened.error());
    EXPECT_EQ(refusal["code"], "not_a_git_repo");
    EXPECT_EQ(reftable["unreadable"], refusal["message"]);
    EXPECT_NE(refusal["message"].get<std::string>().find("this git cannot read the repository at"), std::string::npos);
  }

  // A root that is itself a repository is the one result; a link as root is walked.
  auto self = host.call("fs_scan_repos", Json{{"rootPath", (root / "link-to-a").string()}});
  ASSERT_TRUE(self);
  ASSERT_EQ(self->json().size(), 1u);
  EXPECT_EQ(self->json()[0]["path"], (root / "link-to-a").string());
}

TEST(SessionScan, RefusalsAndPathChecks) {
  TempDir root;
  write_file(root / "file", "x");
  fs::create_directories(root / "repo/.git");
  write_file(root / "wt/.git", "gitdir: x\n");
  SessionHost host;
  EXPECT_EQ(host.call("fs_scan_repos", Json{{"rootPath", "  "}}).error(), "root path is required");
  EXPECT_EQ(host.call("fs_scan_repos", Json{{"rootPath", (root / "file").string()}}).error(),
            "not a directory: " + (root / "file").string());
  EXPECT_FALSE(host.call("fs_scan_repos", Json::object()));

  auto r = host.call("fs_repo_paths_exist",
                     Json{{"paths", {"", "  ", " " + (root / "repo").string() + " ", (root / "wt").string(),
                                     (root / "file").string(), (root / "gone").string()}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), "[false,false,true,true,false,false]");
  EXPECT_EQ(host.call("fs_repo_paths_exist", Json{{"paths", Json::array()}})->dump(), "[]");
}
