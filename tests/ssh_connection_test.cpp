// The SSH connection test: the classification of what a service answers, the argument list that
// reaches ssh, and real logins against sshd on 127.0.0.1, including a port that never answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "branches_harness.hpp"
#include "git_fixture.hpp"
#include "reply_compare.hpp"
#include "ssh/connection_test.hpp"
#include "ssh_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::testing;

namespace {

using ArgV = std::vector<std::string>;

// Tests the connection check in layers: the output classifier and the argument builder as plain
// functions, then the command with a script in the place of ssh, then the command with a real ssh
// client. The command's path is the same throughout: choose a host from the request or the remote,
// find a key, run ssh, and turn its output into a success flag and a message. A refused login is a
// normal reply with success false, while a program that can't start or times out is an error. The
// script tests change PATH for the whole process, so they must put it back before they end.
struct SshTest : ::testing::Test {
  GitSandbox sandbox;
  CommandHarness h;
};

}  // namespace

TEST(SshTestOutput, MarkersDecide) {
  struct Case {
    std::string text;
    bool success;
    std::string message;
  };
  // "Hi" counts only with a capital and a following space, so "Hi there" passes while "hi ada!"
  // and "Hi" with a tab do not. "Authenticated via" matches in any case. A denial wins over a
  // greeting in the same text, also in capitals. The message is the text without its outer
  // whitespace, inner line breaks kept, and blank output becomes "Connection failed".
  const std::vector<Case> cases = {
      {"Hi ada! You've successfully authenticated, but GitHub does not provide shell access.\n", true,
       "Hi ada! You've successfully authenticated, but GitHub does not provide shell access."},
      {"\nWelcome to GitLab, @ada!\n", true, "Welcome to GitLab, @ada!"},
      {"authenticated via ssh key.\n\nYou can use git to connect to Bitbucket.", true,
       "authenticated via ssh key.\n\nYou can use git to connect to Bitbucket."},
      {"You are Authenticated Via a deploy key", true, "You are Authenticated Via a deploy key"},
      {"Logged in as ada.", true, "Logged in as ada."},
      {"Hi there", true, "Hi there"},
      {"hi ada! you've been seen", false, "hi ada! you've been seen"},
      {"Hi\tada", false, "Hi\tada"},
      {"git@gitsrv.test: Permission denied (publickey).", false, "git@gitsrv.test: Permission denied (publickey)."},
      {"Hi ada! You've successfully authenticated\nPERMISSION DENIED", false,
       "Hi ada! You've successfully authenticated\nPERMISSION DENIED"},
      {"Authentication failed.", false, "Authentication failed."},
      {"fatal: Could not read from remote repository.", false, "fatal: Could not read from remote repository."},
      {"ssh: connect to host x port 22: Connection refused", false, "ssh: connect to host x port 22: Connection refused"},
      {" \n\n ", false, "Connection failed"},
      {"", false, "Connection failed"},
  };
  for (const auto& c : cases) {
    auto out = ssh::parse_ssh_test_output(c.text);
    EXPECT_EQ(out.success, c.success) << c.text;
    EXPECT_EQ(out.message, c.message) << c.text;
  }
}

TEST(SshTestOutput, ArgumentLists) {
  // These options follow the destination in every list. BatchMode keeps ssh from asking for a
  // password and waiting on an answer; accept-new records an unknown host key but still refuses a
  // changed one.
  const ArgV tail = {"-o", "StrictHostKeyChecking=accept-new", "-o", "BatchMode=yes"};
  // Takes the head by value, so each call extends its own copy. The key options come after the
  // shared tail.
  auto with = [&](ArgV head, ArgV more = {}) {
    head.insert(head.end(), tail.begin(), tail.end());
    head.insert(head.end(), more.begin(), more.end());
    return head;
  };
  EXPECT_EQ(ssh::ssh_test_args("gitsrv.test", std::nullopt, false), with({"-T", "git@gitsrv.test"}));
  // The port moves out of the host into "-p". IdentitiesOnly makes ssh offer the named key and not
  // others that an agent holds.
  EXPECT_EQ(ssh::ssh_test_args("gitsrv.test:2222", "/k/id", false),
            with({"-T", "-p", "2222", "git@gitsrv.test"}, {"-i", "/k/id", "-o", "IdentitiesOnly=yes"}));
  // Bitbucket is contacted through its altssh name, on port 443 unless the host text gives a port.
  // In the next case 22 is given and kept, but the name still changes.
  EXPECT_EQ(ssh::ssh_test_args("bitbucket.org", std::nullopt, false), with({"-T", "-p", "443", "git@altssh.bitbucket.org"}));
  EXPECT_EQ(ssh::ssh_test_args("BitBucket.org:22", std::nullopt, false), with({"-T", "-p", "22", "git@altssh.bitbucket.org"}));
  // An empty port, or one like "2x" that isn't a number, is not split off; the text stays in the
  // destination as it was.
  EXPECT_EQ(ssh::ssh_test_args("gitsrv.test:", std::nullopt, false), with({"-T", "git@gitsrv.test:"}));
  EXPECT_EQ(ssh::ssh_test_args("gitsrv.test:2x", std::nullopt, false), with({"-T", "git@gitsrv.test:2x"}));
  // With the last argument true, an unknown host key is refused and not recorded.
  EXPECT_EQ(ssh::ssh_test_args("gitsrv.test", std::nullopt, true),
            (ArgV{"-T", "git@gitsrv.test", "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes"}));
}

