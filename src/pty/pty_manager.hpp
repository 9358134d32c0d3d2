#pragma once
// Terminal sessions: login shells on pseudo-terminals, each owned by the window that started it,
// with one reader thread per session that forwards the output as it is read.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json.hpp"

namespace dovrelan {

namespace pty {

inline constexpr size_t kMaxSessionsPerWindow = 16;
inline constexpr uint16_t kMinCols = 2, kMaxCols = 500, kMinRows = 1, kMaxRows = 300;
inline constexpr size_t kMaxWrite = 1024 * 1024;
inline constexpr size_t kReadChunk = 16384;
// A burst of output already waiting in the terminal crosses to the window in events of up to this
// size: each event costs the window a fixed share of its time, whatever its size.
inline constexpr size_t kMaxEventBytes = 256 * 1024;
// Output the window has not yet acknowledged as taken into its emulator, beyond which the session's
// terminal is no longer read: the shell's writes then wait in the kernel, as on a real terminal. It
// leaves room for the next writes on their way while the emulator parses one, so the window never
// waits for them.
inline constexpr uint64_t kMaxUnacknowledged = 4 * 1024 * 1024;
// While the window has at least this much output still to take, a chunk waits up to kJoinWait for
// more output to join it before it is passed on: the window pays for every event whatever its size,
// and is busy with the output before it for longer than that anyway.
inline constexpr uint64_t kBehindBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kJoinWait{20};

struct ShellInfo {
  std::string name;
  std::string path;
  Json to_json() const { return Json{{"name", name}, {"path", path}}; }
};

struct PtySpawnResponse {
  std::string session_id;
  std::string shell;
  std::vector<ShellInfo> available_shells;
  Json to_json() const;
};

// Both are called on the session's reader thread, with no lock held.
struct PtyHandlers {
  std::function<void(const std::string& session_id, std::span<const uint8_t> bytes)> on_output;
  std::function<void(const std::string& session_id, std::optional<uint32_t> exit_code)> on_exit;
};

// Orders paths component by component, each compared bytewise; a rooted path before a relative one.
bool path_less(std::string_view a, std::string_view b);
bool path_equal(std::string_view a, std::string_view b);

// The shells that exist here: `SHELL` (when set and not empty), /bin/zsh, /bin/bash and /bin/sh,
// in path order, without duplicates, only those naming a regular file.
std::vector<ShellInfo> available_shells();

// The "pty-data" event of one chunk of output, as the text of its envelope (host::event_envelope_text
// of {session_id, data_base64}), written straight from the bytes: a burst is megabytes a second.
std::string data_event_text(std::string_view session_id, std::span<const uint8_t> bytes);

// Strict standard Base64: padding present, no white space, no stray bits in the last character.
std::optional<std::string> decode_base64_canonical(std::string_view text);

// The shell process of one session. Signals go through its pidfd, so none reaches a reused pid;
// it is reaped under `mutex` only, so whoever holds the lock sees a live or a reaped shell.
struct ShellProcess {
  pid_t pid = -1;
  int pidfd = -1;
  std::mutex mutex;
  std::atomic<bool> reaped{false};
  std::optional<uint32_t> exit_code;
  ~ShellProcess();
};

struct PtySession {
  std::string owner;
  int master = -1;  // non-blocking; writes and resizes go here, the reader has a duplicate
  std::shared_ptr<ShellProcess> child;
  // Writes to one session run one after the other under this lock, never under the table's.
  std::mutex write_mutex;
  // Readable once the session has left the table (killed or ended): waiting writes give up.
  int closed_event = -1;
  std::atomic<bool> closed{false};
  std::atomic<bool> killed{false};
  // Output pacing, from the window's first acknowledgement on (a window that never acknowledges is
  // sent everything as it is read). `unacknowledged` counts bytes passed on and not yet taken;
  // `ack_event` wakes a reader that waits for room.
  std::atomic<bool> paced{false};
  std::atomic<uint64_t> unacknowledged{0};
  int ack_event = -1;
  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  ~PtySession();
  void mark_closed(bool by_kill);
  void acknowledge(uint64_t bytes);
};

}  // namespace pty

class PtyManager {
 public:
  std::expected<pty::PtySpawnResponse, std::string> spawn(std::string_view owner, const std::filesystem::path& cwd,
                                                         const std::optional<std::string>& shell, uint16_t cols,
                                                         uint16_t rows, pty::PtyHandlers handlers);
  std::expected<void, std::string> write(std::string_view owner, std::string_view session_id, std::string_view bytes);
  // Writes after the session's earlier writes of this kind, in the order of the calls; `done` gets
  // each result. When none is under way, `start` is given the drainer that makes them, to run where
  // it may wait for the shell to read.
  using WriteDone = std::function<void(std::expected<void, std::string>)>;
  void write_in_order(std::string_view owner, std::string_view session_id, std::string bytes, WriteDone done,
                      const std::function<void(std::function<void()>)>& start);
  std::expected<void, std::string> resize(std::string_view owner, std::string_view session_id, uint16_t cols,
                                          uint16_t rows);
  std::expected<void, std::string> kill(std::string_view owner, std::string_view session_id);
  // The window has taken `bytes` more of the session's output into its emulator; the first call
  // starts pacing it.
  std::expected<void, std::string> acknowledge(std::string_view owner, std::string_view session_id, uint64_t bytes);
  // Ends every terminal session owned by the window with this label.
  void kill_owner(std::string_view owner);

  // Sessions in the table (for tests and diagnostics).
  size_t session_count() const;
  // How long a chunk waits for more while the window is behind, for sessions started after the
  // call; tests lengthen it so that what joins does not depend on how busy the machine is.
  void set_join_wait(std::chrono::milliseconds wait) { join_wait_ = wait; }

 private:
  struct Table {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<pty::PtySession>> sessions;
  };
  std::expected<pty::PtySpawnResponse, std::string> spawn_with_shell(std::string_view owner,
                                                                    const std::filesystem::path& cwd,
                                                                    const std::string& shell, uint16_t cols,
                                                                    uint16_t rows, const pty::PtyHandlers& handlers);
  std::expected<std::shared_ptr<pty::PtySession>, std::string> owned_session(std::string_view owner,
                                                                             std::string_view session_id);

  // Shared with every reader thread, so that a reader can remove its own session later.
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
  std::atomic<std::chrono::milliseconds> join_wait_{pty::kJoinWait};

  // Writes waiting their turn, by owner and session; a session's entry lives while its drainer runs.
  struct QueuedWrite {
    std::string bytes;
    WriteDone done;
  };
  std::mutex queues_mutex_;
  std::unordered_map<std::string, std::deque<QueuedWrite>> queues_;
};

}  // namespace dovrelan
