/*
 * Turns git records and command responses into compact JSON, as a tree or as text, from one field
 * list per record. A `fields` overload hands its record's keys and values to a visitor: TreeWriter
 * fills a Json object, TextWriter appends text, and SizeWriter estimates the length of that text.
 * The macro near the end joins them for a record type; its to_json_text walks the record twice,
 * first to size the buffer and then to write it. Tree and text must stay byte for byte the same,
 * so a new kind of field has to be added to all three visitors with the same meaning.
 */
#include "git/types.hpp"

#include <type_traits>

#include "json_text.hpp"

namespace dovrelan::git {


// These strings are the values of "type" in a CommitRef's JSON, so changing one changes what
// readers of the JSON receive.
std::string_view to_string(RefType t) {
  switch (t) {
    case RefType::Head: return "head";
    case RefType::Branch: return "branch";
    case RefType::RemoteBranch: return "remote_branch";
    case RefType::Tag: return "tag";
    case RefType::Stash: return "stash";
  }
  // Reached only by a value outside the enumerators. With no default case above, the compiler can
  // warn when a new enumerator is left out. The fallback is the same type that CommitRef starts
  // with.
  return "branch";
}

// Gives the "operation" value of ConflictsResponse. The spelling is the JSON one: "cherry_pick"
// has an underscore, unlike git's cherry-pick command.
std::string_view to_string(ConflictOperation op) {
  switch (op) {
    case ConflictOperation::Merge: return "merge";
    case ConflictOperation::Rebase: return "rebase";
    case ConflictOperation::CherryPick: return "cherry_pick";
    case ConflictOperation::Revert: return "revert";
    case ConflictOperation::Stash: return "stash";
  }
  return "merge";
}

std::string_view to_string(DiffLineType t) {
  switch (t) {
    case DiffLineType::Add: return "add";
    case DiffLineType::Del: return "del";
    case DiffLineType::Context: return "context";
  }
  // Only for a value outside the enumerators; Context is also the type a DiffLine starts with.
  return "context";
}

// Compares the whole six-digit text. "100644", "100755" and an empty mode all give File. LargeFile
// is not a possible result, because a pointer has an ordinary file mode and is told apart by its
// text.
EntryKind kind_of_mode(std::string_view mode) {
  if (mode == "120000") return EntryKind::Link;
  if (mode == "160000") return EntryKind::Submodule;
  return EntryKind::File;
}

std::string_view to_string(EntryKind k) {
  switch (k) {
    case EntryKind::File: return "file";
    case EntryKind::Link: return "link";
    case EntryKind::Submodule: return "submodule";
    case EntryKind::LargeFile: return "large_file";
  }
  // Only for a value outside the enumerators, and the same kind that FileDiff starts with.
  return "file";
}

// ---- the fields of each record, listed once ----
//
// `fields(v, record)` names every field in order: `v.field` always written, `v.omit` left out when
// absent, `v.nullable` written as null when absent, `v.flag` written (as true) only when set. The
// JSON tree and the JSON text of a record are both made from this one list.

template <class V> void fields(V& v, const Person& r) {
  v.field("name", r.name);
  v.field("email", r.email);
}

template <class V> void fields(V& v, const CommitRef& r) {
  v.field("name", r.name);
  // Enums are passed as their strings. TextWriter::write has no branch for an enum: it would fall
  // through to the list branch and not compile.
  v.field("type", to_string(r.type));
  v.omit("remote", r.remote);
}

template <class V> void fields(V& v, const Commit& r) {
  v.field("sha", r.sha);
  v.field("short_sha", r.short_sha);
  v.field("message", r.message);
  v.field("body", r.body);
  v.field("author", r.author);
  v.field("committer", r.committer);
  // A root commit has no parents and gets an empty array here, not a missing key.
  v.field("parents", r.parents);
  v.field("timestamp", r.timestamp);
  v.field("refs", r.refs);
}

template <class V> void fields(V& v, const FileStatus& r) {
  v.field("path", r.path);
  v.omit("old_path", r.old_path);
  v.field("status", r.status);
  v.field("staged", r.staged);
}

template <class V> void fields(V& v, const Branch& r) {
  v.field("name", r.name);
  v.field("full_name", r.full_name);
  v.field("current", r.current);
  v.omit("remote", r.remote);
  v.omit("upstream", r.upstream);
  // `ahead` and `behind` are written even when `upstream` is left out, so a reader can't take
  // their presence as a sign of an upstream.
  v.field("ahead", r.ahead);
  v.field("behind", r.behind);
  v.omit("last_commit_sha", r.last_commit_sha);
  v.omit("last_commit_message", r.last_commit_message);
  v.omit("last_commit_date", r.last_commit_date);
}

template <class V> void fields(V& v, const Remote& r) {
  v.field("name", r.name);
  v.field("fetch_url", r.fetch_url);
  v.field("push_url", r.push_url);
}

template <class V> void fields(V& v, const StashEntry& r) {
  v.field("index", r.index);
  v.field("message", r.message);
  v.field("sha", r.sha);
  v.field("date", r.date);
  v.omit("branch", r.branch);
}

template <class V> void fields(V& v, const Tag& r) {
  v.field("name", r.name);
  v.field("sha", r.sha);
  v.omit("message", r.message);
  // The tagger is a nested record; when absent, the whole object is left out, not its name and
  // email one by one.
  v.omit("tagger", r.tagger);
  v.field("is_annotated", r.is_annotated);
}

template <class V> void fields(V& v, const BlameLine& r) {
  v.field("line_number", r.line_number);
  v.field("content", r.content);
  v.field("sha", r.sha);
  v.field("author", r.author);
  v.field("date", r.date);
}

template <class V> void fields(V& v, const DiffLine& r) {
  v.field("type", to_string(r.type));
  v.field("content", r.content);
  // A reader has to take a missing key as false, since a flag is written only when it is true.
  v.flag("no_newline", r.no_newline);
}

template <class V> void fields(V& v, const DiffHunk& r) {
  v.field("header", r.header);
  v.field("old_start", r.old_start);
  v.field("old_lines", r.old_lines);
  v.field("new_start", r.new_start);
  v.field("new_lines", r.new_lines);
  v.field("lines", r.lines);
}

template <class V> void fields(V& v, const FileDiff& r) {
  v.field("path", r.path);
  v.field("status", r.status);
  v.field("hunks", r.hunks);
  v.field("is_binary", r.is_binary);
  v.field("additions", r.additions);
  v.field("deletions", r.deletions);
  v.omit("old_mode", r.old_mode);
  v.omit("new_mode", r.new_mode);
  v.flag("conflicted", r.conflicted);
  // Written for ordinary files too, as "file", unlike the two flags around it, which disappear
  // when false.
  v.field("kind", to_string(r.kind));
  v.flag("deleted", r.deleted);
  v.omit("large_file_size", r.large_file_size);
}

template <class V> void fields(V& v, const ReflogEntry& r) {
  v.field("sha", r.sha);
  v.field("short_sha", r.short_sha);
  v.field("action", r.action);
  v.field("message", r.message);
  v.field("date", r.date);
}

template <class V> void fields(V& v, const WorktreeEntry& r) {
  v.field("path", r.path);
  v.field("head", r.head);
  v.field("branch", r.branch);
  v.field("bare", r.bare);
  v.field("main", r.main);
  v.field("locked", r.locked);
  // The key is always present, so a worktree locked without a reason reads
  // "locked":true,"lock_reason":null.
  v.nullable("lock_reason", r.lock_reason);
}

template <class V> void fields(V& v, const SubmoduleEntry& r) {
  v.field("path", r.path);
  v.field("sha", r.sha);
  v.field("url", r.url);
  v.field("status", r.status);
}

template <class V> void fields(V& v, const FinishedRebase& r) {
  v.field("orig_head", r.orig_head);
  v.nullable("branch", r.branch);
}

template <class V> void fields(V& v, const MutationResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("ok", r.ok);
}

template <class V> void fields(V& v, const OpenRepoResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("path", r.path);
  v.field("name", r.name);
  v.field("branch", r.branch);
  v.field("is_bare", r.is_bare);
}

template <class V> void fields(V& v, const StatusResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("branch", r.branch);
  v.field("files", r.files);
}

template <class V> void fields(V& v, const LogResponse& r) {
  v.field("repo_id", r.repo_id);
  // Before the commits, which stay last: a long page's text is written and sent commit by commit.
  v.omit("unreadable_refs", r.unreadable_refs);
  v.field("commits", r.commits);
}

template <class V> void fields(V& v, const CommitResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("commit", r.commit);
}

template <class V> void fields(V& v, const DiffResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("files", r.files);
}

template <class V> void fields(V& v, const BranchListResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("current", r.current);
  v.field("branches", r.branches);
}

template <class V> void fields(V& v, const RemoteListResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("remotes", r.remotes);
}

template <class V> void fields(V& v, const TagListResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("tags", r.tags);
}

template <class V> void fields(V& v, const StashListResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("stashes", r.stashes);
}

template <class V> void fields(V& v, const BlameResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("lines", r.lines);
}

template <class V> void fields(V& v, const ReflogResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("entries", r.entries);
}

template <class V> void fields(V& v, const BisectResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("output", r.output);
}

template <class V> void fields(V& v, const WorktreeListResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("worktrees", r.worktrees);
}

template <class V> void fields(V& v, const SubmoduleListResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("submodules", r.submodules);
}

template <class V> void fields(V& v, const ConflictsResponse& r) {
  v.field("repo_id", r.repo_id);
  // Turns an optional enum into an optional string, so that an absent operation is still left out.
  // The view points into a string literal and stays valid after this expression.
  v.omit("operation", r.operation ? std::optional(to_string(*r.operation)) : std::nullopt);
  v.field("conflicts", r.conflicts);
}

template <class V> void fields(V& v, const MergeResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("ok", r.ok);
  v.field("completed", r.completed);
  v.field("conflicts", r.conflicts);
  v.field("squashed", r.squashed);
  v.nullable("squash_message", r.squash_message);
}

template <class V> void fields(V& v, const ContinueResponse& r) {
  v.field("repo_id", r.repo_id);
  v.field("ok", r.ok);
  v.field("completed", r.completed);
  // Either null or a whole nested object, whose own `branch` may be null in turn.
  v.nullable("finished_rebase", r.finished_rebase);
}

template <class V> void fields(V& v, const InitRepoResponse& r) {
  v.field("path", r.path);
  v.field("created", r.created);
}

template <class V> void fields(V& v, const CloneRepoResponse& r) {
  v.field("path", r.path);
  v.field("ok", r.ok);
}

// ---- the two writers ----

namespace {

// Builds a JSON object; nested records go through their `to_json`.
struct TreeWriter {
  // A reference to the caller's Json, which to_json has already set to an empty object. Without
  // that reset, keys from an earlier value could remain.
  Json& j;
  // The assignment converts the value: nlohmann finds the `to_json` of a nested record by
  // argument-dependent lookup and makes an array of a vector.
  template <class T> void field(const char* key, const T& value) { j[key] = value; }
  template <class T> void omit(const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
  }
  template <class T> void nullable(const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
    else j[key] = nullptr;
  }
  void flag(const char* key, bool value) {
    if (value) j[key] = true;
  }
};

// True for a type that has a `fields` overload; strings, numbers and vectors have none. Only the
// call's signature is tested, not its body. As the overloads take a visitor of any type, testing
// with TreeWriter answers for TextWriter and SizeWriter too.
template <class T> concept Record = requires(TreeWriter& w, const T& r) { fields(w, r); };

// Writes the text of an object, one key after the other.
class TextWriter {
 public:
  explicit TextWriter(JsonText& out) : out_(out) {}

