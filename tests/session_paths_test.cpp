// Path rules: repository-relative paths, option-like values and folders to open.
#include <gtest/gtest.h>

#include "branches_harness.hpp"
#include "reply_compare.hpp"
#include "git/paths.hpp"
#include "git_fixture.hpp"
#include "request_paths.hpp"

using namespace dovrelan;
using namespace dovrelan::git;
using dovrelan::testing::CommandHarness;
using dovrelan::testing::GitSandbox;
using dovrelan::testing::TempDir;
using dovrelan::testing::TestRepo;
using dovrelan::testing::write_file;
namespace fs = std::filesystem;

TEST(SessionPaths, TextRules) {
  TempDir root;
  fs::create_directories(root / "sub");
  struct Case {
    std::string input;
    std::string want;  // the normalised path, or "!code:message"
  } cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"./a//b/", "a/b"},
      {"a/../b", "b"},
      {"sub/new-file", "sub/new-file"},
      {"...", "..."},
      {".gitignore", ".gitignore"},
      {"a/ .git/x", "a/ .git/x"},
      // Blanks belong to the name: a request never addresses a different file.
      {" a.txt", " a.txt"},
      {"a.txt ", "a.txt "},
      {"", "!invalid_path:path must not be empty"},
      {" \t ", "!invalid_path:path must not be empty"},
      {std::string("a\0b", 3), "!invalid_path:path must not contain NUL"},
      {"/etc/passwd", "!path_outside_repo:absolute path rejected: /etc/passwd"},
      {"../x", "!path_outside_repo:path escapes repo root: ../x"},
      {"a/../../x", "!path_outside_repo:path escapes repo root: a/../../x"},
      {".", "!invalid_path:path must not resolve to repo root"},
      {"a/..", "!invalid_path:path must not resolve to repo root"},
      {".git/config", "!path_outside_repo:path inside .git is rejected: .git/config"},
      {"a/.GIT. /x", "!path_outside_repo:path inside .git is rejected: a/.GIT. /x"},
      {"x/.Git..", "!path_outside_repo:path inside .git is rejected: x/.Git.."},
  };
  for (const auto& c : cases) {
    auto r = validate_repo_relative_path(root.path(), c.input);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r) << c.input;
      auto colon = c.want.find(':');
      EXPECT_EQ(to_string(r.error().code), c.want.substr(1, colon - 1)) << c.input;
      EXPECT_EQ(r.error().message, c.want.substr(colon + 1)) << c.input;
      EXPECT_FALSE(r.error().git_stderr);
      EXPECT_FALSE(r.error().repo_id);
    } else {
      ASSERT_TRUE(r) << c.input << ": " << r.error().message;
      EXPECT_EQ(*r, c.want);
    }
  }
}

// As git judges a path it is handed: no leading name may be a link, wherever it leads; a link as
// the last name is a path of its own (git stores its target text), wherever it points.
TEST(SessionPaths, APathBeyondALinkIsRefusedAndALinkIsAPathOfItsOwn) {
  TempDir root, outside;
  write_file(outside / "secret", "s");
  fs::create_symlink(outside.path(), root / "link");
  fs::create_symlink(outside / "secret", root / "file-link");
  fs::create_directories(root / "in");
  fs::create_symlink(root / "in", root / "inner-link");
  fs::create_symlink("nowhere", root / "dangling");
  fs::create_symlink("loop", root / "loop");
  for (std::string p : {"link/secret", "link/not-yet", "link/deep/not-yet", "inner-link/x", "loop/x"}) {
    auto r = validate_repo_relative_path(root.path(), p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message, "path is beyond a symbolic link: " + p);
    EXPECT_EQ(r.error().code, ErrorCode::InvalidPath);
  }
  for (std::string p : {"link", "file-link", "inner-link", "dangling", "loop"})
    EXPECT_EQ(validate_repo_relative_path(root.path(), p).value_or("refused"), p);
  // Where the last link leads is for what the program reads or writes itself.
  EXPECT_EQ(last_link_destination(root.path(), "file-link").error().message, "path escapes repo root: file-link");
  EXPECT_EQ(last_link_destination(root.path(), "loop").error().message, "path escapes repo root: loop");
  EXPECT_EQ(last_link_destination(root.path(), "inner-link").value(), "in");
  EXPECT_EQ(last_link_destination(root.path(), "dangling").value(), "nowhere");
  EXPECT_EQ(last_link_destination(root.path(), "in").value(), std::nullopt);
  // A root that is gone turns the disk checks off instead of failing.
  EXPECT_EQ(validate_repo_relative_path(root / "missing", "a").value(), "a");
}

