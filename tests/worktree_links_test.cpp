// Symbolic links a cloned repository brings: no command that names a work-tree path reads or writes
// a git folder or anything outside the work tree through one. A command that hands the path to git
// is judged as git judges it (a link as the last name is a path of its own, stored as its target
// text); what the program reads or writes itself passes the work tree's door, which refuses a link
// out of the work tree or into a git folder. A link to a work-tree file reads as git reads it, and
// reads from history answer what git answers for a path a commit recorded.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "git/paths.hpp"
#include "worktree_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// Texts that only a read of a git folder or of the outside file could put into a reply.
const std::vector<std::string> kSecrets = {"GIT-SECRET", "OUTSIDE-SECRET", "[core]", "gitdir:", "ref: refs/"};

std::string reply_text(const Answer& a) { return a.ok() ? a.json().dump() : a.reply.error(); }

// The names whose entries differ between two trees, for a short failure message.
std::string changed_names(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& [k, v] : a)
    if (auto it = b.find(k); it == b.end() || it->second != v) out += k + " ";
  for (const auto& [k, v] : b)
    if (!a.contains(k)) out += k + " ";
  return out;
}

// Every entry below `dir` with its bytes (a link with its target), links not followed. Index files
// and the object store are left out: git may rewrite an index on any run without changing what it
// says, and staging a link stores its target text as an object, which is what git does.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = it->path().lexically_relative(dir).string();
    // The program's own backups, taken through git before a command that hands a link to git.
    if (rel == "objects" || rel.ends_with("/objects") || rel.ends_with("refs/dovrelan")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file() && it->path().filename() != "index") out[rel] = read_file(it->path());
    else if (it->is_directory()) out[rel + "/"] = "";
  }
  return out;
}

// Tracked links of every kind a clone can bring, each with the refusal of the path rule.
void add_links(TestRepo& repo, const fs::path& outside) {
  repo.commit_file("a.txt", "alpha\n", "first");
  repo.write("docs/b.txt", "beta\n");
  for (auto [name, target] : std::initializer_list<std::pair<const char*, std::string>>{
           {"to-git", ".git"},
           {"to-hooks", ".git/hooks"},
           {"to-git-config", ".git/config"},
           {"to-outside", outside.string()},
           {"chain", "to-git"},
           {"docs-link", "docs"},
           {"good", "a.txt"}})
    fs::create_symlink(target, repo.path() / name);
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "links"});
}

struct Refusal {
  std::string path, code, message;
  // Refused by the door alone: a link as the last name, which git stores as its target text.
  bool door_only = false;
};

std::vector<Refusal> link_refusals() {
  auto beyond = [](std::string p) { return Refusal{p, "invalid_path", "path is beyond a symbolic link: " + p}; };
  auto into_git = [](std::string p) {
    return Refusal{p, "path_outside_repo", "path links into a git folder: " + p, true};
  };
  auto escapes = [](std::string p) { return Refusal{p, "path_outside_repo", "path escapes repo root: " + p, true}; };
  return {beyond("to-git/config"),         into_git("to-git"),       beyond("to-hooks/post-checkout"),
          into_git("to-hooks"),            into_git("to-git-config"), beyond("chain/config"),
          into_git("chain"),               beyond("to-outside/secret.txt"), escapes("to-outside"),
          beyond("docs-link/b.txt"),       beyond("good/x")};
}

// How a command judges the path it is given.
enum class Rule {
  Door,     // the program reads or writes the file itself: the path rule, then the work tree's door
  Git,      // handed to git: the path rule as git judges it, a link as the last name is a path
  History,  // the text rules alone: the command reads a commit's tree or the index through git
  Stash,    // handed to git as a pathspec, whose own rule ("beyond a symbolic link") applies
};

struct PathCommand {
  std::string name;
  Rule rule;
  std::function<Json(const std::string&)> request;
};

