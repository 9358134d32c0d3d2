#include "git/git_folders.hpp"

#include <fstream>
#include <string>
#include <string_view>

namespace dovrelan::git {

namespace fs = std::filesystem;

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

namespace {

// The first line of `file` without the blanks around it, as git reads ".git" and "commondir".
std::string first_line_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.back())) line.pop_back();
  size_t first = 0;
  while (first < line.size() && blank(line[first])) ++first;
  return line.substr(first);
}

fs::path relative_to(const fs::path& base, std::string_view text) {
  fs::path p{std::string(text)};
  return canonical_or_same(p.is_absolute() ? p : base / p);
}

}  // namespace

std::optional<fs::path> linked_git_dir(const fs::path& worktree) {
  std::error_code ec;
  fs::path dot_git = worktree / ".git";
  if (!fs::is_regular_file(fs::symlink_status(dot_git, ec))) return std::nullopt;
  constexpr std::string_view kGitdir = "gitdir:";
  std::string line = first_line_of(dot_git);
  if (!line.starts_with(kGitdir)) return std::nullopt;
  std::string_view named = std::string_view(line).substr(kGitdir.size());
  while (named.starts_with(' ')) named.remove_prefix(1);
  if (named.empty()) return std::nullopt;
  fs::path p{std::string(named)};
  return (p.is_absolute() ? p : worktree / p).lexically_normal();
}

RepositoryFolders repository_folders(const fs::path& dir) {
  std::error_code ec;
  for (fs::path p = canonical_or_same(dir); !p.empty(); p = p.parent_path()) {
    fs::path dot_git = p / ".git";
    if (fs::is_directory(dot_git, ec)) return {p, dot_git, dot_git};
    if (fs::is_regular_file(dot_git, ec)) {
      // A linked worktree or a submodule: ".git" names its own git folder, whose "commondir"
      // names the folder it shares (refs, objects) with the main one.
      auto named = linked_git_dir(p);
      if (!named) return {};
      fs::path own = canonical_or_same(*named);
      std::string common = first_line_of(own / "commondir");
      return {p, own, common.empty() ? own : relative_to(own, common)};
    }
    // A bare repository, or a run inside a git folder.
    if (fs::exists(p / "HEAD", ec) && fs::is_directory(p / "objects", ec) && fs::is_directory(p / "refs", ec))
      return {{}, p, p};
    if (p == p.root_path()) break;
  }
  return {};
}

fs::path index_lock_of(const fs::path& root) {
  auto folders = repository_folders(root);
  return folders.git_dir.empty() ? fs::path() : folders.git_dir / "index.lock";
}

}  // namespace dovrelan::git
