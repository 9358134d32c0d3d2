/*
 * Turns a search request into one git log run and answers with the parsed commits. The command
 * handler trims and checks the query and settles the page size before a repository is involved;
 * search then chooses the arguments. A commit id that resolves is listed on its own, and
 * everything else goes through search_log_args, which adds the date limits and the filter for the
 * search type.
 */
#include "git/search.hpp"

#include <cctype>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/log.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"

namespace dovrelan::git {

// "abcd" passes; "abc" is too short and "face-1" has a character that is no digit. The cast is
// needed because isxdigit is undefined for negative char values.
bool is_commit_id_query(std::string_view query) {
  if (query.size() < 4 || query.size() > 64) return false;
  for (char c : query)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace dovrelan::git

namespace dovrelan {

template <> struct JsonReader<git::SearchRequest> {
  static git::SearchRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "query", "search_type", "max_count", "after", "before"});
    Fields f(j, "struct SearchRequest");
    git::SearchRequest r;
    f.req("repo_id", r.repo_id);
    f.req("query", r.query);
    f.opt("search_type", r.search_type);
    f.opt("max_count", r.max_count);
    f.opt("after", r.after);
    f.opt("before", r.before);
    return r;
  }
};

namespace git {

std::vector<std::string> search_log_args(std::string_view search_type, std::string_view query, uint32_t n,
                                         const std::optional<std::string>& after,
                                         const std::optional<std::string>& before) {
  // The builder's options come first and the filters are appended, which lets the file case end
  // the list with its pathspec.
  ArgList args = build_log_args_with(n, 0, true);
  // Dates go with "=" so a value can never be read as an option of its own.
  if (after && !trim_unicode(*after).empty()) args.push_back("--since=" + *after);
  if (before && !trim_unicode(*before).empty()) args.push_back("--until=" + *before);
  // No filter is added for an id: search tries to resolve it before calling this.
  if (search_type == "sha") return args;
  if (search_type == "file") {
    // Everything after "--" is a path to git, so a file named like a branch is not taken for a
    // revision. Nothing may be appended after the query.
    args.emplace_back("--");
    args.emplace_back(query);
  } else if (search_type == "author") {
    args.insert(args.end(), {"--fixed-strings", "--author=" + std::string(query)});
  } else {
    // An unknown search type also lands here and searches messages. Case is ignored, unlike in the
    // author search above, and "a.b" matches only a literal dot.
    args.insert(args.end(), {"--fixed-strings", "-i", "--grep=" + std::string(query)});
  }
  return args;
}

namespace {

Reply search(const ResolvedRepo& repo, const SearchRequest& req, const std::string& query, uint32_t n) {
  auto ex = executor();
  std::string type = req.search_type.value_or("message");
  if (type == "file") {
    if (auto ok = reject_leading_dash(query, "Path"); !ok) return std::unexpected(ok.error().to_json_text());
  }
  ArgList args;
  if (type == "sha" && is_commit_id_query(query)) {
    // A query that names exactly one commit answers that commit, wherever it is in the history.
    if (auto id = ex.exec(repo.path, {"rev-parse", "--verify", "--quiet", query + "^{commit}"}))
      args = build_no_walk_log_args({std::string(trim_unicode(id->stdout_text))});
  }
  if (args.empty()) args = search_log_args(type, query, n, req.after, req.before);
  // A file query is a pathspec the user may write with glob patterns.
  EnvPairs env;
  if (type == "file") env.emplace_back("GIT_LITERAL_PATHSPECS", "0");
  std::vector<std::string> skipped;
  auto out = walk_readable_refs(args, skipped, [&](const ArgList& walk) { return ex.exec_with_env(repo.path, walk, env); });
  if (!out) return std::unexpected(CommandError::from(out.error()).with_repo_id(repo.repo_id).to_json_text());
  return text_reply(LogResponse{repo.repo_id, parse_log_output_with_remotes(out->stdout_text, {})});
}

const bool registered = register_async_command("git_search", [](CommandContext& ctx, const Args& a, Responder respond) {
  auto req = a.req<SearchRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  std::string query(trim_unicode(req->query));
  if (query.empty())
    return respond(
        std::unexpected(CommandError(ErrorCode::InvalidArgument, "search query must not be empty").to_json_text()));
  uint32_t n = page_size(req->max_count, 50, 500);
  // Copied first, because `req` is moved into the lambda within the same call that needs the id.
  std::string repo_id = req->repo_id;
  run_mutation(
      ctx.app, repo_id,
      [req = std::move(*req), query = std::move(query), n](const ResolvedRepo& repo) { return search(repo, req, query, n); },
      std::move(respond));
});

}  // namespace
}  // namespace git
}  // namespace dovrelan
