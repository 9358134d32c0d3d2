#pragma once
// Opening a web address in the desktop's default browser. The desktop host installs its opener at
// start-up; where none is installed (the command-line driver, tests that set none) every address
// is refused.
#include <expected>
#include <functional>
#include <string>

namespace dovrelan::host {

using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// Replaces the opener for the rest of this process; an empty one refuses every address again.
void set_url_opener(UrlOpener opener);

// Callable from any thread.
std::expected<void, std::string> open_url(const std::string& url);

}  // namespace dovrelan::host
