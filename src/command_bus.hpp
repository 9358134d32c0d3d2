#pragma once
// The single dispatcher of named commands: exact name match, argument reads, and one reply per
// call, either inside the call on the main thread or from a task on the task runtime.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "host/app.hpp"
#include "json.hpp"
#include "json_read.hpp"

namespace dovrelan {

// The value of a successful reply: a JSON tree, or JSON text already written in one pass (large
// record lists are written straight to text, see git::to_json_text). The page receives the same
// text either way.
class ReplyValue {
 public:
  ReplyValue(Json tree) : tree_(std::move(tree)) {}  // handlers answer `Json(...)`
  static ReplyValue text(std::string json_text) {
    ReplyValue v(Json(nullptr));
    v.text_ = std::move(json_text);
    return v;
  }

  // The compact JSON text that crosses to the page; invalid UTF-8 in a tree becomes U+FFFD.
  std::string dump() const&;
  std::string dump() &&;
  // The value as a tree, for readers inside this process (the command-line driver, tests); written
  // text is parsed once.
  const Json& json() const;
  Json& json();

 private:
  mutable Json tree_;
  mutable std::optional<std::string> text_;
};

// Success with one JSON value, or a rejection with one text.
using Reply = std::expected<ReplyValue, std::string>;
using Responder = std::function<void(Reply)>;
// Takes pieces of a call's answer sent ahead of its reply, in order, for a caller that asked for
// them (a large history's first rows can be drawn while the rest still comes). What a piece holds
// is the command's own business; an empty piece takes back those sent before it.
using PartSink = std::function<void(std::string)>;

struct CommandCall {
  std::string name;
  Json args;           // one JSON object
  std::string window;  // label of the calling window
  Responder respond;   // called exactly once for a handled name
  // A key repeated inside `args`, as the parse of the call's text found it: the call is refused.
  std::optional<DuplicateKey> duplicate = std::nullopt;
  PartSink part = nullptr;  // empty unless the caller takes pieces
};

struct CommandContext {
  host::App& app;
  std::string window;
  PartSink part = nullptr;
};

// Reads the arguments of one call; every error text is the command layer's own.
class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  template <class T> std::expected<T, std::string> get(std::string_view key) const {
    auto it = args_.is_object() ? args_.find(key) : args_.end();
    if (!args_.is_object() || it == args_.end())
      return std::unexpected(fmt::format("command {} missing required key {}", command_, key));
    return read<T>(key, *it);
  }
  // An absent key reads as null.
  template <class T> std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    auto it = args_.is_object() ? args_.find(key) : args_.end();
    if (!args_.is_object() || it == args_.end() || it->is_null()) return std::optional<T>{};
    auto v = read<T>(key, *it);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }
  template <class T> std::expected<T, std::string> req() const { return get<T>("req"); }
  std::string_view command() const { return command_; }
  const Json& raw() const { return args_; }

 private:
  template <class T> std::expected<T, std::string> read(std::string_view key, const Json& value) const {
    try {
      return read_json<T>(value);
    } catch (const ArgError& e) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, e.what()));
    } catch (const Json::exception& e) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, e.what()));
    }
  }
  std::string_view command_;
  const Json& args_;
};

enum class Mode { InCall, Task };

using SyncHandler = std::function<Reply(CommandContext&, const Args&)>;
// For handlers that reply later without holding a thread (for example after a queue wait).
using AsyncHandler = std::function<void(CommandContext&, const Args&, Responder)>;

struct CommandEntry {
  std::string name;
  int subsystem = 0;
  Mode mode = Mode::Task;
  AsyncHandler handler;
};

class CommandTable {
 public:
  void add(std::string name, int subsystem, Mode mode, SyncHandler handler);
  void add_async(std::string name, int subsystem, AsyncHandler handler);

  // Returns false, without replying, for an unknown name.
  bool dispatch(host::App& app, CommandCall call) const;
  // The refusal of a call whose arguments repeat a key: it names the argument that holds it.
  static std::string duplicate_refusal(std::string_view command, const DuplicateKey& duplicate);
  // The host's reply for a name that no entry handled.
  static std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

  const CommandEntry* find(std::string_view name) const;
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  std::vector<CommandEntry> entries_;
  std::unordered_map<std::string_view, size_t> index_;
};

// Turns a handler's expected result into a reply. Results with a to_json are serialised.
template <class T, class E> Reply to_reply(std::expected<T, E>&& r) {
  if (!r) {
    if constexpr (std::is_convertible_v<E, std::string>) return std::unexpected(std::string(r.error()));
    else return std::unexpected(r.error().to_json_text());
  }
  if constexpr (std::is_void_v<T>) return Json(nullptr);
  else return Json(std::move(*r));
}

// A record answered as JSON text written in one pass, without a tree (large record lists).
template <class T> Reply text_reply(const T& record) { return ReplyValue::text(to_json_text(record)); }

// The one text a reply crosses to the page as: "1" and the JSON value, or "0" and the rejection.
std::string reply_text(Reply&& reply);

// Gives the memory that a large reply used back to the system once it is sent (the allocator would
// otherwise keep it for the next one).
void release_reply_memory(size_t reply_size);

// Handlers are registered by the file of their area, at static initialisation:
//   const bool registered = register_command("git_status", [](CommandContext& c, const Args& a) -> Reply {...});
// The table (lib.cpp) takes each registered handler into its fixed position and mode.
bool register_command(std::string_view name, SyncHandler handler);
bool register_async_command(std::string_view name, AsyncHandler handler);

// The program's table of commands, in its fixed order. Defined in lib.cpp.
const CommandTable& command_table();

}  // namespace dovrelan
