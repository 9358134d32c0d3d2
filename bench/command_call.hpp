#pragma once
// One call through the command table, waited for like the command-line driver does.
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/headless.hpp"
#include "lib.hpp"

namespace dovrelan::bench {

inline Json call(host::HeadlessApp& app, const std::string& name, Json args) {
  std::mutex m;
  std::optional<Reply> reply;
  CommandCall c{name, std::move(args), "main", [&](Reply r) {
                  {
                    std::lock_guard lock(m);
                    reply = std::move(r);
                  }
                  app.notify();
                }};
  if (!command_table().dispatch(app, std::move(c))) throw std::runtime_error(name + " is not registered");
  app.pump_until([&] {
    std::lock_guard lock(m);
    return reply.has_value();
  });
  if (!*reply) throw std::runtime_error(name + ": " + reply->error());
  return std::move(**reply);
}

}  // namespace dovrelan::bench
