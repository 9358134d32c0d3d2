#include "git/types.hpp"

namespace dovrelan::git {

namespace {

// Writes an optional value: left out when absent.
template <class T> void put_omit(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}
// Writes an optional value: null when absent.
template <class T> void put_null(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
  else j[key] = nullptr;
}

}  // namespace

std::string_view to_string(RefType t) {
  switch (t) {
    case RefType::Head: return "head";
    case RefType::Branch: return "branch";
    case RefType::RemoteBranch: return "remote_branch";
    case RefType::Tag: return "tag";
    case RefType::Stash: return "stash";
  }
  return "branch";
}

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
  return "context";
}

void to_json(Json& j, const Person& v) {
  j = Json::object();
  j["name"] = v.name;
  j["email"] = v.email;
}

void to_json(Json& j, const CommitRef& v) {
  j = Json::object();
  j["name"] = v.name;
  j["type"] = to_string(v.type);
  put_omit(j, "remote", v.remote);
}

void to_json(Json& j, const Commit& v) {
  j = Json::object();
  j["sha"] = v.sha;
  j["short_sha"] = v.short_sha;
  j["message"] = v.message;
  j["body"] = v.body;
  j["author"] = v.author;
  j["committer"] = v.committer;
  j["parents"] = v.parents;
  j["timestamp"] = v.timestamp;
  j["refs"] = Json::array();
  for (const auto& r : v.refs) j["refs"].push_back(r);
}

void to_json(Json& j, const FileStatus& v) {
  j = Json::object();
  j["path"] = v.path;
  put_omit(j, "old_path", v.old_path);
  j["status"] = v.status;
  j["staged"] = v.staged;
}

void to_json(Json& j, const Branch& v) {
  j = Json::object();
  j["name"] = v.name;
  j["full_name"] = v.full_name;
  j["current"] = v.current;
  put_omit(j, "remote", v.remote);
  put_omit(j, "upstream", v.upstream);
  j["ahead"] = v.ahead;
  j["behind"] = v.behind;
  put_omit(j, "last_commit_sha", v.last_commit_sha);
  put_omit(j, "last_commit_message", v.last_commit_message);
  put_omit(j, "last_commit_date", v.last_commit_date);
}

void to_json(Json& j, const Remote& v) {
  j = Json::object();
  j["name"] = v.name;
  j["fetch_url"] = v.fetch_url;
  j["push_url"] = v.push_url;
}

void to_json(Json& j, const StashEntry& v) {
  j = Json::object();
  j["index"] = v.index;
  j["message"] = v.message;
  j["sha"] = v.sha;
  j["date"] = v.date;
  put_omit(j, "branch", v.branch);
}

void to_json(Json& j, const Tag& v) {
  j = Json::object();
  j["name"] = v.name;
  j["sha"] = v.sha;
  put_omit(j, "message", v.message);
  put_omit(j, "tagger", v.tagger);
  j["is_annotated"] = v.is_annotated;
}

void to_json(Json& j, const BlameLine& v) {
  j = Json::object();
  j["line_number"] = v.line_number;
  j["content"] = v.content;
  j["sha"] = v.sha;
  j["author"] = v.author;
  j["date"] = v.date;
}

void to_json(Json& j, const DiffLine& v) {
  j = Json::object();
  j["type"] = to_string(v.type);
  j["content"] = v.content;
  if (v.no_newline) j["no_newline"] = true;
}

void to_json(Json& j, const DiffHunk& v) {
  j = Json::object();
  j["header"] = v.header;
  j["old_start"] = v.old_start;
  j["old_lines"] = v.old_lines;
  j["new_start"] = v.new_start;
  j["new_lines"] = v.new_lines;
  j["lines"] = Json::array();
  for (const auto& l : v.lines) j["lines"].push_back(l);
}