// Every command that takes a path of the work tree. Commands whose paths are patterns (sparse
// checkout, large-file tracking, search) or folders outside the work tree (worktrees, hooks
// folder) have rules of their own and are tested with them.
std::vector<PathCommand> path_commands() {
  auto one = [](Json extra) {
    return [extra](const std::string& p) {
      Json r = extra;
      r["path"] = p;
      return r;
    };
  };
  auto list = [](Json extra) {
    return [extra](const std::string& p) {
      Json r = extra;
      r["paths"] = Json::array({p});
      return r;
    };
  };
  Json none = Json::object();
  return {
      {"fs_read_repo_file", Rule::Door, one(none)},
      {"fs_write_repo_file", Rule::Door, one({{"content", "written"}})},
      {"fs_delete_repo_file", Rule::Door, one(none)},
      {"git_read_blob", Rule::Door, one({{"revision", "worktree"}})},
      {"git_diff_file", Rule::Git, one({{"staged", false}})},
      {"git_apply_lines", Rule::Git, one({{"patch", "x"}, {"worktree", true}, {"confirm", true}})},
      {"git_blame", Rule::Git, one(none)},
      {"git_checkout_ours", Rule::Git, one({{"stage", false}})},
      {"git_checkout_theirs", Rule::Git, one({{"stage", true}})},
      {"git_open_merge_tool", Rule::Git, one({{"mode", "git_mergetool"}})},
      {"git_open_diff_tool", Rule::Git, one({{"source", "unstaged"}, {"mode", "git_difftool"}})},
      {"git_submodule_init", Rule::Git, one(none)},
      {"git_submodule_update", Rule::Git, one(none)},
      {"git_submodule_sync", Rule::Git, one(none)},
      {"git_submodule_add", Rule::Git, one({{"url", "https://127.0.0.1:9/x.git"}})},
      {"git_submodule_remove", Rule::Git, one({{"confirm", true}})},
      {"git_removal_preview", Rule::Git, one({{"kind", "submodule"}})},
      {"git_stage", Rule::Git, list(none)},
      {"git_unstage", Rule::Git, list(none)},
      {"git_discard", Rule::Git, list({{"confirm", true}})},
      {"git_read_blob", Rule::History, one({{"revision", "head"}})},
      {"git_read_blob", Rule::History, one({{"revision", "index"}})},
      {"git_diff_commit_file", Rule::History, one({{"sha", "HEAD"}})},
      {"git_log_file", Rule::History, one(none)},
      {"git_stash_save", Rule::Stash, list(none)},
  };
}

// Runs every path command with every path of `refusals` in the repository at `root`: the work-tree
// commands answer the rule's refusal, no reply carries a byte of a git folder or of the outside
// file, and nothing below `guarded` changes.
void expect_refused_everywhere(const fs::path& root, const std::vector<Refusal>& refusals,
                               const std::vector<fs::path>& guarded) {
  CommandDriver driver;
  std::string id = driver.open(root);
  std::vector<std::map<std::string, std::string>> before;
  for (const auto& g : guarded) before.push_back(tree_of(g));
  auto work_tree = tree_of(root);
  for (const auto& command : path_commands()) {
    for (const auto& r : refusals) {
      Json req = command.request(r.path);
      req["repo_id"] = id;
      auto a = driver.call(command.name, req);
      std::string where = command.name + " " + req.dump() + " in " + root.string();
      for (const auto& secret : kSecrets) EXPECT_EQ(reply_text(a).find(secret), std::string::npos) << where;
      // A link as the last name is git's to store; one on the way is refused as git refuses it.
      if (command.rule == Rule::Door || (command.rule == Rule::Git && !r.door_only)) {
        ASSERT_FALSE(a.ok()) << where;
        EXPECT_EQ(a.code(), r.code) << where;
        EXPECT_EQ(a.message(), r.message) << where;
      } else if (command.rule == Rule::Git) {
        EXPECT_NE(a.code(), "path_outside_repo") << where << ": " << a.message();
      }
    }
  }
  for (size_t i = 0; i < guarded.size(); ++i)
    EXPECT_EQ(changed_names(tree_of(guarded[i]), before[i]), "") << guarded[i];
  auto after = tree_of(root);
  // The main work tree holds its git folder: that part is compared through `guarded`.
  std::erase_if(work_tree, [](const auto& e) { return e.first.starts_with(".git/"); });
  std::erase_if(after, [](const auto& e) { return e.first.starts_with(".git/"); });
  EXPECT_EQ(changed_names(after, work_tree), "") << root;
}

}  // namespace

