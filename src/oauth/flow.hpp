#pragma once
// The one active sign-in flow and its cancel flag, the loopback listener on 127.0.0.1 that
// receives the browser's redirect, and the wait for that redirect.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dovrelan::oauth {

// Shared by the registry, the flow's task and the thread that waits for the callback; setting the
// flag is the only way to stop a waiting flow from outside.
struct CancelFlag {
  std::mutex mutex;
  bool cancelled = false;
};
using OAuthFlowHandle = std::shared_ptr<CancelFlag>;

// The registry slot of the most recently registered flow.
struct FlowRegistry {
  std::mutex mutex;
  OAuthFlowHandle handle;
};
FlowRegistry& FLOW();

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr std::string_view kCancelled = "OAuth cancelled";
inline constexpr std::string_view kTimedOut = "OAuth timed out or callback missing code";

// Cancels the registered flow, if any, and registers a new one.
std::expected<OAuthFlowHandle, std::string> register_flow();
// Cancels and takes out the registered flow; nothing registered is no error.
std::expected<void, std::string> cancel_flow();
bool is_cancelled(const OAuthFlowHandle& handle);

inline constexpr uint16_t kCallbackPorts[] = {9876, 39876, 49876};

// A listening socket on 127.0.0.1, non-blocking, closed with the object.
class CallbackListener {
 public:
  CallbackListener() = default;
  CallbackListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  CallbackListener(CallbackListener&& o) noexcept : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}
  CallbackListener& operator=(CallbackListener&& o) noexcept;
  ~CallbackListener() { close(); }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  void close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

std::expected<CallbackListener, std::string> bind_callback();

struct CallbackTarget {
  std::string redirect_uri;
  std::string state;
};
// Loopback: "http://127.0.0.1:{port}/callback" and 32 hex digits; relay: the relay site's callback
// page and "{port}.{32 hex digits}".
CallbackTarget callback_target(uint16_t port, bool relay);
std::string relay_callback_url();
std::string relay_done_url();

struct CallbackCode {
  std::string code;
  std::string state;
};

struct CallbackTimings {
  std::chrono::milliseconds deadline{300000};
  std::chrono::milliseconds read_timeout{2000};
};
// The timings in force; tests shorten them.
CallbackTimings callback_timings();
void set_callback_timings(CallbackTimings timings);

// Blocks (run it on the blocking pool) until the browser brings a callback that carries the
// expected state, the flow is cancelled, or the deadline passes. A callback whose state is absent
// or differs is dropped without an answer, like any other stray request, so that no other page can
// end or steer a waiting sign-in.
std::expected<CallbackCode, std::string> wait_for_callback(CallbackListener listener, OAuthFlowHandle handle,
                                                          bool relay, std::string expected_state);

// The decoded value of one query parameter of the request's first line.
std::optional<std::string> parse_query_param(std::string_view request, std::string_view name);

}  // namespace dovrelan::oauth
