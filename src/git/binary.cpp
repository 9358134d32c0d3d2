/*
 * Picks the git program to run and prepares the environment a shipped one needs.
 * resolve_git_binary_with_source gathers candidate paths, takes the first that passes
 * is_usable_git_binary and notes where it came from. That source decides whether
 * apply_bundled_git_env changes anything, and the folder layout that bundled_paths_under builds is
 * the one bundled_platform_root takes apart again. git_binary keeps one result for the whole
 * process, so later changes to the environment variables do not reach it.
 */
#include "git/binary.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace dovrelan::git {

namespace fs = std::filesystem;

// The bare names are refused because stat would look for them in the current directory, not on
// PATH. The regular-file test matters since a directory usually has execute bits too.
bool is_usable_git_binary(const fs::path& path) {
  const auto& text = path.native();
  if (text == "git" || text == "git.exe") return false;
  struct stat st;
  if (::stat(text.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return false;
  return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::vector<fs::path> bundled_paths_under(const fs::path& dir) { return {dir / "bin" / "git"}; }

std::optional<fs::path> bundled_platform_root(const fs::path& program) {
  const auto& text = program.native();
  if (text == "git" || text == "git.exe") return std::nullopt;
  auto file = program.filename();
  if (file != "git" && file != "git.exe") return std::nullopt;
  auto folder = program.parent_path();
  if (folder.filename() != "bin" && folder.filename() != "cmd") return std::nullopt;
  return folder.parent_path();
}

// Leaves env untouched unless the source is Bundled and the program sits in a bin or cmd folder.
void apply_bundled_git_env(Environment& env, const std::string& program, GitBinarySource source) {
  if (source != GitBinarySource::Bundled) return;
  auto root = bundled_platform_root(program);
  if (!root) return;
  auto bin = fs::path(program).parent_path();
  if (bin.empty()) return;
  env.set("GIT_EXEC_PATH", (*root / "libexec" / "git-core").native());
  env.set("GIT_TEMPLATE_DIR", (*root / "share" / "git-core" / "templates").native());

  std::vector<std::string> entries{bin.native()};
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    // Empty entries are kept: with /opt/g/bin in front, a PATH of /usr/bin::/bin becomes
    // /opt/g/bin:/usr/bin::/bin.
    for (;;) {
      auto colon = rest.find(':');
      entries.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // An entry with ":" in it cannot be joined; PATH then stays as inherited.
  if (bin.native().find(':') != std::string::npos) return;
  std::string joined = entries.front();
  for (size_t i = 1; i < entries.size(); ++i) joined.append(":").append(entries[i]);
  env.set("PATH", joined);
}

ResolvedGitBinary resolve_git_binary_with_source() {
  const char* override_path = std::getenv("DOVRELAN_GIT_PATH");
  const char* bundled_root = std::getenv("DOVRELAN_BUNDLED_GIT_ROOT");

  std::vector<fs::path> candidates;
  if (bundled_root) {
    for (auto& p : bundled_paths_under(fs::path(std::string(bundled_root) + "/linux"))) candidates.push_back(p);
  }
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    auto dir = exe.parent_path();
    for (const char* sub : {"resources/git/linux", "git/linux", "../Resources/git/linux"})
      for (auto& p : bundled_paths_under(dir / sub)) candidates.push_back(p);
  }

  // An override that is unset, empty or unusable is passed over without an error, and the shipped
  // candidates are tried next.
  if (override_path && *override_path && is_usable_git_binary(override_path))
    return {override_path, GitBinarySource::EnvOverride};
  for (const auto& c : candidates)
    if (is_usable_git_binary(c)) return {c.native(), GitBinarySource::Bundled};
  return {"git", GitBinarySource::SystemPath};
}

const ResolvedGitBinary& git_binary() {
  // Static initialisation is thread-safe: later callers wait for the first computation.
  static const ResolvedGitBinary resolved = resolve_git_binary_with_source();
  return resolved;
}

}  // namespace dovrelan::git
