// The git runner: environment, exit statuses, output caps, deadlines, standard input, and the
// child's session and signal state. Fake git programs are shell scripts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "git/executor.hpp"
#include "git_fixture.hpp"

using namespace dovrelan;
using namespace dovrelan::git;
using namespace dovrelan::testing;

namespace {

// Tests the class that starts git, mostly with small shell scripts in its place, so that output,
// exit status, duration and signals can be set at will. A script reports what it saw through its
// output or through files beside it, which the helpers below read back. Results are checked either
// as captured output or as a GitError, often converted to a CommandError for its code and message.
// Without a timeout argument there is no deadline, and the override source keeps a shipped
// distribution's variables out of the child.
CliExecutor executor_for(const fs::path& program, std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
  return CliExecutor(program.string(), timeout, kMaxGitOutput, GitBinarySource::EnvOverride);
}

// "NAME=value" lines of `env` output.
std::map<std::string, std::string> env_lines(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first equals sign, since a value can contain more of them:
    // "GLIBC_TUNABLES=glibc.malloc.arena_max=2" keeps "glibc.malloc.arena_max=2" as its value.
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Gone means no such process, or a zombie left for init to reap. A killed grandchild dies
// asynchronously, so this waits a little for it.
bool process_gone(pid_t pid) {
  // Up to 200 looks 10 ms apart, about two seconds. That is far below the 30 second sleeps in the
  // scripts, so a process that ended by itself is not mistaken for a killed one.
  for (int i = 0; i < 200; ++i) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The name in parentheses may contain spaces or brackets itself, so the search is for the last
    // one. The state letter stands two places after it, as in "12 (sh) Z".
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

pid_t read_pid(const fs::path& file) {
  // The script may not have written its pid yet. If the file is still empty after about two
  // seconds, stol throws and the test fails.
  for (int i = 0; i < 200 && read_file(file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return static_cast<pid_t>(std::stol(read_file(file)));
}

// The temporary folder holds the fake programs and is also where most runs start.
struct ExecutorTest : ::testing::Test {
  GitSandbox sandbox;
  TempDir dir;
};

}  // namespace

TEST_F(ExecutorTest, FakeGitFromEnvironmentSeesTheRunEnvironment) {
  auto fake = write_script(dir / "fake-git", "env");
  ::setenv("DOVRELAN_GIT_PATH", fake.c_str(), 1);
  ::setenv("GIT_LITERAL_PATHSPECS", "7", 1);
  ::setenv("LANGUAGE", "de", 1);
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", 1);
  // The program is resolved while the variable is set, and the variable is removed before anything
  // runs. The values 7 and "de" stay in the test's own environment, to show that the runner
  // replaces what it would otherwise hand down.
  auto resolved = resolve_git_binary_with_source();
  ::unsetenv("DOVRELAN_GIT_PATH");
  ASSERT_EQ(resolved.path, fake.string());
  ASSERT_EQ(resolved.source, GitBinarySource::EnvOverride);
  CliExecutor ex(resolved.path, std::chrono::seconds(120), kMaxGitOutput, resolved.source);

  auto status = ex.exec(dir.path(), {"-c", "core.quotePath=false", "status", "--", "*.c"});
  ASSERT_TRUE(status) << CommandError::from(status.error()).to_json_text();
  auto env = env_lines(status->stdout_text);
  // Indexing the map adds a missing name with an empty value. Absence is therefore checked with
  // contains, on names that were not indexed before.
  EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(env["GIT_EDITOR"], "true");
  EXPECT_EQ(env["GIT_OPTIONAL_LOCKS"], "0");
  EXPECT_EQ(env["LANGUAGE"], "en");
  EXPECT_EQ(env["GIT_FLUSH"], "0");
  EXPECT_EQ(env["GIT_LITERAL_PATHSPECS"], "1");
  // The user's tunable stays and the runner's is added after a colon. If the user has already set
  // hugetlb, nothing is added, as the end of this test shows.
  EXPECT_EQ(env["GLIBC_TUNABLES"], "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1");
  // An override source adds none of a shipped distribution's variables.
  EXPECT_FALSE(env.contains("GIT_EXEC_PATH"));
  EXPECT_FALSE(env.contains("GIT_TEMPLATE_DIR"));

  // For these commands the variable is taken out, not just left unset: the test's own environment
  // still holds 7.
  for (ArgList args : {ArgList{"-c", "x=y", "fetch", "origin"}, ArgList{"--version"}, ArgList{"stash", "list"}}) {
    auto r = ex.exec(dir.path(), args);
    ASSERT_TRUE(r);
    EXPECT_FALSE(env_lines(r->stdout_text).contains("GIT_LITERAL_PATHSPECS")) << args[0];
  }

  // The caller's pairs win over the values the runner sets itself.
  auto overridden = ex.exec_with_env(dir.path(), {"status"}, {{"GIT_LITERAL_PATHSPECS", "0"}, {"LANGUAGE", "fr"}});
  ASSERT_TRUE(overridden);
  EXPECT_EQ(env_lines(overridden->stdout_text)["GIT_LITERAL_PATHSPECS"], "0");
  EXPECT_EQ(env_lines(overridden->stdout_text)["LANGUAGE"], "fr");
  // The user's own choice of huge pages is left as it is.
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=0", 1);
  auto chosen = ex.exec(dir.path(), {"status"});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(env_lines(chosen->stdout_text)["GLIBC_TUNABLES"], "glibc.malloc.hugetlb=0");
  ::unsetenv("GIT_LITERAL_PATHSPECS");
  ::unsetenv("LANGUAGE");
  ::unsetenv("GLIBC_TUNABLES");
}

TEST_F(ExecutorTest, LiteralPathspecsMakeGlobsPlainNames) {
  TestRepo repo;
  repo.commit_file("a.c", "a\n", "one");
  // Without this change the status would be empty however the pattern was read. As a glob, "*.c"
  // would now list a.c; as a plain name it matches nothing.
  repo.write("a.c", "changed\n");
  CliExecutor ex("git", std::chrono::seconds(120), kMaxGitOutput, GitBinarySource::SystemPath);
  auto r = ex.exec(repo.path(), {"status", "--porcelain", "--", "*.c"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "");
}

TEST_F(ExecutorTest, ExitStatusRules) {
  auto exit1 = write_script(dir / "exit1", "echo out; echo 'fatal: nope' >&2; exit 1");
  auto ex = executor_for(exit1);

  // Diff commands use exit status 1 to say that there are differences, so this call treats it as
  // success and hands the status back.
  auto allowed = ex.exec_allow_diff(dir.path(), {"diff"});
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->stdout_text, "out\n");
  EXPECT_EQ(allowed->exit_code, 1);

  // The message names the subcommand, found after skipping both -c pairs.
  auto failed = ex.exec(dir.path(), {"-c", "x=y", "-c", "u=v", "stash", "list"});
  ASSERT_FALSE(failed);
  auto* cf = failed.error().as<GitError::CommandFailed>();
  ASSERT_NE(cf, nullptr);
  EXPECT_EQ(cf->message, "git stash failed");
  EXPECT_EQ(cf->stderr_text, "fatal: nope\n");
  EXPECT_EQ(cf->code, 1);

  auto no_sub = ex.exec(dir.path(), {});
  ASSERT_FALSE(no_sub);
  EXPECT_EQ(no_sub.error().as<GitError::CommandFailed>()->message, "git command failed");
  // An empty argument still counts as the subcommand, hence the two spaces in the message.
  auto empty_sub = ex.exec(dir.path(), {""});
  EXPECT_EQ(empty_sub.error().as<GitError::CommandFailed>()->message, "git  failed");

  // A run ended by a signal has no exit status. It is a failure even for the call that accepts
  // status 1.
  auto killed = executor_for(write_script(dir / "killed", "kill -9 $$")).exec_allow_diff(dir.path(), {"diff"});
  ASSERT_FALSE(killed);
  ASSERT_NE(killed.error().as<GitError::CommandFailed>(), nullptr);
  EXPECT_FALSE(killed.error().as<GitError::CommandFailed>()->code.has_value());
}

TEST_F(ExecutorTest, AFailureSaysWhatGitSaidWhereverItSaidIt) {
  struct Case {
    const char* what;
    const char* script;
    const char* detail;
  } cases[] = {
      {"standard error", "echo out; echo 'fatal: nope' >&2; exit 1", "fatal: nope\n"},
      {"only standard output", "echo 'nothing to commit'; exit 1", "nothing to commit\n"},
      {"blank standard error", "echo 'on stdout'; echo >&2; exit 1", "on stdout\n"},
      {"nothing at all", "exit 3", ""},
      {"a signal", "kill -9 $$", "killed by signal 9"},
      {"a signal after words", "printf 'fatal: half' >&2; kill -15 $$", "fatal: half\nkilled by signal 15"},
  };
  // Standard error is used if it holds more than white space, otherwise standard output. A signal
  // is named as well, on a line of its own after any words: "fatal: half" is followed by a newline
  // and "killed by signal 15".
  for (const auto& c : cases) {
    auto r = executor_for(write_script(dir / "fake", c.script)).exec(dir.path(), {"commit"});
    ASSERT_FALSE(r) << c.what;
    auto e = CommandError::from(r.error());
    EXPECT_EQ(e.message, "git commit failed") << c.what;
    EXPECT_EQ(e.git_stderr, c.detail) << c.what;
  }
}

TEST_F(ExecutorTest, ANulInAnArgumentOrEnvironmentValueIsRefusedBeforeGitStarts) {
  // The script leaves a file beside itself when it runs, which shows whether git was started at
  // all.
  auto fake = write_script(dir / "fake", "touch \"$0.ran\"");
  const std::string nul("\0", 1);
  struct Case {
    ArgList args;
    EnvPairs env;
  } cases[] = {
      {{"branch", "a" + nul + "b"}, {}},
      {{"reset", "--hard", "main" + nul + "x", "--"}, {}},
      {{"status"}, {{"GIT_INDEX_FILE", "index" + nul + "x"}}},
      {{"status"}, {{"GIT" + nul, "x"}}},
  };
  // The system passes arguments as C strings, which end at the first NUL: "main", NUL, "x" would
  // reach git as "main", and the reset would go to a different target.
  for (const auto& c : cases) {
    auto r = executor_for(fake).exec_with_env(dir.path(), c.args, c.env);
    ASSERT_FALSE(r) << c.args[0];
    auto e = CommandError::from(r.error());
    EXPECT_EQ(e.code, ErrorCode::InvalidArgument);
    EXPECT_EQ(e.message, "argument contains a NUL byte");
    EXPECT_FALSE(e.git_stderr);
  }
  EXPECT_FALSE(fs::exists(dir / "fake.ran")) << "git never started";
  // A harmless run does leave the file, so its absence above really means that nothing was
  // started.
  EXPECT_TRUE(executor_for(fake).exec(dir.path(), {"status"}));
  EXPECT_TRUE(fs::exists(dir / "fake.ran"));
}

TEST_F(ExecutorTest, OutputCapAllowsExactlyTheCapAndKillsBeyondIt) {
  // The cap is 50 × 1024 × 1024 = 52,428,800 bytes. This script writes exactly that many and the
  // next one a single byte more.
  auto exact = write_script(dir / "exact", "head -c 52428800 /dev/zero");
  auto r = executor_for(exact).exec_raw(dir.path(), {"cat-file"}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_bytes.size(), 52'428'800u);

  // The writer keeps its pid in a file so the test can see that it is gone afterwards.
  auto over = write_script(dir / "over", "echo $$ > \"$0.pid\"; head -c 52428801 /dev/zero; sleep 30");
  auto failed = executor_for(over).exec(dir.path(), {"cat-file"});
  ASSERT_FALSE(failed);
  auto converted = CommandError::from(failed.error());
  EXPECT_EQ(converted.message, "git stdout exceeded max output size");
  EXPECT_EQ(converted.code, ErrorCode::GitCommandFailed);
  // The script would sleep on for 30 seconds after its output, so it is gone this soon because it
  // was killed.
  EXPECT_TRUE(process_gone(read_pid(dir / "over.pid")));

  auto err_over = write_script(dir / "err-over", "head -c 1000 /dev/zero >&2");
  // Standard error has a cap too: 1000 bytes against a limit of 999.
  CliExecutor small(err_over.string(), std::nullopt, 999, GitBinarySource::EnvOverride);
  auto e = small.exec(dir.path(), {"x"});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().as<GitError::Message>()->text, "git stderr exceeded max output size");
}

TEST_F(ExecutorTest, DeadlineKillsTheWholeProcessGroup) {
  // The shell starts a background sleep and notes its pid. Killing the shell alone would leave
  // that sleep running, which the pid check further down would notice.
  auto slow = write_script(dir / "slow", "sleep 30 & echo $! > \"$0.child\"; sleep 30");
  auto start = std::chrono::steady_clock::now();
  auto r = executor_for(slow, std::chrono::milliseconds(300)).exec(dir.path(), {"fetch"});
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().as<GitError::Timeout>(), nullptr);
  // The bound is generous for slow machines but still below the 30 seconds the script would take
  // by itself.
  EXPECT_LT(elapsed, std::chrono::seconds(20));
  EXPECT_TRUE(process_gone(read_pid(dir / "slow.child")));

  EXPECT_EQ(CommandError::from(GitError::Timeout{120}).to_json_text(),
            R"({"code":"timeout","message":"git timed out after 120s","git_stderr":null,"repo_id":null})");
}

TEST_F(ExecutorTest, StopRequestKillsTheRun) {
  auto slow = write_script(dir / "slow", "sleep 30");
  std::stop_source stop;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // No deadline is set here, so the stop request is what ends the run early.
  auto r = executor_for(slow).exec_bytes(dir.path(), {"log"}, std::nullopt, {}, false, stop.get_token());
  // Joined before the first ASSERT, which can leave the function: destroying a thread that is
  // still joinable ends the whole program.
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().as<GitError::Message>()->text, "git run cancelled");
}

TEST_F(ExecutorTest, MissingProgramAndMissingFolder) {
  auto missing_program = executor_for(dir / "no-such-git").exec(dir.path(), {"status"});
  ASSERT_FALSE(missing_program);
  // The J in the raw string's delimiter is needed because the message has a closing bracket right
  // before a quote, which would end a plain raw string.
  EXPECT_EQ(CommandError::from(missing_program.error()).to_json_text(),
            R"J({"code":"git_command_failed","message":"git executable not found on PATH (bundled git comes later)","git_stderr":null,"repo_id":null})J");

  auto gone = dir / "deleted repo";
  auto missing_folder = CliExecutor("git", std::nullopt, kMaxGitOutput, GitBinarySource::SystemPath).exec(gone, {"status"});
  ASSERT_FALSE(missing_folder);
  auto e = CommandError::from(missing_folder.error());
  // A missing folder is told apart from a missing program, so the user learns that the repository
  // is gone and not that git is.
  EXPECT_EQ(e.code, ErrorCode::InvalidPath);
  EXPECT_EQ(e.message, "path does not exist: " + gone.string());
}

TEST_F(ExecutorTest, InvalidUtf8IsReplacedInTextButKeptInBytes) {
  auto bad = write_script(dir / "bad", R"(printf 'a\377b\303(c\342\202')");
  auto ex = executor_for(bad);
  auto text = ex.exec(dir.path(), {"show"});
  ASSERT_TRUE(text);
  // Three marks: one for \377, one for \303, whose next byte "(" is kept, and one for the cut pair
  // \342\202. The literal is split before "b" because a hex escape would take that letter as
  // another digit.
  EXPECT_EQ(text->stdout_text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(c\xEF\xBF\xBD");
  auto raw = ex.exec_raw(dir.path(), {"show"}, {});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->stdout_bytes, "a\377b\303(c\342\202");

  // Bytes that begin a valid sequence share one mark when it is cut short. Bytes that cannot
  // belong to one get a mark each.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"plain é ‡ 😀", "plain é ‡ 😀"},
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: three bytes, three marks
           {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                          // a cut sequence: one mark
           {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
       })
    EXPECT_EQ(decode_lossy(in), want);
}

TEST_F(ExecutorTest, StandardInput) {
  auto cat = write_script(dir / "cat", "cat");
  // Three megabytes are more than a pipe holds. Since cat writes while it reads, the runner has to
  // feed input and collect output at the same time, or both sides would wait for each other.
  std::string big(3 * 1024 * 1024, 'x');
  auto echoed = executor_for(cat).exec_raw(dir.path(), {"apply"}, {}, big);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->stdout_bytes, big);

  // Without input the child reads the null device and ends at once.
  auto none = executor_for(cat).exec(dir.path(), {"apply"});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->stdout_text, "");