TEST_F(SshTest, HostAndKeyChoice) {
  // A recording ssh: the argument list and no login.
  TempDir bin;
  // The greeting goes to stderr, so the command must read that stream. "$*" joins the arguments
  // with spaces, which is why the key path with a space looks unquoted in the expected lines.
  // Appending to the log would show a second run as a second line.
  write_script(bin / "ssh", "printf '%s\\n' \"$*\" >> '" + (bin / "log").string() + "'; echo 'Hi tester!' >&2");
  // Copied into a string, because the pointer from getenv may not survive the setenv below.
  std::string saved = std::getenv("PATH");
  ::setenv("PATH", (bin.path().string() + ":" + saved).c_str(), 1);
  write_file(sandbox.home() / ".ssh/config",
             "Host gitsrv.test bitbucket.org\n    IdentityFile \"~/.ssh/id a\"\nHost github.com\n    IdentityFile /k/gh\n");
  const std::string opts = " -o StrictHostKeyChecking=accept-new -o BatchMode=yes";
  struct Case {
    Json req;
    Json reply;
    std::string argv;  // empty: ssh does not run
  };
  // An HTTPS remote ends the check even when a host is given. Without a host or a remote,
  // github.com is tested. A given key wins over the configured one, and a blank host counts as
  // absent, so the remote's host is used. other.test has no configured key, so its reply has no
  // key_path and its arguments no "-i". The array form gives the fields by position; its host with
  // port 2200 still finds the key listed for the bare name, here without the quotes.
  const std::vector<Case> cases = {
      {{{"host", "x"}, {"remote_url", " https://h/t/a.git"}},
       {{"success", true}, {"message", "HTTPS remote — SSH check not applicable"}, {"host", ""}, {"applicable", false}},
       ""},
      {Json::object(),
       {{"success", true}, {"message", "Hi tester!"}, {"host", "github.com"}, {"key_path", "/k/gh"}, {"applicable", true}},
       "-T git@github.com" + opts + " -i /k/gh -o IdentitiesOnly=yes"},
      {{{"remote_url", "git@gitsrv.test:team/app.git"}},
       {{"success", true}, {"message", "Hi tester!"}, {"host", "gitsrv.test"}, {"key_path", "~/.ssh/id a"}, {"applicable", true}},
       "-T git@gitsrv.test" + opts + " -i ~/.ssh/id a -o IdentitiesOnly=yes"},
      {{{"host", "bitbucket.org"}, {"key_path", "/k/mine"}, {"remote_url", nullptr}},
       {{"success", true}, {"message", "Hi tester!"}, {"host", "bitbucket.org"}, {"key_path", "/k/mine"}, {"applicable", true}},
       "-T -p 443 git@altssh.bitbucket.org" + opts + " -i /k/mine -o IdentitiesOnly=yes"},
      {{{"host", "  "}, {"remote_url", "ssh://git@other.test:2222/x.git"}, {"known_hosts_only", true}},
       {{"success", true}, {"message", "Hi tester!"}, {"host", "other.test:2222"}, {"applicable", true}},
       "-T -p 2222 git@other.test -o StrictHostKeyChecking=yes -o BatchMode=yes"},
      {Json::array({"gitsrv.test:2200", " ", nullptr, nullptr}),
       {{"success", true}, {"message", "Hi tester!"}, {"host", "gitsrv.test:2200"}, {"key_path", "~/.ssh/id a"}, {"applicable", true}},
       "-T -p 2200 git@gitsrv.test" + opts + " -i ~/.ssh/id a -o IdentitiesOnly=yes"},
  };
  for (const auto& c : cases) {
    // The script appends, so the line from the case before must go; an empty log then proves that
    // ssh did not run.
    fs::remove(bin / "log");
    EXPECT_EQ(h.call("ssh_test_connection", c.req), Reply(c.reply)) << c.req.dump();
    EXPECT_EQ(read_file(bin / "log"), c.argv.empty() ? "" : c.argv + "\n") << c.req.dump();
  }
  EXPECT_EQ(h.call("ssh_test_connection", {{"known_hosts_only", "yes"}}),
            Reply(std::unexpected(std::string(
                "invalid args `req` for command `ssh_test_connection`: invalid type: string \"yes\", expected a boolean"))));
  ::setenv("PATH", bin.path().c_str(), 1);
  // PATH now names only this folder, so removing the script leaves no ssh to find.
  fs::remove(bin / "ssh");
  EXPECT_EQ(h.call("ssh_test_connection", {{"host", "gitsrv.test"}}),
            Reply(std::unexpected(std::string("Failed to run ssh: No such file or directory (os error 2)"))));
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(SshTest, LoginsAgainstARealServer) {
  SshServer server;
  // Where the server can't be set up, the test is skipped and not failed.
  if (!server.skip_reason().empty()) GTEST_SKIP() << server.skip_reason();
  server.use_on_path();
  const std::string port = std::to_string(server.port());
  const std::string key = server.client_key().string();

  // A port in an ssh:// remote reaches ssh as "-p"; the configured key is looked up for the name.
  write_file(sandbox.home() / ".ssh/config", "Host 127.0.0.1\n    IdentityFile " + key + "\n");
  auto r = h.ok("ssh_test_connection", {{"remote_url", "ssh://git@127.0.0.1:" + port + "/x.git"}});
  EXPECT_EQ(r, (Json{{"success", true},
                     {"message", std::string(kSshGreeting)},
                     {"host", "127.0.0.1:" + port},
                     {"key_path", key},
                     {"applicable", true}}));
  // The space after the address shows that the destination ends there, with no port left in it.
  EXPECT_NE(server.argv_log().find("-T -p " + port + " git@127.0.0.1 "), std::string::npos) << server.argv_log();

  // An unknown host key: refused for an automatic check, known_hosts untouched...
  const std::string known = read_file(server.known_hosts());
  r = h.ok("ssh_test_connection", {{"host", "localhost:" + port}, {"key_path", key}, {"known_hosts_only", true}});
  EXPECT_EQ(r["success"], false) << r.dump();
  EXPECT_NE(r["message"].get<std::string>().find("Host key verification failed"), std::string::npos) << r.dump();
  EXPECT_EQ(read_file(server.known_hosts()), known);
  // ...accepted and recorded when the user asks.
  r = h.ok("ssh_test_connection", {{"host", "localhost:" + port}, {"key_path", key}, {"known_hosts_only", false}});
  EXPECT_EQ(r["success"], true) << r.dump();
  // ssh writes a host with a non-default port as "[name]:port".
  EXPECT_NE(read_file(server.known_hosts()).find("[localhost]:" + port), std::string::npos);

  // Another key is refused by the server (the name that the fixture's own configuration does
  // not give its key for).
  TempDir other;
  // The empty -N value gives the key no passphrase, so ssh-keygen doesn't stop to ask for one.
  git::ProcessSpec keygen{.program = "ssh-keygen",
                          .args = {"-q", "-t", "ed25519", "-N", "", "-f", (other / "k").string()}};
  ASSERT_TRUE(git::run_process(keygen));
  // The host key for localhost was recorded in the step before, so what fails here is the login
  // key, as the message check confirms.
  r = h.ok("ssh_test_connection", {{"host", "localhost:" + port}, {"key_path", (other / "k").string()}});
  EXPECT_EQ(r["success"], false) << r.dump();
  EXPECT_NE(r["message"].get<std::string>().find("Permission denied"), std::string::npos) << r.dump();
}

TEST_F(SshTest, SilentServerTimesOutAndLeavesNoProcess) {
  SilentPort silent;
  TempDir bin;
  // Records the pid that ssh runs under (exec keeps it).
  write_script(bin / "ssh", "echo $$ > '" + (bin / "pid").string() + "'\nexec /usr/bin/ssh -F /dev/null -o UserKnownHostsFile='" +
                                (bin / "known_hosts").string() + "' \"$@\"");
  std::string saved = std::getenv("PATH");
  ::setenv("PATH", (bin.path().string() + ":" + saved).c_str(), 1);
  // The reply is kept and compared later, so that PATH is restored first.
  auto r = h.call("ssh_test_connection", {{"host", "127.0.0.1:" + std::to_string(silent.port())}});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(r, Reply(std::unexpected(std::string("SSH test timed out after 10s"))));
  pid_t pid = std::stoi(read_file(bin / "pid"));
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH also rules out an ended
  // child that was never waited for, so the command must have both stopped ssh and collected it.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_EQ(errno, ESRCH);
}
