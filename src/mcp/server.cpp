// The agent bridge's transport: `mcp_configure`, the bearer token and its file, the loopback
// listener, and the HTTP/1.1 framing of one request per connection with every status answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <system_error>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "host/kv_store.hpp"
#include "json_read.hpp"
#include "mcp/mcp.hpp"

namespace dovrelan {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace mcp {

namespace {

std::string os_error(int err) { return std::strerror(err); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_token_text(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit((unsigned char)c); });
}

std::expected<std::string, std::string> new_token() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    got += size_t(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Compares every byte whatever the first difference, so the time taken tells nothing of the token.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= (unsigned char)(given[i] ^ token[i]);
  return diff == 0;
}

}  // namespace

std::expected<std::string, std::string> load_token(const fs::path& file, bool renew) {
  if (!renew) {
    // Only a plain file of its own is the token file: a link in its place (to a file that another
    // program keeps, say) is never read, tightened or written through, but replaced below. No
    // blocking open either, should a pipe stand there.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      std::string text(4096, '\0');
      size_t len = 0;
      ssize_t n;
      while (len < text.size() && ((n = ::read(fd, text.data() + len, text.size() - len)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) len += size_t(n);
      text.resize(len);
      std::string_view token = trim(text);
      if (is_token_text(token)) {
        // A file left readable by others gives the bridge to every local user: tighten it.
        int rc = ::fchmod(fd, 0600);
        int err = errno;
        ::close(fd);
        if (rc != 0) return std::unexpected(os_error(err));
        return std::string(token);
      }
      ::close(fd);
    }
  }
  auto token = new_token();
  if (!token) return token;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  // A new file renamed into place: a link there is replaced, and an agent reading the file
  // meanwhile sees the old token or the new one, never an empty file.
  if (auto written = host::replace_file(file, *token, 0600); !written)
    return std::unexpected(os_error(written.error().value()));
  return token;
}

namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
  }
}

void respond(int fd, int status, const std::optional<std::string>& body = std::nullopt) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\nCache-Control: no-store\r\n",
                                status, reason_phrase(status), body ? body->size() : 0);
  if (body) out += "Content-Type: application/json\r\n";
  if (status == 405) out += "Allow: POST\r\n";
  if (status == 401) out += "WWW-Authenticate: Bearer\r\n";
  out += "\r\n";
  if (body) out += *body;
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the client went away: nothing more to tell it
    done += size_t(n);
  }
  ::shutdown(fd, SHUT_RDWR);
}

// Whether an `authorization` value carries the token: the scheme in exactly this case, then the
// token alone once trimmed.
bool shows_token(std::string_view value, std::string_view token) {
  return value.size() >= 7 && value.starts_with("Bearer ") && same_token(trim(value.substr(7)), token);
}

// Reads one request from a connection, counting the head's bytes as they arrive and giving up
// at the deadline, however slowly the bytes come.
class RequestReader {
 public:
  RequestReader(ReadingConnection& connection, Clock::time_point deadline, std::chrono::milliseconds idle_limit)
      : connection_(connection), fd_(connection.fd), deadline_(deadline), idle_limit_(idle_limit),
        last_byte_(Clock::now()) {}

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  enum class Got { Line, End, Failed, TooLarge };

  // One line with its line feed; at the end of the stream what is left (perhaps nothing).
  Got line(std::string& out) {
    for (;;) {
      size_t nl = buffer_.find('\n', pos_);
      size_t pending = (nl == std::string::npos ? buffer_.size() : nl + 1) - pos_;
      if (head_ + pending > kMaxHead) return Got::TooLarge;
      if (nl != std::string::npos) {
        out.assign(buffer_, pos_, pending);
        pos_ = nl + 1;
        head_ += pending;
        return Got::Line;
      }
      int n = fill();
      if (n < 0) return Got::Failed;
      if (n == 0) {
        out.assign(buffer_, pos_);
        head_ += out.size();
        pos_ = buffer_.size();
        return Got::End;
      }
    }
  }

  bool body(size_t length, std::string& out) {
    while (buffer_.size() - pos_ < length) {
      if (fill() <= 0) return false;
    }
    out.assign(buffer_, pos_, length);
    pos_ += length;
    return true;
  }

