#pragma once
// The table of open repositories (kept behind a mutex in the shared state): sessions by `repo_id`
// and by canonical folder, so that opening one folder twice gives the same session.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>

#include "git/error.hpp"
#include "git/queue.hpp"
#include "git/types.hpp"
#include "json.hpp"

namespace dovrelan {

namespace git {

struct RepoHandle {
  std::filesystem::path path;  // as the opening command passed it
  OperationQueue queue;
};

// `path` as display text, `name` its last component ("repo" when there is none), no branch.
OpenRepoResponse open_repo_response(const std::string& repo_id, const std::filesystem::path& path);

// A random version-4 UUID in its 36-character text form.
std::string new_repo_id();

}  // namespace git

class RepoManager {
 public:
  // Table operations; the caller holds the shared mutex.
  git::OpenRepoResponse open(const std::filesystem::path& path);
  std::expected<void, git::CommandError> close(const std::string& repo_id);
  std::expected<const git::RepoHandle*, git::CommandError> resolve(const std::string& repo_id) const;
  std::expected<git::OpenRepoResponse, git::CommandError> activate(const std::string& repo_id) const;

  // Set when a table operation failed half-way; every later lock is then refused.
  bool poisoned = false;

 private:
  // Keys compare as paths: normalised text of the canonical (or unchanged) folder.
  static std::string path_key(const std::filesystem::path& path);

  std::unordered_map<std::string, git::RepoHandle> repos_;
  std::map<std::string, std::string> by_path_;
};

}  // namespace dovrelan
