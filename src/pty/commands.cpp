// The terminal commands: pty_spawn, pty_write, pty_resize, pty_kill and pty_ack, and the "pty-data"
// and "pty-exit" events that carry each session's output and end to the interface.
#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/fs_io.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"
#include "pty/pty_manager.hpp"
#include "request_paths.hpp"
#include "runtime/task_runtime.hpp"

namespace dovrelan {

namespace {

// A record arrives as an object or as an array holding every field in order.
Json record_fields(const Json& j, std::string_view record, std::initializer_list<std::string_view> keys) {
  if (!j.is_array()) return j;
  if (j.size() != keys.size())
    throw ArgError(fmt::format("invalid length {}, expected {} with {} elements", j.size(), record, keys.size()));
  Json out = Json::object();
  size_t i = 0;
  for (auto key : keys) out[std::string(key)] = j[i++];
  // Only now are the values of a record given as a list known by name.
  if (auto refusal = refuse_nul_texts(out)) throw ArgError(*refusal);
  return out;
}

}  // namespace

struct PtySpawnRequest {
  std::string repo_id;
  std::optional<std::string> shell;
  uint16_t cols = 80;
  uint16_t rows = 24;
};
struct PtyWriteRequest {
  std::string session_id;
  std::string data_base64;
};
struct PtyResizeRequest {
  std::string session_id;
  uint16_t cols = 0;
  uint16_t rows = 0;
};
struct PtyKillRequest {
  std::string session_id;
};
struct PtyAckRequest {
  std::string session_id;
  uint64_t bytes = 0;
};

template <> struct JsonReader<PtySpawnRequest> {
  static PtySpawnRequest read(const Json& raw) {
    constexpr std::string_view record = "struct PtySpawnRequest";
    Json j = record_fields(raw, record, {"repo_id", "shell", "cols", "rows"});
    Fields f(j, record);
    PtySpawnRequest r;
    f.req("repo_id", r.repo_id);
    f.opt("shell", r.shell);
    f.opt("cols", r.cols);
    f.opt("rows", r.rows);
    return r;
  }
};
template <> struct JsonReader<PtyWriteRequest> {
  static PtyWriteRequest read(const Json& raw) {
    constexpr std::string_view record = "struct PtyWriteRequest";
    Json j = record_fields(raw, record, {"session_id", "data_base64"});
    Fields f(j, record);
    PtyWriteRequest r;
    f.req("session_id", r.session_id);
    f.req("data_base64", r.data_base64);
    return r;
  }
};
template <> struct JsonReader<PtyResizeRequest> {
  static PtyResizeRequest read(const Json& raw) {
    constexpr std::string_view record = "struct PtyResizeRequest";
    Json j = record_fields(raw, record, {"session_id", "cols", "rows"});
    Fields f(j, record);
    PtyResizeRequest r;
    f.req("session_id", r.session_id);
    f.req("cols", r.cols);
    f.req("rows", r.rows);
    return r;
  }
};
template <> struct JsonReader<PtyKillRequest> {
  static PtyKillRequest read(const Json& raw) {
    constexpr std::string_view record = "struct PtyKillRequest";
    Json j = record_fields(raw, record, {"session_id"});
    Fields f(j, record);
    PtyKillRequest r;
    f.req("session_id", r.session_id);
    return r;
  }
};

template <> struct JsonReader<PtyAckRequest> {
  static PtyAckRequest read(const Json& raw) {
    constexpr std::string_view record = "struct PtyAckRequest";
    Json j = record_fields(raw, record, {"session_id", "bytes"});
    Fields f(j, record);
    PtyAckRequest r;
    f.req("session_id", r.session_id);
    f.req("bytes", r.bytes);
    return r;
  }
};

namespace pty {

std::string data_event_text(std::string_view session_id, std::span<const uint8_t> bytes) {
  std::string id = Json(session_id).dump(-1, ' ', true, Json::error_handler_t::replace);
  constexpr std::string_view head = R"({"event":"pty-data","payload":{"session_id":)";
  constexpr std::string_view data = R"(,"data_base64":")";
  constexpr std::string_view tail = R"("}})";
  std::string text;
  text.reserve(head.size() + id.size() + data.size() + (bytes.size() + 2) / 3 * 4 + tail.size());
  text.append(head).append(id).append(data);
  git::append_base64(text, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  text.append(tail);
  return text;
}

}  // namespace pty

namespace {

template <class T> Reply null_or_error(std::expected<void, T>&& r) {
  if (!r) return std::unexpected(std::string(r.error()));
  return Json(nullptr);
}

const bool pty_spawn_registered = register_command("pty_spawn", [](CommandContext& ctx, const Args& args) -> Reply {
  auto req = args.req<PtySpawnRequest>();
  if (!req) return std::unexpected(req.error());
  auto repo = git::resolve_repo(ctx.app, req->repo_id);
  if (!repo) return std::unexpected(repo.error().to_json_text());
  host::App* app = &ctx.app;
  pty::PtyHandlers handlers;
  // Emission failures are dropped: the session goes on whether or not a page listens.
  handlers.on_output = [app](const std::string& id, std::span<const uint8_t> bytes) {
    (void)app->emit_text("pty-data", pty::data_event_text(id, bytes));
  };
  handlers.on_exit = [app](const std::string& id, std::optional<uint32_t> code) {
    (void)app->emit("pty-exit", Json{{"session_id", id}, {"exit_code", code ? Json(*code) : Json(nullptr)}});
  };
  auto started =
      ctx.app.state().get<PtyManager>().spawn(ctx.window, repo->path, req->shell, req->cols, req->rows, handlers);
  if (!started) return std::unexpected(started.error());
  return started->to_json();
});

// A write waits while the shell reads nothing: it waits on the blocking pool, never on a task worker.
// It is queued where the window's calls arrive, in the order the window sent them, so that keys
// typed in quick succession reach the shell in that order.
const bool pty_write_registered =
    register_async_command("pty_write", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<PtyWriteRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto bytes = pty::decode_base64_canonical(req->data_base64);
      if (!bytes) return respond(std::unexpected(std::string("invalid PTY data encoding")));
      ctx.app.state().get<PtyManager>().write_in_order(
          ctx.window, req->session_id, std::move(*bytes),
          [respond = std::move(respond)](std::expected<void, std::string> r) { respond(null_or_error(std::move(r))); },
          [](std::function<void()> drain) { TaskRuntime::global().spawn_blocking(std::move(drain)); });
    });

const bool pty_resize_registered = register_command("pty_resize", [](CommandContext& ctx, const Args& args) -> Reply {
  auto req = args.req<PtyResizeRequest>();
  if (!req) return std::unexpected(req.error());
  return null_or_error(ctx.app.state().get<PtyManager>().resize(ctx.window, req->session_id, req->cols, req->rows));
});

const bool pty_kill_registered = register_command("pty_kill", [](CommandContext& ctx, const Args& args) -> Reply {
  auto req = args.req<PtyKillRequest>();
  if (!req) return std::unexpected(req.error());
  return null_or_error(ctx.app.state().get<PtyManager>().kill(ctx.window, req->session_id));
});

// The page tells how much of a session's output its emulator has taken, so that the session is read
// no faster than it is shown.
const bool pty_ack_registered = register_command("pty_ack", [](CommandContext& ctx, const Args& args) -> Reply {
  auto req = args.req<PtyAckRequest>();
  if (!req) return std::unexpected(req.error());
  return null_or_error(ctx.app.state().get<PtyManager>().acknowledge(ctx.window, req->session_id, req->bytes));
});

}  // namespace

}  // namespace dovrelan
