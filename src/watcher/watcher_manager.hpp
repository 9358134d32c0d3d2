#pragma once

namespace dovrelan {

// The table of repository watches (kept behind a mutex in the shared state).
class WatcherManager {};

}  // namespace dovrelan
