#pragma once
// The records that git output is parsed into and the responses of repository commands. Each is
// written as compact JSON with its keys in the order of its fields, either as a tree
// (`Json j = record;`) or straight to text (`to_json_text(record)`, the same bytes). Times are
// milliseconds since the Unix epoch. An optional field is either left out ("omit") or written as
// null ("null"), as noted per field.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace dovrelan::git {

enum class RefType { Head, Branch, RemoteBranch, Tag, Stash };
enum class ConflictOperation { Merge, Rebase, CherryPick, Revert, Stash };
enum class DiffLineType { Add, Del, Context };
// What a diff's path holds, by the mode git prints for it and, for a large-file pointer, by its text.
enum class EntryKind { File, Link, Submodule, LargeFile };
// The kind a mode git prints names ("120000" a link, "160000" a submodule, any other a file).
EntryKind kind_of_mode(std::string_view mode);

std::string_view to_string(RefType t);
std::string_view to_string(ConflictOperation op);
std::string_view to_string(DiffLineType t);
std::string_view to_string(EntryKind k);

struct Person {
  std::string name;
  std::string email;  // without angle brackets
  bool operator==(const Person&) const = default;
};

struct CommitRef {
  std::string name;  // a remote-tracking branch keeps its remote: "origin/main"
  RefType type = RefType::Branch;
  std::optional<std::string> remote;  // omit; only for remote_branch
  bool operator==(const CommitRef&) const = default;
};

struct Commit {
  std::string sha;
  std::string short_sha;
  std::string message;  // subject
  std::string body;     // as git printed it
  Person author;
  Person committer;
  std::vector<std::string> parents;  // empty for a root commit
  int64_t timestamp = 0;             // author time, ms
  std::vector<CommitRef> refs;
};

struct FileStatus {
  std::string path;
  std::optional<std::string> old_path;  // omit
  std::string status;                   // "M", "A", "D", "R", "C", "U", "?", "!"
  bool staged = false;
  bool operator==(const FileStatus&) const = default;
};

struct Branch {
  std::string name;
  std::string full_name;
  bool current = false;
  std::optional<std::string> remote;               // omit
  std::optional<std::string> upstream;             // omit
  uint32_t ahead = 0;
  uint32_t behind = 0;
  std::optional<std::string> last_commit_sha;      // omit
  std::optional<std::string> last_commit_message;  // omit
  std::optional<int64_t> last_commit_date;         // omit, ms
};

struct Remote {
  std::string name;
  std::string fetch_url;
  std::string push_url;
  bool operator==(const Remote&) const = default;
};

struct StashEntry {
  uint32_t index = 0;
  std::string message;
  std::string sha;
  int64_t date = 0;                   // ms
  std::optional<std::string> branch;  // omit
};

struct Tag {
  std::string name;
  std::string sha;
  std::optional<std::string> message;  // omit
  std::optional<Person> tagger;        // omit
  bool is_annotated = false;
};

struct BlameLine {
  uint32_t line_number = 0;
  std::string content;
  std::string sha;
  std::string author;
  int64_t date = 0;  // ms
};

struct DiffLine {
  DiffLineType type = DiffLineType::Context;
  std::string content;
  // The line is the last of its side and has no final line break ("\ No newline at end of
  // file" followed it). Written as `"no_newline":true`, left out when false.
  bool no_newline = false;
};

struct DiffHunk {
  std::string header;
  uint32_t old_start = 0;
  uint32_t old_lines = 0;
  uint32_t new_start = 0;
  uint32_t new_lines = 0;
  std::vector<DiffLine> lines;
};

struct FileDiff {
  std::string path;
  std::string status;
  std::vector<DiffHunk> hunks;
  bool is_binary = false;
  uint32_t additions = 0;
  uint32_t deletions = 0;
  // The file's modes as git names them ("100644", "120000" for a link, "160000" for a submodule),
  // each present only when git prints it: a mode change, a new or deleted file, a type change.
  std::optional<std::string> old_mode;
  std::optional<std::string> new_mode;
  // An unmerged path: its hunks, if any, are git's combined diff, which no patch can be built from.
  bool conflicted = false;
  // The entry after the change, or before it when the change deletes it; a type change is the new
  // kind, with `old_mode` telling the old one.
  EntryKind kind = EntryKind::File;
  // The change removes the path ("deleted file mode").
  bool deleted = false;
  // A large-file pointer's "size" line: the bytes that large-file storage keeps for it.
  std::optional<uint64_t> large_file_size;
};

struct ReflogEntry {
  std::string sha;
  std::string short_sha;
  std::string action;
  std::string message;
  int64_t date = 0;  // ms
};

struct WorktreeEntry {
  std::string path;
  std::string head;
  std::string branch;
  bool bare = false;
  bool main = false;
  bool locked = false;
  std::optional<std::string> lock_reason;  // null
};

