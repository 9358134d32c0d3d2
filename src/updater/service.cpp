// The host's "updater" service for the main page: check, download, install and both at once.
// Network work runs on the blocking pool; the main thread only starts it.
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "host/host_services.hpp"
#include "runtime/task_runtime.hpp"
#include "updater/updater.hpp"

namespace dovrelan::updater {

namespace {

// What the last check offered and what has been downloaded of it. An operation names the offer it
// acts on, so a stale page cannot install a package that a newer check replaced.
struct ServiceState {
  // Guards every field below, since pool tasks of different calls can overlap.
  std::mutex mutex;
  // Starts at 1, so the initial rid of 0 never names an offer.
  uint64_t next_rid = 1;
  uint64_t rid = 0;
  std::optional<Release> offered;
  std::shared_ptr<const std::vector<uint8_t>> downloaded;
};

ServiceState& state() {
  static ServiceState s;
  return s;
}

// The same seven keys are present in each answer. Without a release, rid, version, date and body
// are null, and date and body are also null when the release lacks them.
Json update_json(uint64_t rid, const Settings& settings, const CheckOutcome& outcome) {
  Json j = Json::object();
  j["available"] = outcome.release.has_value();
  j["rid"] = outcome.release ? Json(rid) : Json(nullptr);
  j["currentVersion"] = settings.current_version;
  j["version"] = outcome.release ? Json(outcome.release->version) : Json(nullptr);
  j["date"] = outcome.release && outcome.release->date ? Json(*outcome.release->date) : Json(nullptr);
  j["body"] = outcome.release && outcome.release->notes ? Json(*outcome.release->notes) : Json(nullptr);
  j["rawJson"] = outcome.manifest;
  return j;
}

// Returns a copy, so the lock is released before the long download and a newer check can replace
// the offer meanwhile.
std::expected<Release, std::string> offered(uint64_t rid) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.offered || s.rid != rid) return std::unexpected(std::string("that update is no longer offered; check again"));
  return *s.offered;
}

// Downloads and verifies the offer `rid`, reporting progress to the calling page.
std::expected<void, std::string> download_offer(host::App& app, const std::string& window, uint64_t rid,
                                                const Json& progress_id) {
  auto release = offered(rid);
  if (!release) return std::unexpected(release.error());
  auto report = [&app, &window, &progress_id](const DownloadEvent& ev) {
    Json payload = Json::object();
    // Echoes the id the page sent with its call, so events can be matched to that call; null when
    // it sent none.
    payload["id"] = progress_id;
    Json data = Json::object();
    switch (ev.kind) {
      case DownloadEvent::Kind::Started:
        payload["event"] = "Started";
        data["contentLength"] = ev.length ? Json(*ev.length) : Json(nullptr);
        break;
      case DownloadEvent::Kind::Progress:
        payload["event"] = "Progress";
        data["chunkLength"] = ev.length.value_or(0);
        break;
      case DownloadEvent::Kind::Finished:
        payload["event"] = "Finished";
        break;
    }
    payload["data"] = std::move(data);
    // A page that went away misses its progress; the download itself goes on.
    (void)app.emit_to(window, "updater://download", payload);
  };
  Updater updater(build_settings());
  auto bytes = updater.download(*release, report);
  if (!bytes) return std::unexpected(bytes.error());
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // A check may have finished during the unlocked download. If offer 3 was being fetched and the
  // check set rid to 4, these bytes belong to the old offer and are dropped instead of being
  // stored under the new one.
  if (s.rid != rid) return std::unexpected(std::string("that update is no longer offered; check again"));
  s.downloaded = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  return {};
}

// Takes the shared pointer and the version under the lock, then installs without it. A check that
// resets the stored package meanwhile only drops its own reference, so the bytes used here stay
// valid.
std::expected<void, std::string> install_offer(uint64_t rid) {
  std::shared_ptr<const std::vector<uint8_t>> package;
  std::string version;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.offered || s.rid != rid) return std::unexpected(std::string("that update is no longer offered; check again"));
    if (!s.downloaded) return std::unexpected(std::string("the update has not been downloaded yet"));
    package = s.downloaded;
    version = s.offered->version;
  }
  auto target = install_target(version);
  if (!target) return std::unexpected(target.error());
  return install_appimage(*target, *package);
}

std::expected<uint64_t, std::string> read_rid(const Json& args) {
  auto it = args.find("rid");
  // Negative values are refused before the conversion, as -1 would turn into 18446744073709551615.
  // A floating-point 2.0 is refused too.
  if (it == args.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<int64_t>() < 0))
    return std::unexpected(std::string("updater operation needs the `rid` of a checked update"));
  return it->get<uint64_t>();
}

void handle(host::HostCall& call, Responder respond) {
  if (call.op == "check") {
    TaskRuntime::global().spawn_blocking([respond] {
      Updater updater(build_settings());
      auto outcome = updater.check();
      if (!outcome) return respond(std::unexpected(outcome.error()));
      auto& s = state();
      std::lock_guard lock(s.mutex);
      // Each successful check takes a new number, even when it offers the same version or none,
      // and forgets the downloaded package, so older rids stop working. A failed check has already
      // returned above and leaves the earlier offer usable.
      s.rid = s.next_rid++;
      s.offered = outcome->release;
      s.downloaded.reset();
      respond(update_json(s.rid, updater.settings(), *outcome));
    });
    return;
  }
  // download_and_install sets both flags, so the task runs the two steps in turn and stops at the
  // first error with a single answer.
  bool download = call.op == "download" || call.op == "download_and_install";
  bool install = call.op == "install" || call.op == "download_and_install";
  if (!download && !install) return respond(std::unexpected(fmt::format("Command plugin:updater|{} not found", call.op)));
  auto rid = read_rid(call.args);
  if (!rid) return respond(std::unexpected(rid.error()));
  Json progress_id = call.args.contains("progressId") ? call.args["progressId"] : Json(nullptr);
  // The task may run after handle has returned, so window, rid and progress id are copied. Only
  // app is taken by reference and must outlive the task.
  TaskRuntime::global().spawn_blocking(
      [&app = call.app, window = call.window, rid = *rid, progress_id, download, install, respond] {
        if (download) {
          if (auto r = download_offer(app, window, rid, progress_id); !r) return respond(std::unexpected(r.error()));
        }
        if (install) {
          if (auto r = install_offer(rid); !r) return respond(std::unexpected(r.error()));
        }
        respond(Json(nullptr));
      });
}

const bool registered = host::register_host_service("updater", handle);

}  // namespace

}  // namespace dovrelan::updater
