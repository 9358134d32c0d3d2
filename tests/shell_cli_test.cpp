// The shell's own commands through the command-line driver, as a caller sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "git_fixture.hpp"
#include "json.hpp"

namespace {

// What one run of the driver left behind. The two streams are kept apart because the tests look
// for replies and errors in `out` and for events in `err`.
struct Run {
  std::string out;
  std::string err;
  int status;
};

// Runs dovrelan-cli with `env` prefixed (for example "FLATPAK_ID= "); arguments are single-quoted.
Run cli(const std::string& env, const std::vector<std::string>& args) {
  // One file per run: the tests of this file run side by side as separate processes.
  std::string err_file = testing::TempDir() + "cli-stderr-XXXXXX";
  // mkstemp writes the unique name over the X's in `err_file` itself, so the string names the real
  // file from here on. The descriptor is closed at once because the shell reopens the file by
  // name.
  int fd = mkstemp(err_file.data());
  if (fd >= 0) close(fd);
  // `env` goes in front unquoted, so it may be an assignment, an `env -u` call or even a `cd ...
  // &&`.
  std::string cmd = env + " " DOVRELAN_CLI;
  // Single quotes keep the shell away from the double quotes and backslashes of the JSON. An
  // argument must not hold a single quote itself, since that would end the quoting.
  for (auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>" + err_file;
  Run r;
  // Only stdout comes through the pipe. With stderr in a file there is one stream to drain, and
  // the child cannot block on a second one that nobody reads.
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // pclose waits for the command, so the stderr file is complete before it is read below.
  r.status = WEXITSTATUS(pclose(p));
  if (FILE* f = fopen(err_file.c_str(), "r")) {
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.err.append(buf.data(), n);
    fclose(f);
  }
  std::remove(err_file.c_str());
  return r;
}

}  // namespace

TEST(ShellCli, UnknownAndMalformedCalls) {
  auto r = cli("", {"GIT_LOG", "{}"});
  EXPECT_EQ(r.out, "error: Command GIT_LOG not found\n");
  EXPECT_EQ(r.status, 1);
  // 300 does not fit a u8 (0 to 255) and is refused while the arguments are read. 150 does fit,
  // and is clamped to 100 later on.
  r = cli("", {"splash_progress", R"({"percent":300,"message":"x"})"});
  EXPECT_EQ(r.out, "error: invalid args `percent` for command `splash_progress`: invalid value: integer `300`, expected u8\n");
  EXPECT_EQ(r.status, 1);
  r = cli("", {"splash_progress", R"({"percent":-1,"message":"x"})"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("invalid args `percent`"), std::string::npos);
}

TEST(ShellCli, ARepeatedKeyIsRefusedForEveryCommand) {
  // A repeat inside the record is blamed on the argument that holds it, `req`, and names the inner
  // field. A repeat at the top level, as in the second call, is blamed on the argument itself.
  auto r = cli("", {"git_status", R"({"req":{"repo_id":"a","repo_id":"b"}})"});
  EXPECT_EQ(r.out, "error: invalid args `req` for command `git_status`: duplicate field `repo_id`\n");
  EXPECT_EQ(r.status, 1);
  r = cli("", {"splash_progress", R"({"percent":5,"percent":6,"message":"x"})"});
  EXPECT_EQ(r.out, "error: invalid args `percent` for command `splash_progress`: duplicate field `percent`\n");
}

TEST(ShellCli, SplashProgressClampsAndPassesMessageThrough) {
  // One process takes pairs of command and arguments and answers them in order, so three calls
  // give three `null` lines.
  auto r = cli("", {"splash_progress", R"({"percent":150,"message":""})", "splash_progress",
                    R"({"percent":0,"message":"é \" \u2028"})", "splash_finish", "{}"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "null\nnull\nnull\n");
  EXPECT_NE(r.err.find("event splash-progress {\"percent\":100,\"message\":\"\"}\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("event splash-progress {\"percent\":0,\"message\":\"é \\\" \u2028\"}\n"), std::string::npos) << r.err;
  // splash_finish reports "Ready" before it swaps the windows.
  EXPECT_NE(r.err.find("event splash-progress {\"percent\":100,\"message\":\"Ready\"}\n"), std::string::npos) << r.err;
}

TEST(ShellCli, DistributionFollowsFlatpakAndMarker) {
  // Presence decides, not the value: an empty FLATPAK_ID already counts as managed, so the direct
  // case has to remove the variable.
  EXPECT_EQ(cli("env -u FLATPAK_ID", {"app_distribution", "{}"}).out, "\"direct\"\n");
  EXPECT_EQ(cli("FLATPAK_ID=", {"app_distribution", "{}"}).out, "\"managed\"\n");
  EXPECT_EQ(cli("FLATPAK_ID=org.x", {"app_distribution", "{}"}).out, "\"managed\"\n");
}

TEST(ShellCli, ArgumentsNestedDeeperThanAnyRequestAreRefused) {
  // The brackets balance, so depth alone is the reason for the refusal. The text is 120,008 bytes
  // long and still fits the 131,072 that Linux (with 4 KiB pages) allows for a single argument,
  // which matters because popen passes the whole command line as one.
  std::string deep = "{\"req\":" + std::string(60'000, '[') + std::string(60'000, ']') + "}";
  auto r = cli("", {"git_stage", deep, "app_distribution", "{}"});
  // The second call is still answered after the first is refused, yet the exit status stays 1.
  EXPECT_EQ(r.out, "error: arguments of git_stage are not valid JSON\n\"direct\"\n");
  EXPECT_EQ(r.status, 1) << "refused, not killed by a signal";
}

TEST(ShellCli, GuardedFetchAndListingRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"http_fetch", R"({"req":{"url":"http://[::ffff:169.254.169.254]/"}})"}, "error: Blocked URL host\n"},
      {{"http_fetch", R"({"req":{"url":"ftp://x/"}})"}, "error: Unsupported URL scheme: ftp\n"},
      {{"http_fetch", R"({"req":{"url":"http://127.0.0.1:9/","method":" head "}})"}, "error: Unsupported HTTP method: HEAD\n"},
      // A NUL byte would end the URL or a header where libcurl reads it, and another one be sent.
      {{"http_fetch", R"({"req":{"url":"http://127.0.0.1:9/\u0000@169.254.169.254/"}})"},
       "error: url must not contain a NUL byte\n"},
      {{"http_fetch", R"({"req":{"url":"http://127.0.0.1:9/","headers":{"X-A":"v\u0000w"}}})"},
       "error: headers must not contain a NUL byte\n"},
      {{"http_fetch", R"({"req":{"url":"http://127.0.0.1:9/","headers":{"X\u0000A":"v"}}})"},
       "error: headers must not contain a NUL byte\n"},
      // Refused addresses carried inside IPv6 ones that a translator or a tunnel delivers to them.
      {{"http_fetch", R"({"req":{"url":"http://[::ffff:0:169.254.169.254]/"}})"}, "error: Blocked URL host\n"},
      {{"http_fetch", R"({"req":{"url":"http://[64:ff9b:1::a9fe:a9fe]/"}})"}, "error: Blocked URL host\n"},
      {{"http_fetch", R"({"req":{"url":"http://[2001:0:4136:e378:8000:63bf:5601:5601]/"}})"}, "error: Blocked URL host\n"},
      {{"provider_list_repos", R"({"req":{"platform":"nope","token":"  "}})"},
       "error: token is required — connect a provider account first\n"},
      {{"provider_list_repos", R"({"req":{"platform":" github","token":"t"}})"}, "error: unsupported platform:  github\n"},
  };
  for (const auto& c : cases) {
    auto r = cli("", c.args);
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.status, 1);
  }
}

// A path holding a NUL byte is refused before any file is touched: in the form of a repository's
// own path errors where the request names a repository, else as the plain sentence.
TEST(ShellCli, APathHoldingANulByteIsRefusedInTheFormOfItsCommand) {
  dovrelan::testing::GitSandbox sandbox;
  dovrelan::testing::TestRepo repo;
  repo.commit_file("f.txt", "one\n", "first");
  // A path cut off at the NUL would be `a`, so that file has to exist: staging it by mistake would
  // then show in the status below.
  repo.write("a", "new\n");
  auto r = cli("", {"--open", repo.path().string(), "git_status", R"({"req":{"repo_id":"@repo"}})", "git_stage",
                    R"({"req":{"repo_id":"@repo","paths":["a\u0000b"]}})", "ssh_write_text_file",
                    R"({"req":{"path":"~/.ssh/a\u0000b","contents":"x"}})"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  // Collects only lines that end in a newline; a tail without one would be left out.
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(r.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  auto id = dovrelan::Json::parse(lines[0])["repo_id"].get<std::string>();
  // Compared as dumped text, so the layout of the fields counts as well as their values.
  const dovrelan::Json refusal = {
      {"code", "invalid_path"}, {"message", "path must not contain NUL"}, {"git_stderr", nullptr}, {"repo_id", id}};
  EXPECT_EQ(lines[1], "error: " + refusal.dump());
  EXPECT_EQ(lines[2], "error: path contains a NUL byte");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? a\n");
  EXPECT_FALSE(std::filesystem::exists(sandbox.home() / ".ssh"));
}

TEST(ShellCli, ARelativeOpenPathIsResolvedSoBackupsWork) {
  // The folder was once kept as given: git, started inside it, resolved the backup's private index
  // path a second time ("r1/r1/.git/...") and every destructive command was refused.
  dovrelan::testing::GitSandbox sandbox;
  dovrelan::testing::TestRepo repo;
  repo.commit_file("f.txt", "one\n", "first");
  const auto folder = repo.path().filename().string();
  const auto canonical = std::filesystem::canonical(repo.path()).string();
  // A bare name, one with a dot and a trailing slash, and one that goes up and down again all have
  // to open as the same canonical path.
  for (const std::string& given : {folder, "./" + folder + "/", folder + "/../" + folder}) {
    // The text differs for each spelling, so a backup from an earlier round cannot pass for this
    // one's.
    repo.write("f.txt", "edit for " + given + "\n");
    // The `env` slot carries a `cd` here, which makes the given path relative to the driver's own
    // working directory.
    auto r = cli("cd '" + repo.path().parent_path().string() + "' &&",
                 {"--open", given, "repo_open", R"({"req":{"path":")" + given + R"("}})", "git_reset",
                  R"({"req":{"repo_id":"@repo","mode":"hard","confirm":true}})"});
    ASSERT_EQ(r.status, 0) << given << ": " << r.out << r.err;
    auto lines = r.out.substr(0, r.out.size() - 1);
    auto opened = dovrelan::Json::parse(lines.substr(0, lines.find('\n')));
    EXPECT_EQ(opened["path"], canonical) << given;
    EXPECT_EQ(lines.substr(lines.find('\n') + 1),
              R"({"repo_id":")" + opened["repo_id"].get<std::string>() + R"(","ok":true})")
        << given;
    // Sorting by name downwards and taking one picks the newest backup, provided that later
    // backups get names that sort higher. Its `f.txt` must hold the edit that the hard reset has
    // just discarded.
    auto backup = repo.git({"for-each-ref", "--sort=-refname", "--count=1", "--format=%(refname)", "refs/dovrelan/backup"});
    EXPECT_EQ(repo.git({"show", backup.substr(0, backup.size() - 1) + ":f.txt"}), "edit for " + given + "\n");
  }
}