  template <class T> void field(const char* key, const T& value) {
    key_(key);
    write(value);
  }
  template <class T> void omit(const char* key, const std::optional<T>& value) {
    if (value) field(key, *value);
  }
  template <class T> void nullable(const char* key, const std::optional<T>& value) {
    // The key is written before the value is looked at, since null needs it as well; `omit` must
    // do the reverse.
    key_(key);
    if (value) write(*value);
    else out_.null();
  }
  void flag(const char* key, bool value) {
    if (value) field(key, true);
  }

  // The order of the branches matters. A bool is also an unsigned integral type, so tested later
  // it would come out as 1 instead of true. A std::string can be iterated like a list, so it has
  // to be caught before the last branch, which would write its characters as array items.
  template <class T> void write(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      out_.boolean(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      // Widened to one signed and one unsigned 64-bit type, so a uint32_t count and a uint64_t
      // size share the branch below.
      out_.number(static_cast<int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
      out_.number(static_cast<uint64_t>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      out_.string(value);
    } else if constexpr (Record<T>) {
      // A nested object needs a writer of its own: its first key must come without a comma, while
      // this writer's `first_` has to keep its state for the keys that follow. Both append to the
      // same text.
      TextWriter inner(out_);
      out_.raw("{");
      fields(inner, value);
      out_.raw("}");
    } else {
      out_.raw("[");
      bool first = true;
      for (const auto& item : value) {
        if (!first) out_.raw(",");
        first = false;
        // Recursion lets a list hold records, strings or further lists. Two strings a and b give
        // ["a","b"]; an empty list gives [].
        write(item);
      }
      out_.raw("]");
    }
  }

 private:
  // Writes "name": for the first key and ,"name": for later ones. The key goes out raw, without
  // escaping, so it has to be a literal with no quotes, backslashes or control characters.
  void key_(const char* key) {
    out_.raw(first_ ? "\"" : ",\"");
    out_.raw(key);
    out_.raw("\":");
    first_ = false;
  }
  JsonText& out_;
  // Changed only when a key is really written. An absent `omit` or an unset `flag` leaves it
  // alone, so a skipped first field causes no stray comma.
  bool first_ = true;
};

}  // namespace

// Adds up the bytes of a record's text, escapes aside, so that the text is written into one
// buffer of the right size instead of one that grows (and is copied) a score of times.
class SizeWriter {
 public:
  // Only ever grows, so one SizeWriter serves for one estimate.
  size_t bytes = 0;