void to_json(Json& j, const FileDiff& v) {
  j = Json::object();
  j["path"] = v.path;
  j["status"] = v.status;
  j["hunks"] = Json::array();
  for (const auto& h : v.hunks) j["hunks"].push_back(h);
  j["is_binary"] = v.is_binary;
  j["additions"] = v.additions;
  j["deletions"] = v.deletions;
}

void to_json(Json& j, const ReflogEntry& v) {
  j = Json::object();
  j["sha"] = v.sha;
  j["short_sha"] = v.short_sha;
  j["action"] = v.action;
  j["message"] = v.message;
  j["date"] = v.date;
}

void to_json(Json& j, const WorktreeEntry& v) {
  j = Json::object();
  j["path"] = v.path;
  j["head"] = v.head;
  j["branch"] = v.branch;
  j["bare"] = v.bare;
  j["main"] = v.main;
  j["locked"] = v.locked;
  put_null(j, "lock_reason", v.lock_reason);
}

void to_json(Json& j, const SubmoduleEntry& v) {
  j = Json::object();
  j["path"] = v.path;
  j["sha"] = v.sha;
  j["url"] = v.url;
  j["status"] = v.status;
}

void to_json(Json& j, const FinishedRebase& v) {
  j = Json::object();
  j["orig_head"] = v.orig_head;
  put_null(j, "branch", v.branch);
}

// A list written as an array even when empty.
template <class T> static Json list(const std::vector<T>& items) {
  Json a = Json::array();
  for (const auto& i : items) a.push_back(i);
  return a;
}

void to_json(Json& j, const MutationResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["ok"] = v.ok;
}

void to_json(Json& j, const OpenRepoResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["path"] = v.path;
  j["name"] = v.name;
  j["branch"] = v.branch;
  j["is_bare"] = v.is_bare;
}

void to_json(Json& j, const StatusResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["branch"] = v.branch;
  j["files"] = list(v.files);
}

void to_json(Json& j, const LogResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["commits"] = list(v.commits);
}

void to_json(Json& j, const CommitResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["commit"] = v.commit;
}

void to_json(Json& j, const DiffResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["files"] = list(v.files);
}

void to_json(Json& j, const BranchListResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["current"] = v.current;
  j["branches"] = list(v.branches);
}

void to_json(Json& j, const RemoteListResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["remotes"] = list(v.remotes);
}

void to_json(Json& j, const TagListResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["tags"] = list(v.tags);
}

void to_json(Json& j, const StashListResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["stashes"] = list(v.stashes);
}

void to_json(Json& j, const BlameResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["lines"] = list(v.lines);
}

void to_json(Json& j, const ReflogResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["entries"] = list(v.entries);
}

void to_json(Json& j, const BisectResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["output"] = v.output;
}

void to_json(Json& j, const WorktreeListResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["worktrees"] = list(v.worktrees);
}

void to_json(Json& j, const SubmoduleListResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["submodules"] = list(v.submodules);
}

void to_json(Json& j, const ConflictsResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  if (v.operation) j["operation"] = to_string(*v.operation);
  j["conflicts"] = v.conflicts;
}

void to_json(Json& j, const MergeResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["ok"] = v.ok;
  j["completed"] = v.completed;
  j["conflicts"] = v.conflicts;
  j["squashed"] = v.squashed;
  put_null(j, "squash_message", v.squash_message);
}

void to_json(Json& j, const ContinueResponse& v) {
  j = Json::object();
  j["repo_id"] = v.repo_id;
  j["ok"] = v.ok;
  j["completed"] = v.completed;
  put_null(j, "finished_rebase", v.finished_rebase);
}

void to_json(Json& j, const InitRepoResponse& v) {
  j = Json::object();
  j["path"] = v.path;
  j["created"] = v.created;
}

void to_json(Json& j, const CloneRepoResponse& v) {
  j = Json::object();
  j["path"] = v.path;
  j["ok"] = v.ok;
}

}  // namespace dovrelan::git
