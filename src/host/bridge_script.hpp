#pragma once
// The script that carries the page's calls to the window and the window's replies and events back.
#include <string>
#include <string_view>

namespace dovrelan::host {

// The script for pages of `origin`, posting to the message handler named `handler`.
std::string bridge_script(std::string_view origin, std::string_view handler);

}  // namespace dovrelan::host
