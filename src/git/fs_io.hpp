#pragma once
// Repository file access for the editing views (read, save, delete one working-tree file) and blob
// reads for the previews. Every content that crosses the boundary carries its blob id, so a save
// can refuse to overwrite a file that changed on disk since it was opened.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"
#include "git/paths.hpp"
#include "json.hpp"

namespace dovrelan::git {

// The largest file the backend reads into memory; the same figure as the executor's output cap.
inline constexpr uint64_t kMaxReadBytes = 52'428'800;

struct RepoFileRequest {
  std::string repo_id;
  std::string path;
};

struct RepoFileWriteRequest {
  std::string repo_id;
  std::string path;
  std::string content;
  std::optional<std::string> expected_sha;
};

struct RepoBlobRequest {
  std::string repo_id;
  std::string path;
  std::string revision;
};

struct RepoFileContentResponse {
  std::string repo_id;
  std::string path;
  std::string content;
  std::string sha;
  Json to_json() const;
};

struct RepoBlobResponse {
  std::string repo_id;
  std::string path;
  std::string base64;
  Json to_json() const;
};

// "No such file or directory (os error 2)": the operating system's text and its number.
std::string os_error_text(int error_number);

// Why a file could not be read: an errno value, the size limit, or a refusal of the work tree's
// door told in its own words (a link out of the work tree, not a regular file).
struct ReadFailure {
  int error_number = 0;
  bool too_large = false;
  std::optional<CommandError> refusal;
  bool not_found() const;
  std::string text(uint64_t limit = kMaxReadBytes) const;
  // The refusal as it is, or "{what}: {text}" with code "not_found" for a missing file and "io"
  // otherwise.
  CommandError error(std::string_view what, uint64_t limit = kMaxReadBytes) const;
};

// Reads a whole file (symbolic links followed). The size is checked before reading and at most
// `limit` + 1 bytes are read, so a file that grows meanwhile is still refused.
std::expected<std::string, ReadFailure> read_file_capped(const std::filesystem::path& file,
                                                         uint64_t limit = kMaxReadBytes);
// The same for the entry `name` of an open folder (a link as `name` followed).
std::expected<std::string, ReadFailure> read_file_capped_at(int folder, const std::string& name,
                                                            uint64_t limit = kMaxReadBytes);

// ---- The work tree's door ----
// Every byte the program reads or writes itself in a work tree passes here (paths handed to git
// are judged by the path rule alone): the folders are walked down from the root without following
// a link, only a regular file is opened, non-blocking, and no more than the cap is read. So a
// repository's content cannot make a read block (a FIFO, a device), run without bound (a link to
// /dev/zero) or reach a git folder or the outside through a link.

// "not a regular file: {rel}", the door's refusal of a FIFO, a device, a socket.
CommandError not_regular_file_error(std::string_view rel);

// How the door takes a symbolic link as the last name of a path.
enum class LastLink {
  // Read what it leads to, when that lies inside the work tree and outside its git folders
  // (`last_link_destination`), walked down again without following a link.
  FollowInside,
  // Read its target text, as git stores a link; the link is never followed.
  AsText,
  // Refuse it ("path is beyond a symbolic link"), as git refuses to read an in-tree attributes file
  // that is a link.
  Refuse,
};

// The bytes of the work-tree file `rel` (a path the path rule answered) below `root`, through the
// door: at most `limit` bytes, else `too_large`; a folder fails with EISDIR.
std::expected<std::string, ReadFailure> read_worktree_file(const std::filesystem::path& root, std::string_view rel,
                                                           uint64_t limit = kMaxReadBytes,
                                                           LastLink last = LastLink::FollowInside);

// One work-tree path as git would record it: a regular file's bytes and exec bit, a link's target
// text, nothing there, or anything else (a folder, a FIFO, a device, a name below a link).
struct WorkTreePath {
  enum class Kind { Missing, File, Link, Other };
  Kind kind = Kind::Missing;
  bool executable = false;
  std::string bytes;
};

// The entries of `rels` (paths the path rule answered) below `root`, through the door, each
// folder walked once for all names in it. None once the bytes read in all pass `limit`, when a
// read fails for another reason than a missing name, or once `stop` is asked.
std::optional<std::vector<WorkTreePath>> read_worktree_entries(const std::filesystem::path& root,
                                                                const std::vector<std::string>& rels,
                                                                uint64_t limit, std::stop_token stop = {});

// Whether the last name of `rel` is a symbolic link now (looked at without following it).
bool is_worktree_link(const std::filesystem::path& root, std::string_view rel);

// nullopt for valid UTF-8, otherwise the decoding error's text:
// "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_error(std::string_view bytes);

// Standard Base64 with padding and no line breaks.
std::string encode_base64(std::string_view bytes);
// The same, written at the end of `out`.
void append_base64(std::string& out, std::string_view bytes);

// Where a blob read takes its bytes from: the working tree, or `git show {spec}`.
struct BlobSource {
  bool worktree = false;
  std::string spec;
};
// Refuses every revision that could be read as an option or that is not a plain revision name;
// the error is "unsafe blob revision: {revision}".
std::expected<BlobSource, std::string> blob_git_spec(std::string_view revision, std::string_view path);

// ".tmp" followed by six random letters or digits.
std::string temp_file_name();

// The blob id git gives these bytes ("hash-object --no-filters --stdin"); never computed here, so
// it follows the repository's object format.
std::expected<std::string, CommandError> blob_sha(const std::filesystem::path& root, std::string bytes);

// The door's write: replaces the last name of `rel` in its open `folder` (shown in messages as
// `shown_folder`) through a synced temporary file beside it, keeping the target's permission bits;
// refuses a symbolic link and anything else that is not a regular file.
// Errors carry `repo_id` and name `rel`.
std::expected<void, CommandError> write_atomic(const WorkTreeFolder& folder, const std::filesystem::path& shown_folder,
                                               std::string_view bytes, std::string_view repo_id, std::string_view rel);

}  // namespace dovrelan::git
