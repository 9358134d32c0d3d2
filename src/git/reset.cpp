/*
 * Handles the `git_reset` command from request to git call. The handler refuses an unconfirmed
 * request and settles the target before anything is queued; the queued work then takes the backups
 * that a hard or keep reset needs and runs git last. Both backup steps must succeed first, since a
 * failure in either returns its error and leaves the repository unreset.
 */
#include "git/reset.hpp"

#include "command_bus.hpp"
#include "git/backup_labels.hpp"
#include "git/guard.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace dovrelan {

template <> struct JsonReader<git::ResetMode> {
  static git::ResetMode read(const Json& j) {
    // The position in the list is cast to the enum, so the names must keep the order of ResetMode:
    // "hard" is at 2, as is `ResetMode::Hard`.
    return static_cast<git::ResetMode>(git::read_unit_variant(j, "ResetMode", {"soft", "mixed", "hard", "keep"}));
  }
};

template <> struct JsonReader<git::ResetRequest> {
  static git::ResetRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "mode", "target", "confirm"});
    Fields f(j, "struct ResetRequest");
    git::ResetRequest r;
    f.req("repo_id", r.repo_id);
    f.req("mode", r.mode);
    f.opt("target", r.target);
    f.req("confirm", r.confirm);
    return r;
  }
};

namespace git {

std::vector<std::string> reset_args(ResetMode mode, std::string_view target) {
  std::string_view flag = mode == ResetMode::Soft    ? "--soft"
                          : mode == ResetMode::Mixed ? "--mixed"
                          : mode == ResetMode::Keep  ? "--keep"
                                                     : "--hard";
  return GitArgs().add({"reset", flag, target}).add("--");
}

namespace {

const bool registered =
    register_async_command("git_reset", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<ResetRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      if (!req->confirm) return respond(std::unexpected(invalid_argument(kConfirmRequired).to_json_text()));
      // An absent or blank target means HEAD, which leaves the branch where it is.
      std::string target = req->target ? std::string(trim_unicode(*req->target)) : std::string();
      if (target.empty()) target = "HEAD";
      // Tested after trimming, so that a dash behind leading blanks is caught too.
      if (auto ok = reject_leading_dash(target, "Reset target"); !ok)
        return respond(std::unexpected(ok.error().to_json_text()));
      run_mutation(
          ctx.app, req->repo_id,
          [mode = req->mode, target](const ResolvedRepo& repo) -> Reply {
            // Soft and mixed leave the working files as they are and go straight to the reset.
            if (mode == ResetMode::Hard || mode == ResetMode::Keep) {
              std::string_view label = mode == ResetMode::Hard ? backup_label::kResetHard : backup_label::kResetKeep;
              if (auto b = backup_snapshot(repo.path, label, std::nullopt, target); !b)
                return std::unexpected(b.error().with_repo_id(repo.repo_id).to_json_text());
              // A clean tree gives no snapshot, yet the reset may still move the branch (or a
              // detached HEAD) back off commits that nothing else holds.
              if (auto k = keep_head_commit(repo.path, label, target); !k)
                return std::unexpected(k.error().with_repo_id(repo.repo_id).to_json_text());
            }
            return exec_mutation(repo.path, reset_args(mode, target), repo.repo_id);
          },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
