#include "git/log.hpp"

#include <algorithm>
#include <future>
#include <unordered_map>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"

namespace dovrelan::git {

uint32_t page_size(std::optional<uint32_t> requested, uint32_t fallback, uint32_t limit) {
  uint32_t n = requested.value_or(fallback);
  if (n == 0) return 1;
  return n > limit ? limit : n;
}

bool valid_filter_ref(std::string_view ref) {
  return ref.size() >= 5 && ref.starts_with("refs/") && !contains_unicode_space(ref) &&
         ref.find_first_of("*:?[") == std::string_view::npos && ref.find("..") == std::string_view::npos;
}

std::vector<size_t> stash_tip_order(std::span<const std::string> walk_shas,
                                    std::span<const std::optional<std::string>> added_first_parents) {
  const size_t walked = walk_shas.size();
  std::unordered_map<std::string_view, size_t> position;
  position.reserve(walked);
  for (size_t i = 0; i < walked; ++i) position.emplace(walk_shas[i], i);

  // For each walked commit, the added stashes that stand above it, in stash-list order.
  std::unordered_map<size_t, std::vector<size_t>> above;
  std::vector<size_t> tail;
  for (size_t k = 0; k < added_first_parents.size(); ++k) {
    const auto& parent = added_first_parents[k];
    auto it = parent ? position.find(*parent) : position.end();
    if (it != position.end()) above[it->second].push_back(walked + k);
    else tail.push_back(walked + k);
  }

  std::vector<size_t> order;
  order.reserve(walked + added_first_parents.size());
  for (size_t i = 0; i < walked; ++i) {
    if (auto it = above.find(i); it != above.end()) order.insert(order.end(), it->second.begin(), it->second.end());
    order.push_back(i);
  }
  order.insert(order.end(), tail.begin(), tail.end());
  return order;
}

}  // namespace dovrelan::git

// ---- commands ----

namespace dovrelan {

namespace {

// A present key must have the row's type (null included); an absent one keeps the default.
template <class T> void strict_opt(const Fields& f, std::string_view key, T& out) {
  if (f.has(key)) out = read_json<T>(f.raw().at(std::string(key)));
}

}  // namespace

template <> struct JsonReader<git::LogRequest> {
  static git::LogRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "max_count", "skip", "all_refs", "hidden_refs", "solo_refs"});
    Fields f(j, "struct LogRequest");
    git::LogRequest r;
    f.req("repo_id", r.repo_id);
    f.opt("max_count", r.max_count);
    f.opt("skip", r.skip);
    strict_opt(f, "all_refs", r.all_refs);
    strict_opt(f, "hidden_refs", r.hidden_refs);
    strict_opt(f, "solo_refs", r.solo_refs);
    return r;
  }
};

template <> struct JsonReader<git::LogFileRequest> {
  static git::LogFileRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "max_count"});
    Fields f(j, "struct LogFileRequest");
    git::LogFileRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    f.opt("max_count", r.max_count);
    return r;
  }
};

template <> struct JsonReader<git::DiffRequest> {
  static git::DiffRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "staged"});
    Fields f(j, "struct DiffRequest");
    git::DiffRequest r;
    f.req("repo_id", r.repo_id);
    f.opt("staged", r.staged);
    return r;
  }
};

namespace git {

namespace {

// The graph lays its lanes out in page order, so no parent may come before its children, also
// where committer dates say otherwise (a rebased tip, a skewed clock); dates still order the rest.
ArgList graph_walk_args(uint32_t max_count, uint32_t skip, bool all_refs) {
  ArgList args = build_log_args_with(max_count, skip, all_refs);
  auto skip_arg = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a.starts_with("--skip="); });
  args.insert(skip_arg == args.end() ? skip_arg : skip_arg + 1, "--date-order");
  return args;
}

}  // namespace