 private:
  // Bytes read, 0 at the end of the stream, -1 on an error, at the deadline or after a pause
  // longer than the idle limit.
  int fill() {
    char chunk[8192];
    for (;;) {
      auto until = std::min(deadline_, last_byte_ + idle_limit_);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return -1;
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, int(std::min<long long>(left, 60000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return -1;
      if (ready == 0) continue;
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return -1;
      buffer_.append(chunk, size_t(n));
      last_byte_ = Clock::now();
      connection_.bytes.fetch_add(uint64_t(n));
      return int(n);
    }
  }

  ReadingConnection& connection_;
  int fd_;
  Clock::time_point deadline_;
  std::chrono::milliseconds idle_limit_;
  Clock::time_point last_byte_;
  std::string buffer_;
  size_t pos_ = 0;
  size_t head_ = 0;
};

struct Request {
  std::string method;
  std::string target;
  std::unordered_map<std::string, std::string> headers;
  std::string body;
};

// The request, or the status that refuses its framing (400, 413 or 431). The head is due by the
// head's deadline; once a header has shown the token, and for the body, the request's deadline
// holds, and `token_shown` is told once.
std::expected<Request, int> read_request(ReadingConnection& connection, std::string_view token, const Shared& shared,
                                        const std::function<void()>& token_shown) {
  const auto request_due = connection.accepted_at + shared.request_deadline;
  RequestReader reader(connection, std::min(connection.accepted_at + shared.head_deadline, request_due),
                       shared.idle_limit);
  bool shown = false;
  Request req;
  std::string line;
  auto got = reader.line(line);
  if (got == RequestReader::Got::TooLarge) return std::unexpected(431);
  if (got == RequestReader::Got::Failed) return std::unexpected(400);
  {
    std::string_view rest = line;
    auto word = [&]() {
      while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
      size_t end = 0;
      while (end < rest.size() && !is_blank(rest[end])) ++end;
      std::string w(rest.substr(0, end));
      rest.remove_prefix(end);
      return w;
    };
    req.method = word();
    req.target = word();
    if (req.method.empty() || req.target.empty()) return std::unexpected(400);
  }
  for (;;) {
    got = reader.line(line);
    if (got == RequestReader::Got::TooLarge) return std::unexpected(431);
    if (got == RequestReader::Got::Failed) return std::unexpected(400);
    std::string_view text = line;
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    if (text.empty()) break;
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      std::string name(trim(text.substr(0, colon)));
      for (char& c : name) c = char(std::tolower((unsigned char)c));
      req.headers[name] = std::string(trim(text.substr(colon + 1)));
      if (!shown && name == "authorization" && shows_token(req.headers[name], token)) {
        shown = true;
        reader.set_deadline(request_due);
        token_shown();
      }
    }
    if (got == RequestReader::Got::End) break;
  }
  reader.set_deadline(request_due);
  auto length = req.headers.find("content-length");
  if (length != req.headers.end()) {
    std::string_view digits = length->second;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::unexpected(400);
    uint64_t n = 0;
    for (char c : digits) {
      if (n > (UINT64_MAX - uint64_t(c - '0')) / 10) return std::unexpected(400);
      n = n * 10 + uint64_t(c - '0');
    }
    if (n > kMaxBody) return std::unexpected(413);
    if (!reader.body(size_t(n), req.body)) return std::unexpected(400);
  }
  return req;
}

// Whether a Host header names this bridge as a client on this computer does: 127.0.0.1 or
// localhost with the bridge's own port. A web page whose own name was pointed at 127.0.0.1 after it
// loaded (DNS rebinding) sends its own name, and is refused before anything else is looked at.
bool names_this_bridge(std::string_view host, uint16_t port) {
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string name(host.substr(0, colon));
  for (char& c : name) c = char(std::tolower((unsigned char)c));
  return (name == "127.0.0.1" || name == "localhost") && host.substr(colon + 1) == std::to_string(port);
}

void serve(const std::shared_ptr<ReadingConnection>& connection, const std::string& token, uint16_t port,
           Shared& shared, host::App& app) {
  int fd = connection->fd;
  // A client that stops reading its answer must not hold the thread for ever.
  timeval send_limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  // Once it has shown the token, or has been read (or refused), a connection is no longer one that
  // may be shut down to make room.
  auto leave_reading = [&] {
    std::lock_guard lock(shared.reading_mutex);
    shared.reading.remove(connection);
  };
  auto request = read_request(*connection, token, shared, leave_reading);
  leave_reading();
  if (!request) return respond(fd, request.error());
  const auto& h = request->headers;
  if (h.contains("origin")) return respond(fd, 403);
  if (auto host = h.find("host"); host == h.end() || !names_this_bridge(host->second, port)) return respond(fd, 403);
  std::string_view path = request->target;
  if (size_t q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  if (path != "/mcp") return respond(fd, 404);
  auto auth = h.find("authorization");
  if (auth == h.end() || !shows_token(auth->second, token)) return respond(fd, 401);
  if (request->method != "POST") return respond(fd, 405);
  // Copying or freeing a value recurses once per level: a body nested deeper than any message
  // needs is refused as unreadable rather than allowed to exhaust the thread's stack.
  SortedJson message = json_nesting_within(request->body, kMaxJsonNesting)
                           ? SortedJson::parse(request->body, nullptr, false)
                           : SortedJson(SortedJson::value_t::discarded);
  if (message.is_discarded()) return respond(fd, 400, compact(rpc_error(nullptr, -32700, "parse error")));
  auto reply = answer(message, shared, app);
  if (!reply) return respond(fd, 202);
  respond(fd, 200, compact(*reply));
}

void set_thread_name(const char* name) { pthread_setname_np(pthread_self(), name); }

// With the reading list at its cap, shuts down the connection furthest behind the rate floor: the
// one whose bytes so far (bytes waiting unread count as sent) fall shortest of what the floor asks
// of its age past the grace. Its own thread then ends it and closes it. False when none is behind.
bool make_room(Shared& shared) {
  auto now = Clock::now();
  auto chosen = shared.reading.end();
  double worst = 0;
  for (auto it = shared.reading.begin(); it != shared.reading.end(); ++it) {
    const auto& c = **it;
    auto judged = std::chrono::duration<double>(now - c.accepted_at - shared.rate_grace).count();
    if (judged <= 0) continue;
    int waiting = 0;
    if (::ioctl(c.fd, FIONREAD, &waiting) != 0) waiting = 0;
    double behind = shared.rate_floor * judged - double(c.bytes.load() + uint64_t(std::max(waiting, 0)));
    if (behind > worst) {
      worst = behind;
      chosen = it;
    }
  }
  if (chosen == shared.reading.end()) return false;
  ::shutdown((*chosen)->fd, SHUT_RDWR);
  shared.reading.erase(chosen);
  return true;
}

// Puts a new connection on the reading list, making room at the cap; while no connection there is
// behind, the newcomer waits (and the next ones in the listener's queue) until one is or one ends.
// False when the bridge stops meanwhile.
bool admit(Shared& shared, const std::shared_ptr<ReadingConnection>& connection, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    {
      std::lock_guard lock(shared.reading_mutex);
      if (shared.reading.size() < shared.max_connections || make_room(shared)) {
        shared.reading.push_back(connection);
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void accept_loop(int listener, uint16_t port, std::shared_ptr<std::mutex> token_mutex,
                 std::shared_ptr<std::string> token, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<Shared> shared, host::App* app) {
  set_thread_name("mcp-accept");
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (stop->load()) {
      if (fd >= 0) ::close(fd);
      break;
    }
    if (fd < 0) {
      // Out of descriptors: give the running connections a moment instead of spinning.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    auto connection = std::make_shared<ReadingConnection>();
    connection->fd = fd;
    connection->accepted_at = Clock::now();
    // Connections shut down to make room end at once; until they have, the next ones wait in the
    // listener's queue rather than being turned away, so no client can exhaust the threads and a
    // flood cannot get a client's connection closed before it had its chance.
    while (shared->connections.load() >= 2 * shared->max_connections && !stop->load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!admit(*shared, connection, *stop)) {
      ::close(fd);
      break;
    }
    shared->connections.fetch_add(1);
    std::string copy;
    {
      std::lock_guard lock(*token_mutex);
      copy = *token;
    }
    try {
      std::thread([connection, port, copy = std::move(copy), shared, app] {
        set_thread_name("mcp-connection");
        serve(connection, copy, port, *shared, *app);
        ::close(connection->fd);
        shared->connections.fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      {
        std::lock_guard lock(shared->reading_mutex);
        shared->reading.remove(connection);
      }
      shared->connections.fetch_sub(1);
      ::close(fd);
    }
  }
  ::close(listener);
}

uint16_t port_base() {
  if (const char* text = std::getenv("DOVRELAN_MCP_PORT_BASE"); text && *text) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end == 0 && v > 0 && v + kPortCount - 1 <= 65535) return uint16_t(v);
  }
  return kDefaultPortBase;
}

// A listener on 127.0.0.1 at the first of the ten ports that binds.
int bind_listener() {
  uint16_t base = port_base();
  for (int i = 0; i < kPortCount; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(base + i));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, SOMAXCONN) == 0) return fd;
    ::close(fd);
  }
  return -1;
}

}  // namespace

}  // namespace mcp

