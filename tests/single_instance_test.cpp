// Deep links handed from a second launch to the running instance over the per-user socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include "git_fixture.hpp"
#include "host/single_instance.hpp"

using namespace dovrelan::host;
using dovrelan::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// Gathers what a listener delivers, one batch for each call of the sink. The lock lets the sink
// run on another thread than the test. The sink keeps a pointer to this object, so the object must
// outlive the listener; the tests declare it first for that reason.
struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> batches;
  InstanceListener::OnLinks sink() {
    return [this](std::vector<std::string> links) {
      std::lock_guard l(m);
      batches.push_back(std::move(links));
      cv.notify_all();
    };
  }
  // Waits up to five seconds for at least `n` batches and returns false if they don't come.
  // Batches that arrived earlier count too. The lock is released on return, so callers take it
  // again before they read.
  bool wait_for(size_t n) {
    std::unique_lock l(m);
    return cv.wait_for(l, 5s, [&] { return batches.size() >= n; });
  }
};

// Runs `fn` in a child process and returns its exit status (a second launch is another process).
int in_child(const std::function<int()>& fn) {
  // The child leaves through _exit, which skips exit handlers and the flushing of buffers
  // inherited from the test process.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which matches neither the 0 nor the 1 that the tests
  // expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sets a variable for one scope, or removes it when `value` is null. The old value is copied
// before the change, and the optional tells a variable that was unset from one that was empty.
// Only the pointer to the name is kept, so the name must outlive the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(SingleInstance, FindsLinksAmongTheArguments) {
  // The scheme matches in either case and the link keeps its spelling, but a bare "dovrelan:" is
  // no link. In the last row ff never occurs in UTF-8 and the final c3 lacks its second byte,
  // while c3 a9 is a complete character.
  struct Case {
    std::vector<const char*> argv;
    std::vector<std::string> links;
  } cases[] = {
      {{"dovrelan"}, {}},
      {{"dovrelan", "--automation"}, {}},
      {{"dovrelan", "dovrelan://repo?url=https%3A%2F%2Fh%2Fa.git"}, {"dovrelan://repo?url=https%3A%2F%2Fh%2Fa.git"}},
      {{"dovrelan", "--automation", "DoVrElAn://repo/branch/x?url=git%40h%3Aa.git"},
       {"DoVrElAn://repo/branch/x?url=git%40h%3Aa.git"}},
      {{"dovrelan", "dovrelan:"}, {}},
      {{"dovrelan", "https://h/a.git", "/home/u/dovrelan://x", "xdovrelan://repo"}, {}},
      // The program's own name is never a link, whatever it is.
      {{"dovrelan://repo?url=x"}, {}},
      {{"dovrelan", "dovrelan://a", "dovrelan://b"}, {"dovrelan://a", "dovrelan://b"}},
      // Links travel as JSON text: one that is not UTF-8 is dropped, the others still go.
      {{"dovrelan", "dovrelan:\xff", "dovrelan://repo?url=h%2F\xc3\xa9", "dovrelan://x\xc3"},
       {"dovrelan://repo?url=h%2F\xc3\xa9"}},
  };
  // The array has no null pointer at its end, so the count alone has to bound the search.
  for (const auto& c : cases)
    EXPECT_EQ(deep_links_in(int(c.argv.size()), c.argv.data()), c.links) << (c.argv.size() > 1 ? c.argv[1] : "");
}

