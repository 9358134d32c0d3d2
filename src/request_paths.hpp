#pragma once
// The one check of the texts that requests carry: a text holding a NUL byte is refused before
// anything else. The system and every C interface behind the backend (file names, process
// arguments and environment, the secret store, URLs, headers, the window toolkit) end a text at its
// first NUL, so every check would judge one text ("config\0x", "victim\0evil") while the call
// reaches another ("config", "victim").
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace dovrelan {

inline constexpr std::string_view kPathNulRefusal = "path contains a NUL byte";

// Whether a request field names a file or folder: "path", "paths", "dir", "rootPath",
// "defaultPath", "file_name", "filename", "key_path", "identity_file", "pattern", "shell".
bool is_path_field(std::string_view key);

// Whether a request field carries content that is passed on as bytes, never as a C text (a file's
// new content, a patch, a request body, a tool's result): there a NUL byte is data like any other.
bool is_content_field(std::string_view key);

// A text that holds a NUL byte where none may stand: the request field it sits under (the
// outermost one, so a header's value is named "headers") and whether that field names a file.
struct NulText {
  std::string field;
  bool path = false;
};

// The first such text in `record`, keys included, at any depth. The values of a "req" object are
// named by their own keys; a "req" given as a list is left to its reader, which names its values
// and checks them then (git::record_object).
std::optional<NulText> find_nul_text(const Json& record);

// The plain refusal of such a text: kPathNulRefusal for a file or folder, else
// "{field} must not contain a NUL byte".
std::string nul_refusal(const NulText& nul);

// The plain refusal of the first such text in `record`; nullopt when there is none.
std::optional<std::string> refuse_nul_texts(const Json& record);

// The refusal of a call whose arguments hold such a text, in the form the command answers its own
// failures with: a command on a repository (its request names it by `repo_id` or `repoId`) or on
// a repository's folder (repo_open, git_init, git_clone) answers the JSON text of a CommandError,
// code "invalid_path" with "path must not contain NUL" for a file or folder, else
// "invalid_argument" with "argument contains a NUL byte", and the repository's id where there is
// one; every other command the plain refusal.
std::string refuse_nul_call(std::string_view command, const Json& args, const NulText& nul);

// The refusal when `path` holds a NUL byte.
std::optional<std::string> refuse_nul_path(std::string_view path);

}  // namespace dovrelan
