// The external diff tool: git's difftool, custom command lines, the private launch folders and the
// 1.5 s window, with fake tools written as scripts.
#include "history_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "git/difftool.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

// HEAD, the index and the working tree hold three different texts for the same path, so the
// content a tool receives shows which source was read. Each test makes its own object and so gets
// its own repository and temporary directory.
struct DiffToolCase {
  GitSandbox sandbox;
  TempDir tmp;  // the system temporary directory of the command
  TestRepo repo;
  HistoryHarness h;
  std::string id;

  // TMPDIR is set before any request is sent, so the launch folders are created under tmp.
  DiffToolCase() {
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    repo.commit_file("dir/f.txt", "head\n", "first");
    repo.write("dir/f.txt", "index\n");
    repo.git({"add", "dir/f.txt"});
    repo.write("dir/f.txt", "worktree\n");
    id = h.open(repo.path());
  }
  // The variable is removed, not set back to an earlier value, so later code in the process sees
  // no TMPDIR.
  ~DiffToolCase() { ::unsetenv("TMPDIR"); }

  // This repeats the command's own naming, with the user id at the end. A check that nothing
  // exists there means something only while the two agree.
  fs::path tool_root() const { return tmp.path() / ("dovrelan-difftool-" + std::to_string(::getuid())); }
  // A tool that writes its arguments, one per line, next to the repository.
  std::string recorder(std::string_view tail) {
    // The arguments are saved before the tail runs, so they can be read even when the tail fails.
    // Each run overwrites the file from the one before.
    auto script = write_script(tmp.path() / "tool.sh", "for a in \"$@\"; do echo \"$a\"; done > \"" +
                                                           (tmp.path() / "args").string() + "\"\n" + std::string(tail));
    // The quotes keep the script path one word when the command line is split.
    return "'" + script.string() + "'";
  }
  Json custom(std::string_view source, std::string command, std::string sha = "") {
    return {{"repo_id", id}, {"path", "dir/f.txt"}, {"source", source}, {"sha", sha}, {"mode", "custom"},
            {"custom_command", command}};
  }
};

Json with(Json j, const std::string& key, Json value) {
  j[key] = std::move(value);
  return j;
}

mode_t mode_of(const fs::path& p) {
  // lstat reports on a link itself, not its target. The mask keeps just the permission bits.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(HistoryDifftool, CommitIdsAreCheckedFirst) {
  DiffToolCase c;
  for (const char* sha : {"xyz", "", "  ", "abc^", "-abc"}) {
    auto e = c.h.err("git_open_diff_tool", c.custom("commit", "true", sha));
    EXPECT_EQ(e, (Json{{"code", "invalid_argument"}, {"message", "invalid commit id"}, {"git_stderr", nullptr},
                       {"repo_id", c.id}}))
        << sha;
  }
  EXPECT_FALSE(fs::exists(c.tool_root()));  // nothing written before the id is accepted
  // The same bad id passes for a staged diff, so the id is checked only when the source is a
  // commit.
  EXPECT_EQ(c.h.ok("git_open_diff_tool", c.custom("staged", "true", "xyz")), (Json{{"repo_id", c.id}, {"ok", true}}));
  // Both the path and the id are bad here, and the path is the one reported.
  EXPECT_EQ(c.h.err("git_open_diff_tool", with(c.custom("commit", "true", "x"), "path", "../x"))["code"],
            "path_outside_repo");
}

TEST(HistoryDifftool, SourceAndModeReadLikeEveryOtherEnumeration) {
  DiffToolCase c;
  // Requests that cannot be read are answered with plain text, so the expected value is a JSON
  // string and not an object.
  auto refusal = [](const std::string& text) {
    return Json("invalid args `req` for command `git_open_diff_tool`: " + text);
  };
  EXPECT_EQ(c.h.err("git_open_diff_tool", with(c.custom("staged", "true"), "mode", "vimdiff")),
            refusal("unknown variant `vimdiff`, expected `git_difftool` or `custom`"));
  EXPECT_EQ(c.h.err("git_open_diff_tool", with(c.custom("staged", "true"), "source", "head")),
            refusal("unknown variant `head`, expected one of `unstaged`, `staged`, `commit`"));
  EXPECT_EQ(c.h.ok("git_open_diff_tool", with(c.custom("staged", "true"), "source", Json{{"staged", nullptr}})),
            (Json{{"repo_id", c.id}, {"ok", true}}));
}

