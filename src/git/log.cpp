#include "git/log.hpp"

#include <algorithm>
#include <cassert>
#include <future>
#include <map>
#include <numeric>
#include <unordered_map>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/parsers.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "json_text.hpp"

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

std::optional<std::string> unreadable_ref(std::string_view stderr_text) {
  constexpr std::string_view kBadObject = "fatal: bad object refs/";
  auto at = stderr_text.find(kBadObject);
  if (at == std::string_view::npos) return std::nullopt;
  auto ref = stderr_text.substr(at + kBadObject.size() - 5);
  ref = ref.substr(0, ref.find('\n'));
  while (!ref.empty() && ref.back() == '\r') ref.remove_suffix(1);
  if (ref.size() <= 5) return std::nullopt;
  return std::string(ref);
}

ArgList without_ref(ArgList args, std::string_view ref) {
  auto all = std::find(args.begin(), args.end(), "--all");
  if (all == args.end()) return args;
  std::string exclude = "--exclude=";
  for (char c : ref) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') exclude.push_back('\\');
    exclude.push_back(c);
  }
  args.insert(all, std::move(exclude));
  return args;
}

GitResult<GitOutput> walk_readable_refs(ArgList args, std::vector<std::string>& skipped,
                                        const std::function<GitResult<GitOutput>(const ArgList&)>& run,
                                        const std::function<bool()>& retry) {
  // Each ref is left out once; a ref git names again (an exclusion it did not honour) ends the walk.
  for (;;) {
    auto out = run(args);
    if (out || !retry() || std::find(args.begin(), args.end(), "--all") == args.end()) return out;
    const auto* failed = out.error().as<GitError::CommandFailed>();
    auto ref = failed ? unreadable_ref(failed->stderr_text) : std::nullopt;
    if (!ref || std::ranges::find(skipped, *ref) != skipped.end()) return out;
    skipped.push_back(*ref);
    args = without_ref(std::move(args), *ref);
  }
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
    strict_opt(f, "bodies", r.bodies);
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

// The answer's text, written commit by commit while git still walks, so that it is complete
// almost as soon as git is. Beside it stays what the stash step needs of each commit: its place
// in the text, its id and its stash refs, and the branch that HEAD points at on the page.
class GraphPageText {
 public:
  // `max_count` sizes the first room: a kilobyte a commit holds most pages whole, and room never
  // touched costs no memory.
  // With a part sink the walked commits also go ahead in pieces: their texts joined by commas,
  // the first piece small (the first screen), then about two megabytes each.
  GraphPageText(const std::string& repo_id, size_t max_count, PartSink part = nullptr)
      : repo_id_(repo_id), text_(to_json_text(LogResponse{repo_id, {}})), part_(std::move(part)) {
    // The commits are the answer's last field: its text ends with their list, "[]}".
    text_.resize(text_.size() - 2);
    head_ = text_.size();
    reserve_large_text(text_, max_count * 1024);
    starts_.reserve(max_count);
    // Where a commit's id begins in its text: the id is its first field.
    sha_at_ = to_json_text(Commit{}).find("\"\"") + 1;
  }

  void add(const Commit& c) {
    // Grown ahead of the writing, so that the text never grows by itself onto ordinary pages
    // (unless one commit's text alone passes the headroom).
    reserve_large_text(text_, kHeadroom);
    if (!starts_.empty()) text_.push_back(',');
    starts_.push_back(text_.size());
    append_json_text(text_, c);
    for (const auto& r : c.refs) {
      if (r.type == RefType::Head && r.name != "HEAD" && !head_branch_) head_branch_ = r.name;
      if (r.type == RefType::Stash) stash_refs_[starts_.size() - 1].push_back(r);
    }
    bool first = sent_ == 0 && !forgot_;
    if (part_ && (first ? starts_.size() >= kFirstPartCommits : text_.size() - starts_[sent_] >= kPartBytes)) {
      part_(text_.substr(starts_[sent_]));
      sent_ = starts_.size();
      if (forget_sent_) {
        // Nothing can rearrange the page: the text sent is not kept.
        text_.resize(head_);
        starts_.clear();
        stash_refs_.clear();
        sent_ = 0;
        forgot_ = true;
      }
    }
  }

  // Names the refs the walk left out because git could not read them, ahead of the commits; only
  // before the first commit is added.
  void name_unreadable(const std::vector<std::string>& refs) {
    assert(starts_.empty() && !forgot_);
    LogResponse head{repo_id_, {}};
    head.unreadable_refs = refs;
    text_ = to_json_text(head);
    text_.resize(text_.size() - 2);
    head_ = text_.size();
  }

  // For a page that no stash can rearrange (there are none): the commits sent ahead are dropped
  // from the text, which then stays a piece long instead of holding the whole page.
  void forget_sent() { forget_sent_ = true; }

  // Takes back the pieces sent: the answer that follows is whole.
  void take_back_parts() {
    assert(!forgot_);
    if (part_ && sent_ > 0) part_(std::string());
    sent_ = 0;
  }

  size_t size() const { return starts_.size(); }
  // The ids of the walked commits, read back from their text (ids are hex, written as they are).
  std::vector<std::string> shas() const {
    std::vector<std::string> ids;
    ids.reserve(size());
    for (size_t start : starts_) {
      size_t from = start + sha_at_;
      ids.push_back(text_.substr(from, text_.find('"', from) - from));
    }
    return ids;
  }
  // The branch of the first "HEAD -> branch" decoration on the page.
  const std::optional<std::string>& head_branch() const { return head_branch_; }
  bool has_stash_ref(size_t i, const CommitRef& ref) const {
    auto it = stash_refs_.find(i);
    return it != stash_refs_.end() && std::ranges::find(it->second, ref) != it->second.end();
  }

  // The answer as walked, without the commits already sent ahead. Once some went ahead the rest
  // follows as a last piece too: the page reads pieces a part at a time, and a reply of thousands
  // of commits is read in one go.
  std::string close() && {
    if (part_ && (sent_ > 0 || forgot_) && sent_ < starts_.size()) {
      part_(text_.substr(starts_[sent_]));
      sent_ = starts_.size();
    }
    text_.append("]}");
    if (sent_ == 0) return std::move(text_);
    size_t from = sent_ < starts_.size() ? starts_[sent_] : text_.size() - 2;
    std::string rest = text_.substr(0, head_);
    rest.append(text_, from);
    return rest;
  }

  // The answer with the commits in `order` (i < size() a walked commit, size() + k the added
  // commit k), `labels` appended to the refs of walked commits.
  std::string rearranged(const std::vector<size_t>& order, const std::map<size_t, std::vector<CommitRef>>& labels,
                         const std::vector<Commit>& added) const {
    std::string out;
    reserve_large_text(out, text_.size() + text_.size() / 16);
    out.append(text_, 0, head_);
    for (size_t n = 0; n < order.size(); ++n) {
      if (n > 0) out.push_back(',');
      size_t i = order[n];
      if (i >= size()) {
        append_json_text(out, added[i - size()]);
        continue;
      }
      std::string_view commit = std::string_view(text_).substr(starts_[i]);
      if (i + 1 < size()) commit = commit.substr(0, starts_[i + 1] - 1 - starts_[i]);
      auto it = labels.find(i);
      if (it == labels.end()) {
        out.append(commit);
        continue;
      }
      // The refs are a commit's last field: its text ends with their list, "…]}".
      bool empty = commit.ends_with("[]}");
      out.append(commit.substr(0, commit.size() - 2));
      for (const auto& label : it->second) {
        if (!empty) out.push_back(',');
        empty = false;
        append_json_text(out, label);
      }
      out.append("]}");
    }
    out.append("]}");
    return out;
  }

 private:
  static constexpr size_t kHeadroom = 1u << 20;
  static constexpr size_t kFirstPartCommits = 256;
  static constexpr size_t kPartBytes = 2u << 20;
  std::string repo_id_;
  std::string text_;
  PartSink part_;
  size_t sent_ = 0;  // the commits sent ahead
  bool forget_sent_ = false;
  bool forgot_ = false;  // commits were sent and dropped: the text holds only those after them
  size_t head_ = 0;  // the bytes before the first commit
  size_t sha_at_ = 0;
  std::vector<size_t> starts_;
  std::unordered_map<size_t, std::vector<CommitRef>> stash_refs_;
  std::optional<std::string> head_branch_;
};

// Adds the stash commits of the branch in view to the page, each with its "stash@{N}" label, and
// gives the answer's text. Never fails: without stashes the page stays exactly as the walk
// returned it. `stash_listing` is the output of the stash list, none when that run failed.
std::string with_stash_tips(const CliExecutor& ex, const std::filesystem::path& root, GraphPageText&& page,
                            const std::optional<std::string>& stash_listing) {
  auto entries = stash_listing ? parse_stash_list(*stash_listing) : std::vector<StashEntry>{};
  if (entries.empty()) return std::move(page).close();
  // The branch the page shows: the one HEAD points at in the decorations, else the checked-out one.
  std::string context = page.head_branch() ? *page.head_branch() : current_branch(root);
  std::vector<StashEntry> kept;
  for (auto& e : entries)
    if (context.empty() || (e.branch && *e.branch == context)) kept.push_back(std::move(e));
  if (kept.empty()) return std::move(page).close();

  const size_t walked = page.size();
  const auto walk_shas = page.shas();
  std::unordered_map<std::string, size_t> position;
  position.reserve(walked + kept.size());
  for (size_t i = 0; i < walked; ++i) position.emplace(walk_shas[i], i);

  std::vector<Commit> added;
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
        position.emplace(c.sha, walked + added.size());
        added.push_back(std::move(c));
      }
    }
  }

  std::map<size_t, std::vector<CommitRef>> labels;
  for (const auto& e : kept) {
    auto it = position.find(e.sha);
    if (it == position.end()) continue;
    CommitRef label{fmt::format("stash@{{{}}}", e.index), RefType::Stash, std::nullopt};
    size_t i = it->second;
    auto& refs = i < walked ? labels[i] : added[i - walked].refs;
    if (std::find(refs.begin(), refs.end(), label) == refs.end() && (i >= walked || !page.has_stash_ref(i, label)))
      refs.push_back(std::move(label));
  }
  std::erase_if(labels, [](const auto& entry) { return entry.second.empty(); });
  if (labels.empty() && added.empty()) return std::move(page).close();
  page.take_back_parts();

  std::vector<size_t> order(walked);
  std::iota(order.begin(), order.end(), size_t{0});
  if (!added.empty()) {
    std::vector<std::optional<std::string>> first_parents;
    for (const auto& c : added)
      first_parents.push_back(c.parents.empty() ? std::nullopt : std::optional(c.parents.front()));
    order = stash_tip_order(walk_shas, first_parents);
  }
  return page.rearranged(order, labels, added);
}