// What git refuses as its own folder on the file systems it protects (NTFS and HFS+, both on by
// default in git or asked for by core.protectNTFS and core.protectHFS), at any depth.
TEST(SessionPaths, NamesOtherFileSystemsTakeForTheGitFolderAreRefused) {
  TempDir root;
  for (std::string name : {"git~1", "GIT~1", "Git~1.", ".git::$INDEX_ALLOCATION", ".git:stream", ".GIT . .",
                           ".git\\config", "git~1\\hooks", ".g\u200cit", ".\u200dGIT", "\ufeff.git", ".gi\u206at",
                           ".git\u200e"}) {
    for (std::string p : {name, name + "/config", "sub/" + name + "/hooks/x"}) {
      auto r = validate_repo_relative_path(root.path(), p);
      ASSERT_FALSE(r) << p;
      EXPECT_EQ(r.error().message, "path inside .git is rejected: " + p);
      EXPECT_EQ(r.error().code, ErrorCode::PathOutsideRepo);
    }
  }
  // Near names are ordinary ones, as git takes them.
  for (std::string p : {"git~2", "git~10", "git~1x", "agit~1", ".gitx", ".git-x", ".g\u00e9it", "git", ".gi", "x.git"})
    EXPECT_EQ(validate_repo_relative_path(root.path(), p).value_or("refused"), p);
}