Json Mcp::Info::to_json() const {
  return Json{{"port", port}, {"token", token}, {"url", fmt::format("http://127.0.0.1:{}/mcp", port)}};
}

Mcp::Mcp() : shared_(std::make_shared<mcp::Shared>()) {}

Mcp::~Mcp() {
  std::lock_guard lock(running_mutex_);
  if (running_) stop_running();
  // Requests still waiting for the interface end now: nobody is left to answer them.
  std::lock_guard pending(shared_->pending_mutex);
  shared_->pending.clear();
}

void Mcp::stop_running() {
  running_->stop->store(true);
  // Wakes the blocked accept; shutting the listener down wakes it as well should the connect fail.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(running_->port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
  }
  ::shutdown(running_->listener, SHUT_RDWR);
  // Joined, so the port is free again when the call returns.
  running_->accept_thread.join();
  running_.reset();
}

std::expected<std::optional<Mcp::Info>, std::string> Mcp::configure(bool enabled, bool renew_token, host::App& app,
                                                                    const fs::path& token_file) {
  std::lock_guard lock(running_mutex_);
  if (running_) {
    if (!enabled) {
      stop_running();
      return std::nullopt;
    }
    std::lock_guard token_lock(*running_->token_mutex);
    if (renew_token) {
      auto token = mcp::load_token(token_file, true);
      if (!token) return std::unexpected(token.error());
      *running_->token = *token;
    }
    return Info{running_->port, *running_->token};
  }
  if (!enabled) return std::nullopt;
  auto token = mcp::load_token(token_file, renew_token);
  if (!token) return std::unexpected(token.error());
  int listener = mcp::bind_listener();
  if (listener < 0) return std::unexpected(std::string("no free local port for the agent connection"));
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    int err = errno;
    ::close(listener);
    return std::unexpected(mcp::os_error(err));
  }
  Running r;
  r.token_mutex = std::make_shared<std::mutex>();
  r.token = std::make_shared<std::string>(*token);
  r.stop = std::make_shared<std::atomic<bool>>(false);
  r.port = ntohs(bound.sin_port);
  r.listener = listener;
  try {
    r.accept_thread = std::thread(mcp::accept_loop, listener, r.port, r.token_mutex, r.token, r.stop, shared_, &app);
  } catch (const std::system_error& e) {
    ::close(listener);
    return std::unexpected(mcp::os_error(e.code().value()));
  }
  running_ = std::move(r);
  return Info{running_->port, *token};
}

namespace {

const bool mcp_configure_registered =
    register_command("mcp_configure", [](CommandContext& ctx, const Args& args) -> Reply {
      auto enabled = args.get<bool>("enabled");
      if (!enabled) return std::unexpected(enabled.error());
      auto renew = args.optional<bool>("renewToken");
      if (!renew) return std::unexpected(renew.error());
      auto info = ctx.app.state().get<Mcp>().configure(*enabled, renew->value_or(false), ctx.app,
                                                       host::data_dir() / "mcp-token");
      if (!info) return std::unexpected(info.error());
      if (!*info) return Json(nullptr);
      return (*info)->to_json();
    });

}  // namespace

}  // namespace dovrelan
