/*
 * Keeps the table of commands and runs calls against it. Synchronous handlers are wrapped as
 * asynchronous ones, so dispatch has a single way to run an entry: it finds the name, refuses
 * malformed arguments, then runs the handler in place or as a task. A reply value holds either
 * finished JSON text or a tree, and turns text into a tree only when someone asks for it.
 */
#include "command_bus.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "request_paths.hpp"
#include "runtime/task_runtime.hpp"

namespace dovrelan {

std::string ReplyValue::dump() const& {
  if (text_) return *text_;
  // Invalid UTF-8 is replaced instead of making the dump throw.
  return tree_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ReplyValue::dump() && {
  if (text_) return std::move(*text_);
  return tree_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The first character tells the outcome: an error "x" becomes "0x", a value [] becomes "1[]".
std::string reply_text(Reply&& reply) {
  if (!reply) return "0" + reply.error();
  std::string text = std::move(*reply).dump();
  text.insert(text.begin(), '1');
  return text;
}

void release_reply_memory(size_t reply_size) {
  // Small replies fit the allocator's ordinary reuse; trimming costs a walk over every arena.
  if (reply_size >= (1u << 20)) malloc_trim(0);
}

// Parses the text at the first request and then drops it, so only one form is ever current.
// Although const, that first call changes the object, so threads must not share it without a lock.
const Json& ReplyValue::json() const {
  if (text_) {
    tree_ = Json::parse(*text_);
    text_.reset();
  }
  return tree_;
}

Json& ReplyValue::json() {
  // Calls the const overload to do the parsing. With the text gone, edits made through the
  // returned reference show up in later dumps.
  std::as_const(*this).json();
  return tree_;
}

void CommandTable::add(std::string name, int subsystem, Mode mode, SyncHandler handler) {
  AsyncHandler wrapped = [h = std::move(handler)](CommandContext& ctx, const Args& args, Responder respond) {
    respond(h(ctx, args));
  };
  entries_.push_back(CommandEntry{std::move(name), subsystem, mode, std::move(wrapped)});
  // Rebuild the index: views into the names move when the vector grows.
  index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!index_.emplace(entries_[i].name, i).second) {
      std::fprintf(stderr, "command %s is registered twice\n", entries_[i].name.c_str());
      std::abort();
    }
  }
}

// Adds the entry with an empty handler, then puts the real one in its place; this relies on add
// appending at the back.
void CommandTable::add_async(std::string name, int subsystem, AsyncHandler handler) {
  add(std::move(name), subsystem, Mode::Task, nullptr);
  entries_.back().handler = std::move(handler);
}

// The pointer leads into the vector and is invalid once another command is added, so registration
// must be over before calls are dispatched.
const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

namespace {

// Runs one entry. A handler that throws still answers its call, once, with the exception's text.
void run_entry(const CommandEntry& entry, host::App& app, CommandCall& call) {
  // Shared by all copies of the responder, which a handler may keep and use later from another
  // thread. The first answer wins, so an exception thrown after answering sends nothing more.
  auto replied = std::make_shared<std::atomic<bool>>(false);
  Responder once = [replied, respond = std::move(call.respond)](Reply reply) {
    if (!replied->exchange(true)) respond(std::move(reply));
  };
  CommandContext ctx{app, call.window, std::move(call.part)};
  Args args(entry.name, call.args);
  try {
    entry.handler(ctx, args, once);
  } catch (const std::exception& e) {
    once(std::unexpected(fmt::format("command {} failed: {}", entry.name, e.what())));
  }
}

}  // namespace

std::string CommandTable::duplicate_refusal(std::string_view command, const DuplicateKey& duplicate) {
  // Names the top-level argument that holds the repeated key, or the key itself at the top level:
  // path req with key paths reports `req` and the duplicate field `paths`.
  const std::string& arg = duplicate.path.empty() ? duplicate.key : duplicate.path.front();
  return fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", arg, command, duplicate.key);
}

// Returns false, without answering, only for an unknown name. Refused calls were answered and
// return true.
bool CommandTable::dispatch(host::App& app, CommandCall call) const {
  const CommandEntry* entry = find(call.name);
  if (!entry) return false;
  // Refused like any other undecodable request, before the command runs.
  if (call.duplicate) {
    call.respond(std::unexpected(duplicate_refusal(entry->name, *call.duplicate)));
    return true;
  }
  if (auto nul = find_nul_text(call.args)) {
    call.respond(std::unexpected(refuse_nul_call(entry->name, call.args, *nul)));
    return true;
  }
  if (entry->mode == Mode::InCall) {
    run_entry(*entry, app, call);
    return true;
  }
  // The task owns the call but only refers to the entry and the app, so both must outlive it.
  TaskRuntime::global().spawn([entry, &app, call = std::move(call)]() mutable { run_entry(*entry, app, call); });
  return true;
}

}  // namespace dovrelan
