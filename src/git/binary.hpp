#pragma once
// Which git program runs: DOVRELAN_GIT_PATH, then a distribution shipped beside the executable
// (DOVRELAN_BUNDLED_GIT_ROOT first), then the bare name "git" looked up on PATH.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/process.hpp"

namespace dovrelan::git {

enum class GitBinarySource { EnvOverride, Bundled, SystemPath };

struct ResolvedGitBinary {
  std::string path;  // a file system path, or the bare name "git"
  GitBinarySource source = GitBinarySource::SystemPath;
};

// Reads the environment and the executable's location at every call; never fails.
ResolvedGitBinary resolve_git_binary_with_source();

// A regular file (links followed) with at least one execute bit; the bare names "git" and
// "git.exe" are refused.
bool is_usable_git_binary(const std::filesystem::path& path);

// The candidate program paths under a shipped distribution folder: D/bin/git.
std::vector<std::filesystem::path> bundled_paths_under(const std::filesystem::path& dir);

// R for R/bin/git or R/cmd/git(.exe); nothing otherwise.
std::optional<std::filesystem::path> bundled_platform_root(const std::filesystem::path& program);

// Adds GIT_EXEC_PATH, GIT_TEMPLATE_DIR and a PATH that starts with the program's folder, only for
// a shipped distribution.
void apply_bundled_git_env(Environment& env, const std::string& program, GitBinarySource source);

// The process-wide answer, computed once on first use. Executors copy it; the direct runs of git
// (discovery's configuration reads, credential helpers, large files, signing key, merge and diff
// tools) call resolve_git_binary_with_source() afresh instead.
const ResolvedGitBinary& git_binary();

}  // namespace dovrelan::git
