/*
 * Serves files over HTTP on the loopback address, under a path that begins with a random secret,
 * one request per connection. Starting the server binds a socket and runs an accept thread, which
 * gives each connection its own detached thread. That thread reads the head against a deadline,
 * checks the host, method and secret, resolves the path through the asset scope, and streams the
 * file or one byte range. The set of client descriptors, guarded by the mutex, caps the
 * connections and lets the destructor cut them off and wait for them.
 */
#include "host/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "host/assets.hpp"
#include "host/http_range.hpp"

namespace dovrelan::host {

namespace {

constexpr size_t kMaxHead = 16 * 1024;
// Each client takes a thread; a connection beyond this count is closed without a reply.
constexpr size_t kMaxClients = 32;
constexpr size_t kChunk = 256 * 1024;
constexpr auto kHeadTime = std::chrono::seconds(10);

struct Head {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The request line and headers up to the blank line; nothing for a malformed or oversized head.
std::optional<Head> parse_head(std::string_view text) {
  // The caller passes text that already holds a blank line, so a line end is found here and `eol +
  // 2` below stays in range.
  size_t eol = text.find("\r\n");
  std::string_view line = text.substr(0, eol);
  // The first and last spaces delimit the target: "GET /a HTTP/1.1" has them at 3 and 6, giving
  // "/a". A line with a single space finds the same one twice and is malformed.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  Head head{std::string(line.substr(0, sp1)), std::string(line.substr(sp1 + 1, sp2 - sp1 - 1)), {}};
  if (!line.substr(sp2 + 1).starts_with("HTTP/1.")) return std::nullopt;
  size_t pos = eol + 2;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(pos, end - pos);
    pos = end + 2;
    if (field.empty()) break;
    size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name(field.substr(0, colon));
    // Header names ignore case, so they are folded once here and compared as plain text later.
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    head.headers.emplace_back(std::move(name), std::string(trim(field.substr(colon + 1))));
  }
  return head;
}

// A send may take just part of the data, so the loop goes on from where it stopped. False means
// the client is gone or the send timed out, and the connection is of no more use.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// `extra` holds complete header lines, each with its own line end, since it goes in directly
// before the Connection header.
void send_status(int fd, int status, std::string_view extra = {}) {
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Length: 0\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
      "{}Connection: close\r\n\r\n",
      status, reason(status), extra);
  send_all(fd, head.data(), head.size());
}

// Sixteen random bytes become 32 hex digits, which need no escaping in a URL. Without random bytes
// there is no secret, and the server does not start.
std::optional<std::string> random_secret() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

}  // namespace

std::unique_ptr<MediaServer> MediaServer::start(const AssetScope& scope, bool debug) {
  auto secret = random_secret();
  if (!secret) return nullptr;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then writes the chosen one back into
  // `addr`.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<MediaServer> server(new MediaServer(scope, fd, ntohs(addr.sin_port), std::move(*secret), debug));
  // The thread starts once the object is fully built, as it uses the members at once. Its raw
  // pointer stays valid because the destructor joins it.
  server->acceptor_ = std::thread([s = server.get()] { s->accept_loop(); });
  return server;
}

MediaServer::MediaServer(const AssetScope& scope, int listen_fd, uint16_t port, std::string secret, bool debug)
    : scope_(scope), listen_fd_(listen_fd), port_(port), secret_(std::move(secret)), debug_(debug) {}

MediaServer::~MediaServer() {
  stopping_ = true;
  // Shutting a listening socket down wakes the blocked accept.
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined before the listening descriptor is closed, so it cannot call accept on
  // a number the system has given to something else. After the join no new client can appear.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  std::unique_lock lock(mutex_);
  // Shutting the sockets down wakes threads blocked in poll or send. The descriptors are left for
  // their own threads to close.
  for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
  // The client threads are detached and use this object, so destruction waits until the last has
  // removed itself; the wait releases the mutex to let them.
  idle_.wait(lock, [this] { return clients_.empty(); });
}

std::string MediaServer::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string MediaServer::base_url() const { return fmt::format("{}/{}/", origin(), secret_); }

void MediaServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (stopping_) return;
      // Out of descriptors or memory: wait a little instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::lock_guard lock(mutex_);
    // The flag is checked again because a connection may be accepted just as the server begins to
    // stop.
    if (stopping_ || clients_.size() >= kMaxClients) {
      ::close(fd);
      continue;
    }
    // Entered before its thread starts, so the destructor sees the client even if the thread has
    // not run yet.
    clients_.insert(fd);
    auto accepted = std::chrono::steady_clock::now();
    std::thread([this, fd, accepted] {
      serve(fd, accepted);
      // Closing and erasing happen under one lock: otherwise the destructor could shut down a
      // reused number, or a new connection with the same number could lose its entry. Notifying
      // under the lock also keeps the server alive during the call.
      std::lock_guard done(mutex_);
      ::close(fd);
      clients_.erase(fd);
      idle_.notify_all();
    }).detach();
  }
}

