// Patches through the command table: export, save through the dialog seam, check and apply, and
// the branch summary.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "git/patch.hpp"
#include "worktree_harness.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

// An export with no tracked changes is an empty string, not an error. An untracked file alone
// keeps it empty, since a plain diff compares only files git already knows.
TEST(WorktreePatch, CreateExportsTrackedChangesOnly) {
  OpenRepo r;
  EXPECT_EQ(r.call("git_create_patch", Json::object()).json(), "");
  r.repo.write("untracked.txt", "u\n");
  EXPECT_EQ(r.call("git_create_patch", Json::object()).json(), "");

  // The user's colour and prefix settings must not leak into a patch meant to be applied.
  r.repo.git({"config", "color.ui", "always"});
  r.repo.git({"config", "diff.noprefix", "true"});
  r.repo.write("README.md", "hello\nworld\n");
  // The explicit length of 3 is needed because the array starts with a NUL, where a plain C string
  // would end. Those bytes also make git treat the file as binary.
  r.repo.write("bin.dat", std::string("\x00\x01\x02", 3));
  // Staging only this file leaves one change on each side: README.md unstaged, bin.dat staged.
  // Each export can then be checked for the absence of the other's file.
  r.repo.git({"add", "bin.dat"});
  auto unstaged = r.call("git_create_patch", Json::object());
  ASSERT_TRUE(unstaged.ok()) << unstaged.reply.error();
  std::string text = unstaged.json();
  // The a/ and b/ prefixes matter because `git apply` strips one leading path component by
  // default.
  EXPECT_NE(text.find("--- a/README.md\n+++ b/README.md\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find("bin.dat"), std::string::npos);
  std::string staged = r.call("git_create_patch", {{"staged", true}}).json();
  // A full binary patch carries the bytes themselves, so it can be applied. The short "Binary
  // files differ" form could not.
  EXPECT_NE(staged.find("GIT binary patch"), std::string::npos) << staged;
  EXPECT_EQ(staged.find("README.md"), std::string::npos);
  // Leaving `staged` out is accepted, as the calls above show, but an explicit null is not read as
  // a default.
  EXPECT_EQ(r.call("git_create_patch", {{"staged", nullptr}}).reply.error(),
            "invalid args `req` for command `git_create_patch`: invalid type: null, expected a boolean");
}

TEST(WorktreePatch, ApplyChecksAppliesAndCleansUp) {
  OpenRepo r;
  TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  r.repo.write("README.md", "hello\nthere\n");
  std::string patch = r.call("git_create_patch", Json::object()).json();
  // Puts the file back to "hello\n", the state the patch expects to start from.
  r.repo.git({"checkout", "--", "README.md"});

  auto check = r.call("git_apply_patch", {{"content", patch}, {"check_only", true}});
  ASSERT_TRUE(check.ok()) << check.reply.error();
  EXPECT_EQ(read_file(r.repo.path() / "README.md"), "hello\n");
  // The extra newline in front shows that leading blank text does not stop a patch from applying.
  auto apply = r.call("git_apply_patch", {{"content", "\n" + patch}});
  ASSERT_TRUE(apply.ok()) << apply.reply.error();
  EXPECT_EQ(apply.json().dump(), Json({{"repo_id", r.id}, {"ok", true}}).dump());
  EXPECT_EQ(read_file(r.repo.path() / "README.md"), "hello\nthere\n");
  // Only the working tree changes.
  EXPECT_EQ(r.repo.git({"diff", "--cached", "--name-only"}), "");

  // The same patch no longer fits, because the file already holds the added line. Even a dry run
  // reports that as a failure, with git's own message in `git_stderr`.
  auto again = r.call("git_apply_patch", {{"content", patch}, {"check_only", true}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), "git apply failed");
  EXPECT_EQ(again.error()["repo_id"], r.id);
  EXPECT_NE(again.error()["git_stderr"].get<std::string>().find("patch does not apply"), std::string::npos);
  // TMPDIR points at this folder, so a temporary file left there by the successful runs or by the
  // failed one would show up here.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  ::unsetenv("TMPDIR");

  // The repository id is unknown too, yet the answer is about the content: blank text is refused
  // before the repository is looked up.
  auto blank = r.driver.call("git_apply_patch", Json{{"repo_id", "unknown"}, {"content", " \n\t"}});
  EXPECT_EQ(blank.code(), "invalid_argument");
  EXPECT_EQ(blank.message(), "patch content is empty");
}

TEST(WorktreePatch, SaveGoesThroughTheDialog) {
  CommandDriver driver;
  TempDir tmp;
  std::optional<git::SaveDialogOptions> seen;
  std::optional<fs::path> choice;
  // The lambda holds references to `seen` and `choice`, so assigning `choice` later changes what
  // the next dialog returns. It must be unregistered before these locals go away.
  git::set_save_dialog([&](host::App&, const git::SaveDialogOptions& o) -> git::SaveDialogResult {
    seen = o;
    return choice;
  });
  // `choice` is still empty, which stands for a cancelled dialog: the command succeeds with null
  // and writes nothing.
  auto cancelled = driver.call("save_patch_file", Json{{"content", "p"}, {"file_name", "x.patch"}});
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled.json().is_null());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->title, "Save patch");
  EXPECT_EQ(seen->file_name, "x.patch");
  EXPECT_EQ(seen->filter_name, "Patch");
  EXPECT_EQ(seen->extensions, (std::vector<std::string>{"patch", "diff"}));
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  choice = tmp / "out.patch";
  // The old content is longer than "new", so a write that failed to truncate would leave a tail
  // behind.
  write_file(*choice, "an older and longer content");
  auto saved = driver.call("save_patch_file", Json{{"content", "new"}, {"file_name", "x.patch"}});
  ASSERT_TRUE(saved.ok()) << saved.reply.error();
  EXPECT_EQ(saved.json(), choice->string());
  EXPECT_EQ(read_file(*choice), "new");

  // Missing parent folders are not created; the system error comes back as the whole reply.
  choice = tmp / "no/such/folder/out.patch";
  auto failed = driver.call("save_patch_file", Json{{"content", "new"}, {"file_name", "x.patch"}});
  EXPECT_EQ(failed.reply.error(), "No such file or directory (os error 2)");
  git::set_save_dialog(nullptr);
  EXPECT_FALSE(driver.call("save_patch_file", Json{{"content", "new"}, {"file_name", "x.patch"}}).ok());
}