TEST(SingleInstance, SocketLivesInAFolderOnlyThisUserCanEnter) {
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  {
    // The inner scope puts the variable back before the second half of the test sets it again.
    EnvVar xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    auto socket = instance_socket_path();
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->parent_path(), runtime.path() / "dovrelan");
    // The `dovrelan` folder was not made by the test: asking for the socket path created it, with
    // mode 0700.
    struct stat st {};
    ASSERT_EQ(::stat(socket->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Someone opened the folder up: it is not used.
    ::chmod(socket->parent_path().c_str(), 0755);
    // An open folder gives no path at all; its mode is not quietly tightened.
    EXPECT_FALSE(instance_socket_path());
  }
  TempDir shared;
  ::chmod(shared.path().c_str(), 0777);
  EnvVar xdg("XDG_RUNTIME_DIR", shared.path().c_str());
  EXPECT_FALSE(instance_socket_path()) << "a runtime folder others can enter is not private";
}

TEST(SingleInstance, SecondLaunchHandsItsLinksToTheRunningInstance) {
  TempDir dir;
  auto socket = dir / "instance.sock";
  // No instance yet: the launch has to start normally.
  EXPECT_EQ(in_child([&] { return hand_over(socket, {"dovrelan://repo?url=a"}) ? 0 : 1; }), 1);

  Received received;
  auto listener = InstanceListener::start(socket, received.sink());
  ASSERT_TRUE(listener);
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A live socket is refused here, while the next test shows that a dead one is replaced.
  EXPECT_FALSE(InstanceListener::start(socket, received.sink())) << "only one instance listens";

  EXPECT_EQ(in_child([&] { return hand_over(socket, {"dovrelan://repo?url=a"}) ? 0 : 1; }), 0);
  EXPECT_EQ(in_child([&] { return hand_over(socket, {"dovrelan://repo/tag/v1?url=b", "dovrelan://c"}) ? 0 : 1; }),
            0);
  // Two calls make two batches, in the order sent; links handed over together stay together.
  ASSERT_TRUE(received.wait_for(2));
  std::lock_guard l(received.m);
  EXPECT_EQ(received.batches[0], (std::vector<std::string>{"dovrelan://repo?url=a"}));
  EXPECT_EQ(received.batches[1], (std::vector<std::string>{"dovrelan://repo/tag/v1?url=b", "dovrelan://c"}));
}

TEST(SingleInstance, RefusesWhatIsNotALinkAndReplacesALeftOverSocket) {
  TempDir dir;
  auto socket = dir / "instance.sock";
  Received received;
  {
    auto first = InstanceListener::start(socket, received.sink());
    ASSERT_TRUE(first);
    // An empty list, something that is not a link, and a link beside a flag: one wrong entry
    // refuses the whole message.
    for (auto links : std::vector<std::vector<std::string>>{{}, {"https://h/a.git"}, {"dovrelan://a", "--flag"}})
      EXPECT_FALSE(hand_over(socket, links)) << links.size();
  }
  // A crashed instance leaves its socket file behind: the next instance takes the place.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  // bind fails if the path exists, so this also shows that the ended listener removed its file.
  // Binding without listening and then closing leaves a socket file that nobody answers.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(socket));
  auto second = InstanceListener::start(socket, received.sink());
  ASSERT_TRUE(second);
  EXPECT_TRUE(hand_over(socket, {"dovrelan://after"}));
  ASSERT_TRUE(received.wait_for(1));
  std::lock_guard l(received.m);
  EXPECT_EQ(received.batches.size(), 1u) << "refused messages reached nobody";
  EXPECT_EQ(received.batches[0], (std::vector<std::string>{"dovrelan://after"}));
}

TEST(SingleInstance, AnotherUserCannotHandOverEvenThroughAnOpenSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  auto socket = dir / "instance.sock";
  Received received;
  auto listener = InstanceListener::start(socket, received.sink());
  ASSERT_TRUE(listener);
  ::chmod(socket.c_str(), 0666);  // as if the file's mode had been opened up
  // The group is changed first, because after setuid the process may no longer change it. A failed
  // switch returns 2, so it cannot pass for the expected refusal, 1. Folder and socket are open to
  // everyone here, which leaves the user as the reason.
  EXPECT_EQ(in_child([&] {
              if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
              return hand_over(socket, {"dovrelan://repo?url=a"}) ? 0 : 1;
            }),
            1);
  // The listener goes on serving its own user after the refusal.
  EXPECT_EQ(in_child([&] { return hand_over(socket, {"dovrelan://mine"}) ? 0 : 1; }), 0);
  ASSERT_TRUE(received.wait_for(1));
  std::lock_guard l(received.m);
  ASSERT_EQ(received.batches.size(), 1u);
  EXPECT_EQ(received.batches[0], (std::vector<std::string>{"dovrelan://mine"}));
}
