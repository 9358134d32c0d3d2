#pragma once
// Where a work tree's git folders are: its own git folder, the one it shares with others (a linked
// worktree's main one), and the index's lock. The path rule, the opening of a repository, the lock
// messages and the merge all ask here, so that they agree on a linked worktree and a submodule.
#include <filesystem>
#include <optional>

namespace dovrelan::git {

// `p` resolved as far as the disk allows (links followed, "." and ".." gone), or as given when it
// cannot be; the one way the git folders and the paths compared with them are spelled.
std::filesystem::path canonical_or_same(const std::filesystem::path& p);

// The folders of the repository `dir` lies in: its work tree (none for a bare one), its own git
// folder and the git folder it shares with others (a linked worktree's main one). Found on the
// disk as git finds them; all empty outside a repository.
struct RepositoryFolders {
  std::filesystem::path worktree, git_dir, common_dir;
};
RepositoryFolders repository_folders(const std::filesystem::path& dir);

// The git folder that the ".git" file of the work tree at `worktree` names (a linked worktree's or a
// submodule's), made absolute but not looked up; none when ".git" is no such file.
std::optional<std::filesystem::path> linked_git_dir(const std::filesystem::path& worktree);

// The index's lock file of the repository at `root` (a linked worktree has one of its own).
std::filesystem::path index_lock_of(const std::filesystem::path& root);

}  // namespace dovrelan::git
