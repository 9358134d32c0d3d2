#pragma once

namespace dovrelan {

// The table of open repositories (kept behind a mutex in the shared state).
class RepoManager {};

}  // namespace dovrelan
