#pragma once
// The folders that the local asset protocol may serve from (an opened repository is granted).
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace dovrelan::host {

class AssetScope {
 public:
  void grant(const std::filesystem::path& folder);
  // The file to serve for a request path of the asset scheme, or nothing when it is not allowed.
  std::optional<std::filesystem::path> resolve(std::string_view request_path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace dovrelan::host
