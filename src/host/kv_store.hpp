#pragma once
// The key-value store service: JSON files named by the interface, kept in the per-user data folder.
// Files are written 0600 in a 0700 folder, to a temporary name first and then renamed.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "command_bus.hpp"
#include "json.hpp"

namespace dovrelan::host {

// Whether a file's new bytes reach the disk before its new name does. Unsynced, a crash of the
// machine may leave the file empty, which only a cache can afford; the sync's waits for the disk are
// what it saves.
enum class Durability { synced, unsynced };

// $XDG_DATA_HOME (or ~/.local/share) / "com.dovrelan.v2".
std::filesystem::path data_dir();

class KvStoreService {
 public:
  explicit KvStoreService(std::filesystem::path dir);
  ~KvStoreService();

  // One operation of the service ("load", "get", "set", "save", ...) with its arguments
  // ({path, key, value}); the reply follows the operation. A store's writes reach its file once they
  // have paused for its save delay (100 ms, or the `saveDelayMs` given when the store is loaded), or
  // at the latest four delays after the first unsaved write.
  // A store loaded with `durable` false (a cache) is written without waiting for the disk.
  Reply call(std::string_view op, const Json& args);
  // Writes every store with unsaved changes.
  void flush();

 private:
  struct Store {
    Json data = Json::object();
    // The reply texts of large values, written at their first read and dropped when the key
    // changes: the interface reads a large value back far more often than it writes it, and
    // writing megabytes of JSON text anew for every read held up the window's thread.
    std::map<std::string, std::string> reply_texts;
    bool loaded = false;
    bool dirty = false;
    bool save_scheduled = false;
    std::chrono::milliseconds save_delay{100};
    Durability durability = Durability::synced;
    std::chrono::steady_clock::time_point first_unsaved, last_write;
  };
  // Shared with pending delayed saves, which may outlive the service.
  struct State {
    std::filesystem::path dir;
    std::mutex mutex;
    std::map<std::string, Store> stores;
  };
  static std::expected<Store*, std::string> open(State& st, const std::string& name);
  static std::expected<void, std::string> save(State& st, const std::string& name, Store& store);
  static void schedule_save(const std::shared_ptr<State>& st, const std::string& name, Store& store);
  static void save_when_quiet(const std::shared_ptr<State>& st, const std::string& name,
                              std::chrono::milliseconds wait);

  std::shared_ptr<State> state_;
};

// Writes `content` to a new file in `target`'s folder, created with `mode` and never through a link,
// and renames it over `target`. A symbolic or hard link in the target's place is replaced, never
// written through, so a secret cannot be sent into another file. The error is the system's.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view content,
                                                  unsigned mode = 0600, Durability durability = Durability::synced);

// replace_file with the error as "cannot write {target}: {reason}".
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                                                   unsigned mode = 0600, Durability durability = Durability::synced);

}  // namespace dovrelan::host
