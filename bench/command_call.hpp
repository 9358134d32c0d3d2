#pragma once
// One call through the command table, waited for like the command-line driver does.
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/headless.hpp"
#include "lib.hpp"

namespace dovrelan::bench {

// With `part`, the pieces of the answer sent ahead of the reply go there, as a window that asked
// for them gets them.
inline Reply dispatch_with_parts(host::HeadlessApp& app, const std::string& name, Json args, PartSink part) {
  std::mutex m;
  std::optional<Reply> reply;
  CommandCall c{name, std::move(args), "main", [&](Reply r) {
                  {
                    std::lock_guard lock(m);
                    reply = std::move(r);
                  }
                  app.notify();
                }};
  c.part = std::move(part);
  if (!command_table().dispatch(app, std::move(c))) throw std::runtime_error(name + " is not registered");
  app.pump_until([&] {
    std::lock_guard lock(m);
    return reply.has_value();
  });
  if (!*reply) throw std::runtime_error(name + ": " + reply->error());
  return std::move(*reply);
}

inline Reply dispatch(host::HeadlessApp& app, const std::string& name, Json args) {
  return dispatch_with_parts(app, name, std::move(args), nullptr);
}

inline Json call(host::HeadlessApp& app, const std::string& name, Json args) {
  return std::move(dispatch(app, name, std::move(args))->json());
}

// The call's reply as the window's channel hands it to the page, and its memory given back the
// way the window does after sending it.
inline size_t channel_reply(host::HeadlessApp& app, const std::string& name, Json args) {
  auto text = reply_text(dispatch(app, name, std::move(args)));
  size_t size = text.size();
  text = std::string();
  release_reply_memory(size);
  return size;
}

}  // namespace dovrelan::bench
