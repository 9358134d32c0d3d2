#pragma once
// A real SSH git server on 127.0.0.1 for tests: OpenSSH's sshd under a configuration file of its
// own (throwaway host key, a free port, its own authorized keys), started as the user who runs the
// tests and stopped by its pid. The one authorized key logs in with a forced command that answers
// like a hosting service: a greeting without a command, else `git-shell -c` in the served folder
// (scp-like paths are relative to it, ssh:// paths absolute).
//
// The program under test always logs in as "git". A wrapper named `ssh`, put first on PATH by
// use_on_path(), runs the real ssh with "-o User=<this user>" before the program's own arguments
// (an option before the destination wins over the user in "git@host"), with the fixture's client
// configuration and known hosts, and logs each argument list.
//
// When sshd is not installed or cannot start here, skip_reason() says why; a test then skips
// with that message (never silently).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <string>
#include <thread>

#include "git_fixture.hpp"
#include "git_http_server.hpp"

extern char** environ;

namespace dovrelan::testing {

inline constexpr std::string_view kSshGreeting =
    "Hi tester! You've successfully authenticated, but the service does not provide shell access.";

class SshServer {
 public:
  SshServer() { start(); }
  ~SshServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (!saved_path_.empty()) ::setenv("PATH", saved_path_.c_str(), 1);
  }
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // Empty while the server runs.
  const std::string& skip_reason() const { return skip_reason_; }
  int port() const { return port_; }
  // Repositories served to the client live here.
  fs::path served() const { return dir_ / "served"; }
  // The private key that the server accepts.
  fs::path client_key() const { return dir_ / "client_key"; }
  // The host keys that the wrapper's ssh trusts and records.
  fs::path known_hosts() const { return dir_ / "known_hosts"; }
  // One line per run of the wrapper: the arguments the program gave ssh.
  std::string argv_log() const { return read_file(dir_ / "ssh-argv.log"); }

