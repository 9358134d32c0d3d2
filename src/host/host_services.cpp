/*
 * Keeps one process-wide map from service name to handler, filled by registration and read by
 * lookup under a shared mutex.
 */
#include "host/host_services.hpp"

#include <map>
#include <mutex>

namespace dovrelan::host {

namespace {

// Built on first use, so a registration during another file's static initialisation finds the map
// ready.
std::map<std::string, HostServiceHandler, std::less<>>& services() {
  static std::map<std::string, HostServiceHandler, std::less<>> map;
  return map;
}

std::mutex& services_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool register_host_service(std::string service, HostServiceHandler handler) {
  std::lock_guard lock(services_mutex());
  // Registering a name again replaces its handler.
  services()[std::move(service)] = std::move(handler);
  return true;
}

const HostServiceHandler* find_host_service(std::string_view service) {
  std::lock_guard lock(services_mutex());
  auto it = services().find(service);
  return it == services().end() ? nullptr : &it->second;
}

}  // namespace dovrelan::host
