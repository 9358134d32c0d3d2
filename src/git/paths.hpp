#pragma once
// The checks every request value passes before it reaches git or the file system: repository-
// relative paths, option-like values, and folders to be opened as repositories.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"

namespace dovrelan::git {

// The normalised repository-relative path ("a/b"), or an error. The text is checked as received:
// blanks around a name are part of the name, so a request never addresses a different file.
std::expected<std::string, CommandError> validate_repo_relative_path(const std::filesystem::path& root,
                                                                     std::string_view input);

std::expected<std::vector<std::string>, CommandError> validate_repo_relative_paths(
    const std::filesystem::path& root, const std::vector<std::string>& inputs);

// Refuses a value that git would read as an option: `{label} must not start with "-"`.
std::expected<void, CommandError> reject_leading_dash(std::string_view value, std::string_view label);

std::expected<std::filesystem::path, CommandError> canonical_repo_path(const std::filesystem::path& folder);

// The folder exists and holds an entry named ".git" (folder, file or resolving link).
std::expected<void, CommandError> validate_git_dir(const std::filesystem::path& folder);

// A component that git would take for its own folder: ".git" in any ASCII case, with any trailing
// dots and blanks.
bool is_dot_git_component(std::string_view name);

// Whether `path` is `root` or lies below it, component by component.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Path text for messages and replies: bytes that are not UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace dovrelan::git
