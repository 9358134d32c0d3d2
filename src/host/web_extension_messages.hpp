#pragma once
// The messages between the program and its extension of the web process (web_extension.cpp).

namespace dovrelan::host {

// Collect the page's garbage now and give the freed memory back; answered with the same name.
inline constexpr const char* kReleaseMemoryMessage = "dovrelan-release-memory";

}  // namespace dovrelan::host