  // Makes `alias` (for example "gitsrv.test") reach this server for the wrapper's ssh runs.
  void add_host_alias(const std::string& alias) {
    aliases_ += " " + alias;
    write_client_files();
  }
  // Puts the wrapper first on PATH until the fixture ends.
  void use_on_path() {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);
  }

 private:
  static constexpr const char* kSshd = "/usr/sbin/sshd";

  static bool run(const std::vector<std::string>& args, std::string* err = nullptr) {
    git::ProcessSpec spec;
    spec.program = args[0];
    spec.args.assign(args.begin() + 1, args.end());
    auto r = git::run_process(spec);
    if (err && r) *err = r->out + r->err;
    return r && r->exit_code == 0;
  }

  void start() {
    if (::access(kSshd, X_OK) != 0) {
      skip_reason_ = "sshd is not installed (Debian package openssh-server): the SSH server tests cannot run";
      return;
    }
    // sshd running as root needs its privilege-separation folder.
    if (::geteuid() == 0) {
      std::error_code ec;
      fs::create_directories("/run/sshd", ec);
      if (ec) {
        skip_reason_ = "sshd cannot start: /run/sshd cannot be created: " + ec.message();
        return;
      }
    }
    struct passwd* pw = ::getpwuid(::geteuid());
    user_ = pw ? pw->pw_name : "root";
    fs::create_directories(served());
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "server-home");
    std::string err;
    for (auto key : {"host_key", "client_key"}) {
      if (!run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "tester", "-f", (dir_ / key).string()}, &err)) {
        ADD_FAILURE() << "ssh-keygen failed: " << err;
        skip_reason_ = "ssh-keygen failed";
        return;
      }
    }
    write_script(dir_ / "serve.sh",
                 "cd '" + served().string() + "' || exit 1\n"
                 "export HOME='" + (dir_ / "server-home").string() + "' GIT_CONFIG_NOSYSTEM=1 "
                 "GIT_CONFIG_GLOBAL='" + (dir_ / "server-home/.gitconfig").string() + "'\n"
                 "if [ -z \"$SSH_ORIGINAL_COMMAND\" ]; then\n"
                 "  echo \"" + std::string(kSshGreeting) + "\" >&2\n"
                 "  exit 1\n"
                 "fi\n"
                 "exec git-shell -c \"$SSH_ORIGINAL_COMMAND\"");
    write_file(dir_ / "authorized_keys", "command=\"" + (dir_ / "serve.sh").string() +
                                             "\",no-pty,no-port-forwarding,no-agent-forwarding,no-X11-forwarding " +
                                             read_file(dir_ / "client_key.pub"));
    port_ = closed_port();
    write_file(dir_ / "sshd_config", "Port " + std::to_string(port_) +
                                         "\n"
                                         "ListenAddress 127.0.0.1\n"
                                         "HostKey " + (dir_ / "host_key").string() + "\n"
                                         "PidFile none\n"
                                         "StrictModes no\n"
                                         "UsePAM no\n"
                                         "AuthorizedKeysFile " + (dir_ / "authorized_keys").string() + "\n"
                                         "PubkeyAuthentication yes\n"
                                         "PasswordAuthentication no\n"
                                         "KbdInteractiveAuthentication no\n"
                                         "PermitRootLogin prohibit-password\n"
                                         "UseDNS no\n"
                                         "AcceptEnv GIT_PROTOCOL\n"
                                         "LogLevel VERBOSE\n");
    write_client_files();
    // A mistake in the configuration is the fixture's own fault, not the machine's.
    if (!run({kSshd, "-t", "-f", (dir_ / "sshd_config").string()}, &err)) {
      ADD_FAILURE() << "sshd refuses the test configuration: " << err;
      skip_reason_ = "sshd refuses the test configuration";
      return;
    }

    // sshd re-executes itself, so it is started by its absolute path.
    std::string log = (dir_ / "sshd.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string config = (dir_ / "sshd_config").string();
    std::vector<char*> argv = {const_cast<char*>(kSshd), const_cast<char*>("-D"), const_cast<char*>("-e"),
                               const_cast<char*>("-f"), config.data(), nullptr};
    int rc = ::posix_spawn(&pid_, kSshd, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      skip_reason_ = "sshd cannot start: " + std::string(std::strerror(rc));
      return;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        skip_reason_ = "sshd cannot start here: " + read_file(log);
        return;
      }
      if (listening()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    skip_reason_ = "sshd did not listen within 20 s: " + read_file(log);
  }

  bool listening() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port_));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  void write_client_files() {
    std::string port = std::to_string(port_);
    write_file(dir_ / "ssh_config", "Host" + aliases_ +
                                        "\n"
                                        "    HostName 127.0.0.1\n"
                                        "    Port " + port + "\n"
                                        "    IdentityFile " + client_key().string() + "\n"
                                        "    IdentitiesOnly yes\n"
                                        "Host *\n"
                                        "    BatchMode yes\n"
                                        "    StrictHostKeyChecking yes\n");
    std::string names = "[127.0.0.1]:" + port;
    std::istringstream aliases(aliases_);
    for (std::string a; aliases >> a;) names += "," + a + ",[" + a + "]:" + port;
    write_file(dir_ / "known_hosts", names + " " + read_file(dir_ / "host_key.pub"));
    write_script(dir_ / "bin/ssh", "printf '%s\\n' \"$*\" >> '" + (dir_ / "ssh-argv.log").string() +
                                       "'\n"
                                       "exec /usr/bin/ssh -o User=" + user_ + " -F '" + (dir_ / "ssh_config").string() +
                                       "' -o UserKnownHostsFile='" + (dir_ / "known_hosts").string() + "' \"$@\"");
  }

  TempDir dir_;
  std::string user_;
  std::string aliases_ = " 127.0.0.1";
  std::string skip_reason_;
  std::string saved_path_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace dovrelan::testing