  // The program ends with status 0 without reading its input. That is still an error, because the
  // input was not delivered.
  auto early = executor_for(write_script(dir / "early", "exit 0")).exec_raw(dir.path(), {"apply"}, {}, big);
  ASSERT_FALSE(early);
  auto io = early.error().as<GitError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->error.value(), EPIPE);
  EXPECT_EQ(CommandError::from(early.error()).message, "Broken pipe (os error 32)");

  auto refused = executor_for(write_script(dir / "refused", "exit 3")).exec_raw(dir.path(), {"apply"}, {}, big);
  ASSERT_FALSE(refused);
  // With a failing exit status, that status is reported and not the broken pipe it caused.
  EXPECT_EQ(refused.error().as<GitError::CommandFailed>()->code, 3);

  // Real git reads its standard input.
  CliExecutor real("git", std::nullopt, kMaxGitOutput, GitBinarySource::SystemPath);
  // The id is fixed by the content "hello" and a newline, so it proves that the bytes arrived
  // unchanged. No repository is needed to compute it.
  auto hashed = real.exec_raw(dir.path(), {"hash-object", "--stdin"}, {}, std::string("hello\n"));
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed->stdout_bytes, "ce013625030ba8dba906f756967f9e9ca394464a\n");
}

TEST_F(ExecutorTest, ChildHasNoTerminalDefaultSigpipeAndNoBlockedSignals) {
  // The masks are read by the started process itself (exec keeps them): the shell blocks every
  // signal for a moment around each fork, so reading its status from a child races with that.
  auto probe = write_script(dir / "probe",
                            "cat /proc/$$/stat; readlink /proc/$$/fd/0; exec grep -E '^Sig(Blk|Ign)' /proc/self/status");
  ::signal(SIGUSR1, SIG_IGN);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  // An ignored signal and a blocked one are both passed on through fork and exec, so the child
  // would start with them unless the runner resets them. Both are put back straight after the run,
  // before a failed check can leave the test.
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  auto r = executor_for(probe).exec(dir.path(), {"status"});
  pthread_sigmask(SIG_UNBLOCK, &block, nullptr);
  ::signal(SIGUSR1, SIG_DFL);
  ASSERT_TRUE(r);

  // The lines come in the order the script prints them: the stat line, the target of standard
  // input, then the two masks as the status file lists them.
  std::istringstream in(r->stdout_text);
  std::string stat, blk, ign, stdin_target;
  std::getline(in, stat);
  std::getline(in, stdin_target);
  std::getline(in, blk);
  std::getline(in, ign);
  std::istringstream fields(stat);
  std::string pid, comm, state, ppid, pgrp, session, tty;
  fields >> pid >> comm >> state >> ppid >> pgrp >> session >> tty;
  EXPECT_EQ(session, pid) << "a new session";
  // Leading its own group is what lets a kill reach the child's own children without touching the
  // test.
  EXPECT_EQ(pgrp, pid);
  EXPECT_EQ(tty, "0") << "no controlling terminal";
  EXPECT_EQ(blk, "SigBlk:\t0000000000000000");
  // The mask is hexadecimal with signal n at bit n - 1, so SIGPIPE, number 13, is bit 12 or
  // 0x1000.
  auto ignored = std::stoull(ign.substr(ign.find('\t') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(ignored & (1ull << (SIGUSR1 - 1)), 0u);
  EXPECT_EQ(stdin_target, "/dev/null");
}

TEST(GitSubcommand, FindsTheFirstNonOptionThatIsNotAConfigValue) {
  struct Case {
    ArgList args;
    std::optional<std::string> want;
  };
  // The word after -c is skipped even when it is empty, so the last case gives "diff". An empty
  // word elsewhere is not an option and is itself the answer.
  for (const auto& c : std::vector<Case>{
           {{"-c", "core.quotepath=false", "status"}, "status"},
           {{"--no-pager", "log"}, "log"},
           {{"-c", "x=y", "-c", "u=v", "stash", "list"}, "stash"},
           {{"--version"}, std::nullopt},
           {{}, std::nullopt},
           {{"", "x"}, ""},
           {{"-c", "", "diff"}, "diff"},
       }) {
    auto got = git_subcommand(c.args);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want);
  }
}

TEST(GitArgs, ConfigGoesBeforeTheSubcommandAndPathsAfterTheSeparator) {
  std::vector<std::string> paths{"-weird", "a b.txt"};
  // The setting moves to the front although it is added after "log". The separator before the
  // paths keeps "-weird" from being read as an option, and a false condition adds nothing.
  ArgList args = GitArgs().add("log").add_if(true, "--all").add_if(false, "--no").config("core.quotePath", "false").paths(paths);
  EXPECT_EQ(args, (ArgList{"-c", "core.quotePath=false", "log", "--all", "--", "-weird", "a b.txt"}));
}