TEST(SessionPaths, ListsAndDashes) {
  TempDir root;
  auto none = validate_repo_relative_paths(root.path(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "paths must not be empty");
  EXPECT_EQ(validate_repo_relative_paths(root.path(), {"b", "./a", "b"}).value(), (std::vector<std::string>{"b", "a", "b"}));
  auto bad = validate_repo_relative_paths(root.path(), {"ok", "../x", ".git"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "path escapes repo root: ../x");

  EXPECT_TRUE(reject_leading_dash("", "Branch"));
  EXPECT_TRUE(reject_leading_dash("a-b", "Branch"));
  EXPECT_TRUE(reject_leading_dash(" -x", "Branch"));
  for (std::string v : {"-", "--force", "-x"}) {
    auto r = reject_leading_dash(v, "Branch name");
    ASSERT_FALSE(r) << v;
    EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(r.error().message, "Branch name must not start with \"-\"");
  }
}

TEST(SessionPaths, GitDirCheck) {
  TempDir root;
  fs::create_directories(root / "repo/.git");
  write_file(root / "worktree/.git", "gitdir: /elsewhere\n");
  fs::create_directories(root / "plain");
  EXPECT_TRUE(validate_git_dir(root / "repo"));
  EXPECT_TRUE(validate_git_dir(root / "worktree"));
  auto missing = validate_git_dir(root / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::InvalidPath);
  EXPECT_EQ(missing.error().message, "path does not exist: " + (root / "nope").string());
  auto plain = validate_git_dir(root / "plain");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().code, ErrorCode::NotAGitRepo);
  EXPECT_EQ(plain.error().message, "not a git repository: " + (root / "plain").string());
  auto canon = canonical_repo_path(root / "nope");
  ASSERT_FALSE(canon);
  EXPECT_TRUE(canon.error().message.starts_with("failed to canonicalize path " + (root / "nope").string() + ": "));
}

// The system ends a path at its first NUL byte, so a name holding one would be judged as one file
// and open another. Every file or folder a request names is refused while the request is decoded,
// in either form of a record, before any repository or file is looked at. A command on a
// repository or a repository's folder answers in the form of its own path errors, so the page
// reads the code; the others answer the plain sentence.
TEST(SessionPaths, APathHoldingANulByteIsRefusedByEveryCommand) {
  GitSandbox sandbox;
  TestRepo repo;
  repo.commit_file("f.txt", "base\n", "base");
  CommandHarness h;
  const std::string id = h.open(repo.path());
  const std::string nul(1, '\0');
  const std::string inside = "new" + nul + "x";
  const std::string outside = (repo.path() / "new").string() + nul + "x";
  auto req = [](Json fields) { return Json{{"req", std::move(fields)}}; };
  const std::string plain(kPathNulRefusal);
  auto path_error = [](Json repo_id) {
    return Json{{"code", "invalid_path"}, {"message", "path must not contain NUL"}, {"git_stderr", nullptr},
                {"repo_id", std::move(repo_id)}}
        .dump();
  };
  auto listed = [](std::string_view command) {
    // A list's values are known by name only once the record is read, which words the refusal so.
    return fmt::format("invalid args `req` for command `{}`: path contains a NUL byte", command);
  };
  struct Case {
    std::string command;
    Json args;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"repo_open", req({{"path", outside}}), path_error(nullptr)},
      {"git_init", req({{"path", outside}}), path_error(nullptr)},
      {"git_clone", req({{"url", repo.path().string()}, {"dir", outside}, {"shallow", false}, {"single_branch", false}}),
       path_error(nullptr)},
      {"fs_scan_repos", {{"rootPath", outside}}, plain},
      {"fs_repo_paths_exist", {{"paths", {repo.path().string(), outside}}}, plain},
      {"git_stage", req({{"repo_id", id}, {"paths", {"f.txt", inside}}}), path_error(id)},
      {"git_stage", req(Json::array({id, Json::array({inside})})), listed("git_stage")},
      {"git_stash_save", req({{"repo_id", id}, {"paths", {inside}}}), path_error(id)},
      {"git_sparse_checkout_set", req({{"repo_id", id}, {"paths", {inside}}}), path_error(id)},
      {"fs_write_repo_file", req({{"repo_id", id}, {"path", inside}, {"content", "x"}}), path_error(id)},
      {"git_worktree_add", req({{"repo_id", id}, {"path", outside}}), path_error(id)},
      {"git_submodule_add", req({{"repo_id", id}, {"url", repo.path().string()}, {"path", inside}}), path_error(id)},
      {"git_repo_set_hooks_path", req({{"repo_id", id}, {"path", inside}}), path_error(id)},
      {"git_lfs_track", {{"repoId", id}, {"pattern", "*.bin" + nul + "x"}}, path_error(id)},
      {"save_patch_file", req({{"content", "x"}, {"file_name", inside}}), plain},
      {"ssh_keygen", req({{"key_type", "ed25519"}, {"email", "a@b"}, {"passphrase", nullptr}, {"filename", inside}}),
       plain},
      {"ssh_agent_add", req({{"key_path", outside}, {"passphrase", nullptr}}), plain},
      {"ssh_test_connection", req({{"host", "h"}, {"key_path", outside}, {"remote_url", nullptr}}), plain},
      {"ssh_write_config",
       req({{"profile_id", "p"},
            {"hosts", {{{"host", "h"}, {"identity_file", "~/.ssh/id" + nul}, {"user", "git"}, {"identities_only", true}}}}}),
       plain},
      {"ssh_read_text_file", {{"path", "~/.ssh/a" + nul + "b"}}, plain},
      {"ssh_write_text_file", req({{"path", "~/.ssh/config" + nul + "x"}, {"contents", "x"}}), plain},
      {"ssh_write_text_file", req(Json::array({"~/.ssh/a" + nul + "b", "x", nullptr})), listed("ssh_write_text_file")},
      {"pty_spawn", req({{"repo_id", id}, {"shell", "/bin/sh" + nul + "x"}}), path_error(id)},
      {"pty_spawn", req(Json::array({id, "/bin/sh" + nul + "x", 80, 24})), listed("pty_spawn")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h.call_args(c.command, c.args), Reply(std::unexpected(c.refusal))) << c.command << " " << c.args.dump();
  EXPECT_FALSE(fs::exists(repo.path() / "new"));
  EXPECT_FALSE(fs::exists(sandbox.home() / ".ssh"));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}
