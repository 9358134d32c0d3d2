#pragma once
#include <atomic>

namespace dovrelan {

// While on, a close request of "main" hides the window instead of closing it.
struct CloseToBackground {
  std::atomic<bool> enabled{false};
};

}  // namespace dovrelan
