#include "git/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "git/executor.hpp"
#include "git/git_folders.hpp"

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

// git's rule for file systems that drop trailing dots and blanks, read "x:stream" as "x" and know a
// short name "GIT~1" for ".git": ".git" or "git~1" in any ASCII case, followed by nothing, or by dots
// and blanks up to the end, a separator of either kind or a colon.
bool is_ntfs_dotgit(std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  size_t i = 0;
  auto take = [&](std::string_view word) {
    for (char w : word)
      if (i >= name.size() || lower(name[i++]) != w) return false;
    return true;
  };
  if (!(name.starts_with('.') ? take(".git") : take("git~1"))) return false;
  for (; i < name.size(); ++i) {
    char c = name[i];
    if (c == '/' || c == '\\' || c == ':') return true;
    if (c != '.' && c != ' ') return false;
  }
  return true;
}

// The next code point of UTF-8 `s` from `at`, or none for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view s, size_t& at) {
  auto b = static_cast<unsigned char>(s[at]);
  int width = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (width == 0 || at + width > s.size()) return std::nullopt;
  char32_t c = width == 1 ? b : width == 2 ? b & 0x1F : width == 3 ? b & 0x0F : b & 0x07;
  for (int k = 1; k < width; ++k) {
    auto n = static_cast<unsigned char>(s[at + k]);
    if ((n & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (n & 0x3F);
  }
  at += width;
  return c;
}

// Code points that HFS+ leaves out when it compares names, so ".g\u200cit" is ".git" there.
bool hfs_ignores(char32_t c) {
  return c == 0x200C || c == 0x200D || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x206A && c <= 0x206F) || c == 0xFEFF;
}

// git's rule for HFS+: ".git" in any ASCII case once the ignorable code points are taken out.
bool is_hfs_dotgit(std::string_view name) {
  constexpr std::string_view kWord = ".git";
  size_t at = 0, matched = 0;
  while (at < name.size()) {
    auto c = next_code_point(name, at);
    if (!c) return false;
    if (hfs_ignores(*c)) continue;
    if (matched == kWord.size()) return false;
    char32_t lowered = *c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c;
    if (lowered != char32_t(kWord[matched])) return false;
    ++matched;
  }
  return matched == kWord.size();
}

}  // namespace

bool is_dot_git_component(std::string_view name) { return is_ntfs_dotgit(name) || is_hfs_dotgit(name); }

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