TEST(HistoryDifftool, CustomToolGetsPrivateCopiesOfBothSides) {
  DiffToolCase c;
  // The placeholders stand alone, inside double quotes and inside a longer word, so replacement is
  // checked in all three positions.
  auto cmd = c.recorder("") + " {old} \"{new}\" --repo={repo} {path}";
  EXPECT_TRUE(c.h.ok("git_open_diff_tool", c.custom("staged", cmd))["ok"]);
  auto args = read_file(c.tmp.path() / "args");
  std::vector<std::string> lines;
  // Takes the text up to each newline. Nothing follows the last newline, so no empty line is added
  // at the end.
  for (size_t at = 0, nl; (nl = args.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(args.substr(at, nl - at));
  // Exactly four lines means that no path was split or dropped, and the indexing below relies on
  // it.
  ASSERT_EQ(lines.size(), 4u);
  fs::path old_file = lines[0], new_file = lines[1];
  EXPECT_EQ(old_file.filename(), "old-f.txt");
  EXPECT_EQ(new_file.filename(), "new-f.txt");
  EXPECT_EQ(read_file(old_file), "head\n");
  EXPECT_EQ(read_file(new_file), "index\n");
  // The command passes the resolved repository path, so the expected one has its links resolved
  // too.
  EXPECT_EQ(lines[2], "--repo=" + fs::canonical(c.repo.path()).string());
  EXPECT_EQ(lines[3], "dir/f.txt");
  // Each launch has a folder of its own below the root: root/diff-.../old-f.txt.
  EXPECT_EQ(old_file.parent_path().parent_path(), c.tool_root());
  EXPECT_TRUE(old_file.parent_path().filename().string().starts_with("diff-"));
  EXPECT_EQ(mode_of(c.tool_root()), 0700u);
  EXPECT_EQ(mode_of(old_file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(old_file), 0600u);

  // Unstaged: the new side is the working-tree file itself; a commit: its first parent and itself.
  EXPECT_TRUE(c.h.ok("git_open_diff_tool", c.custom("unstaged", c.recorder("") + " {old} {new}"))["ok"]);
  args = read_file(c.tmp.path() / "args");
  EXPECT_NE(args.find((fs::canonical(c.repo.path()) / "dir/f.txt").string()), std::string::npos) << args;
  auto head = c.repo.head();
  // The blanks around the id are trimmed before it is checked.
  EXPECT_TRUE(c.h.ok("git_open_diff_tool", c.custom("commit", c.recorder("") + " {old} {new}", " " + head + " "))["ok"]);
  args = read_file(c.tmp.path() / "args");
  EXPECT_EQ(read_file(args.substr(0, args.find('\n'))), "");  // a root commit's parent side is empty
}

TEST(HistoryDifftool, ToolOutcomesWithinTheWindow) {
  DiffToolCase c;
  // Text on stderr is trimmed and takes the place of the exit code in the message. In the script
  // $$ is its own process id, so it kills itself, and an end by signal is shown as -1. The last
  // script would fail with 3, but only after the window has closed, so that is not reported.
  struct Case {
    std::string tail;
    std::optional<std::string> error;
  } cases[] = {
      {"exit 0", std::nullopt},
      {"exit 2", "custom diff tool failed (exit 2)"},
      {"echo '  it broke  ' >&2; exit 2", "custom diff tool failed: it broke"},
      {"kill -9 $$", "custom diff tool failed (exit -1)"},
      {"sleep 5; exit 3", std::nullopt},  // still running after 1.5 s: opened
  };
  for (const auto& k : cases) {
    auto req = c.custom("staged", c.recorder(k.tail));
    if (!k.error) {
      EXPECT_TRUE(c.h.ok("git_open_diff_tool", req)["ok"]) << k.tail;
      continue;
    }
    auto e = c.h.err("git_open_diff_tool", req);
    EXPECT_EQ(e["code"], "git_command_failed") << k.tail;
    EXPECT_EQ(e["message"], *k.error);
    EXPECT_EQ(e["repo_id"], c.id);
  }
  // The program cannot be started at all, which is an io error and not a failed tool.
  auto missing = c.h.err("git_open_diff_tool", c.custom("staged", "no-such-tool-anywhere {old}"));
  EXPECT_EQ(missing["code"], "io");
}

TEST(HistoryDifftool, CommandLineRefusals) {
  DiffToolCase c;
  // A newline is refused even inside quotes, and a blank command counts as empty.
  struct Case {
    std::string command;
    std::string message;
  } cases[] = {
      {"   ", "custom diff tool command is empty"},
      {"meld {old} | cat", "custom diff tool command must not contain shell operators"},
      {"meld '{old}\n'", "custom diff tool command must not contain shell operators"},
      {"meld \"{old}", "custom diff tool command has an unclosed quote"},
  };
  for (const auto& k : cases) {
    auto e = c.h.err("git_open_diff_tool", c.custom("staged", k.command));
    EXPECT_EQ(e["message"], k.message) << k.command;
    EXPECT_EQ(e["code"], "invalid_argument");
  }
  // The files were written before the line was split, and stay.
  size_t launches = 0;
  // The bool adds 1 for each folder holding an old side, so the four refused commands, the blank
  // one included, give 4.
  for (const auto& d : fs::directory_iterator(c.tool_root())) launches += fs::exists(d.path() / "old-f.txt");
  EXPECT_EQ(launches, 4u);
  auto absent = c.custom("staged", "");
  // Leaving the field out gives the same refusal as a blank command.
  absent.erase("custom_command");
  EXPECT_EQ(c.h.err("git_open_diff_tool", absent)["message"], "custom diff tool command is empty");
}

TEST(HistoryDifftool, ToolFolderMustBePrivateAndCleanupNeverFollowsLinks) {
  DiffToolCase c;
  TempDir elsewhere;
  // A link stands where the private folder should be. The command has to refuse it, and the empty
  // target shows that nothing was written through it.
  fs::create_directory_symlink(elsewhere.path(), c.tool_root());
  auto e = c.h.err("git_open_diff_tool", c.custom("staged", "true"));
  EXPECT_EQ(e["code"], "io");
  EXPECT_EQ(e["repo_id"], c.id);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  fs::remove(c.tool_root());

  // With the link gone, this call creates the real folder that the entries below are placed in.
  ASSERT_TRUE(git::difftool::tool_root().has_value());
  auto root = c.tool_root();
  // Sets both times back by the given seconds. The no-follow flag changes the time of a link
  // itself and leaves its target alone.
  auto age = [](const fs::path& p, long seconds) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  write_file(elsewhere / "keep.txt", "target");
  // The inner folder means that the removal has to work on a tree that is not empty.
  fs::create_directories(root / "diff-old" / "sub");
  fs::create_directories(root / "diff-new");
  fs::create_directory_symlink(elsewhere.path(), root / "diff-link");
  write_file(root / "plain", "x");
  // The ages are set after all entries exist, since adding something to a folder renews its time.
  // They lie 60 seconds either side of the one-day limit, so a slow run does not change the
  // outcome.
  age(root / "diff-old", 86'400 + 60);
  age(root / "diff-new", 86'400 - 60);
  age(root / "diff-link", 86'400 + 60);
  age(root / "plain", 86'400 + 60);
  git::difftool::remove_stale_launches(root, std::chrono::seconds(86'400));
  EXPECT_FALSE(fs::exists(root / "diff-old"));
  EXPECT_TRUE(fs::exists(root / "diff-new"));
  // The old link itself goes, while the file in the folder it points to must remain.
  EXPECT_FALSE(fs::is_symlink(root / "diff-link"));
  EXPECT_EQ(read_file(elsewhere / "keep.txt"), "target");
  // Old enough to go, yet kept: it is an ordinary file without the diff- prefix.
  EXPECT_TRUE(fs::exists(root / "plain"));
}

TEST(HistoryDifftool, GitDifftoolNeedsAConfiguredTool) {
  DiffToolCase c;
  Json req{{"repo_id", c.id}, {"path", "dir/f.txt"}, {"source", "unstaged"}, {"mode", "git_difftool"}};
  auto e = c.h.err("git_open_diff_tool", req);
  EXPECT_EQ(e["message"], "no diff tool is configured; set diff.tool in git or a custom command in Settings");
  EXPECT_EQ(e["repo_id"], c.id);

  // Both tools below end at once; a long window lets git reach them however busy the machine is.
  git::difftool::set_launch_window(std::chrono::seconds(60));
  // The window is shared by the whole process. The destructor puts 1.5 s back even if the test
  // ends early; otherwise a later tool that sleeps 5 s and exits with 3 would be reported as
  // failed.
  struct Restore {
    ~Restore() { git::difftool::set_launch_window(std::chrono::milliseconds(1500)); }
  } restore;
  auto marker = c.tmp.path() / "ran";
  // Only merge.tool is set. git difftool falls back to it when diff.tool is absent, so the command
  // must count it as a configured tool.
  c.repo.git({"config", "merge.tool", "fake"});
  // LOCAL is filled in by git when it runs this line through the shell, and the marker file proves
  // that the tool really ran.
  c.repo.git({"config", "difftool.fake.cmd", "echo \"$LOCAL\" > '" + marker.string() + "'"});
  EXPECT_TRUE(c.h.ok("git_open_diff_tool", req)["ok"]);
  EXPECT_TRUE(fs::exists(marker));
  c.repo.git({"config", "difftool.fake.cmd", "echo nope >&2; exit 1"});
  // Without this setting git difftool ignores the tool's exit status, and the failure would not
  // reach the command.
  c.repo.git({"config", "difftool.trustExitCode", "true"});
  EXPECT_EQ(c.h.err("git_open_diff_tool", with(req, "source", "staged"))["message"],
            "git difftool failed: nope\nfatal: external diff died, stopping at dir/f.txt");
}