struct SubmoduleEntry {
  std::string path;
  std::string sha;
  std::string url;
  std::string status;  // "clean", "modified", "uninitialized", "conflict", "unknown"
};

struct FinishedRebase {
  std::string orig_head;
  std::optional<std::string> branch;  // null
};

// Responses.

struct MutationResponse {
  std::string repo_id;
  bool ok = true;
};

struct OpenRepoResponse {
  std::string repo_id;
  std::string path;
  std::string name;
  std::string branch;
  bool is_bare = false;
};

struct StatusResponse {
  std::string repo_id;
  std::string branch;
  std::vector<FileStatus> files;
};

struct LogResponse {
  std::string repo_id;
  std::vector<Commit> commits;
  // Refs the walk left out because git could not read them; absent when there were none.
  std::optional<std::vector<std::string>> unreadable_refs = std::nullopt;
};

struct CommitResponse {
  std::string repo_id;
  Commit commit;
};

struct DiffResponse {
  std::string repo_id;
  std::vector<FileDiff> files;
};

struct BranchListResponse {
  std::string repo_id;
  std::string current;
  std::vector<Branch> branches;
};

struct RemoteListResponse {
  std::string repo_id;
  std::vector<Remote> remotes;
};

struct TagListResponse {
  std::string repo_id;
  std::vector<Tag> tags;
};

struct StashListResponse {
  std::string repo_id;
  std::vector<StashEntry> stashes;
};

struct BlameResponse {
  std::string repo_id;
  std::vector<BlameLine> lines;
};

struct ReflogResponse {
  std::string repo_id;
  std::vector<ReflogEntry> entries;
};

struct BisectResponse {
  std::string repo_id;
  std::string output;
};

struct WorktreeListResponse {
  std::string repo_id;
  std::vector<WorktreeEntry> worktrees;
};

struct SubmoduleListResponse {
  std::string repo_id;
  std::vector<SubmoduleEntry> submodules;
};

struct ConflictsResponse {
  std::string repo_id;
  std::optional<ConflictOperation> operation;  // omit when none is in progress
  std::vector<std::string> conflicts;
};

struct MergeResponse {
  std::string repo_id;
  bool ok = true;
  bool completed = false;
  std::vector<std::string> conflicts;
  bool squashed = false;
  std::optional<std::string> squash_message;  // null
};

struct ContinueResponse {
  std::string repo_id;
  bool ok = true;
  bool completed = false;
  std::optional<FinishedRebase> finished_rebase;  // null
};

struct InitRepoResponse {
  std::string path;
  bool created = false;
};

struct CloneRepoResponse {
  std::string path;
  bool ok = true;
};

// The record's compact JSON text, byte for byte its tree's dump, written in one pass without the
// tree: large lists (commits, blame lines, diff lines) are answered this way. Defined for every
// record below.
template <class T> std::string to_json_text(const T& v);
// The same text appended to `out`, for a list written record by record as its parts arrive.
template <class T> void append_json_text(std::string& out, const T& v);

// JSON trees, found by nlohmann through argument-dependent lookup.
void to_json(Json& j, const Person& v);
void to_json(Json& j, const CommitRef& v);
void to_json(Json& j, const Commit& v);
void to_json(Json& j, const FileStatus& v);
void to_json(Json& j, const Branch& v);
void to_json(Json& j, const Remote& v);
void to_json(Json& j, const StashEntry& v);
void to_json(Json& j, const Tag& v);
void to_json(Json& j, const BlameLine& v);
void to_json(Json& j, const DiffLine& v);
void to_json(Json& j, const DiffHunk& v);
void to_json(Json& j, const FileDiff& v);
void to_json(Json& j, const ReflogEntry& v);
void to_json(Json& j, const WorktreeEntry& v);
void to_json(Json& j, const SubmoduleEntry& v);
void to_json(Json& j, const FinishedRebase& v);
void to_json(Json& j, const MutationResponse& v);
void to_json(Json& j, const OpenRepoResponse& v);
void to_json(Json& j, const StatusResponse& v);
void to_json(Json& j, const LogResponse& v);
void to_json(Json& j, const CommitResponse& v);
void to_json(Json& j, const DiffResponse& v);
void to_json(Json& j, const BranchListResponse& v);
void to_json(Json& j, const RemoteListResponse& v);
void to_json(Json& j, const TagListResponse& v);
void to_json(Json& j, const StashListResponse& v);
void to_json(Json& j, const BlameResponse& v);
void to_json(Json& j, const ReflogResponse& v);
void to_json(Json& j, const BisectResponse& v);
void to_json(Json& j, const WorktreeListResponse& v);
void to_json(Json& j, const SubmoduleListResponse& v);
void to_json(Json& j, const ConflictsResponse& v);
void to_json(Json& j, const MergeResponse& v);
void to_json(Json& j, const ContinueResponse& v);
void to_json(Json& j, const InitRepoResponse& v);
void to_json(Json& j, const CloneRepoResponse& v);

}  // namespace dovrelan::git
