#pragma once
// The user's SSH directory as the only place the SSH commands touch: "~" expansion, confinement of
// every requested path to the directory, the names that SSH itself owns, and atomic private writes.
// Also the commands ssh_dir, ssh_read_text_file and ssh_write_text_file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dovrelan::ssh {

// Trimmed; "~" alone is the home folder (the SSH directory's parent) and "~/rest" lies under it.
// Nothing else is expanded: no "~user", no environment variables.
std::filesystem::path expand_user_path(std::string_view text);

// "config", "known_hosts", "authorized_keys" and the other files of SSH itself, in any ASCII case.
bool is_protected_ssh_filename(std::string_view name);

// Where a file named by a request lies, refused unless it is inside `ssh_dir` once every link is
// followed. With `create`, missing folders up to the file's parent are made and the parent is set
// to 0700. A link at the file's own place is returned as itself (a write replaces the link).
std::expected<std::filesystem::path, std::string> confine_to_ssh_dir(const std::filesystem::path& ssh_dir,
                                                                     const std::filesystem::path& path, bool create);

// The confined path, or, where confinement refuses, the canonical path of an existing regular
// "*.pub" file anywhere: public keys may be read from wherever they lie.
std::expected<std::filesystem::path, std::string> resolve_ssh_read_path(const std::filesystem::path& ssh_dir,
                                                                        const std::filesystem::path& path);

// Writes `bytes` to a new ".tmp……" file beside `path` with exactly `mode`, then renames it over
// `path`, so the target is never seen half-written. Messages name the target, not the temporary.
std::expected<void, std::string> write_ssh_file_secure(const std::filesystem::path& path, std::string_view bytes,
                                                       uint32_t mode);

// Before an existing regular file is replaced by different bytes, its content stays beside it as
// "{name}.dovrelan-old-{yyyymmddThhmmssZ}" (UTC; "-2", "-3", … when taken), a hard link of the old
// file. Nothing is kept for equal bytes or a missing file. Answers the kept copy's path, if any.
std::expected<std::optional<std::filesystem::path>, std::string> keep_previous_copy(
    const std::filesystem::path& target, std::string_view new_bytes);

// The marker in the names of kept copies; key detection skips them.
inline constexpr std::string_view kKeptCopyMarker = ".dovrelan-old-";

struct SSHWriteTextFileRequest {
  std::string path;
  std::string contents;
  std::optional<uint32_t> mode;
};

// The body of ssh_write_text_file against `ssh_dir`.
std::expected<void, std::string> write_text_file(const std::filesystem::path& ssh_dir,
                                                 const SSHWriteTextFileRequest& req);
// The body of ssh_read_text_file against `ssh_dir`.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& ssh_dir, std::string_view path);

}  // namespace dovrelan::ssh
