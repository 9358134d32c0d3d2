// dovrelan-cli: runs commands of the command table in one process, without windows.
//   dovrelan-cli [--open PATH] COMMAND JSON [COMMAND JSON ...]
#include <atomic>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "command_bus.hpp"
#include "host/headless.hpp"
#include "lib.hpp"
#include "net.hpp"

using namespace dovrelan;

namespace {

// Continues after the inserted text, so a replacement that contains the searched text isn't
// replaced again. The searched text must not be empty: it would match at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

// Runs one call to completion; returns the reply.
Reply call(host::HeadlessApp& app, const std::string& name, Json args,
           std::optional<DuplicateKey> duplicate = std::nullopt) {
  // The reply may be set on another thread while this one waits, so both sides take the lock.
  std::mutex m;
  std::optional<Reply> reply;
  CommandCall c{name, std::move(args), "main",
                [&](Reply r) {
                  {
                    std::lock_guard lock(m);
                    reply = std::move(r);
                  }
                  // Notifies after the lock is released, so the woken check below can take it at
                  // once.
                  app.notify();
                },
                std::move(duplicate)};
  // False means only that the name is unknown; a refused request still arrives as an error reply.
  if (!command_table().dispatch(app, std::move(c))) return std::unexpected(CommandTable::not_found(name));
  app.pump_until([&] {
    std::lock_guard lock(m);
    return reply.has_value();
  });
  std::lock_guard lock(m);
  return std::move(*reply);
}

int usage() {
  std::fprintf(stderr, "usage: dovrelan-cli [--open PATH] COMMAND JSON [COMMAND JSON ...]\n");
  return 2;
}

}  // namespace

// Exits with 0 when every call succeeds, 1 when opening or any call fails, and 2 when the command
// line can't be used. A failed call doesn't stop those after it, but a failed open does.
int main(int argc, char** argv) {
  std::vector<std::string> argv_list(argv + 1, argv + argc);
  std::optional<std::string> open_path;
  size_t i = 0;
  if (i < argv_list.size() && argv_list[i] == "--open") {
    if (i + 1 >= argv_list.size()) return usage();
    open_path = argv_list[i + 1];
    i += 2;
  }
  // What remains must be at least one whole pair of command and JSON.
  if (i >= argv_list.size() || (argv_list.size() - i) % 2 != 0) return usage();

  net::ensure_provider();
  // Events go to standard error, which leaves standard output to the replies. Each line is built
  // whole and written in one call, so that lines from several threads don't mix.
  host::HeadlessApp app([](std::string_view event, const Json& payload) {
    std::string line = "event " + std::string(event) + " " + payload.dump() + "\n";
    std::fputs(line.c_str(), stderr);
  });
  create_shared_state(app.state());

  std::string repo_id;
  if (open_path) {
    if (!command_table().find("repo_open")) {
      std::fprintf(stderr, "--open needs the repo_open command, which this build does not have\n");
      return 2;
    }
    auto r = call(app, "repo_open", Json{{"req", {{"path", *open_path}}}});
    if (!r) {
      std::printf("error: %s\n", r.error().c_str());
      return 1;
    }
    repo_id = r->json().value("repo_id", "");
  }

  int status = 0;
  for (; i < argv_list.size(); i += 2) {
    std::string text = argv_list[i + 1];
    // Replaces in the raw text before parsing, so @repo works at any depth of the arguments.
    // Without --open it stays as typed.
    if (open_path) replace_all(text, "@repo", repo_id);
    // Deeper nesting than any request has is refused before it is parsed.
    auto args = json_nesting_within(text, kMaxJsonNesting) ? parse_json_noting_duplicates(text) : std::nullopt;
    if (!args) {
      std::printf("error: arguments of %s are not valid JSON\n", argv_list[i].c_str());
      status = 1;
      continue;
    }
    // A repeated key travels with the call, so that dispatch refuses it in the same words as for
    // other callers.
    auto r = call(app, argv_list[i], std::move(args->value), std::move(args->duplicate));
    if (r) {
      std::printf("%s\n", r->dump().c_str());
    } else {
      std::printf("error: %s\n", r.error().c_str());
      status = 1;
    }
    // Lets a reader on a pipe see each reply as soon as its call ends.
    std::fflush(stdout);
  }
  // _Exit doesn't flush the streams, so it has to be done here.
  std::fflush(stdout);
  std::fflush(stderr);
  // Pending timers (a splash swap, a watcher) have no window here; leave without joining them.
  std::_Exit(status);
}