std::vector<std::string> filtered_graph_log_args(uint32_t max_count, uint32_t skip, bool all_refs,
                                                 const std::vector<std::string>& hidden_refs,
                                                 const std::vector<std::string>& solo_refs) {
  if (!solo_refs.empty()) {
    ArgList args = graph_walk_args(max_count, skip, false);
    args.insert(args.end(), solo_refs.begin(), solo_refs.end());
    return args;
  }
  ArgList args = graph_walk_args(max_count, skip, all_refs);
  auto all = std::find(args.begin(), args.end(), "--all");
  if (all == args.end()) return args;
  ArgList excludes{"--exclude=refs/stash"};
  for (const auto& ref : hidden_refs) excludes.push_back("--exclude=" + ref);
  args.insert(all, excludes.begin(), excludes.end());
  return args;
}

namespace {

// The repository's remote names; a failed listing only means fewer decorations are typed as
// remote branches.
std::vector<std::string> remote_names(const CliExecutor& ex, const std::filesystem::path& root) {
  std::vector<std::string> names;
  auto out = ex.exec(root, build_remote_list_args());
  if (!out) return names;
  for (auto& remote : parse_remote_list(out->stdout_text)) names.push_back(std::move(remote.name));
  return names;
}

// The branch the page shows: the one HEAD points at in the decorations, else the checked-out one.
std::string branch_context(const std::filesystem::path& root, const std::vector<Commit>& commits) {
  for (const auto& c : commits)
    for (const auto& r : c.refs)
      if (r.type == RefType::Head && r.name != "HEAD") return r.name;
  return current_branch(root);
}

// Adds the stash commits of the branch in view to the page, each with its "stash@{N}" label.
// Never fails: without stashes the page stays exactly as the walk returned it.
// `stash_listing` is the output of the stash list, none when that run failed.
void inject_stash_tips(const CliExecutor& ex, const std::filesystem::path& root, std::vector<Commit>& commits,
                       const std::optional<std::string>& stash_listing) {
  if (!stash_listing) return;
  std::string context = branch_context(root, commits);
  std::vector<StashEntry> kept;
  for (auto& e : parse_stash_list(*stash_listing))
    if (context.empty() || (e.branch && *e.branch == context)) kept.push_back(std::move(e));
  if (kept.empty()) return;

  std::unordered_map<std::string, size_t> position;
  position.reserve(commits.size() + kept.size());
  for (size_t i = 0; i < commits.size(); ++i) position.emplace(commits[i].sha, i);
  const size_t walked = commits.size();

  std::vector<std::string> missing;
  for (const auto& e : kept)
    if (!position.contains(e.sha) && std::find(missing.begin(), missing.end(), e.sha) == missing.end())
      missing.push_back(e.sha);
  if (!missing.empty()) {
    // A failed run adds nothing; the labels of stashes already on the page still follow.
    if (auto out = ex.exec(root, build_no_walk_log_args(missing))) {
      auto fetched = parse_log_output_with_remotes(out->stdout_text, {});
      // In stash-list order, whatever order the no-walk run printed them in.
      std::stable_sort(fetched.begin(), fetched.end(), [&](const Commit& a, const Commit& b) {
        return std::find(missing.begin(), missing.end(), a.sha) < std::find(missing.begin(), missing.end(), b.sha);
      });
      for (auto& c : fetched) {
        if (position.contains(c.sha)) continue;
        position.emplace(c.sha, commits.size());
        commits.push_back(std::move(c));
      }
    }
  }

  for (const auto& e : kept) {
    auto it = position.find(e.sha);
    if (it == position.end()) continue;
    CommitRef label{fmt::format("stash@{{{}}}", e.index), RefType::Stash, std::nullopt};
    auto& refs = commits[it->second].refs;
    if (std::find(refs.begin(), refs.end(), label) == refs.end()) refs.push_back(std::move(label));
  }

  if (commits.size() == walked) return;
  std::vector<std::string> walk_shas;
  walk_shas.reserve(walked);
  for (size_t i = 0; i < walked; ++i) walk_shas.push_back(commits[i].sha);
  std::vector<std::optional<std::string>> first_parents;
  for (size_t i = walked; i < commits.size(); ++i)
    first_parents.push_back(commits[i].parents.empty() ? std::nullopt : std::optional(commits[i].parents.front()));
  auto order = stash_tip_order(walk_shas, first_parents);
  std::vector<Commit> placed;
  placed.reserve(commits.size());
  for (size_t i : order) placed.push_back(std::move(commits[i]));
  commits = std::move(placed);
}

// Runs one log and parses it; a repository without commits is an empty history.
std::expected<std::vector<Commit>, std::string> run_log(const CliExecutor& ex, const std::filesystem::path& root,
                                                        const ArgList& args,
                                                        const std::vector<std::string>& remotes) {
  auto out = ex.exec(root, args);
  if (!out) {
    auto error = CommandError::from(out.error());
    if (error.git_stderr && is_empty_history_stderr(*error.git_stderr)) return std::vector<Commit>{};
    return std::unexpected(error.to_json_text());
  }
  return parse_log_output_with_remotes(out->stdout_text, remotes);
}

Reply graph_log(const ResolvedRepo& repo, const LogRequest& req) {
  uint32_t max_count = page_size(req.max_count, 50, 50'000);
  uint32_t skip = req.skip.value_or(0);
  for (const auto* list : {&req.hidden_refs, &req.solo_refs})
    for (const auto& ref : *list)
      if (!valid_filter_ref(ref))
        return std::unexpected(
            CommandError(ErrorCode::InvalidArgument, "invalid graph filter ref: " + ref).to_json_text());

  auto ex = executor();
  auto args = filtered_graph_log_args(max_count, skip, req.all_refs, req.hidden_refs, req.solo_refs);
  // The stash list does not depend on the page: read it while the walk runs. The remote names come
  // first, so that the walk's records are parsed as they arrive and a large page costs little more
  // than git's own log.
  auto stashes = std::async(std::launch::async, [&] {
    auto out = ex.exec(repo.path, build_stash_list_args());
    return out ? std::optional(std::move(out->stdout_text)) : std::nullopt;
  });
  LogStreamParser parser(remote_names(ex, repo.path));
  parser.expect(max_count);
  auto out = ex.exec_streaming(repo.path, args, [&](std::string_view piece) { parser.feed(piece); });
  auto stash_listing = stashes.get();
  if (!out) {
    auto error = CommandError::from(out.error());
    if (error.git_stderr && is_empty_history_stderr(*error.git_stderr))
      return text_reply(LogResponse{repo.repo_id, {}});
    return std::unexpected(error.to_json_text());
  }
  auto commits = parser.finish();
  inject_stash_tips(ex, repo.path, commits, stash_listing);
  return text_reply(LogResponse{repo.repo_id, std::move(commits)});
}

const bool registered_log = register_async_command("git_log", [](CommandContext& ctx, const Args& a, Responder respond) {
  auto req = a.req<LogRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  std::string repo_id = req->repo_id;
  run_read(
      ctx.app, repo_id, [req = std::move(*req)](const ResolvedRepo& repo) { return graph_log(repo, req); },
      std::move(respond));
});

const bool registered_log_file =
    register_async_command("git_log_file", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<LogFileRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(std::unexpected(repo.error().to_json_text()));
      auto paths = validate_repo_relative_paths(repo->path, {req->path});
      if (!paths) return respond(std::unexpected(paths.error().to_json_text()));
      auto queue = repo->queue;
      queue.wait_for_idle([repo = std::move(*repo), path = std::move(paths->front()),
                           max_count = page_size(req->max_count, 100, 50'000), respond = std::move(respond)] {
        auto commits = run_log(executor(), repo.path, build_log_file_args(max_count, path), {});
        if (!commits) return respond(std::unexpected(commits.error()));
        respond(text_reply(LogResponse{repo.repo_id, std::move(*commits)}));
      });
    });

const bool registered_diff = register_async_command("git_diff", [](CommandContext& ctx, const Args& a, Responder respond) {
  auto req = a.req<DiffRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  run_read(
      ctx.app, req->repo_id,
      [staged = req->staged](const ResolvedRepo& repo) -> Reply {
        auto out = executor().exec_allow_diff(repo.path, patch_args("diff").add("--unified=3").add_if(staged, "--cached"));
        if (!out) return std::unexpected(CommandError::from(out.error()).to_json_text());
        return text_reply(DiffResponse{repo.repo_id, parse_diff_output(out->stdout_text)});
      },
      std::move(respond));
});

}  // namespace

}  // namespace git
}  // namespace dovrelan