void MediaServer::serve(int fd, std::chrono::steady_clock::time_point accepted) {
  // The whole head must arrive within this time of the accept: a client that trickles a byte now
  // and then would otherwise hold its slot for ever. A client that stops reading the body for this
  // long is let go; players reconnect with a range.
  auto head_deadline = accepted + kHeadTime;
  // This limit applies to a blocked send: when no bytes can be queued for 120 seconds it fails,
  // and the sending loop gives up.
  timeval send_limit{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  std::string text;
  char buffer[4096];
  while (text.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read, so the text can pass the limit by one buffer at most: 16384 + 4096
    // = 20480 bytes.
    if (text.size() > kMaxHead) return send_status(fd, 431);
    // Rounded up, so that a remainder below a millisecond does not become 0 and end the wait
    // early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(head_deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    // Poll can report data that is then not there; a read that does not block returns to the loop,
    // where the deadline still holds.
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    text.append(buffer, size_t(n));
  }
  auto head = parse_head(text);
  if (!head) return send_status(fd, 400);
  auto refuse = [&](int status, std::string_view extra = {}) {
    if (debug_) std::fprintf(stderr, "dovrelan: media refused\n");
    send_status(fd, status, extra);
  };

  const std::string* host = nullptr;
  const std::string* range = nullptr;
  for (const auto& [name, value] : head->headers) {
    if (name == "host") {
      // Two Host headers leave it unclear which one counts, so the request is refused.
      if (host) return refuse(400);
      host = &value;
    } else if (name == "range") {
      range = &value;
    }
  }
  // Another name for this address (a rebinding page) is not us.
  if (!host || *host != fmt::format("127.0.0.1:{}", port_)) return refuse(421);
  bool is_head = head->method == "HEAD";
  if (head->method != "GET" && !is_head) return refuse(405, "Allow: GET, HEAD\r\n");

  std::string_view target = head->target;
  // The query is dropped before the secret and the path are looked at.
  target = target.substr(0, target.find('?'));
  if (!target.starts_with('/')) return refuse(404);
  target.remove_prefix(1);
  size_t slash = target.find('/');
  // The lengths are compared first, so the comparison reads no further than either text.
  // CRYPTO_memcmp takes the same time wherever the first difference lies. A wrong secret gets the
  // same 404 as a missing file.
  if (slash == std::string_view::npos || slash != secret_.size() ||
      CRYPTO_memcmp(target.data(), secret_.data(), secret_.size()) != 0)
    return refuse(404);
  // The slash stays with the path: the secret followed by "/a.mp4" resolves "/a.mp4". It is passed
  // on as the client sent it, escapes included.
  auto file = scope_.resolve(target.substr(slash));
  if (!file) return refuse(404);
  int file_fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file_fd < 0) return refuse(404);
  struct stat st{};
  // Type and size are read from the open descriptor, so they belong to the file being sent even if
  // its name is replaced meanwhile.
  if (::fstat(file_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(file_fd);
    return refuse(404);
  }
  uint64_t size = uint64_t(st.st_size);
  ByteRange r = range ? parse_byte_range(*range, size) : ByteRange{};
  if (r.answer == RangeAnswer::unsatisfiable) {
    ::close(file_fd);
    return refuse(416, fmt::format("Content-Range: bytes */{}\r\n", size));
  }
  if (r.answer == RangeAnswer::whole) {
    r.first = 0;
    r.last = size == 0 ? 0 : size - 1;
  }
  // Both ends are inclusive: 500 to 999 is 500 bytes. An empty file needs its own case, since 0 to
  // 0 would count as one byte.
  uint64_t length = size == 0 ? 0 : r.last - r.first + 1;
  bool partial = r.answer == RangeAnswer::partial;
  std::string response = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Accept-Ranges: bytes\r\n"
      "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
      partial ? 206 : 200, reason(partial ? 206 : 200), mime_for_path(file->string()), length,
      partial ? fmt::format("Content-Range: bytes {}-{}/{}\r\n", r.first, r.last, size) : "");
  if (debug_) std::fprintf(stderr, "dovrelan: media served\n");
  bool ok = send_all(fd, response.data(), response.size());
  // Read in chunks as the client takes them: a video may be far larger than memory should hold.
  std::vector<char> chunk(is_head ? 0 : kChunk);
  // HEAD gets the same headers as GET, length included, but no body. Reading at an explicit offset
  // needs no seek to the start of the range.
  for (uint64_t offset = r.first, left = length; ok && !is_head && left > 0;) {
    ssize_t n = ::pread(file_fd, chunk.data(), size_t(std::min<uint64_t>(left, kChunk)), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank meanwhile ends the answer early; the client sees a short body.
    if (n <= 0) break;
    ok = send_all(fd, chunk.data(), size_t(n));
    offset += uint64_t(n);
    left -= uint64_t(n);
  }
  ::close(file_fd);
}

}  // namespace dovrelan::host