// Whether `location` (canonical) lies in a git folder of the work tree at `canonical_root`: below a
// name ".git", or in one of the folders its ".git" file points to (`pointed_git_dirs`).
bool in_git_folder(const fs::path& location, const fs::path& canonical_root, const std::vector<fs::path>& pointed) {
  auto inside = location.lexically_relative(canonical_root);
  if (std::ranges::any_of(inside, [](const fs::path& n) { return is_dot_git_component(n.string()); })) return true;
  return std::ranges::any_of(pointed, [&](const fs::path& d) { return path_is_within(location, d); });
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

// Where the walk down stopped: at which name (`kRoot` for the root itself), why, and whether that
// name is a symbolic link.
struct WalkStop {
  static constexpr size_t kRoot = size_t(-1);
  size_t at;
  int error_number;
  bool link;
};

// The one walk down a work tree: the folders `names` opened from `root` one at a time, never through
// a link, the last of them held open. With `create_missing` a missing folder is made on the way
// (permission bits 0777 less the creation mask).
std::expected<WorkTreeFolder, WalkStop> walk_down(const fs::path& root, std::span<const std::string> names,
                                                  bool create_missing) {
  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  WorkTreeFolder folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd() < 0) return std::unexpected(WalkStop{WalkStop::kRoot, errno, false});
  for (size_t i = 0; i < names.size(); ++i) {
    const char* name = names[i].c_str();
    int next = ::openat(folder.fd(), name, kFolderFlags);
    if (next < 0 && errno == ENOENT && create_missing) {
      if (::mkdirat(folder.fd(), name, 0777) != 0 && errno != EEXIST) return std::unexpected(WalkStop{i, errno, false});
      next = ::openat(folder.fd(), name, kFolderFlags);
    }
    if (next < 0) {
      int error_number = errno;
      struct stat st {};
      bool link = ::fstatat(folder.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return std::unexpected(WalkStop{i, error_number, link});
    }
    folder = WorkTreeFolder(next);
  }
  return folder;
}

// The names of a checked relative path ("a/b/c": a, b, c).
std::vector<std::string> split_names(std::string_view rel) {
  std::vector<std::string> names;
  for (size_t start = 0; start <= rel.size();) {
    size_t slash = std::min(rel.find('/', start), rel.size());
    names.emplace_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

CommandError escapes_error(std::string_view path) {
  return path_error(ErrorCode::PathOutsideRepo, fmt::format("path escapes repo root: {}", path));
}

}  // namespace

CommandError beyond_link_error(std::string_view path) {
  return path_error(ErrorCode::InvalidPath, fmt::format("path is beyond a symbolic link: {}", path));
}

std::optional<size_t> first_link_on_the_way(const fs::path& root, std::span<const std::string> names) {
  auto walked = walk_down(root, names, false);
  if (!walked && walked.error().link) return walked.error().at;
  return std::nullopt;
}

namespace {

// What the disk checks of one request's paths share: the root as the system names it, the git
// folders a ".git" file points to, and the leading folders already walked (a request of a
// thousand files in a few folders walks each folder once).
struct RootChecks {
  const fs::path& root;
  std::optional<fs::path> canonical_root;  // none: a root that is gone turns the disk checks off
  std::vector<fs::path> pointed;
  std::map<std::string, bool, std::less<>> leads_through_link;

  explicit RootChecks(const fs::path& r) : root(r) {
    std::error_code ec;
    fs::path c = fs::canonical(root, ec);
    if (ec) return;
    canonical_root = std::move(c);
    pointed = pointed_git_dirs(root);
  }
};

std::expected<std::string, CommandError> validate_under(RootChecks& checks, std::string_view input) {
  std::string quoted = decode_lossy(std::string(input));
  auto names = path_names(input, quoted, true);
  if (!names) return std::unexpected(std::move(names.error()));
  std::string result = joined(*names);
  if (!checks.canonical_root) return result;

  // As git judges a path it is handed: no leading name may be a symbolic link, and the last one is
  // never followed, since git stores a link as its target text. Where a link may lead matters only
  // to what the program reads or writes itself, which the work tree's door judges.
  auto leading = std::span(*names).first(names->size() - 1);
  std::string folder = result.substr(0, result.size() - names->back().size());
  auto known = checks.leads_through_link.find(folder);
  if (known == checks.leads_through_link.end())
    known = checks.leads_through_link.emplace(folder, first_link_on_the_way(checks.root, leading).has_value()).first;
  if (known->second) return std::unexpected(beyond_link_error(quoted));
  // With no link on the way the text names the place, which must not be a git folder that a ".git"
  // file points to inside the work tree.
  if (in_git_folder(*checks.canonical_root / result, *checks.canonical_root, checks.pointed))
    return std::unexpected(
        path_error(ErrorCode::PathOutsideRepo, fmt::format("path inside .git is rejected: {}", quoted)));
  return result;
}

}  // namespace

std::expected<std::string, CommandError> validate_repo_relative_path(const fs::path& root, std::string_view input) {
  RootChecks checks(root);
  return validate_under(checks, input);
}

std::expected<std::optional<std::string>, CommandError> last_link_destination(const fs::path& root,
                                                                             std::string_view rel) {
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path full = root / fs::path(std::string(rel));
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  // A link whose end does not exist is judged by where it points all the same.
  auto resolved = link_destination(full);
  if (!resolved || !path_is_within(*resolved, canonical_root)) return std::unexpected(escapes_error(rel));
  if (in_git_folder(*resolved, canonical_root, pointed_git_dirs(root)))
    return std::unexpected(
        path_error(ErrorCode::PathOutsideRepo, fmt::format("path links into a git folder: {}", rel)));
  return resolved->lexically_relative(canonical_root).generic_string();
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

CommandError FolderFailure::error(std::string_view rel) const {
  if (link) return beyond_link_error(rel);
  return path_error(ErrorCode::Io, describe_os_error(std::error_code(error_number, std::generic_category())));
}

std::expected<WorkTreeFolder, FolderFailure> walk_to_parent(const fs::path& root, std::string_view rel,
                                                            bool create_missing) {
  auto names = split_names(rel);
  auto walked = walk_down(root, std::span(names).first(names.size() - 1), create_missing);
  if (!walked) return std::unexpected(FolderFailure{walked.error().link, walked.error().error_number});
  return std::move(*walked);
}

std::expected<WorkTreeFolder, CommandError> open_parent_folder(const fs::path& root, std::string_view rel,
                                                               bool create_missing) {
  auto walked = walk_to_parent(root, rel, create_missing);
  if (!walked) return std::unexpected(walked.error().error(rel));
  return std::move(*walked);
}

std::expected<std::vector<std::string>, CommandError> validate_repo_relative_paths(
    const fs::path& root, const std::vector<std::string>& inputs) {
  if (inputs.empty()) return std::unexpected(path_error(ErrorCode::InvalidPath, "paths must not be empty"));
  std::vector<std::string> out;
  out.reserve(inputs.size());
  RootChecks checks(root);
  for (const auto& input : inputs) {
    auto one = validate_under(checks, input);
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
