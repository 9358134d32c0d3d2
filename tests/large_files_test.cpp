// Large files: the version rule and the two parsers as tables, and the five commands run against
// the real git-lfs on real repositories, also with git-lfs or git itself missing from PATH.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "branches_harness.hpp"
#include "git/lfs.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

using git::lfs_pattern_args;
using git::lfs_version_text;
using git::parse_lfs_ls_files;
using git::parse_tracked_patterns;

// The text after "git-lfs/" is cut at the first blank, so "git-lfs/3.4.1 (linux amd64)" gives
// "3.4.1". Text without that prefix comes back whole, trimmed at both ends. The bare prefix gives
// an empty string and does not fall back to the whole text.
TEST(LfsText, VersionIsTheWordAfterThePrefixOrTheWholeText) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"git-lfs/3.4.1 (linux amd64)\n", "3.4.1"},
      {"git-lfs/3.3.0 (GitHub; linux amd64; go 1.19.8)", "3.3.0"},
      {"  lfs 2.0 custom build \n", "lfs 2.0 custom build"},
      {"git-lfs/", ""},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(lfs_version_text(out), want) << out;
}

// The first blank ends the oid and the second ends the marker; all that follows is the path, so
// its inner blanks stay and only its ends are trimmed. Both markers, "*" and "-", are accepted. A
// line whose oid or trimmed path is empty gives no entry.
TEST(LfsText, LsFilesLinesNeedTwoBlanksAndKeepBlanksInThePath) {
  auto file = [](std::string oid, std::string path) { return Json{{"oid", oid}, {"path", path}, {"size", nullptr}}; };
  std::vector<std::pair<std::string, Json>> cases = {
      {"4d7a214614 * images/logo.png", file("4d7a214614", "images/logo.png")},
      {"4d7a214614 - big file with blanks.bin ", file("4d7a214614", "big file with blanks.bin")},
      {"4d7a214614 *", Json(nullptr)},
      {"4d7a214614", Json(nullptr)},
      {" * images/logo.png", Json(nullptr)},
      {"4d7a214614 *   ", Json(nullptr)},
  };
  for (const auto& [line, want] : cases) {
    auto got = parse_lfs_ls_files(line);
    // A refused line is turned into JSON null, so that one comparison serves both parsed and
    // refused rows.
    EXPECT_EQ(got ? Json(*got) : Json(nullptr), want) << line;
  }
}

// "filter=lfs" alone is enough to count as tracked. Leading blanks are skipped before the "#"
// check, so "   #*.tmp" is still a comment. Order and duplicates are kept: "*.psd" appears twice
// in the result.
TEST(LfsText, TrackedPatternsAreFirstWordsOfLfsLinesButNotOfComments) {
  std::string attrs =
      "*.psd filter=lfs diff=lfs merge=lfs -text\r\n"
      "*.txt text\n"
      "assets/** filter=lfs\n"
      "# *.old filter=lfs diff=lfs merge=lfs -text\n"
      "   #*.tmp filter=lfs\n"
      "*.psd filter=lfs\n"
      "  media/*.mov   filter=lfs -text";
  EXPECT_EQ(parse_tracked_patterns(attrs), (std::vector<std::string>{"*.psd", "assets/**", "*.psd", "media/*.mov"}));
  EXPECT_TRUE(parse_tracked_patterns("").empty());
}

// Trimming comes before both checks, so " --all" is refused although it begins with a blank. The
// "--" in the accepted arguments ends git-lfs's options. The two refusals differ in form: plain
// text for an empty pattern, a JSON object for one like an option.
TEST(LfsText, PatternArgumentsAreTrimmedAndRefusedWhenEmptyOrOptionLike) {
  EXPECT_EQ(*lfs_pattern_args("track", " *.zip "), (std::vector<std::string>{"lfs", "track", "--", "*.zip"}));
  EXPECT_EQ(lfs_pattern_args("untrack", "   ").error(), "Pattern must not be empty");
  EXPECT_EQ(Json::parse(lfs_pattern_args("track", " --all").error()),
            (Json{{"code", "invalid_argument"},
                  {"message", "Pattern must not start with \"-\""},
                  {"git_stderr", nullptr},
                  {"repo_id", nullptr}}));
}

