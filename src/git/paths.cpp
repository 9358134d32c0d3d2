#include "git/paths.hpp"

#include <system_error>

#include <fmt/format.h>

#include "git/executor.hpp"

namespace dovrelan::git {

namespace fs = std::filesystem;

namespace {

CommandError path_error(ErrorCode code, std::string message) { return CommandError(code, std::move(message)); }

bool is_blank_only(std::string_view text) {
  // Blank-only names are refused like an empty path: Unicode white space as UTF-8 is rare enough
  // that the ASCII set and the common wide spaces cover what a request can carry.
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      ++i;
      continue;
    }
    auto rest = text.substr(i);
    if (rest.starts_with("\u00a0") || rest.starts_with("\u0085")) {
      i += 2;
      continue;
    }
    if (rest.starts_with("\u3000") || rest.starts_with("\u2028") || rest.starts_with("\u2029") ||
        rest.starts_with("\u202f") || rest.starts_with("\u205f") || rest.starts_with("\u1680")) {
      i += 3;
      continue;
    }
    if (rest.size() >= 3 && (unsigned char)rest[0] == 0xE2 && (unsigned char)rest[1] == 0x80 &&
        (unsigned char)rest[2] >= 0x80 && (unsigned char)rest[2] <= 0x8A) {
      i += 3;  // U+2000..U+200A
      continue;
    }
    return false;
  }
  return true;
}

// The nearest existing ancestor of `path` (the path itself first), following links.
std::optional<fs::path> nearest_existing(fs::path path) {
  std::error_code ec;
  for (;;) {
    if (fs::exists(fs::status(path, ec))) return path;
    if (!path.has_relative_path()) return std::nullopt;
    auto parent = path.parent_path();
    if (parent == path) return std::nullopt;
    path = parent;
  }
}

}  // namespace

bool is_dot_git_component(std::string_view name) {
  std::string lowered;
  lowered.reserve(name.size());
  for (char c : name) lowered.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  while (!lowered.empty() && (lowered.back() == '.' || lowered.back() == ' ')) lowered.pop_back();
  return lowered == ".git";
}

bool path_is_within(const fs::path& path, const fs::path& root) {
  auto p = path.lexically_normal();
  auto r = root.lexically_normal();
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // the trailing separator of "a/b/"
    while (pi != p.end() && pi->empty()) ++pi;
    if (pi == p.end() || *pi != *ri) return false;
    ++pi;
  }
  return true;
}

std::string display_path(const fs::path& path) { return decode_lossy(path.native()); }

std::expected<std::string, CommandError> validate_repo_relative_path(const fs::path& root, std::string_view input) {
  if (input.empty() || is_blank_only(input))
    return std::unexpected(path_error(ErrorCode::InvalidPath, "path must not be empty"));
  if (input.find('\0') != std::string_view::npos)
    return std::unexpected(path_error(ErrorCode::InvalidPath, "path must not contain NUL"));
  std::string quoted = decode_lossy(std::string(input));
  if (input.front() == '/')
    return std::unexpected(path_error(ErrorCode::PathOutsideRepo, fmt::format("absolute path rejected: {}", quoted)));

  std::vector<std::string> names;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('/', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view part = input.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (names.empty())
        return std::unexpected(
            path_error(ErrorCode::PathOutsideRepo, fmt::format("path escapes repo root: {}", quoted)));
      names.pop_back();
      continue;
    }
    std::string name = decode_lossy(std::string(part));
    if (is_dot_git_component(name))
      return std::unexpected(
          path_error(ErrorCode::PathOutsideRepo, fmt::format("path inside .git is rejected: {}", quoted)));
    names.push_back(std::move(name));
  }
  if (names.empty()) return std::unexpected(path_error(ErrorCode::InvalidPath, "path must not resolve to repo root"));

  std::string result;
  for (const auto& n : names) {
    if (!result.empty()) result += '/';
    result += n;
  }

  // Containment on the real file system: a link inside the repository must not lead out of it.
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (!ec) {
    fs::path full = root / fs::path(result);
    fs::path target = fs::canonical(full, ec);
    std::optional<fs::path> resolved;
    if (!ec) {
      resolved = target;
    } else if (auto ancestor = nearest_existing(full)) {
      auto c = fs::canonical(*ancestor, ec);
      if (!ec) resolved = c;
    }
    if (resolved && !path_is_within(*resolved, canonical_root))
      return std::unexpected(
          path_error(ErrorCode::PathOutsideRepo, fmt::format("path escapes repo root: {}", quoted)));
  }
  return result;
}

std::expected<std::vector<std::string>, CommandError> validate_repo_relative_paths(
    const fs::path& root, const std::vector<std::string>& inputs) {
  if (inputs.empty()) return std::unexpected(path_error(ErrorCode::InvalidPath, "paths must not be empty"));
  std::vector<std::string> out;
  out.reserve(inputs.size());
  for (const auto& input : inputs) {
    auto one = validate_repo_relative_path(root, input);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

std::expected<void, CommandError> reject_leading_dash(std::string_view value, std::string_view label) {
  if (!value.empty() && value.front() == '-')
    return std::unexpected(
        path_error(ErrorCode::InvalidArgument, fmt::format("{} must not start with \"-\"", label)));
  return {};
}

std::expected<fs::path, CommandError> canonical_repo_path(const fs::path& folder) {
  std::error_code ec;
  auto c = fs::canonical(folder, ec);
  if (ec)
    return std::unexpected(path_error(
        ErrorCode::InvalidPath,
        fmt::format("failed to canonicalize path {}: {}", display_path(folder), describe_os_error(ec))));
  return c;
}

std::expected<void, CommandError> validate_git_dir(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::status(folder, ec)))
    return std::unexpected(
        path_error(ErrorCode::InvalidPath, fmt::format("path does not exist: {}", display_path(folder))));
  if (!fs::exists(fs::status(folder / ".git", ec)))
    return std::unexpected(
        path_error(ErrorCode::NotAGitRepo, fmt::format("not a git repository: {}", display_path(folder))));
  return {};
}

}  // namespace dovrelan::git
