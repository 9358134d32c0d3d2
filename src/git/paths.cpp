#include "git/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "git/executor.hpp"
#include "git/locks.hpp"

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

namespace {

// The text rules every path passes: the stacked names, or the first refusal. `refuse_dot_git`
// is off only for paths read from a commit's tree, where git itself keeps whatever it recorded.
std::expected<std::vector<std::string>, CommandError> path_names(std::string_view input, const std::string& quoted,
                                                                 bool refuse_dot_git) {
  if (input.empty() || is_blank_only(input))
    return std::unexpected(path_error(ErrorCode::InvalidPath, "path must not be empty"));
  if (input.find('\0') != std::string_view::npos)
    return std::unexpected(path_error(ErrorCode::InvalidPath, "path must not contain NUL"));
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
    if (refuse_dot_git && is_dot_git_component(name))
      return std::unexpected(
          path_error(ErrorCode::PathOutsideRepo, fmt::format("path inside .git is rejected: {}", quoted)));
    names.push_back(std::move(name));
  }
  if (names.empty()) return std::unexpected(path_error(ErrorCode::InvalidPath, "path must not resolve to repo root"));
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string result;
  for (const auto& n : names) {
    if (!result.empty()) result += '/';
    result += n;
  }
  return result;
}

// The git folders of the work tree at `root` that a name test cannot see: the folder a ".git" file
// points to (a linked worktree's or a submodule's) and the common folder it shares.
std::vector<fs::path> pointed_git_dirs(const fs::path& root) {
  if (!linked_git_dir(root)) return {};
  auto folders = repository_folders(root);
  if (folders.git_dir.empty()) return {};
  return {folders.git_dir, folders.common_dir};
}

// Whether `location` (canonical) lies in a git folder of the work tree at `root`: below a name
// ".git", or in the folder a ".git" file points to.
bool in_git_folder(const fs::path& location, const fs::path& root, const fs::path& canonical_root) {
  auto inside = location.lexically_relative(canonical_root);
  if (std::ranges::any_of(inside, [](const fs::path& n) { return is_dot_git_component(n.string()); })) return true;
  return std::ranges::any_of(pointed_git_dirs(root), [&](const fs::path& d) { return path_is_within(location, d); });
}

// Where the link `at` leads, followed hop by hop as the system follows it, also when its end does
// not exist (a link to ".git/hooks" in a worktree whose ".git" is a file): the canonical place as
// far as it exists, the rest as written. None after as many hops as the system allows.
std::optional<fs::path> link_destination(fs::path at) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    auto target = fs::read_symlink(at, ec);
    if (ec) {
      auto c = fs::weakly_canonical(at, ec);
      if (ec) return std::nullopt;
      return c;
    }
    at = fs::weakly_canonical(target.is_absolute() ? target : at.parent_path() / target, ec);
    if (ec) return std::nullopt;
  }
  return std::nullopt;
}

// The name of `names` that is a symbolic link, by index, or none; the walk ends at the first name
// that does not exist or is no folder, since nothing lies below it.
std::optional<size_t> first_link(const fs::path& root, const std::vector<std::string>& names) {
  fs::path at = root;
  for (size_t i = 0; i < names.size(); ++i) {
    at /= names[i];
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return i;
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

CommandError beyond_link_error(std::string_view path) {
  return path_error(ErrorCode::InvalidPath, fmt::format("path is beyond a symbolic link: {}", path));
}

std::expected<std::string, CommandError> validate_repo_relative_path(const fs::path& root, std::string_view input) {
  std::string quoted = decode_lossy(std::string(input));
  auto names = path_names(input, quoted, true);
  if (!names) return std::unexpected(std::move(names.error()));
  std::string result = joined(*names);

  // On the real file system, as git judges a path: no leading name may be a symbolic link ("beyond
  // a symbolic link"), and the place the path leads to (through a link as its last name, too) must
  // lie inside the work tree and outside every git folder. A link cloned with the repository must
  // not lead a read or a write into `.git` or out of the work tree.
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return result;  // a root that is gone turns the disk checks off
  fs::path full = root / fs::path(result);
  auto escapes = [&] {
    return std::unexpected(path_error(ErrorCode::PathOutsideRepo, fmt::format("path escapes repo root: {}", quoted)));
  };
  std::optional<fs::path> resolved;
  if (fs::path target = fs::canonical(full, ec); !ec) {
    resolved = target;
  } else if (auto ancestor = nearest_existing(full)) {
    auto c = fs::canonical(*ancestor, ec);
    if (!ec) resolved = c;
  }
  if (resolved && !path_is_within(*resolved, canonical_root)) return escapes();
  auto link = first_link(root, *names);
  if (link && *link + 1 < names->size()) return std::unexpected(beyond_link_error(quoted));
  if (link) {
    // A link whose end does not exist is judged by where it points all the same.
    resolved = link_destination(full);
    if (!resolved || !path_is_within(*resolved, canonical_root)) return escapes();
    if (in_git_folder(*resolved, root, canonical_root))
      return std::unexpected(
          path_error(ErrorCode::PathOutsideRepo, fmt::format("path links into a git folder: {}", quoted)));
  } else if (resolved && in_git_folder(*resolved, root, canonical_root)) {
    return std::unexpected(
        path_error(ErrorCode::PathOutsideRepo, fmt::format("path inside .git is rejected: {}", quoted)));
  }
  return result;
}

std::expected<std::string, CommandError> validate_history_path(std::string_view input) {
  auto names = path_names(input, decode_lossy(std::string(input)), false);
  if (!names) return std::unexpected(std::move(names.error()));
  return joined(*names);
}

WorkTreeFolder::~WorkTreeFolder() {
  if (fd_ >= 0) ::close(fd_);
}

WorkTreeFolder& WorkTreeFolder::operator=(WorkTreeFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::string_view last_name(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::expected<WorkTreeFolder, CommandError> open_parent_folder(const fs::path& root, std::string_view rel,
                                                               bool create_missing) {
  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  auto os_failure = [](int error_number) {
    return std::unexpected(path_error(ErrorCode::Io, describe_os_error(std::error_code(error_number, std::generic_category()))));
  };
  WorkTreeFolder folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd() < 0) return os_failure(errno);
  std::string_view rest = rel;
  for (size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    std::string name(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    int next = ::openat(folder.fd(), name.c_str(), kFolderFlags);
    if (next < 0 && errno == ENOENT && create_missing) {
      if (::mkdirat(folder.fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return os_failure(errno);
      next = ::openat(folder.fd(), name.c_str(), kFolderFlags);
    }
    if (next < 0) {
      int error_number = errno;
      struct stat st {};
      if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(beyond_link_error(rel));
      return os_failure(error_number);
    }
    folder = WorkTreeFolder(next);
  }
  return folder;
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
