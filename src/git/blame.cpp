#include "git/blame.hpp"

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"

namespace dovrelan {

template <> struct JsonReader<git::BlameRequest> {
  static git::BlameRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "git_ref"});
    Fields f(j, "struct BlameRequest");
    git::BlameRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    f.opt("git_ref", r.git_ref);
    return r;
  }
};

namespace git {
namespace {

// Queued like a mutation: a long blame runs without a time-out, one at a time per repository.
const bool registered = register_async_command("git_blame", [](CommandContext& ctx, const Args& a, Responder respond) {
  auto req = a.req<BlameRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  auto repo = resolve_repo(ctx.app, req->repo_id);
  if (!repo) return respond(std::unexpected(repo.error().to_json_text()));
  auto path = validate_repo_relative_path(repo->path, req->path);
  if (!path) return respond(std::unexpected(path.error().to_json_text()));
  std::optional<std::string> revision;
  if (auto ref = trim_unicode(req->git_ref.value_or("")); !ref.empty()) {
    if (auto ok = reject_leading_dash(ref, "Ref"); !ok) return respond(std::unexpected(ok.error().to_json_text()));
    revision = std::string(ref);
  }
  auto queue = repo->queue;
  queue.enqueue<Reply>(
      [repo = std::move(*repo), path = std::move(*path), revision = std::move(revision)]() -> Reply {
        auto out = exec_mapped(repo.path, build_blame_args(path, revision), repo.repo_id);
        if (!out) return std::unexpected(out.error());
        return text_reply(BlameResponse{repo.repo_id, parse_blame_output(out->stdout_text)});
      },
      std::move(respond));
});

}  // namespace
}  // namespace git
}  // namespace dovrelan