TEST(WorktreeLinks, NoPathThroughALinkReachesAGitFolderOrLeavesTheWorkTree) {
  GitSandbox sandbox;
  TempDir outside;
  write_file(outside / "secret.txt", "OUTSIDE-SECRET\n");
  TestRepo repo;
  repo.git({"config", "dovrelan.marker", "GIT-SECRET"});
  write_file(repo.path() / ".git/hooks/marker", "GIT-SECRET\n");
  add_links(repo, outside.path());
  const fs::path git_dir = repo.path() / ".git";

  // The main work tree, whose `.git` is a folder.
  expect_refused_everywhere(repo.path(), link_refusals(), {git_dir, outside.path()});

  // A linked worktree: its `.git` is a file, its git folder lies in the main one.
  TempDir parent;
  const fs::path linked = parent / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  fs::create_symlink(git_dir / "worktrees/linked", linked / "to-own-git");
  // Tracked, as a clone brings it: an untracked link is discarded as git discards it, itself.
  run_git(linked, {"add", "to-own-git"});
  run_git(linked, {"commit", "-q", "-m", "own git"});
  auto linked_refusals = link_refusals();
  linked_refusals.push_back({"to-own-git/HEAD", "invalid_path", "path is beyond a symbolic link: to-own-git/HEAD"});
  linked_refusals.push_back({"to-own-git", "path_outside_repo", "path escapes repo root: to-own-git", true});
  expect_refused_everywhere(linked, linked_refusals, {git_dir, outside.path()});

  // A submodule: its git folder lies in the superproject's.
  TestRepo super;
  super.commit_file("top.txt", "top\n", "top");
  super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", repo.path().string(), "sub"});
  super.git({"commit", "-q", "-m", "sub"});
  const fs::path sub = super.path() / "sub";
  expect_refused_everywhere(sub, link_refusals(), {super.path() / ".git", git_dir, outside.path()});
  // From the superproject, through the submodule's folder: the same refusals, one folder deeper.
  std::vector<Refusal> from_super;
  for (auto r : link_refusals()) {
    r.message.replace(r.message.size() - r.path.size(), r.path.size(), "sub/" + r.path);
    r.path = "sub/" + r.path;
    from_super.push_back(std::move(r));
  }
  expect_refused_everywhere(super.path(), from_super, {super.path() / ".git", git_dir, outside.path()});
}

TEST(WorktreeLinks, AGitFolderInsideTheWorkTreeUnderAnotherNameIsNoWorkFile) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("a.txt", "alpha\n", "first");
  repo.commit_file("a.txt", "alpha 2\n", "second");
  const fs::path meta = repo.path() / "meta";
  repo.git({"init", "-q", "--separate-git-dir", meta.string()});
  repo.git({"config", "dovrelan.marker", "GIT-SECRET"});
  fs::create_symlink("meta", repo.path() / "to-meta");
  repo.git({"add", "to-meta"});
  repo.git({"commit", "-q", "-m", "link to meta"});
  expect_refused_everywhere(repo.path(),
                            {{"meta/config", "path_outside_repo", "path inside .git is rejected: meta/config"},
                             {"meta/hooks/post-checkout", "path_outside_repo",
                              "path inside .git is rejected: meta/hooks/post-checkout"},
                             {"to-meta", "path_outside_repo", "path links into a git folder: to-meta", true},
                             {"to-meta/config", "invalid_path", "path is beyond a symbolic link: to-meta/config"}},
                            {meta});
}

