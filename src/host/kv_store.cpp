#include "host/kv_store.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "runtime/task_runtime.hpp"

namespace dovrelan::host {

namespace fs = std::filesystem;

fs::path data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/tmp") / ".local" / "share";
  }
  return base / "com.dovrelan.v2";
}

std::expected<void, std::error_code> replace_file(const fs::path& target, std::string_view content, unsigned mode,
                                                  Durability durability) {
  auto failed = [](int err) { return std::unexpected(std::error_code(err, std::generic_category())); };
  std::random_device rd;
  fs::path tmp;
  int fd = -1;
  // An exclusive create takes over no existing name, a link included; a clash only means another draw.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = target;
    tmp += fmt::format(".tmp-{:08x}", rd());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failed(errno);
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return failed(err);
  };
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += size_t(n);
  }
  // The process mask may have narrowed the bits at creation; the file gets exactly `mode`.
  if (::fchmod(fd, mode) != 0) return abandon(errno);
  if (durability == Durability::synced && ::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return failed(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return failed(err);
  }
  return {};
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view content, unsigned mode,
                                                   Durability durability) {
  auto written = replace_file(target, content, mode, durability);
  if (!written) return std::unexpected(fmt::format("cannot write {}: {}", target.string(), written.error().message()));
  return {};
}

namespace {

// Reply texts of this size and more are kept for the next read of the same key.
constexpr size_t kKeptReplyText = 64 * 1024;
// The longest save delay a store may ask for: past it, unsaved writes are at risk for too long.
constexpr int64_t kLongestSaveDelayMs = 60'000;
// Writes that keep coming are gathered for at most this many save delays.
constexpr int kLongestGathering = 4;

// A store is one plain file name in the data folder: no folders, no dot files, nothing that could
// point elsewhere.
bool valid_store_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

}  // namespace

KvStoreService::KvStoreService(fs::path dir) : state_(std::make_shared<State>()) { state_->dir = std::move(dir); }

KvStoreService::~KvStoreService() { flush(); }

std::expected<KvStoreService::Store*, std::string> KvStoreService::open(State& st, const std::string& name) {
  if (!valid_store_name(name)) return std::unexpected(fmt::format("invalid store name: {}", name));
  Store& store = st.stores[name];
  if (store.loaded) return &store;
  store.loaded = true;
  std::ifstream in(st.dir / name, std::ios::binary);
  if (in) {
    std::stringstream s;
    s << in.rdbuf();
    Json j = Json::parse(s.str(), nullptr, false);
    // A damaged file is kept aside rather than overwritten, so that nothing the user had is lost.
    if (j.is_object()) {
      store.data = std::move(j);
    } else if (!s.str().empty()) {
      std::error_code ec;
      fs::rename(st.dir / name, st.dir / (name + ".corrupt"), ec);
    }
  }
  return &store;
}

