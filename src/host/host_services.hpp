#pragma once
// Host operations ("plugin:SERVICE|OP") that live outside the window host: an area registers its
// service from its own file at static initialisation, as commands do. The host checks the
// permission sets first and runs the handler on the main thread; a handler that needs to wait
// replies later through the responder.
#include <functional>
#include <string>
#include <string_view>

#include "command_bus.hpp"
#include "host/app.hpp"
#include "json.hpp"

namespace dovrelan::host {

struct HostCall {
  App& app;
  std::string window;  // label of the calling window
  std::string op;
  Json args;
};

using HostServiceHandler = std::function<void(HostCall&, Responder)>;

// Returns true so it can initialise a static.
bool register_host_service(std::string service, HostServiceHandler handler);
// The handler of a service, or null.
const HostServiceHandler* find_host_service(std::string_view service);

}  // namespace dovrelan::host