TEST(WorktreeLinks, ALinkToAWorkTreeFileReadsAsGitReadsIt) {
  GitSandbox sandbox;
  TempDir outside;
  TestRepo repo;
  add_links(repo, outside.path());
  CommandDriver driver;
  std::string id = driver.open(repo.path());
  auto call = [&](const std::string& name, Json req) {
    req["repo_id"] = id;
    return driver.call(name, std::move(req));
  };
  std::string git_hash = repo.git({"hash-object", "good"});
  git_hash.pop_back();

  auto read = call("fs_read_repo_file", {{"path", "good"}});
  ASSERT_TRUE(read.ok()) << read.reply.error();
  EXPECT_EQ(read.json()["content"], "alpha\n");
  EXPECT_EQ(read.json()["sha"], git_hash);
  auto blob = call("git_read_blob", {{"path", "good"}, {"revision", "worktree"}});
  ASSERT_TRUE(blob.ok()) << blob.reply.error();
  EXPECT_EQ(blob.json()["base64"], "YWxwaGEK");
  auto diff = call("git_diff_file", {{"path", "good"}});
  ASSERT_TRUE(diff.ok()) << diff.reply.error();
  EXPECT_EQ(diff.json()["files"][0]["path"], "good");
  // A link to a folder of the work tree is a path of its own, as git stages it.
  EXPECT_TRUE(call("git_stage", {{"paths", {"docs-link"}}}).ok());

  // A save never writes through a link; a delete removes the link, as `git rm` would.
  auto saved = call("fs_write_repo_file", {{"path", "good"}, {"content", "changed"}});
  EXPECT_EQ(saved.message(), "refusing to overwrite symlink: good");
  auto deleted = call("fs_delete_repo_file", {{"path", "good"}});
  ASSERT_TRUE(deleted.ok()) << deleted.reply.error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(repo.path() / "good")));
  EXPECT_EQ(read_file(repo.path() / "a.txt"), "alpha\n");
  EXPECT_EQ(repo.git({"status", "--porcelain", "--", "good", "a.txt"}), " D good\n");
}

// The rule runs when the request arrives; a write walks the folders again without following a link,
// so a link put in place in between (another program, a checkout) cannot redirect it.
TEST(WorktreeLinks, AWriteWalksTheFoldersAgainWithoutFollowingLinks) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("a.txt", "alpha\n", "first");
  fs::create_directories(repo.path() / "hooks-like");
  ASSERT_TRUE(git::validate_repo_relative_path(repo.path(), "hooks-like/post-checkout"));

  fs::remove(repo.path() / "hooks-like");
  fs::create_symlink(".git/hooks", repo.path() / "hooks-like");
  auto folder = git::open_parent_folder(repo.path(), "hooks-like/post-checkout", true);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "path is beyond a symbolic link: hooks-like/post-checkout");
  fs::remove(repo.path() / "hooks-like");
  fs::create_symlink(".git", repo.path() / "hooks-like");
  EXPECT_FALSE(git::open_parent_folder(repo.path(), "hooks-like/hooks/post-checkout", true));
  EXPECT_FALSE(fs::exists(repo.path() / ".git/hooks/post-checkout"));
  EXPECT_FALSE(fs::exists(repo.path() / ".git/hooks/hooks"));

  // Missing folders are made on the way, as a save of a new file needs them.
  auto made = git::open_parent_folder(repo.path(), "new/deep/f.txt", true);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::is_directory(repo.path() / "new/deep"));
  auto missing = git::open_parent_folder(repo.path(), "gone/f.txt", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, git::ErrorCode::Io);
}

