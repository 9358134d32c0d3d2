#include "git/rebase_messages.hpp"

#include "git/commands.hpp"
#include "git/repo.hpp"

namespace dovrelan::git {

namespace fs = std::filesystem;

std::expected<fs::path, CommandError> message_dir(const fs::path& root) {
  auto out = executor().exec(root, {"rev-parse", "--git-path", "dovrelan-rebase"});
  if (!out) return std::unexpected(CommandError::from(out.error()));
  auto text = trim_unicode(out->stdout_text);
  // An empty answer would name the working tree itself, which the clean-up must never remove.
  if (text.empty()) return std::unexpected(CommandError(ErrorCode::GitCommandFailed, "git rev-parse printed no path"));
  fs::path dir{std::string(text)};
  return dir.is_absolute() ? dir : root / dir;
}

void clear_rebase_messages(const fs::path& root) {
  auto dir = message_dir(root);
  if (!dir) return;
  std::error_code ignored;
  fs::remove_all(*dir, ignored);
}

}  // namespace dovrelan::git