// Runs one log and parses it; a repository without commits is an empty history.
std::expected<std::vector<Commit>, std::string> run_log(const CliExecutor& ex, const std::filesystem::path& root,
                                                        const ArgList& args,
                                                        const std::vector<std::string>& remotes) {
  std::vector<std::string> skipped;
  auto out = walk_readable_refs(args, skipped, [&](const ArgList& walk) { return ex.exec(root, walk); });
  if (!out) {
    auto error = CommandError::from(out.error());
    if (error.git_stderr && is_empty_history_stderr(*error.git_stderr)) return std::vector<Commit>{};
    return std::unexpected(error.to_json_text());
  }
  return parse_log_output_with_remotes(out->stdout_text, remotes);
}

Reply graph_log(const ResolvedRepo& repo, const LogRequest& req, const PartSink& part = nullptr) {
  uint32_t max_count = page_size(req.max_count, 50, 50'000);
  uint32_t skip = req.skip.value_or(0);
  for (const auto* list : {&req.hidden_refs, &req.solo_refs})
    for (const auto& ref : *list)
      if (!valid_filter_ref(ref))
        return std::unexpected(
            CommandError(ErrorCode::InvalidArgument, "invalid graph filter ref: " + ref).to_json_text());

  auto ex = executor();
  auto args = filtered_graph_log_args(max_count, skip, req.all_refs, req.hidden_refs, req.solo_refs);
  if (!req.bodies) args = without_log_bodies(std::move(args));
  // The stash list and the remote names do not depend on the walk: read them while it runs. The
  // walk's records become the answer's text as they arrive, so a large page costs little more than
  // git's own log.
  auto stashes = std::async(std::launch::async, [&] {
    auto out = ex.exec(repo.path, build_stash_list_args());
    return out ? std::optional(std::move(out->stdout_text)) : std::nullopt;
  });
  auto remotes = std::async(std::launch::async, [&] { return remote_names(ex, repo.path); });
  GraphPageText page(repo.repo_id, max_count, part);
  std::optional<LogStreamParser> parser;
  std::optional<std::optional<std::string>> stash_listing;
  // git refuses the whole walk for one unreadable ref before it prints anything; the walk then
  // goes on without that ref, and the answer names it.
  std::vector<std::string> skipped;
  auto out = walk_readable_refs(
      args, skipped,
      [&](const ArgList& walk) {
        if (!skipped.empty()) page.name_unreadable(skipped);
        return ex.exec_streaming(repo.path, walk, [&](std::string_view piece) {
          // The decorations need the remote names; git's first record comes long after them, and
          // after the stash list, which tells whether the page can be rearranged at all.
          if (!parser) {
            stash_listing = stashes.get();
            if (!*stash_listing || parse_stash_list(**stash_listing).empty()) page.forget_sent();
            parser.emplace(remotes.get(), [&](Commit& c) { page.add(c); });
          }
          parser->feed(piece);
        });
      },
      [&] { return !parser; });
  if (!stash_listing) stash_listing = stashes.get();
  if (!out) {
    auto error = CommandError::from(out.error());
    if (error.git_stderr && is_empty_history_stderr(*error.git_stderr))
      return text_reply(LogResponse{repo.repo_id, {}});
    return std::unexpected(error.to_json_text());
  }
  if (parser) parser->finish();
  return ReplyValue::text(with_stash_tips(ex, repo.path, std::move(page), *stash_listing));
}

const bool registered_log = register_async_command("git_log", [](CommandContext& ctx, const Args& a, Responder respond) {
  auto req = a.req<LogRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  std::string repo_id = req->repo_id;
  run_read(
      ctx.app, repo_id,
      [req = std::move(*req), part = ctx.part](const ResolvedRepo& repo) { return graph_log(repo, req, part); },
      std::move(respond));
});

const bool registered_log_file =
    register_async_command("git_log_file", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<LogFileRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(std::unexpected(repo.error().to_json_text()));
      // The history is read, not the disk: a path a commit recorded answers what git answers.
      auto path = validate_history_path(req->path);
      if (!path) return respond(std::unexpected(path.error().to_json_text()));
      auto queue = repo->queue;
      queue.wait_for_idle([repo = std::move(*repo), path = std::move(*path),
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
