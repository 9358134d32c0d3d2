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

// Sent by the extension to the program once for each page it serves: from then on the page's events
// may come as kEventMessage.
inline constexpr const char* kExtensionReadyMessage = "dovrelan-extension-ready";

// One event for the page, its envelope's text as the message's string: the extension hands it to the
// bridge script's dispatcher (`deliver`), as the program's page call would.
inline constexpr const char* kEventMessage = "dovrelan-event";

}  // namespace dovrelan::host
