#pragma once
// What the repository watcher treats as noise: build output, dependency folders, and git's own
// object, large-file and submodule stores.
#include <filesystem>
#include <string>
#include <unordered_set>

namespace dovrelan::watcher {

const std::unordered_set<std::string>& noise_dirs();
const std::unordered_set<std::string>& git_ignored_subdirs();

// Whether a path relative to the repository root is noise (events under it are dropped).
bool should_ignore_rel(const std::filesystem::path& rel);

// Whether a folder, relative to the repository root, gets no watch at all: a noise folder at any
// depth, or the objects, lfs and modules folders of ".git".
bool is_unwatched_dir(const std::filesystem::path& rel);

}  // namespace dovrelan::watcher