// PATH replaced for the test's lifetime.
class PathOverride {
 public:
  // The old value is copied before setenv runs, since the pointer from getenv may not outlast the
  // change. PATH then names this one folder, so programs installed elsewhere are not found through
  // it.
  explicit PathOverride(const fs::path& dir) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", dir.c_str(), 1);
  }
  // Runs also when a failed ASSERT leaves the test early, so later tests in this process find git
  // again.
  ~PathOverride() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// Asks the git-lfs of this machine, so the expected version is not tied to one release.
std::string installed_lfs_version() {
  auto r = run_git(fs::temp_directory_path(), {"lfs", "version"});
  return lfs_version_text(r.out);
}

// Members are built in this order and destroyed in reverse: the sandbox is there before the
// harness and the repository, and outlives both.
struct LargeFiles : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
  TestRepo repo;
  std::string id;

  void SetUp() override {
    repo.commit_file("f.txt", "one\n", "first");
    id = h.open(repo.path());
  }
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and null
  // returned. A caller that expects null would then match, but the test has already failed here.
  Json ok(const std::string& name, Json args) {
    auto r = h.call_args(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? r->json() : Json();
  }
  // Returns the raw error text, because some refusals are plain words and others JSON that the
  // caller parses.
  std::string error(const std::string& name, Json args) {
    auto r = h.call_args(name, std::move(args));
    EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error();
  }
};

TEST_F(LargeFiles, EnvShowsTheSetUpOnlyAfterALocalInstall) {
  auto version = installed_lfs_version();
  // Without git-lfs on the machine the test stops here as a failure; it is not skipped.
  ASSERT_FALSE(version.empty());
  // The system configuration (where an installed git-lfs puts its filter) is off in the sandbox.
  EXPECT_EQ(ok("git_lfs_env", {{"repoId", id}}), (Json{{"installed", false},
                                                       {"version", version},
                                                       {"endpoint", nullptr},
                                                       {"tracked_patterns", Json::array()}}));
  EXPECT_EQ(ok("git_lfs_install", {{"repoId", id}}), Json(nullptr));
  repo.git({"config", "lfs.url", "http://127.0.0.1:9/lfs"});
  repo.write(".gitattributes", "*.psd filter=lfs diff=lfs merge=lfs -text\n*.txt text\n# *.old filter=lfs\n");
  EXPECT_EQ(ok("git_lfs_env", {{"repoId", id}}), (Json{{"installed", true},
                                                       {"version", version},
                                                       {"endpoint", "http://127.0.0.1:9/lfs"},
                                                       {"tracked_patterns", {"*.psd"}}}));
  // Attributes that are not UTF-8 are not read.
  repo.write(".gitattributes", "*.psd filter=lfs \xff\n");
  // The "*.psd" line is readable by itself, but one bad byte makes the whole file count as having
  // no patterns.
  EXPECT_EQ(ok("git_lfs_env", {{"repoId", id}})["tracked_patterns"], Json::array());
}

