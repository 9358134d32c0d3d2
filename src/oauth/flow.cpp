/*
 * Receives the browser's return from a sign-in on a loopback port and keeps the registry that lets
 * one flow at a time be live. The order matters: bind_callback finds a port, callback_target
 * builds the redirect address and state from it, register_flow gives the cancel flag, and
 * wait_for_callback then accepts connections until one carries the expected state or the deadline
 * or a cancel ends the wait. The registry and the timings are shared between threads, each under
 * its own mutex.
 */
#include "oauth/flow.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/executor.hpp"
#include "git/fs_io.hpp"
#include "outside_addresses.hpp"
#include "random_hex.hpp"

namespace dovrelan::oauth {

namespace {

constexpr size_t kReadChunk = 4096;
// Checked before each read, so a head can pass it by nearly one chunk: 16,383 bytes held plus
// 4,096 read makes 20,479.
constexpr size_t kHeadCap = 16384;
// The pause between two looks at the listener, and so roughly how late a cancel is noticed while
// no connection is being read.
constexpr auto kPass = std::chrono::milliseconds(100);

std::mutex timings_mutex;
CallbackTimings timings;

// The request line: the text up to the first LF, without a CR right before it.
std::string_view first_line(std::string_view request) {
  auto lf = request.find('\n');
  auto line = request.substr(0, lf);
  if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// -1 marks a character that is no hex digit; callers test for it before using the value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
// connection into an error; without it SIGPIPE could end the process.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser went away; the outcome does not depend on this page
    data.remove_prefix(size_t(n));
  }
}

// With the relay the browser is sent on to the relay's closing page, else it gets a page from
// here. That page has no Content-Length: its end is the closing of the connection, so the caller
// must close the socket afterwards.
std::string browser_answer(bool relay, bool denied) {
  if (relay)
    return fmt::format("HTTP/1.1 302 Found\r\nLocation: {}?status={}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                       relay_done_url(), denied ? "denied" : "ok");
  std::string_view title = denied ? "Authorization denied" : "Success!";
  std::string_view message = denied ? "Dovrelan did not receive access." : "Dovrelan received your authorization.";
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
      "<!DOCTYPE html><html><head><title>{0}</title></head>"
      "<body style=\"font-family:system-ui;padding:2rem;text-align:center\"><h2>{0}</h2><p>{1}</p>"
      "<p>You can close this tab and return to Dovrelan.</p></body></html>",
      title, message);
}

// Reads a request head: until a blank line, the peer's close after some bytes, or the cap.
// Nothing when the read fails (its time-out included) or the peer sent nothing.
std::optional<std::string> read_head(int fd) {
  std::string buffer;
  char chunk[kReadChunk];
  // Searches the whole buffer each time, so a blank line split between two reads is still found.
  while (buffer.find("\r\n\r\n") == std::string::npos && buffer.size() < kHeadCap) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    buffer.append(chunk, size_t(n));
  }
  if (buffer.empty()) return std::nullopt;
  return buffer;
}

// Closes the socket on every way out of a pass of the accept loop, each `continue` included. A
// copy would close it twice.
struct Connection {
  int fd;
  ~Connection() { ::close(fd); }
};

}  // namespace

// The registry is built on the first call, so it does not depend on the order in which other
// static objects are set up.
FlowRegistry& FLOW() {
  static FlowRegistry registry;
  return registry;
}

// Cancels the previous flow by raising its flag, then installs a new one. The older waiter holds
// its own shared pointer, so its flag outlives the replacement. The registry's mutex is taken
// before the flag's, here and in cancel_flow; keep that order.
std::expected<OAuthFlowHandle, std::string> register_flow() {
  auto& registry = FLOW();
  std::lock_guard lock(registry.mutex);
  if (registry.handle) {
    std::lock_guard flag(registry.handle->mutex);
    registry.handle->cancelled = true;
  }
  registry.handle = std::make_shared<CancelFlag>();
  return registry.handle;
}

// Succeeds when no flow is registered, so cancelling twice is harmless.
std::expected<void, std::string> cancel_flow() {
  auto& registry = FLOW();
  std::lock_guard lock(registry.mutex);
  if (auto handle = std::exchange(registry.handle, nullptr)) {
    std::lock_guard flag(handle->mutex);
    handle->cancelled = true;
  }
  return {};
}

bool is_cancelled(const OAuthFlowHandle& handle) {
  std::lock_guard lock(handle->mutex);
  return handle->cancelled;
}

// Closes the socket held so far, then takes the other's and leaves -1 there, so a descriptor has
// one owner. Without the self-check, a self-move would close the socket it means to keep.
CallbackListener& CallbackListener::operator=(CallbackListener&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    port_ = o.port_;
  }
  return *this;
}

void CallbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Tries the ports in their listed order and keeps the first that can be both bound and listened
// on. Only the loopback address is bound, so other machines cannot connect.
std::expected<CallbackListener, std::string> bind_callback() {
  for (uint16_t port : kCallbackPorts) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    // SO_REUSEADDR only lets the port be taken again while the last sign-in's answered connection
    // lingers in TIME_WAIT; Linux still refuses a port another socket listens on. Never
    // SO_REUSEPORT: a port that another program holds must stay its own.
    int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      continue;
    }
    // The listener owns the descriptor from here on, which is why only the branch above closes it
    // by hand.
    CallbackListener listener(fd, port);
    int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking, so that accept4 returns at once and the waiting loop gets to check the
    // deadline and the cancel flag.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
      return std::unexpected(fmt::format("callback listener: {}", std::strerror(errno)));
    return listener;
  }
  return std::unexpected(fmt::format(
      "OAuth callback ports {}, {}, {} are all in use — close the app using them and try again", kCallbackPorts[0],
      kCallbackPorts[1], kCallbackPorts[2]));
}


