/*
 * Answers the cherry-pick and revert commands, which share one path and differ only in argument
 * builder, backup label and the revision whose files are backed up against. A request is read,
 * must be confirmed and must have a usable sha before anything is handed to the repository's
 * mutation runner. The step then makes its backup first and runs git second, answering with the
 * repository id or the error text.
 */
#include "git/cherry_pick.hpp"

#include "command_bus.hpp"
#include "git/backup_labels.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/guard.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace dovrelan {

template <> struct JsonReader<git::ShaRequest> {
  static git::ShaRequest read(const Json& raw) {
    // The key order is the positional form of the request: ["r1", "1a2b3c", true] reads as
    // repo_id, sha, confirm, so reordering the keys changes what such a list means.
    Json j = git::record_object(raw, {"repo_id", "sha", "confirm"});
    Fields f(j, "struct ShaRequest");
    git::ShaRequest r;
    f.req("repo_id", r.repo_id);
    f.req("sha", r.sha);
    f.req("confirm", r.confirm);
    return r;
  }
};

namespace git {

std::vector<std::string> cherry_pick_args(std::string_view sha) { return GitArgs().add({"cherry-pick", sha}); }
std::vector<std::string> revert_args(std::string_view sha) { return GitArgs().add({"revert", "--no-edit", sha}); }

namespace {

// `writes`: the commit whose files the step brings in (the picked one, or the parent of the
// reverted one); an ignored file in the way of one is backed up first.
void run_commit_copy(CommandContext& ctx, const Args& a, Responder respond,
                     std::vector<std::string> (*make_args)(std::string_view), std::string_view label,
                     std::string_view writes_suffix) {
  auto req = a.req<ShaRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  if (!req->confirm) return respond(std::unexpected(invalid_argument(kConfirmRequired).to_json_text()));
  // Both argument lists pass the sha without a "--" before it, so a leading dash must be refused
  // here or git would read it as an option.
  auto sha = checked_name(req->sha, "sha must not be empty", "SHA");
  if (!sha) return respond(std::unexpected(sha.error().to_json_text()));
  // The step owns its argument list and strings, because `sha` is a local of this function.
  run_mutation(
      ctx.app, req->repo_id,
      [args = make_args(*sha), label = std::string(label), writes = *sha + std::string(writes_suffix)](
          const ResolvedRepo& repo) -> Reply {
        // A failed backup ends the step here, before git has run.
        if (auto b = backup_in_the_way(repo.path, label, writes); !b)
          return std::unexpected(b.error().with_repo_id(repo.repo_id).to_json_text());
        return exec_mutation(repo.path, args, repo.repo_id);
      },
      std::move(respond));
}

const bool cherry_pick_registered =
    register_async_command("git_cherry_pick", [](CommandContext& ctx, const Args& a, Responder r) {
      run_commit_copy(ctx, a, std::move(r), cherry_pick_args, backup_label::kCherryPick, "");
    });
const bool revert_registered =
    register_async_command("git_revert", [](CommandContext& ctx, const Args& a, Responder r) {
      // For sha "1a2b3c" the backup looks at "1a2b3c^", while git revert itself still gets
      // "1a2b3c".
      run_commit_copy(ctx, a, std::move(r), revert_args, backup_label::kRevert, "^");
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