TEST(WorktreePatch, DiffBranchesSummary) {
  OpenRepo r;
  r.repo.git({"checkout", "-q", "-b", "feature"});
  for (int i = 1; i <= 25; ++i) r.repo.commit_file("f.txt", std::to_string(i), "change " + std::to_string(i));
  r.repo.git({"checkout", "-q", "main"});
  // main moves on after the fork; its file must not show as something feature adds.
  r.repo.commit_file("main-only.txt", "m", "main moves");

  // The spaces around "main" are trimmed before git sees the name.
  auto a = r.call("git_diff_branches", {{"base", " main "}, {"head", "feature"}});
  ASSERT_TRUE(a.ok()) << a.reply.error();
  std::string text = a.json();
  ASSERT_TRUE(text.starts_with("Commits:\n")) << text;
  size_t split = text.find("\n\nDiff stat:\n");
  ASSERT_NE(split, std::string::npos);
  // 9 is the length of "Commits:\n". The last commit line's newline belongs to the separator, so
  // 20 commits show as 19 newlines.
  std::string commits = text.substr(9, split - 9);
  EXPECT_EQ(std::count(commits.begin(), commits.end(), '\n'), 19);
  EXPECT_NE(commits.find("change 25"), std::string::npos);
  EXPECT_EQ(commits.find(" change 5\n"), std::string::npos);
  // Commits are listed newest first and stop at 20: with 25 on the branch, 25 down to 6 remain and
  // change 5 is the first left out.
  EXPECT_TRUE(commits.ends_with(" change 6")) << commits;
  std::string stat = text.substr(split + 13);
  EXPECT_NE(stat.find("f.txt"), std::string::npos) << stat;
  EXPECT_EQ(stat.find("main-only.txt"), std::string::npos) << stat;

  auto none = r.call("git_diff_branches", {{"base", "feature"}, {"head", "feature"}});
  EXPECT_EQ(none.json(), "Commits:\n\n\nDiff stat:\n");

  // Unrelated histories have no merge base and still get an answer.
  r.repo.git({"checkout", "-q", "--orphan", "island"});
  // An orphan checkout keeps the old index. Emptying it makes the new root commit hold island.txt
  // alone.
  r.repo.git({"rm", "-q", "-r", "--cached", "."});
  r.repo.commit_file("island.txt", "i", "island");
  auto unrelated = r.call("git_diff_branches", {{"base", "main"}, {"head", "island"}});
  ASSERT_TRUE(unrelated.ok()) << unrelated.reply.error();
  EXPECT_NE(unrelated.json().get<std::string>().find("island.txt"), std::string::npos);

  struct Refusal {
    std::string base, head, message;
  } refusals[] = {
      {"main", "-p", "Head branch must not start with \"-\""},
      {"--output=x", "main", "Base branch must not start with \"-\""},
      {" ", "main", "base and head branches are required"},
  };
  for (const auto& c : refusals) {
    // The unknown id shows that these checks run before the repository is looked up. A leading
    // dash is refused because git would read such a name as an option.
    auto e = r.driver.call("git_diff_branches", Json{{"repo_id", "unknown"}, {"base", c.base}, {"head", c.head}});
    EXPECT_EQ(e.code(), "invalid_argument");
    EXPECT_EQ(e.message(), c.message);
  }
  // A well-formed name that does not exist passes the argument checks and fails in git itself,
  // hence the other code and the repository id in the error.
  auto bad = r.call("git_diff_branches", {{"base", "main"}, {"head", "nope"}});
  EXPECT_EQ(bad.code(), "git_command_failed");
  EXPECT_EQ(bad.error()["repo_id"], r.id);
}