  template <class T> void field(const char* key, const T& value) {
    // The 4 covers two quotes, the colon and a comma. For "sha" that is 3 + 4 = 7; the first key
    // of an object has no comma, so the sum is one too high there.
    bytes += std::char_traits<char>::length(key) + 4;
    add(value);
  }
  template <class T> void omit(const char* key, const std::optional<T>& value) {
    if (value) field(key, *value);
  }
  template <class T> void nullable(const char* key, const std::optional<T>& value) {
    // Null is counted like a bool, 20 bytes for the 4 it takes, which errs on the large side.
    if (value) field(key, *value);
    else field(key, false);
  }
  void flag(const char* key, bool value) {
    if (value) field(key, true);
  }

  template <class T> void add(const T& value) {
    if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T>) {
      // 20 characters hold the longest 64-bit values, 18446744073709551615 and
      // -9223372036854775808, and also true and false.
      bytes += 20;
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      // The 2 is for the quotes. Characters that need escaping take more than is counted here; the
      // extra sixteenth in to_json_text leaves some room for them.
      bytes += std::string_view(value).size() + 2;
    } else if constexpr (Record<T>) {
      bytes += 2;
      // Continues with this same object, unlike TextWriter, because there is no comma state to
      // keep apart and the nested bytes belong in the same sum.
      fields(*this, value);
    } else {
      bytes += 2;
      for (const auto& item : value) {
        // One comma per item, which is one more than needed. The strings ab and c count 2 + (1 +
        // 4) + (1 + 3) = 11, while ["ab","c"] is 10 long.
        bytes += 1;
        add(item);
      }
    }
  }
};

// Defines the three ways to get a record's JSON. append_json_text keeps what `out` already holds
// and reserves nothing itself. to_json_text asks for the estimate plus a sixteenth, so 1600
// counted bytes become 1700. The estimate affects only the allocation: text with many escapes can
// outgrow it and is still complete, because the string grows as usual.
#define DOVRELAN_RECORD_WRITERS(T)                                  \
  void to_json(Json& j, const T& v) {                               \
    j = Json::object();                                             \
    TreeWriter w{j};                                                \
    fields(w, v);                                                   \
  }                                                                 \
  template <> void append_json_text(std::string& out, const T& v) { \
    JsonText text(out);                                             \
    TextWriter(text).write(v);                                      \
  }                                                                 \
  template <> std::string to_json_text(const T& v) {                \
    SizeWriter size;                                                \
    size.add(v);                                                    \
    std::string out;                                                \
    reserve_large_text(out, size.bytes + size.bytes / 16);          \
    append_json_text(out, v);                                       \
    return out;                                                     \
  }

// A new record needs a line here besides its `fields` overload and its `to_json` declaration in
// the header; without the line, calls to its writers compile but do not link. A type may be listed
// only once. The order is free, since nested records are reached through `fields` or through the
// declared `to_json` functions.
DOVRELAN_RECORD_WRITERS(Person)
DOVRELAN_RECORD_WRITERS(CommitRef)
DOVRELAN_RECORD_WRITERS(Commit)
DOVRELAN_RECORD_WRITERS(FileStatus)
DOVRELAN_RECORD_WRITERS(Branch)
DOVRELAN_RECORD_WRITERS(Remote)
DOVRELAN_RECORD_WRITERS(StashEntry)
DOVRELAN_RECORD_WRITERS(Tag)
DOVRELAN_RECORD_WRITERS(BlameLine)
DOVRELAN_RECORD_WRITERS(DiffLine)
DOVRELAN_RECORD_WRITERS(DiffHunk)
DOVRELAN_RECORD_WRITERS(FileDiff)
DOVRELAN_RECORD_WRITERS(ReflogEntry)
DOVRELAN_RECORD_WRITERS(WorktreeEntry)
DOVRELAN_RECORD_WRITERS(SubmoduleEntry)
DOVRELAN_RECORD_WRITERS(FinishedRebase)
DOVRELAN_RECORD_WRITERS(MutationResponse)
DOVRELAN_RECORD_WRITERS(OpenRepoResponse)
DOVRELAN_RECORD_WRITERS(StatusResponse)
DOVRELAN_RECORD_WRITERS(LogResponse)
DOVRELAN_RECORD_WRITERS(CommitResponse)
DOVRELAN_RECORD_WRITERS(DiffResponse)
DOVRELAN_RECORD_WRITERS(BranchListResponse)
DOVRELAN_RECORD_WRITERS(RemoteListResponse)
DOVRELAN_RECORD_WRITERS(TagListResponse)
DOVRELAN_RECORD_WRITERS(StashListResponse)
DOVRELAN_RECORD_WRITERS(BlameResponse)
DOVRELAN_RECORD_WRITERS(ReflogResponse)
DOVRELAN_RECORD_WRITERS(BisectResponse)
DOVRELAN_RECORD_WRITERS(WorktreeListResponse)
DOVRELAN_RECORD_WRITERS(SubmoduleListResponse)
DOVRELAN_RECORD_WRITERS(ConflictsResponse)
DOVRELAN_RECORD_WRITERS(MergeResponse)
DOVRELAN_RECORD_WRITERS(ContinueResponse)
DOVRELAN_RECORD_WRITERS(InitRepoResponse)
DOVRELAN_RECORD_WRITERS(CloneRepoResponse)

#undef DOVRELAN_RECORD_WRITERS

}  // namespace dovrelan::git