std::expected<void, std::string> KvStoreService::save(State& st, const std::string& name, Store& store) {
  std::error_code ec;
  fs::create_directories(st.dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", st.dir.string(), ec.message()));
  ::chmod(st.dir.c_str(), 0700);
  auto r = write_file_atomic(st.dir / name, store.data.dump(2), 0600, store.durability);
  if (r) store.dirty = false;
  return r;
}

void KvStoreService::schedule_save(const std::shared_ptr<State>& shared, const std::string& name, Store& store) {
  store.last_write = std::chrono::steady_clock::now();
  if (!store.dirty) store.first_unsaved = store.last_write;
  store.dirty = true;
  if (store.save_scheduled) return;
  store.save_scheduled = true;
  // Writes are gathered until they pause: the interface sets many keys in a row.
  save_when_quiet(shared, name, store.save_delay);
}

void KvStoreService::save_when_quiet(const std::shared_ptr<State>& shared, const std::string& name,
                                     std::chrono::milliseconds wait) {
  TaskRuntime::global().after(wait, [shared, name] {
    State& st = *shared;
    std::lock_guard lock(st.mutex);
    auto it = st.stores.find(name);
    if (it == st.stores.end()) return;
    Store& store = it->second;
    // A write came since this wait began: wait on from that write, but writes that never pause
    // still reach the file a few delays after the first of them.
    auto due = std::min(store.last_write + store.save_delay, store.first_unsaved + kLongestGathering * store.save_delay);
    if (auto now = std::chrono::steady_clock::now(); now < due) {
      save_when_quiet(shared, name, std::chrono::ceil<std::chrono::milliseconds>(due - now));
      return;
    }
    store.save_scheduled = false;
    if (store.dirty) {
      if (auto r = save(st, name, store); !r) std::fprintf(stderr, "%s\n", r.error().c_str());
    }
  });
}

void KvStoreService::flush() {
  State& st = *state_;
  std::lock_guard lock(st.mutex);
  for (auto& [name, store] : st.stores)
    if (store.dirty) (void)save(st, name, store);
}

Reply KvStoreService::call(std::string_view op, const Json& args) {
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
    return std::unexpected(std::string("store operation needs a `path`"));
  std::string name = args["path"].get<std::string>();
  State& st = *state_;
  std::lock_guard lock(st.mutex);
  auto opened = open(st, name);
  if (!opened) return std::unexpected(opened.error());
  Store& s = **opened;
  auto key = [&]() -> std::expected<std::string, std::string> {
    if (!args.contains("key") || !args["key"].is_string()) return std::unexpected(std::string("store operation needs a `key`"));
    return args["key"].get<std::string>();
  };

  if (op == "load") {
    // How the interface keeps this file: how long its writes gather, and whether it is only a cache.
    const Json* delay = args.contains("saveDelayMs") ? &args["saveDelayMs"] : nullptr;
    const Json* durable = args.contains("durable") ? &args["durable"] : nullptr;
    if (delay && (!delay->is_number_integer() || delay->get<int64_t>() < 0 || delay->get<int64_t>() > kLongestSaveDelayMs))
      return std::unexpected(fmt::format("store `saveDelayMs` must be a whole number of milliseconds up to {}",
                                         kLongestSaveDelayMs));
    if (durable && !durable->is_boolean()) return std::unexpected(std::string("store `durable` must be true or false"));
    if (delay) s.save_delay = std::chrono::milliseconds(delay->get<int64_t>());
    if (durable) s.durability = durable->get<bool>() ? Durability::synced : Durability::unsynced;
    return Json(name);
  }
  if (op == "get_store") return Json(name);
  if (op == "get") {
    auto k = key();
    if (!k) return std::unexpected(k.error());
    auto it = s.data.find(*k);
    // [value, exists]: a stored null differs from a missing key.
    if (it == s.data.end()) return Json::array({nullptr, false});
    if (auto kept = s.reply_texts.find(*k); kept != s.reply_texts.end()) return ReplyValue::text(kept->second);
    std::string text = "[" + it->dump(-1, ' ', false, Json::error_handler_t::replace) + ",true]";
    if (text.size() >= kKeptReplyText) s.reply_texts[*k] = text;
    return ReplyValue::text(std::move(text));
  }
  if (op == "set") {
    auto k = key();
    if (!k) return std::unexpected(k.error());
    s.reply_texts.erase(*k);
    s.data[*k] = args.contains("value") ? args["value"] : Json(nullptr);
    schedule_save(state_, name, s);
    return Json(nullptr);
  }
  if (op == "has") {
    auto k = key();
    if (!k) return std::unexpected(k.error());
    return Json(s.data.contains(*k));
  }
  if (op == "delete") {
    auto k = key();
    if (!k) return std::unexpected(k.error());
    s.reply_texts.erase(*k);
    bool existed = s.data.erase(*k) > 0;
    if (existed) schedule_save(state_, name, s);
    return Json(existed);
  }
  if (op == "clear" || op == "reset") {
    s.data = Json::object();
    s.reply_texts.clear();
    schedule_save(state_, name, s);
    return Json(nullptr);
  }
  if (op == "keys" || op == "values" || op == "entries") {
    Json out = Json::array();
    for (auto& [k, v] : s.data.items()) {
      if (op == "keys") out.push_back(k);
      else if (op == "values") out.push_back(v);
      else out.push_back(Json::array({k, v}));
    }
    return out;
  }
  if (op == "length") return Json(s.data.size());
  if (op == "save") {
    // Every write already reaches the file a tenth of a second later; a save with nothing unsaved
    // would only write and sync the same bytes again (a missing file is still made).
    std::error_code ec;
    if (!s.dirty && fs::exists(st.dir / name, ec)) return Json(nullptr);
    auto r = save(st, name, s);
    if (!r) return std::unexpected(r.error());
    return Json(nullptr);
  }
  if (op == "reload") {
    auto delay = s.save_delay;
    auto durability = s.durability;
    s = Store{};
    s.save_delay = delay;
    s.durability = durability;
    auto again = open(st, name);
    if (!again) return std::unexpected(again.error());
    return Json(nullptr);
  }
  return std::unexpected(fmt::format("unknown store operation {}", op));
}

}  // namespace dovrelan::host