std::string relay_callback_url() { return outside::outside_addresses().relay_site + "/oauth/callback"; }
std::string relay_done_url() { return outside::outside_addresses().relay_site + "/oauth/done"; }

// The relay address is the same for each port, so the port has to travel in the state, before the
// dot. Without the relay it stands in the redirect address itself.
CallbackTarget callback_target(uint16_t port, bool relay) {
  if (relay) return {relay_callback_url(), fmt::format("{}.{}", port, random_hex<16>())};
  return {fmt::format("http://127.0.0.1:{}/callback", port), random_hex<16>()};
}

CallbackTimings callback_timings() {
  std::lock_guard lock(timings_mutex);
  return timings;
}

void set_callback_timings(CallbackTimings t) {
  std::lock_guard lock(timings_mutex);
  timings = t;
}

std::expected<CallbackCode, std::string> wait_for_callback(CallbackListener listener, OAuthFlowHandle handle,
                                                          bool relay, std::string expected_state) {
  auto limits = callback_timings();
  auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  // The pause sits in the loop's step, so it follows every `continue`: a rejected connection costs
  // 100 ms like an empty pass, and the first pass starts at once.
  for (;; std::this_thread::sleep_for(kPass)) {
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string(kTimedOut));
    if (is_cancelled(handle)) return std::unexpected(std::string(kCancelled));
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Connection connection{fd};
    // Failures of these two settings leave a blocking socket without time-out; the deadline and
    // the cancel flag are then only seen after this connection.
    int flags = ::fcntl(fd, F_GETFL);
    // The socket must block for the receive time-out to count; otherwise a read before the data
    // arrived would fail at once and drop the connection.
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500,000.
    tv.tv_sec = limits.read_timeout.count() / 1000;
    tv.tv_usec = (limits.read_timeout.count() % 1000) * 1000;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto head = read_head(fd);
    if (!head) continue;
    std::string request = git::decode_lossy(std::move(*head));
    auto line = first_line(request);
    // Both prefixes are 14 characters long, and the last one ends the path, so "/callbacks" or a
    // favicon request is dropped without an answer.
    if (line.size() < 14 || !(line.starts_with("GET /callback?") || line.starts_with("GET /callback "))) continue;
    auto state = parse_query_param(request, "state");
    // Only the browser coming back from our own authorize page knows the state.
    if (!state || *state != expected_state) continue;
    // Read only after the state matched, so a stray request with an error parameter cannot end the
    // sign-in. An error wins over a code when both are there.
    auto error = parse_query_param(request, "error");
    auto code = parse_query_param(request, "code");
    send_all(fd, browser_answer(relay, error.has_value()));
    if (error) return std::unexpected(fmt::format("Authorization denied: {}", *error));
    if (!code) return std::unexpected(std::string(kTimedOut));
    return CallbackCode{std::move(*code), std::move(*state)};
  }
}

// Returns the first parameter of that name, decoded: from "GET /callback?code=a%2Fb&state=x
// HTTP/1.1", `code` gives "a/b". Names are compared as they stand, without decoding.
std::optional<std::string> parse_query_param(std::string_view request, std::string_view name) {
  auto line = first_line(request);
  // The second word of the line, words split at runs of white space.
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t i = 0;
  auto next_word = [&]() -> std::optional<std::string_view> {
    while (i < line.size() && is_space(line[i])) ++i;
    if (i >= line.size()) return std::nullopt;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    return line.substr(start, i - start);
  };
  if (!next_word()) return std::nullopt;
  auto target = next_word();
  if (!target) return std::nullopt;
  auto q = target->find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto query = target->substr(q + 1);
  // A second "?" ends the query: "code=a?b" gives "a".
  query = query.substr(0, query.find('?'));
  for (size_t start = 0; start <= query.size();) {
    auto amp = query.find('&', start);
    auto piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    auto eq = piece.find('=');
    if (piece.substr(0, eq) == name) {
      // A bare name without "=" counts as missing and ends the search, even if the name comes
      // again later with a value.
      if (eq == std::string_view::npos) return std::nullopt;
      auto raw = piece.substr(eq + 1);
      std::string decoded;
      for (size_t k = 0; k < raw.size(); ++k) {
        // Decodes only a "%" with two hex digits after it: "%2F" is 2 * 16 + 15 = 47, a slash.
        // Anything else, a cut-off "%2" or a "+" included, stays as written.
        if (raw[k] == '%' && k + 2 < raw.size() && hex_digit(raw[k + 1]) >= 0 && hex_digit(raw[k + 2]) >= 0) {
          decoded += char(hex_digit(raw[k + 1]) * 16 + hex_digit(raw[k + 2]));
          k += 2;
        } else {
          decoded += raw[k];
        }
      }
      // If the decoded bytes are not valid UTF-8, the caller gets the text still percent-encoded.
      if (git::utf8_error(decoded)) return std::string(raw);
      return decoded;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return std::nullopt;
}

namespace {

const bool cancel_registered = register_command("oauth_cancel", [](CommandContext&, const Args&) -> Reply {
  return to_reply(cancel_flow());
});

}  // namespace

}  // namespace dovrelan::oauth
