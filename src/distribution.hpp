#pragma once
#include <string>

namespace dovrelan::distribution {

inline constexpr const char* kManagedMarker = "/usr/share/dovre-lan-v2/managed-by-package-manager";

// "managed" under Flatpak or when the package manager's marker exists, otherwise "direct".
std::string app_distribution();

}  // namespace dovrelan::distribution
