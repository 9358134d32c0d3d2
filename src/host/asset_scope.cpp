#include "host/asset_scope.hpp"

namespace dovrelan::host {

void AssetScope::grant(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folders_.push_back(folder);
}

std::optional<std::filesystem::path> AssetScope::resolve(std::string_view) const {
  // Nothing is served until the resolution rules are in place.
  return std::nullopt;
}

}  // namespace dovrelan::host
