#pragma once
// The per-run HTTPS-to-SSH rewrite: "-c" pairs put before the subcommand of one git run that talks
// to a remote, so that HTTPS remotes whose host has an identity file in the user's SSH
// configuration are reached over SSH for that run only. Nothing is written to any configuration.
//
//   fetch direction: -c url.git@H:.insteadOf=https://H/
//   push direction:  -c url.git@H:.pushInsteadOf=https://H/
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "git/executor.hpp"

namespace dovrelan::git {

// Whether the trimmed text begins with "https://" in any ASCII letter case.
bool is_https_remote_url(std::string_view url);

// Appends "-c" and one rewrite argument for `url` unless `seen` already holds that pair or the URL
// does not qualify: not HTTPS, no path, a secret in its user information, a port on its host, or
// no identity file for its host other than a catch-all "Host *".
void push_unique_c(std::set<std::string>& seen, ArgList& args, std::string_view url, bool push);

// The pairs for the remotes of the repository at `dir` (only `remote` when given), from the lines
// of `git remote -v` of the direction's kind, else from all of their lines. A failed listing is
// returned as it is.
GitResult<ArgList> collect_https_to_ssh_c_args(const CliExecutor& git, const std::filesystem::path& dir,
                                               const std::optional<std::string>& remote, bool push);

}  // namespace dovrelan::git
