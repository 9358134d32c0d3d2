#pragma once
// The one check of file and folder paths that requests name: a path holding a NUL byte is refused
// before anything else. The system ends a path at its first NUL, so every check would judge one
// name ("config\0x") while open() and rename() reach another ("config").
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace dovrelan {

inline constexpr std::string_view kPathNulRefusal = "path contains a NUL byte";

// Whether a request field names a file or folder: "path", "paths", "dir", "rootPath",
// "defaultPath", "file_name", "filename", "key_path", "identity_file", "pattern", "shell".
bool is_path_field(std::string_view key);

// The refusal when a path field anywhere in `request` (objects and arrays at any depth) holds a
// NUL byte in its text or in a text of its list; nullopt otherwise.
std::optional<std::string> refuse_nul_paths(const Json& request);

// The refusal when `path` holds a NUL byte.
std::optional<std::string> refuse_nul_path(std::string_view path);

}  // namespace dovrelan