// History reads name a commit's tree, not the disk: a path ".git/foobar" that a commit recorded is
// answered as git answers it, while every command that touches the work tree still refuses it.
TEST(WorktreeLinks, HistoryReadsAnswerWhatGitAnswersForACommittedGitPath) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("a.txt", "alpha\n", "first");
  // git refuses to stage such a path, but a commit made by other tools can hold it.
  std::string blob = repo.git({"hash-object", "-w", "--stdin"}, "hi\n");
  blob.pop_back();
  std::string inner = repo.git({"mktree"}, "100644 blob " + blob + "\tfoobar\n");
  inner.pop_back();
  std::string base = repo.git({"rev-parse", "HEAD^{tree}"});
  base.pop_back();
  std::string listing = repo.git({"ls-tree", base});
  std::string tree = repo.git({"mktree"}, listing + "040000 tree " + inner + "\t.git\n");
  tree.pop_back();
  std::string commit = repo.git({"commit-tree", "-p", "HEAD", "-m", "odd", tree});
  commit.pop_back();
  repo.git({"update-ref", "refs/heads/main", commit});

  CommandDriver driver;
  std::string id = driver.open(repo.path());
  auto call = [&](const std::string& name, Json req) {
    req["repo_id"] = id;
    return driver.call(name, std::move(req));
  };

  auto files = call("git_show_commit_files", {{"sha", commit}});
  ASSERT_TRUE(files.ok()) << files.reply.error();
  EXPECT_EQ(files.json()["files"][0]["path"], ".git/foobar");

  auto diff = call("git_diff_commit_file", {{"sha", commit}, {"path", ".git/foobar"}});
  ASSERT_TRUE(diff.ok()) << diff.reply.error();
  EXPECT_EQ(diff.json()["file"]["path"], ".git/foobar");
  EXPECT_EQ(diff.json()["file"]["additions"], 1);
  ASSERT_EQ(diff.json()["file"]["hunks"].size(), 1u);
  EXPECT_EQ(diff.json()["file"]["hunks"][0]["lines"][0]["content"], "hi");
  EXPECT_NE(repo.git({"diff", commit + "^", commit, "--", ".git/foobar"}).find("\n+hi\n"), std::string::npos);

  auto log = call("git_log_file", {{"path", ".git/foobar"}});
  ASSERT_TRUE(log.ok()) << log.reply.error();
  std::string git_log = repo.git({"log", "--format=%H", "--all", "--follow", "--", ".git/foobar"});
  ASSERT_EQ(log.json()["commits"].size(), 1u);
  EXPECT_EQ(log.json()["commits"][0]["sha"].get<std::string>() + "\n", git_log);

  auto head_blob = call("git_read_blob", {{"path", ".git/foobar"}, {"revision", "head"}});
  ASSERT_TRUE(head_blob.ok()) << head_blob.reply.error();
  EXPECT_EQ(head_blob.json()["base64"], "aGkK");

  auto blame = call("git_blame", {{"path", ".git/foobar"}, {"git_ref", commit}});
  ASSERT_TRUE(blame.ok()) << blame.reply.error();
  ASSERT_EQ(blame.json()["lines"].size(), 1u);
  EXPECT_EQ(blame.json()["lines"][0]["sha"], commit);
  EXPECT_EQ(blame.json()["lines"][0]["content"], "hi");

  // The history form keeps every other text rule.
  struct Case {
    std::string input, want;
  } cases[] = {
      {"./.git//foobar", ".git/foobar"},
      {"a/../.GIT/x", ".GIT/x"},
      {"../x", "path escapes repo root: ../x"},
      {"/etc/passwd", "absolute path rejected: /etc/passwd"},
      {" ", "path must not be empty"},
      {"a/..", "path must not resolve to repo root"},
  };
  for (const auto& c : cases) {
    auto v = git::validate_history_path(c.input);
    EXPECT_EQ(v ? *v : v.error().message, c.want) << c.input;
  }

  // Whatever touches the work tree still refuses it.
  for (auto [name, req] : std::initializer_list<std::pair<const char*, Json>>{
           {"fs_read_repo_file", {{"path", ".git/foobar"}}},
           {"fs_write_repo_file", {{"path", ".git/foobar"}, {"content", "x"}}},
           {"git_read_blob", {{"path", ".git/foobar"}, {"revision", "worktree"}}},
           {"git_diff_file", {{"path", ".git/foobar"}}},
           {"git_blame", {{"path", ".git/foobar"}}},
           {"git_stage", {{"paths", {".git/foobar"}}}}}) {
    auto a = call(name, req);
    EXPECT_EQ(a.message(), "path inside .git is rejected: .git/foobar") << name;
  }
  EXPECT_FALSE(fs::exists(repo.path() / ".git/foobar"));
}
