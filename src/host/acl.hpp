#pragma once
// Which of the host's own operations each window's page may call. The program's named commands are
// not subject to these sets.
#include <string>
#include <string_view>

namespace dovrelan::host {

// `service` and `op` as in a host call "plugin:SERVICE|OP".
bool acl_allows(std::string_view window, std::string_view service, std::string_view op);
std::string acl_denied(std::string_view op);

}  // namespace dovrelan::host
