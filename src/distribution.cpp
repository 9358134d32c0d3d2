#include "distribution.hpp"

#include <cstdlib>
#include <sys/stat.h>

namespace dovrelan::distribution {

std::string app_distribution() {
  if (std::getenv("FLATPAK_ID") != nullptr) return "managed";
  struct stat st;
  // A file or a folder both count; any failure to read the entry means no marker.
  if (::stat(kManagedMarker, &st) == 0) return "managed";
  return "direct";
}

}  // namespace dovrelan::distribution
