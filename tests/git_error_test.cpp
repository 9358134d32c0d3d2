// The error model (stderr classification, JSON text) and the location of the git program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "git/binary.hpp"
#include "git/error.hpp"
#include "git_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::git;
using namespace dovrelan::testing;

// Fixes how a failed git run is turned into the error that callers receive, and how the git
// program to run is chosen. A GitError goes through CommandError::from, which picks the code,
// taking the standard error text into account when a command failed, and can then be written as
// JSON. The later tests steer the choice of program through two environment variables: a usable
// override comes first, then a shipped distribution, then plain "git" from the PATH. Direct
// resolution reads the variables again, while the process-wide answer stays as first computed, so
// the order of calls matters there.
TEST(GitErrorClassification, StderrDecidesTheCode) {
  struct Case {
    std::string stderr_text;
    ErrorCode want;
  };
  // Signs of failed authentication win over a rejected push when both appear. "(non-fast-forward)"
  // is enough by itself for that code, but "(fetch first)" and "failed to push some refs" count as
  // such only together. Letter case is ignored for ASCII.
  for (const auto& c : std::vector<Case>{
           {"git@host: Permission denied (publickey).", ErrorCode::AuthFailed},
           {"fatal: Authentication failed for 'https://x/'", ErrorCode::AuthFailed},
           {"fatal: AUTHENTICATION FAILED", ErrorCode::AuthFailed},
           {"remote: Repository not found.\nfatal: repository 'x' not found", ErrorCode::AuthFailed},
           {"fatal: could not read Password for 'https://x': terminal prompts disabled", ErrorCode::AuthFailed},
           {"Host key verification failed.", ErrorCode::AuthFailed},
           {"remote: Write access to repository not allowed.", ErrorCode::AuthFailed},
           {" ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs to 'x'",
            ErrorCode::NonFastForward},
           {" ! [rejected] main -> main (non-fast-forward)", ErrorCode::NonFastForward},
           {" ! [rejected] main -> main (fetch first)", ErrorCode::GitCommandFailed},
           {"error: failed to push some refs to 'x'", ErrorCode::GitCommandFailed},
           {"terminal prompts disabled\n ! [rejected] main (non-fast-forward)", ErrorCode::AuthFailed},
           // Case folding is ASCII only: the dotted capital I does not fold to "i".
           {"AUTHENTİCATION FAILED", ErrorCode::GitCommandFailed},
           {"", ErrorCode::GitCommandFailed},
       })
    EXPECT_EQ(classify_stderr(c.stderr_text), c.want) << c.stderr_text;
}

// Both tests go by phrases in the message. Near misses must stay false: "bad object" starts like
// "bad default revision" but does not mean an empty history.
TEST(GitErrorClassification, HarmlessFailureTests) {
  EXPECT_TRUE(is_no_upstream_stderr("fatal: The current branch main has no upstream branch."));
  EXPECT_FALSE(is_no_upstream_stderr("fatal: not a git repository"));
  EXPECT_TRUE(is_empty_history_stderr("fatal: your current branch 'main' does not have any commits yet"));
  EXPECT_TRUE(is_empty_history_stderr("fatal: ambiguous argument 'HEAD': unknown revision"));
  EXPECT_TRUE(is_empty_history_stderr("fatal: bad default revision 'HEAD'"));
  EXPECT_FALSE(is_empty_history_stderr("fatal: bad object"));
}

TEST(GitErrorConversion, EachFailureKind) {
  // The failure arrives as a plain failed command with status 128; its text turns the code into
  // auth_failed. The text itself is passed on unchanged, final newline included, and the status is
  // not part of the JSON.
  auto failed = CommandError::from(GitError::CommandFailed{"git push failed", "remote: Repository not found.\n", 128});
  EXPECT_EQ(failed.to_json_text(),
            R"({"code":"auth_failed","message":"git push failed","git_stderr":"remote: Repository not found.\n","repo_id":null})");

  auto empty = CommandError::from(GitError::CommandFailed{"git diff failed", "", 2});
  EXPECT_EQ(empty.code, ErrorCode::GitCommandFailed);
  // Git ran and said nothing, so the field is set but empty. Errors that do not come from git's
  // output carry null instead.
  EXPECT_EQ(empty.git_stderr, "");

  auto io = CommandError::from(GitError::Io{{ENOENT, std::system_category()}});
  EXPECT_EQ(io.code, ErrorCode::Io);
  EXPECT_EQ(io.message, "No such file or directory (os error 2)");

  // Setting the repository id again replaces the earlier one. The quote and the newline must come
  // out escaped in the JSON.
  auto message = CommandError(ErrorCode::InvalidArgument, "say \"hi\"\nnow").with_repo_id("first").with_repo_id("second");
  EXPECT_EQ(message.to_json_text(),
            R"({"code":"invalid_argument","message":"say \"hi\"\nnow","git_stderr":null,"repo_id":"second"})");

  // The position in this list is the numeric value of the code, so the order must match the
  // enumeration. A new code needs an entry here and a higher bound in the loop below.
  const char* texts[] = {"repo_not_found", "not_a_git_repo", "git_command_failed", "timeout", "invalid_path",
                         "path_outside_repo", "invalid_argument", "io", "not_found", "auth_failed",
                         "non_fast_forward", "merge_conflicts", "no_conflict_operation", "conflict_in_progress"};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(to_string(static_cast<ErrorCode>(i)), texts[i]);
}

