#pragma once
#include <string_view>

namespace dovrelan {

// Terminal sessions; sessions arrive with the terminal feature. Locks internally.
class PtyManager {
 public:
  // Ends every terminal session owned by the window with this label.
  void kill_owner(std::string_view /*window_label*/) {}
};

}  // namespace dovrelan
