// Commit signing: the secret-key listing and the per-repository signing switch. Both start their
// program directly, with no time-out: a gpg that waits for its key store keeps the command waiting.
#include "git/gpg.hpp"

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/binary.hpp"
#include "git/commands.hpp"
#include "git/error.hpp"
#include "git/executor.hpp"
#include "git/paths.hpp"
#include "git/process.hpp"
#include "git/repo.hpp"

namespace dovrelan::git {

void to_json(Json& j, const GpgKeyInfo& v) {
  j = Json{{"fingerprint", v.fingerprint},
           {"key_id", v.key_id},
           {"uid", v.uid},
           {"expires", v.expires ? Json(*v.expires) : Json(nullptr)}};
}

std::vector<GpgKeyInfo> parse_gpg_list_output(std::string_view text) {
  std::vector<GpgKeyInfo> out;
  std::string fingerprint, uid;
  std::optional<std::string> expires;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
      size_t colon = line.find(':', start);
      fields.push_back(line.substr(start, colon == std::string_view::npos ? colon : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    // Fields are counted from 1 in gpg's documentation: field N is fields[N - 1].
    auto field = [&](size_t n) -> std::string_view { return n <= fields.size() ? fields[n - 1] : std::string_view(); };
    if (fields[0] == "sec") {
      fingerprint = std::string(field(5));
      expires = field(7).empty() ? std::nullopt : std::optional<std::string>(field(7));
      uid.clear();
    } else if (fields[0] == "fpr") {
      if (!field(10).empty()) fingerprint = std::string(field(10));
    } else if (fields[0] == "uid") {
      if (!field(10).empty()) uid = std::string(field(10));
      // Only the first user ID of a key is taken: the fingerprint is used up by it.
      if (!fingerprint.empty()) {
        std::string key_id = fingerprint.size() > 16 ? fingerprint.substr(fingerprint.size() - 16) : fingerprint;
        out.push_back({fingerprint, std::move(key_id), uid, expires});
        fingerprint.clear();
        uid.clear();
        expires.reset();
      }
    }
  }
  return out;
}

namespace {

// One `git config` run in the repository's folder: nothing on success, else the failure text
// ("git config failed: …" when git could not start, else git's trimmed standard error). Exit
// codes listed in `also_fine` count as success.
std::optional<std::string> git_config(const std::filesystem::path& dir, std::vector<std::string> args,
                                      std::initializer_list<int> also_fine = {}) {
  auto git = resolve_git_binary_with_source();
  ProcessSpec spec;
  spec.program = git.path;
  spec.args = std::move(args);
  spec.cwd = dir.string();
  apply_bundled_git_env(spec.env, git.path, git.source);
  auto r = run_process(spec);
  if (!r) return fmt::format("git config failed: {}", describe_os_error(r.error().error));
  if (r->exit_code == 0) return std::nullopt;
  for (int code : also_fine)
    if (r->exit_code == code) return std::nullopt;
  return std::string(trim_unicode(decode_lossy(std::move(r->err))));
}

const bool list_keys_registered = register_command("git_gpg_list_keys", [](CommandContext&, const Args&) -> Reply {
  ProcessSpec spec;
  spec.program = "gpg";
  spec.args = {"--list-secret-keys", "--with-colons", "--fingerprint"};
  auto r = run_process(spec);
  if (!r) return std::unexpected(fmt::format("Failed to run gpg: {}", describe_os_error(r.error().error)));
  // A gpg that fails (no key store yet, for one) has no keys to offer.
  if (r->exit_code != 0) return Json::array();
  return Json(parse_gpg_list_output(decode_lossy(std::move(r->out))));
});

const bool set_key_registered =
    register_command("git_gpg_set_signing_key", [](CommandContext& ctx, const Args& args) -> Reply {
      auto repo_id = args.get<std::string>("repoId");
      if (!repo_id) return std::unexpected(repo_id.error());
      auto key_arg = args.get<std::string>("key");
      if (!key_arg) return std::unexpected(key_arg.error());
      auto enabled = args.get<bool>("enabled");
      if (!enabled) return std::unexpected(enabled.error());
      auto repo = resolve_repo(ctx.app, *repo_id);
      if (!repo) return std::unexpected(repo.error().to_json_text());
      std::string key(trim_unicode(*key_arg));
      if (*enabled) {
        if (key.empty()) return std::unexpected(std::string("Key must be provided when enabling signing"));
        if (auto ok = reject_leading_dash(key, "Signing key"); !ok) return std::unexpected(ok.error().to_json_text());
        if (auto failed = git_config(repo->path, {"config", "--local", "--", "user.signingkey", key}))
          return std::unexpected(*failed);
        if (auto failed = git_config(repo->path, {"config", "--local", "--", "commit.gpgsign", "true"}))
          return std::unexpected(*failed);
        return Json(nullptr);
      }
      // --unset-all also clears a key written twice; exit 5 is git's "no such key", which leaves
      // signing off as asked.
      if (auto failed = git_config(repo->path, {"config", "--local", "--unset-all", "--", "commit.gpgsign"}, {5}))
        return std::unexpected(*failed);
      return Json(nullptr);
    });

}  // namespace

}  // namespace dovrelan::git