namespace {

// Clears both variables around a test and restores nothing: each test is its own process.
struct BinaryTest : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    ::unsetenv("DOVRELAN_GIT_PATH");
    ::unsetenv("DOVRELAN_BUNDLED_GIT_ROOT");
  }
  fs::path executable(const fs::path& p) { return write_script(p, "exit 0"); }
};

}  // namespace

TEST_F(BinaryTest, OverrideRules) {
  auto usable = executable(dir / "my-git");
  write_file(dir / "plain", "not executable");
  // A folder normally has its execute bits set, so checking permission alone would accept it as a
  // program.
  fs::create_directories(dir / "folder");
  fs::create_symlink(usable, dir / "link-git");

  for (const char* refused : {"git", "", "folder", "plain"}) {
    // The bare name and the empty value are passed as they stand; the other two become full paths,
    // so they are refused for what they point at.
    auto value = std::string(refused).empty() || std::string(refused) == "git" ? std::string(refused)
                                                                                : (dir / refused).string();
    ::setenv("DOVRELAN_GIT_PATH", value.c_str(), 1);
    auto r = resolve_git_binary_with_source();
    EXPECT_EQ(r.path, "git") << refused;
    // For the value "git" the path would look the same whether the override was taken or not; the
    // source tells the two apart.
    EXPECT_EQ(r.source, GitBinarySource::SystemPath) << refused;
  }

  ::setenv("DOVRELAN_GIT_PATH", (dir / "link-git").c_str(), 1);
  auto linked = resolve_git_binary_with_source();
  EXPECT_EQ(linked.path, (dir / "link-git").string()) << "the link's own path is kept";
  EXPECT_EQ(linked.source, GitBinarySource::EnvOverride);

  // A usable override wins over a shipped distribution.
  executable(dir / "root/linux/bin/git");
  ::setenv("DOVRELAN_BUNDLED_GIT_ROOT", (dir / "root").c_str(), 1);
  EXPECT_EQ(resolve_git_binary_with_source().source, GitBinarySource::EnvOverride);
  ::unsetenv("DOVRELAN_GIT_PATH");
  // With the override gone, the root variable that is still set leads to the program in the linux
  // folder beneath it.
  auto bundled = resolve_git_binary_with_source();
  EXPECT_EQ(bundled.path, (dir / "root/linux/bin/git").string());
  EXPECT_EQ(bundled.source, GitBinarySource::Bundled);
}

TEST_F(BinaryTest, ShippedDistributionEnvironment) {
  ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
  Environment env;
  // The folders are derived from the program's path: without "/bin/git" it leaves /opt/g/linux,
  // and the rest is appended to that. The program's folder goes in front of the PATH fixed above.
  apply_bundled_git_env(env, "/opt/g/linux/bin/git", GitBinarySource::Bundled);
  EXPECT_EQ(env.get("GIT_EXEC_PATH"), "/opt/g/linux/libexec/git-core");
  EXPECT_EQ(env.get("GIT_TEMPLATE_DIR"), "/opt/g/linux/share/git-core/templates");
  EXPECT_EQ(env.get("PATH"), "/opt/g/linux/bin:/usr/local/bin:/usr/bin:/bin");

  Environment untouched;
  apply_bundled_git_env(untouched, "/opt/g/linux/bin/git", GitBinarySource::EnvOverride);
  // The source is right this time, but the program lies in neither bin nor cmd, so no root can be
  // derived and the environment stays empty.
  apply_bundled_git_env(untouched, "/x/libexec/git", GitBinarySource::Bundled);
  EXPECT_TRUE(untouched.entries().empty());

  EXPECT_EQ(bundled_platform_root("/x/cmd/git.exe"), fs::path("/x"));
  EXPECT_EQ(bundled_platform_root("/x/bin/git"), fs::path("/x"));
  EXPECT_EQ(bundled_platform_root("/x/libexec/git"), std::nullopt);
  EXPECT_EQ(bundled_platform_root("/git"), std::nullopt);
  EXPECT_EQ(bundled_platform_root("git"), std::nullopt);
  EXPECT_EQ(bundled_paths_under("/d"), std::vector<fs::path>{"/d/bin/git"});
}

TEST_F(BinaryTest, ProcessWideAnswerIsComputedOnce) {
  auto first = git_binary();
  ::setenv("DOVRELAN_GIT_PATH", executable(dir / "later-git").c_str(), 1);
  // The earlier answer was copied, so this compares against the path as it was before the variable
  // changed.
  EXPECT_EQ(git_binary().path, first.path);
  EXPECT_EQ(resolve_git_binary_with_source().path, (dir / "later-git").string());
}