TEST_F(LargeFiles, TrackUntrackAndListTheCommittedLargeFiles) {
  // The install sets up the filter that "git add" needs below; without it the archive would be
  // committed as plain content and not be listed.
  ok("git_lfs_install", {{"repoId", id}});
  EXPECT_EQ(ok("git_lfs_track", {{"repoId", id}, {"pattern", " *.zip "}}), Json(nullptr));
  EXPECT_NE(read_file(repo.path() / ".gitattributes").find("*.zip filter=lfs diff=lfs merge=lfs -text"),
            std::string::npos);
  EXPECT_EQ(ok("git_lfs_env", {{"repoId", id}})["tracked_patterns"], Json::array({"*.zip"}));

  // A tracked pattern alone lists nothing; a matching file must be in git first.
  EXPECT_EQ(ok("git_lfs_ls_files", {{"repoId", id}}), Json::array());
  repo.write("big archive.zip", "zip bytes\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "archive"});
  // "--long" prints the full oid, whose first ten digits are the short form the command answers
  // with.
  auto oid = repo.git({"lfs", "ls-files", "--long"}).substr(0, 10);
  EXPECT_EQ(ok("git_lfs_ls_files", {{"repoId", id}}),
            Json::array({{{"oid", oid}, {"path", "big archive.zip"}, {"size", nullptr}}}));

  EXPECT_EQ(ok("git_lfs_untrack", {{"repoId", id}, {"pattern", "*.zip"}}), Json(nullptr));
  EXPECT_EQ(ok("git_lfs_env", {{"repoId", id}})["tracked_patterns"], Json::array());
}

// Each call names an unknown repository, so a pattern message proves that the pattern was checked
// first. Only the valid "*.bin" gets as far as "repo_not_found".
TEST_F(LargeFiles, PatternRefusalsComeBeforeTheRepositoryLookUp) {
  for (const char* command : {"git_lfs_track", "git_lfs_untrack"}) {
    EXPECT_EQ(error(command, {{"repoId", "no-such-repo"}, {"pattern", "   "}}), "Pattern must not be empty");
    EXPECT_EQ(Json::parse(error(command, {{"repoId", "no-such-repo"}, {"pattern", "--all"}}))["message"],
              "Pattern must not start with \"-\"");
    EXPECT_EQ(Json::parse(error(command, {{"repoId", "no-such-repo"}, {"pattern", "*.bin"}}))["code"],
              "repo_not_found");
  }
  EXPECT_FALSE(read_file(repo.path() / ".gitattributes").size());
  EXPECT_EQ(Json::parse(error("git_lfs_env", {{"repoId", "no-such-repo"}}))["code"], "repo_not_found");
  // A request without its pattern must fail; the wording is left open.
  EXPECT_FALSE(h.call_args("git_lfs_track", {{"repoId", id}}).has_value());
}

TEST_F(LargeFiles, WithoutTheExtensionNothingIsInstalledAndNothingListed) {
  TempDir bin;
  fs::create_symlink("/usr/bin/git", bin / "git");
  // PATH now holds git but no git-lfs. Declared after the folder, the override is undone before
  // the folder is deleted.
  PathOverride path(bin.path());
  EXPECT_EQ(ok("git_lfs_env", {{"repoId", id}}), (Json{{"installed", false},
                                                       {"version", nullptr},
                                                       {"endpoint", nullptr},
                                                       {"tracked_patterns", Json::array()}}));
  // Listing treats the missing extension as no large files, while track and install pass on git's
  // error.
  EXPECT_EQ(ok("git_lfs_ls_files", {{"repoId", id}}), Json::array());
  // git's own words for a command it does not have.
  EXPECT_NE(error("git_lfs_track", {{"repoId", id}, {"pattern", "*.bin"}}).find("'lfs' is not a git command"),
            std::string::npos);
  EXPECT_NE(error("git_lfs_install", {{"repoId", id}}).find("'lfs' is not a git command"), std::string::npos);
}

TEST_F(LargeFiles, WithoutGitEveryCommandSaysItCouldNotRunIt) {
  TempDir empty;
  // Replaced only now, because the fixture's set-up needs git for its commit.
  PathOverride path(empty.path());
  const std::string why = "No such file or directory (os error 2)";
  // With git itself gone, even the two reading commands fail, unlike in the test above.
  EXPECT_EQ(error("git_lfs_env", {{"repoId", id}}), "Failed to run git lfs: " + why);
  EXPECT_EQ(error("git_lfs_install", {{"repoId", id}}), "Failed to run git lfs install: " + why);
  EXPECT_EQ(error("git_lfs_ls_files", {{"repoId", id}}), "Failed to run git lfs ls-files: " + why);
  EXPECT_EQ(error("git_lfs_track", {{"repoId", id}, {"pattern", "*.bin"}}), "Failed to run git lfs track: " + why);
  EXPECT_EQ(error("git_lfs_untrack", {{"repoId", id}, {"pattern", "*.bin"}}),
            "Failed to run git lfs untrack: " + why);
}

}  // namespace
