#pragma once
// The local agent bridge: a loopback HTTP server that answers Model Context Protocol messages from
// agents holding the bearer token, and forwards their tool requests to the interface.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "host/app.hpp"
#include "json.hpp"

namespace dovrelan {

namespace mcp {

// Replies go out with their object keys in ascending order, which this JSON type keeps by itself.
using SortedJson = nlohmann::json;

inline constexpr uint16_t kDefaultPortBase = 47213;
inline constexpr int kPortCount = 10;
inline constexpr size_t kMaxHead = 16384;
inline constexpr size_t kMaxBody = 1048576;
inline constexpr size_t kMaxConnections = 64;

// A connection still reading its request that has not shown a valid token, as the accept thread
// weighs it when it must make room: its own thread counts the bytes as they come.
struct ReadingConnection {
  int fd = -1;
  std::chrono::steady_clock::time_point accepted_at;
  std::atomic<uint64_t> bytes{0};
};

// The state that the connection threads share with the commands; never reset.
struct Shared {
  std::mutex pending_mutex;
  std::unordered_map<uint64_t, std::promise<SortedJson>> pending;
  std::atomic<uint64_t> next_id{0};
  std::atomic<bool> ready{false};
  std::atomic<size_t> connections{0};
  // Connections still reading their request without having shown a valid token, oldest first; at
  // most `max_connections` of them. At the cap one that has delivered less over its life than
  // `rate_floor` bytes a second (after `rate_grace`) is shut down to make room, the one furthest
  // behind first; when none is behind, the newcomer waits in the listener's queue. A program that
  // holds connections open at a trickle, however many, so gives way to a client sending a request,
  // even one sent in parts seconds apart; a connection that has shown the token is never pushed out
  // and no longer counts against the cap, nor does a request already read (a tool call waiting).
  std::mutex reading_mutex;
  std::list<std::shared_ptr<ReadingConnection>> reading;
  // How long a forwarded request waits for the interface; how long a client may take, from the
  // accept, to send its head without having shown the token and its whole request; and the longest
  // pause between two bytes.
  std::chrono::milliseconds reply_wait{std::chrono::seconds(300)};
  std::chrono::milliseconds head_deadline{std::chrono::seconds(10)};
  std::chrono::milliseconds request_deadline{std::chrono::seconds(30)};
  std::chrono::milliseconds idle_limit{std::chrono::seconds(10)};
  double rate_floor = 8;  // bytes a second
  std::chrono::milliseconds rate_grace{500};
  size_t max_connections = kMaxConnections;
};

// {"error": {"code": code, "message": message}, "id": id, "jsonrpc": "2.0"}
SortedJson rpc_error(const SortedJson& id, int64_t code, std::string_view message);

// The reply to one message, or nothing for a notification. Tool requests wait for the interface.
std::optional<SortedJson> answer(const SortedJson& message, Shared& shared, host::App& app);

// Hands the interface's answer to the request waiting under `id`; an id not waiting is ignored.
void deliver_reply(Shared& shared, uint64_t id, const Json& result);

// The token in force: a valid stored one (unless `renew`), else a new one written to `file`.
// The file is kept readable by its owner only.
std::expected<std::string, std::string> load_token(const std::filesystem::path& file, bool renew);

// Compact JSON text with object keys in ascending order.
std::string compact(const SortedJson& value);

}  // namespace mcp

class Mcp {
 public:
  struct Info {
    uint16_t port = 0;
    std::string token;
    Json to_json() const;
  };

  Mcp();
  ~Mcp();
  Mcp(const Mcp&) = delete;
  Mcp& operator=(const Mcp&) = delete;

  // Starts, stops or re-keys the server; the info while it runs, nullopt when it is off.
  std::expected<std::optional<Info>, std::string> configure(bool enabled, bool renew_token, host::App& app,
                                                            const std::filesystem::path& token_file);

  mcp::Shared& shared() { return *shared_; }

 private:
  struct Running {
    std::shared_ptr<std::mutex> token_mutex;
    std::shared_ptr<std::string> token;
    std::shared_ptr<std::atomic<bool>> stop;
    uint16_t port = 0;
    int listener = -1;
    std::thread accept_thread;
  };
  void stop_running();

  std::shared_ptr<mcp::Shared> shared_;
  std::mutex running_mutex_;
  std::optional<Running> running_;
};

}  // namespace dovrelan
