#include "request_paths.hpp"

#include <algorithm>

namespace dovrelan {

namespace {

bool holds_nul(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (value.is_array()) return std::ranges::any_of(value, holds_nul);
  return false;
}

}  // namespace

bool is_path_field(std::string_view key) {
  static constexpr std::string_view kPathFields[] = {"path",     "paths",    "dir",     "rootPath", "defaultPath",  "file_name",
                                                     "filename", "key_path", "pattern", "shell",    "identity_file"};
  return std::ranges::find(kPathFields, key) != std::end(kPathFields);
}

std::optional<std::string> refuse_nul_paths(const Json& request) {
  if (request.is_object()) {
    for (const auto& [key, value] : request.items()) {
      if (is_path_field(key) && holds_nul(value)) return std::string(kPathNulRefusal);
      if (auto inner = refuse_nul_paths(value)) return inner;
    }
  } else if (request.is_array()) {
    for (const auto& item : request)
      if (auto inner = refuse_nul_paths(item)) return inner;
  }
  return std::nullopt;
}

std::optional<std::string> refuse_nul_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::string(kPathNulRefusal);
  return std::nullopt;
}

}  // namespace dovrelan
