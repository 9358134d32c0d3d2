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
  // The file to serve for a request path of the asset scheme, or nothing when it is not allowed:
  // only a regular file whose resolved path lies under a granted folder's canonical form, never
  // inside a ".git" folder or the repository's git directory, never through a link leading out.
  std::optional<std::filesystem::path> resolve(std::string_view request_path) const;

 private:
  struct Grant {
    std::filesystem::path root;      // canonical
    std::filesystem::path given;     // as granted, made absolute and normal
    std::filesystem::path git_dir;   // canonical git directory when it lies elsewhere (linked worktree)
  };
  mutable std::mutex mutex_;
  std::vector<Grant> grants_;
};

}  // namespace dovrelan::host
