/*
 * Passes "dovrelan:" links from a new launch to the instance already running, over a Unix stream
 * socket. The sending side connects, writes the links as one JSON array, closes its writing half
 * and waits for "ok\n". The listening side accepts one connection at a time on its own thread,
 * checks the peer's user and the whole array, answers, and then runs its callback. Apart from that
 * exchange, a mutex-guarded list keeps this process's own launch links for the "get_current" call.
 */
#include "host/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "git/executor.hpp"
#include "host/host_services.hpp"
#include "json.hpp"

namespace dovrelan::host {

namespace {

constexpr size_t kMaxMessage = 64 * 1024;
// Bounds each single wait for the socket, not a whole exchange.
constexpr int kIoTimeoutMs = 2000;
constexpr std::string_view kScheme = "dovrelan:";

bool is_deep_link(std::string_view arg) {
  // The bare scheme is no link, and this length check also keeps the loop's index in range:
  // "DOVRELAN:x" passes, "dovrelan:" does not.
  if (arg.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(arg[i])) != kScheme[i]) return false;
  return true;
}

// A folder that only this user can enter: created 0700, or already ours with no access for others.
bool private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link planted under this name fails S_ISDIR. A
  // folder with mode 0755 fails too, since 0755 & 077 is 055.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool fill_address(const std::filesystem::path& socket, sockaddr_un& addr) {
  std::string path = socket.string();
  // Equal length is refused as well, because the copy below includes the terminating NUL.
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Waits for `events` on `fd` at most the I/O time-out.
bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, kIoTimeoutMs);
  while (r < 0 && errno == EINTR);
  // A hang-up or socket error counts as ready too; the send or recv that follows reports it.
  return r > 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT)) return false;
    // Without MSG_NOSIGNAL, a peer that has closed its end would kill this process with SIGPIPE.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Reads until the peer stops writing; nothing when it sends too much or too slowly.
std::optional<std::string> read_all(int fd, size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A peer that closes without writing gives an empty string, not nullopt.
    if (n == 0) return out;
    out.append(buf, size_t(n));
    if (out.size() > limit) return std::nullopt;
  }
}

int connect_to(const std::filesystem::path& socket) {
  sockaddr_un addr{};
  if (!fill_address(socket, addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // close may overwrite errno, and start() decides by it whether the socket file is left over.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

std::mutex& links_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string>& stored_links() {
  static std::vector<std::string> links;
  return links;
}

// The constant exists for its initializer, which registers the service during static
// initialization.
const bool deep_link_service = register_host_service("deep-link", [](HostCall& call, Responder respond) {
  if (call.op == "get_current") return respond(Json(launch_links()));
  respond(std::unexpected("Command plugin:deep-link|" + call.op + " not found"));
});

}  // namespace

std::vector<std::string> deep_links_in(int argc, const char* const* argv) {
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i] || !is_deep_link(argv[i])) continue;
    // Links travel as JSON text, which holds only UTF-8; such a link could not name a remote anyway.
    if (git::decode_lossy(argv[i]) != argv[i]) {
      if (std::getenv("DOVRELAN_DEBUG")) std::fprintf(stderr, "dovrelan: link dropped: not valid UTF-8\n");
      continue;
    }
    links.emplace_back(argv[i]);
  }
  return links;
}

std::optional<std::filesystem::path> instance_socket_path() {
  std::filesystem::path dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    // A runtime directory that others can enter gives no socket at all; the temporary directory is
    // not tried instead.
    if (!private_folder(runtime)) return std::nullopt;
    dir = std::filesystem::path(runtime) / "dovrelan";
  } else {
    std::error_code ec;
    // The user id keeps users apart in the shared directory: user 1000 gets "dovrelan-1000".
    dir = std::filesystem::temp_directory_path(ec) / ("dovrelan-" + std::to_string(::geteuid()));
  }
  if (!private_folder(dir)) return std::nullopt;
  return dir / "com.dovrelan.v2.sock";
}

bool hand_over(const std::filesystem::path& socket, const std::vector<std::string>& links) {
  int fd = connect_to(socket);
  if (fd < 0) return false;
  // Links may name private remotes: they go only to a process of this user.
  bool ok = peer_is_us(fd) && write_all(fd, Json(links).dump()) && ::shutdown(fd, SHUT_WR) == 0;
  if (ok) {
    // This read ends only when the listener closes the connection, which it does after its
    // callback returns. A callback that outlasts the time-out therefore makes the hand-over count
    // as failed.
    auto answer = read_all(fd, 16);
    ok = answer && *answer == "ok\n";
  }
  ::close(fd);
  return ok;
}

std::unique_ptr<InstanceListener> InstanceListener::start(const std::filesystem::path& socket, OnLinks on_links) {
  sockaddr_un addr{};
  if (!fill_address(socket, addr)) return nullptr;
  // The first round may find a left-over file and remove it; the second binds in its place.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      ::chmod(socket.c_str(), 0600);
      if (::listen(fd, 8) != 0) {
        ::close(fd);
        return nullptr;
      }
      return std::unique_ptr<InstanceListener>(new InstanceListener(fd, socket, std::move(on_links)));
    }
    int bind_error = errno;
    ::close(fd);
    if (bind_error != EADDRINUSE) return nullptr;
    // Someone answers there: that instance keeps the links. Nobody does: the file is left over.
    int probe = connect_to(socket);
    if (probe >= 0) {
      ::close(probe);
      return nullptr;
    }
    // Only a refused connection shows that nobody listens; after any other error the file stays.
    if (errno != ECONNREFUSED) return nullptr;
    ::unlink(socket.c_str());
  }
  return nullptr;
}

InstanceListener::InstanceListener(int fd, std::filesystem::path socket, OnLinks on_links)
    : fd_(fd), socket_(std::move(socket)), on_links_(std::move(on_links)) {
  // Started last, when the members that serve() uses are set.
  thread_ = std::thread([this] { serve(); });
}

// The flag is set before the shutdown so that the woken loop ends, and the join comes before the
// close so that the thread never uses a closed descriptor. The callback must not destroy the
// listener, as the thread would then join itself.
InstanceListener::~InstanceListener() {
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(socket_.c_str());
}

void InstanceListener::serve() {
  while (!stopping_) {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::vector<std::string> links;
    bool valid = false;
    if (peer_is_us(client)) {
      if (auto text = read_all(client, kMaxMessage)) {
        // With exceptions off, bad or empty text gives a discarded value, which is not an array.
        Json j = Json::parse(*text, nullptr, false);
        valid = j.is_array() && !j.empty();
        for (const auto& v : valid ? j : Json::array()) {
          // One bad element rejects the whole message: ["dovrelan:a", 5] delivers nothing.
          if (!v.is_string() || !is_deep_link(v.get_ref<const std::string&>())) {
            valid = false;
            break;
          }
          links.push_back(v.get<std::string>());
        }
      }
    }
    if (valid) {
      (void)write_all(client, "ok\n");
      on_links_(std::move(links));
    }
    ::close(client);
  }
}

void set_launch_links(std::vector<std::string> links) {
  std::lock_guard lock(links_mutex());
  stored_links() = std::move(links);
}

std::vector<std::string> launch_links() {
  // Held until the returned copy is made.
  std::lock_guard lock(links_mutex());
  return stored_links();
}

}  // namespace dovrelan::host
