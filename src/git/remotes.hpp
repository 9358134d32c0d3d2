#pragma once
// Remotes and the commands that talk to them: listing, adding, removing and re-pointing remotes;
// fetch and pull; tag push and remote branch deletion (push itself is in push.hpp). Every run that
// talks to a remote gets the HTTPS-to-SSH rewrite pairs in front and the network environment below.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/executor.hpp"

namespace dovrelan::git {

// ---- requests ----

struct RemoteListRequest {
  std::string repo_id;
};

struct RemoteAddRequest {
  std::string repo_id;
  std::string name;
  std::string url;
};

struct RemoteRemoveRequest {
  std::string repo_id;
  std::string name;
};

struct RemoteSetUrlRequest {
  std::string repo_id;
  std::string name;
  std::string url;
  bool push = false;  // only the push URL changes
};

struct FetchRequest {
  std::string repo_id;
  std::optional<std::string> remote;
  bool prune = false;
};

enum class PullMode { Config, Merge, Rebase, FfOnly };

struct PullRequest {
  std::string repo_id;
  std::optional<std::string> remote;
  std::optional<std::string> branch;
  PullMode mode = PullMode::Config;
};

struct TagPushRequest {
  std::string repo_id;
  std::string remote;
  std::string tag;
  bool delete_tag = false;  // "delete"
  bool confirm = false;
};

struct RemoteBranchDeleteRequest {
  std::string repo_id;
  std::string remote;
  std::string branch;
  bool confirm = false;
};

// ---- argument lists ----

std::vector<std::string> fetch_args(const std::optional<std::string>& remote, bool prune);
std::vector<std::string> pull_args(PullMode mode, const std::optional<std::string>& remote,
                                   const std::optional<std::string>& branch);
// "push", remote, ["--delete"], "refs/tags/{tag}".
std::vector<std::string> tag_push_args(std::string_view remote, std::string_view tag, bool delete_tag);

// ---- shared by the network commands ----

// The environment of a git run that talks to a remote, on top of the executor's: no terminal
// prompt, and a guard that ends a transfer gone silent (never a slow one that still moves). HTTP:
// less than 1 byte/s for 300 s, unless the user set either value. SSH, unless the user has an ssh
// command of their own (GIT_SSH_COMMAND, GIT_SSH, core.sshCommand): 60 s to connect and answer,
// then a keep-alive every 15 s, given up after 4 unanswered. DOVRELAN_TEST_STALL_SECONDS, for
// tests only, puts its number in place of 300, 60 and 15.
EnvPairs network_env(const CliExecutor& git, const std::filesystem::path& dir);

}  // namespace dovrelan::git
