#include "host/asset_scope.hpp"

#include <fstream>
#include <string>

#include "git/git_folders.hpp"
#include "git/paths.hpp"

namespace dovrelan::host {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The page asks for "/" + the percent-encoded absolute path; malformed escapes and NUL refuse.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

bool has_git_component(const fs::path& relative) {
  for (const auto& part : relative)
    if (git::is_dot_git_component(part.native())) return true;
  return false;
}

// The git directory a ".git" file points to (linked worktrees and submodules), resolved.
std::optional<fs::path> resolved_git_dir(const fs::path& root) {
  auto named = git::linked_git_dir(root);
  if (!named) return std::nullopt;
  std::error_code ec;
  auto canonical = fs::canonical(*named, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

void AssetScope::grant(const fs::path& folder) {
  std::error_code ec;
  // Only the canonical form is kept: a folder that cannot be resolved grants nothing.
  auto root = fs::canonical(folder, ec);
  if (ec) return;
  Grant g{root, fs::absolute(folder, ec).lexically_normal(), resolved_git_dir(root).value_or(fs::path())};
  std::lock_guard lock(mutex_);
  for (const auto& existing : grants_)
    if (existing.root == g.root && existing.given == g.given) return;
  grants_.push_back(std::move(g));
}

std::optional<fs::path> AssetScope::resolve(std::string_view request_path) const {
  auto decoded = percent_decode(request_path);
  if (!decoded) return std::nullopt;
  fs::path requested(*decoded);
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path file = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  fs::path lexical = requested.lexically_normal();
  std::lock_guard lock(mutex_);
  // A ".git" component in the request, below a granted folder, refuses even when a link hides it.
  for (const auto& g : grants_) {
    for (const auto& root : {g.root, g.given})
      if (git::path_is_within(lexical, root) && has_git_component(lexical.lexically_relative(root)))
        return std::nullopt;
  }
  for (const auto& g : grants_) {
    if (!git::path_is_within(file, g.root) || file == g.root) continue;
    if (has_git_component(file.lexically_relative(g.root))) return std::nullopt;
    if (!g.git_dir.empty() && git::path_is_within(file, g.git_dir)) return std::nullopt;
    return file;
  }
  return std::nullopt;
}

}  // namespace dovrelan::host
