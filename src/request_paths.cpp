/*
 * Searches JSON call arguments depth first for a NUL byte in a string or key, and turns the first
 * hit into a refusal. The search yields the outermost field name and whether the text counts as a
 * path; those two values choose the wording. Refusals are plain text, except for calls tied to a
 * repository or folder, which get a git error as JSON text.
 */
#include "request_paths.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "git/error.hpp"

namespace dovrelan {

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// `field` is the outermost field above `value`; empty at the top of a record.
std::optional<NulText> find_in(const Json& value, const std::string& field, bool path) {
  if (value.is_string()) {
    if (holds_nul(value.get_ref<const std::string&>())) return NulText{field, path};
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (auto found = find_in(item, field, path)) return found;
  } else if (value.is_object()) {
    for (const auto& [key, inner] : value.items()) {
      // Once a path field is entered, everything below it counts as a path: {"paths": ["a\0"]}
      // yields field "paths" with path true.
      bool inner_path = path || is_path_field(key);
      // The offending key is never echoed; the enclosing field, or "field name" at the top, stands
      // in for it.
      if (holds_nul(key)) return NulText{field.empty() ? std::string("field name") : field, inner_path};
      if (is_content_field(key)) continue;
      // An object under `req` keeps `field` empty, so its members are named as if top-level:
      // {"req": {"opts": {"path": "a\0"}}} reports "opts", not "req". An array there is not
      // searched.
      if (field.empty() && key == "req") {
        if (inner.is_array()) continue;
        if (auto found = find_in(inner, inner.is_object() ? field : key, false)) return found;
        continue;
      }
      if (auto found = find_in(inner, field.empty() ? key : field, inner_path)) return found;
    }
  }
  return std::nullopt;
}

// The repository a call names, as its own failures carry it.
std::optional<std::string> named_repo_id(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  const Json* id = nullptr;
  if (auto req = args.find("req"); req != args.end() && req->is_object()) {
    if (auto it = req->find("repo_id"); it != req->end()) id = &*it;
  }
  // `req.repo_id` wins over `repoId` even when it is not a string, in which case no id is
  // returned.
  if (auto it = args.find("repoId"); !id && it != args.end()) id = &*it;
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

bool is_path_field(std::string_view key) {
  static constexpr std::string_view kPathFields[] = {"path",     "paths",    "dir",     "rootPath", "defaultPath",  "file_name",
                                                     "filename", "key_path", "pattern", "shell",    "identity_file"};
  return std::ranges::find(kPathFields, key) != std::end(kPathFields);
}

bool is_content_field(std::string_view key) {
  static constexpr std::string_view kContentFields[] = {"content", "contents", "patch", "body", "result"};
  return std::ranges::find(kContentFields, key) != std::end(kContentFields);
}

std::optional<NulText> find_nul_text(const Json& record) { return find_in(record, "", false); }

std::string nul_refusal(const NulText& nul) {
  if (nul.path) return std::string(kPathNulRefusal);
  // `field` is empty when the record itself is a bare string.
  return fmt::format("{} must not contain a NUL byte", nul.field.empty() ? "argument" : nul.field);
}

std::optional<std::string> refuse_nul_texts(const Json& record) {
  if (auto nul = find_nul_text(record)) return nul_refusal(*nul);
  return std::nullopt;
}

std::string refuse_nul_call(std::string_view command, const Json& args, const NulText& nul) {
  auto repo_id = named_repo_id(args);
  bool on_folder = command == "repo_open" || command == "git_init" || command == "git_clone";
  if (!repo_id && !on_folder) return nul_refusal(nul);
  git::CommandError error(nul.path ? git::ErrorCode::InvalidPath : git::ErrorCode::InvalidArgument,
                          nul.path ? "path must not contain NUL" : "argument contains a NUL byte");
  // An id that itself holds a NUL still selects the JSON form but is left out of it.
  if (repo_id && !holds_nul(*repo_id)) error.repo_id = *repo_id;
  return error.to_json_text();
}

std::optional<std::string> refuse_nul_path(std::string_view path) {
  if (holds_nul(path)) return std::string(kPathNulRefusal);
  return std::nullopt;
}

}  // namespace dovrelan
