#pragma once
// The checks every request value passes before it reaches git or the file system: repository-
// relative paths, option-like values, and folders to be opened as repositories.
#include <expected>
#include <optional>
#include <span>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/error.hpp"

namespace dovrelan::git {

// The normalised repository-relative path ("a/b"), or an error, judged as git judges a path it is
// handed: by its text inside the work tree and outside every git folder, with no leading name that
// is a symbolic link; the last name is never followed, since git stores a link as its target text.
// The text is checked as received: blanks around a name are part of the name, so a request never
// addresses a different file. What the program reads or writes itself passes the work tree's door
// as well (fs_io.hpp).
std::expected<std::string, CommandError> validate_repo_relative_path(const std::filesystem::path& root,
                                                                     std::string_view input);

// The path rule for reads from a commit's tree, which touch no file on disk: the text rules alone,
// and a name ".git" that a commit recorded is kept, so the answer is what git answers for it.
std::expected<std::string, CommandError> validate_history_path(std::string_view input);

// "path is beyond a symbolic link: {path}", the refusal of a path whose leading name is a link.
CommandError beyond_link_error(std::string_view path);

// The first of `names`, walked down from `root` as folders, that is a symbolic link (by index);
// none when the walk ends at a name that is missing or no folder, since nothing lies below it.
std::optional<size_t> first_link_on_the_way(const std::filesystem::path& root, std::span<const std::string> names);

// Where the last name of the checked path `rel` leads when it is a symbolic link, followed hop by
// hop as the system follows it (also to a place that does not exist yet): the work-tree path
// there ("" for the root itself), or a refusal when it lies outside the work tree ("path escapes
// repo root: {rel}") or in a git folder ("path links into a git folder: {rel}"). None when the
// last name is no link.
std::expected<std::optional<std::string>, CommandError> last_link_destination(const std::filesystem::path& root,
                                                                             std::string_view rel);

// The folder that holds the last name of a checked relative path, held open. It is reached from the
// root one name at a time without following a link, so that a write or a removal through it lands
// where the path rule judged it even when a link was put in place after the check.
class WorkTreeFolder {
 public:
  explicit WorkTreeFolder(int fd) : fd_(fd) {}
  WorkTreeFolder(WorkTreeFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WorkTreeFolder& operator=(WorkTreeFolder&& other) noexcept;
  ~WorkTreeFolder();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Why the walk down to a folder failed: a link on the way, or the system's error number.
struct FolderFailure {
  bool link = false;
  int error_number = 0;
  // `beyond_link_error` of `rel` for a link, otherwise code "io" and the system's own text.
  CommandError error(std::string_view rel) const;
};

// The walk of `open_parent_folder`, its failure told as a `FolderFailure`.
std::expected<WorkTreeFolder, FolderFailure> walk_to_parent(const std::filesystem::path& root, std::string_view rel,
                                                            bool create_missing);

// Opens the folder of `rel`'s last name below `root`; with `create_missing` the missing folders are
// made on the way (permission bits 0777 less the creation mask). A leading name that is a link
// fails with `beyond_link_error`; any other failure with code "io" and the system's own text.
std::expected<WorkTreeFolder, CommandError> open_parent_folder(const std::filesystem::path& root, std::string_view rel,
                                                               bool create_missing);

// The last name of a relative path ("c" of "a/b/c").
std::string_view last_name(std::string_view rel);

std::expected<std::vector<std::string>, CommandError> validate_repo_relative_paths(
    const std::filesystem::path& root, const std::vector<std::string>& inputs);

// Refuses a value that git would read as an option: `{label} must not start with "-"`.
std::expected<void, CommandError> reject_leading_dash(std::string_view value, std::string_view label);

std::expected<std::filesystem::path, CommandError> canonical_repo_path(const std::filesystem::path& folder);

// The folder exists and holds an entry named ".git" (folder, file or resolving link).
std::expected<void, CommandError> validate_git_dir(const std::filesystem::path& folder);

// A component that git would take for its own folder on some file system, as git's own rules for
// NTFS and HFS+ judge it: ".git" or its short name "git~1" in any ASCII case, followed by dots and
// blanks or by a colon (an NTFS stream, ".git::$INDEX_ALLOCATION") or a backslash; or ".git" with
// code points that HFS+ ignores (U+200C, U+FEFF, ...) anywhere in it.
bool is_dot_git_component(std::string_view name);

// Whether `path` is `root` or lies below it, component by component.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Path text for messages and replies: bytes that are not UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace dovrelan::git
