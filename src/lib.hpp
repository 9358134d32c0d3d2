#pragma once
#include "host/state.hpp"

namespace dovrelan {

// Creates the shared state objects in their fixed order: RepoManager (behind a mutex), PtyManager,
// CloseToBackground (off), Mcp, WatcherManager (behind a mutex).
void create_shared_state(host::StateRegistry& state);

// The program: start-up sequence, then the event loop. Does not return.
[[noreturn]] void run(int argc, char** argv);

}  // namespace dovrelan
