/*
 * Decides from path components alone, without touching the disk, whether a path is noise; names
 * are compared whole against two fixed sets, so "dist2" does not match "dist".
 */
#include "watcher/ignore.hpp"

#include <vector>

#include "git/executor.hpp"

namespace dovrelan::watcher {

namespace fs = std::filesystem;

const std::unordered_set<std::string>& noise_dirs() {
  static const std::unordered_set<std::string> names = {
      "node_modules", "dist",   "out",        "build",       ".next",        ".cache",
      ".nuxt",        "coverage", ".turbo",   ".parcel-cache", ".vite",      ".npm",
      ".pnpm-store",  "playwright-report",    "test-results", "target",      ".venv",
      "venv",         "__pycache__", ".gradle", "DerivedData", ".dart_tool", "release"};
  return names;
}

const std::unordered_set<std::string>& git_ignored_subdirs() {
  static const std::unordered_set<std::string> names = {"objects", "lfs", "modules"};
  return names;
}

namespace {
// Empty parts, "/", "." and ".." are dropped rather than resolved, so "./dist/" yields just "dist"
// and "." yields an empty list.
std::vector<std::string> plain_components(const fs::path& rel) {
  std::vector<std::string> out;
  for (const auto& part : rel) {
    const auto& text = part.native();
    if (text.empty() || text == "/" || text == "." || text == "..") continue;
    out.push_back(git::decode_lossy(text));
  }
  return out;
}
}  // namespace

bool should_ignore_rel(const fs::path& rel) {
  auto parts = plain_components(rel);
  if (parts.empty()) return false;
  for (const auto& p : parts)
    if (noise_dirs().contains(p)) return true;
  // ".git" counts only as the first component: ".git/objects/ab" is ignored, while ".git",
  // ".git/HEAD" and "sub/.git/objects" are not.
  if (parts[0] == ".git") return parts.size() > 1 && git_ignored_subdirs().contains(parts[1]);
  return false;
}

bool is_unwatched_dir(const fs::path& rel) { return should_ignore_rel(rel); }

}  // namespace dovrelan::watcher
