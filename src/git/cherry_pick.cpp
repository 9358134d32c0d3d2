#include "git/cherry_pick.hpp"

#include "command_bus.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace dovrelan {

template <> struct JsonReader<git::ShaRequest> {
  static git::ShaRequest read(const Json& raw) {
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

void run_commit_copy(CommandContext& ctx, const Args& a, Responder respond,
                     std::vector<std::string> (*make_args)(std::string_view)) {
  auto req = a.req<ShaRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  if (!req->confirm) return respond(std::unexpected(invalid_argument(kConfirmRequired).to_json_text()));
  auto sha = checked_name(req->sha, "sha must not be empty", "SHA");
  if (!sha) return respond(std::unexpected(sha.error().to_json_text()));
  run_git_mutation(ctx.app, req->repo_id, make_args(*sha), std::move(respond));
}

const bool cherry_pick_registered = register_async_command(
    "git_cherry_pick", [](CommandContext& ctx, const Args& a, Responder r) { run_commit_copy(ctx, a, std::move(r), cherry_pick_args); });
const bool revert_registered = register_async_command(
    "git_revert", [](CommandContext& ctx, const Args& a, Responder r) { run_commit_copy(ctx, a, std::move(r), revert_args); });

}  // namespace

}  // namespace git
}  // namespace dovrelan
