#pragma once
// The messages between the program and its extension of the web process (web_extension.cpp).

namespace dovrelan::host {

// The script world in which the program's bridge script runs and the host's calls into the page run.
inline constexpr const char* kBridgeWorld = "dovrelan-bridge";

// Collect the page's garbage now and give the freed memory back; answered with the same name.
inline constexpr const char* kReleaseMemoryMessage = "dovrelan-release-memory";

// Collect what the page made since its last collection (a long scroll's rows), not its whole heap;
// answered with the same name.
inline constexpr const char* kCollectRecentMessage = "dovrelan-collect-recent";

}  // namespace dovrelan::host
