/*
 * Turns the bisect commands start, good, bad, skip and reset into queued git runs. Each handler
 * decodes and checks its request before anything is queued, so a malformed one is answered at once
 * and leaves the repository alone. The argument list then goes to run_step, which all five share:
 * it runs git in the repository and answers the repository id with git's combined output. Nothing
 * about the search is kept here between calls.
 */
#include "git/bisect.hpp"

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"

namespace dovrelan {

// This specialisation, like the next, must be declared before the a.req call below that uses it;
// C++ does not allow one after the first use.
template <> struct JsonReader<git::BisectStartRequest> {
  static git::BisectStartRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "bad", "good"});
    Fields f(j, "struct BisectStartRequest");
    git::BisectStartRequest r;
    f.req("repo_id", r.repo_id);
    f.opt("bad", r.bad);
    f.opt("good", r.good);
    return r;
  }
};

template <> struct JsonReader<git::BisectRefRequest> {
  static git::BisectRefRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "git_ref"});
    Fields f(j, "struct BisectRefRequest");
    git::BisectRefRequest r;
    f.req("repo_id", r.repo_id);
    f.opt("git_ref", r.git_ref);
    return r;
  }
};

namespace git {

// git bisect start reads its first revision as the bad one and those after it as good, so a good
// ref cannot stand alone. Bad v2 and good v1 give "bisect start v2 v1"; good v1 alone gives
// "bisect start HEAD v1".
std::vector<std::string> bisect_start_args(const std::optional<std::string>& bad, const std::optional<std::string>& good) {
  std::vector<std::string> args{"bisect", "start"};
  if (bad) args.push_back(*bad);
  if (good) {
    if (!bad) args.emplace_back("HEAD");
    args.push_back(*good);
  }
  return args;
}

// With one stream empty the other is returned without an added line feed; with both empty the
// result is an empty string.
std::string combine_git_output(std::string_view stdout_text, std::string_view stderr_text) {
  auto out = trim_unicode(stdout_text);
  auto err = trim_unicode(stderr_text);
  if (!out.empty() && !err.empty()) return std::string(out) + "\n" + std::string(err);
  return std::string(out.empty() ? err : out);
}

namespace {

// A ref as the steps use it: trimmed, refused when git would read it as an option, none when empty.
std::expected<std::optional<std::string>, std::string> checked_ref(const std::optional<std::string>& value,
                                                                  std::string_view label) {
  // Absent and blank refs both end as a success that holds no ref, so callers test twice: once for
  // the error, once for the value.
  if (!value) return std::optional<std::string>{};
  auto trimmed = trim_unicode(*value);
  if (auto ok = reject_leading_dash(trimmed, label); !ok) return std::unexpected(ok.error().to_json_text());
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(trimmed));
}

// The arguments are moved into the closure because the queued work can outlive the handler that
// built them.
void run_step(CommandContext& ctx, const std::string& repo_id, std::vector<std::string> args, Responder respond) {
  run_mutation(
      ctx.app, repo_id,
      [args = std::move(args)](const ResolvedRepo& repo) -> Reply {
        auto out = exec_mapped(repo.path, args, repo.repo_id);
        if (!out) return std::unexpected(out.error());
        Json answer = Json::object();
        answer["repo_id"] = repo.repo_id;
        answer["output"] = combine_git_output(out->stdout_text, out->stderr_text);
        return answer;
      },
      std::move(respond));
}

// Without a ref, git marks the commit the search has checked out.
void run_bisect_mark(CommandContext& ctx, const Args& a, Responder respond, std::string_view verb) {
  auto req = a.req<BisectRefRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  auto ref = checked_ref(req->git_ref, "Ref");
  if (!ref) return respond(std::unexpected(ref.error()));
  std::vector<std::string> args{"bisect", std::string(verb)};
  if (*ref) args.push_back(**ref);
  run_step(ctx, req->repo_id, std::move(args), std::move(respond));
}

void run_bare_step(CommandContext& ctx, const Args& a, Responder respond, std::string_view verb) {
  auto req = a.req<Json>();
  if (!req) return respond(std::unexpected(req.error()));
  std::string repo_id;
  // The record is read here rather than inside a.req, so the ArgError it throws has to be caught
  // here and turned into a reply.
  try {
    repo_id = read_repo_id_record(*req, "struct BisectResetRequest");
  } catch (const ArgError& e) {
    return respond(std::unexpected(fmt::format("invalid args `req` for command `{}`: {}", a.command(), e.what())));
  }
  run_step(ctx, repo_id, {"bisect", std::string(verb)}, std::move(respond));
}

const bool registered_start =
    register_async_command("git_bisect_start", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<BisectStartRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto bad = checked_ref(req->bad, "Bad ref");
      if (!bad) return respond(std::unexpected(bad.error()));
      auto good = checked_ref(req->good, "Good ref");
      if (!good) return respond(std::unexpected(good.error()));
      run_step(ctx, req->repo_id, bisect_start_args(*bad, *good), std::move(respond));
    });

const bool registered_good = register_async_command(
    "git_bisect_good", [](CommandContext& ctx, const Args& a, Responder r) { run_bisect_mark(ctx, a, std::move(r), "good"); });
const bool registered_bad = register_async_command(
    "git_bisect_bad", [](CommandContext& ctx, const Args& a, Responder r) { run_bisect_mark(ctx, a, std::move(r), "bad"); });
const bool registered_skip = register_async_command(
    "git_bisect_skip", [](CommandContext& ctx, const Args& a, Responder r) { run_bare_step(ctx, a, std::move(r), "skip"); });
const bool registered_reset = register_async_command(
    "git_bisect_reset", [](CommandContext& ctx, const Args& a, Responder r) { run_bare_step(ctx, a, std::move(r), "reset"); });

}  // namespace

}  // namespace git
}  // namespace dovrelan
