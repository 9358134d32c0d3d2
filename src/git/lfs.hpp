#pragma once
// Large files (Git LFS): whether the extension is there and set up, setting it up for one
// repository, listing the large files, and tracking or untracking a pattern. Every run starts the
// located git directly in the repository's folder, with this program's own environment and no
// time-out or output cap: an LFS command that waits for the network keeps its command waiting.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace dovrelan::git {

struct LfsEnvInfo {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> endpoint;
  std::vector<std::string> tracked_patterns;
};

struct LfsFile {
  std::string oid;
  std::string path;
  std::optional<std::string> size;  // never known here
};

void to_json(Json& j, const LfsEnvInfo& v);
void to_json(Json& j, const LfsFile& v);

// The version in the trimmed output of `git lfs version`: the first word after "git-lfs/", or the
// whole text when it has no such prefix.
std::string lfs_version_text(std::string_view output);

// "lfs", the subcommand, "--" and the trimmed pattern; or the failure text: "Pattern must not be
// empty", or the JSON text of the leading-dash refusal for the label "Pattern".
std::expected<std::vector<std::string>, std::string> lfs_pattern_args(std::string_view subcommand,
                                                                      std::string_view pattern);

// The first word of every line of a .gitattributes text that routes files through the LFS filter
// ("filter=lfs" anywhere in it), in file order; comment lines are not rules and are skipped.
std::vector<std::string> parse_tracked_patterns(std::string_view text);

// One line of `git lfs ls-files`: "<oid> <marker> <path>"; nothing for a line without both blanks
// or with an empty oid or path.
std::optional<LfsFile> parse_lfs_ls_files(std::string_view line);

}  // namespace dovrelan::git
