// Git-flow: configuration and status, initialization, start and finish.
#include "git/gitflow.hpp"

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/executor.hpp"
#include "git/merge.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace dovrelan {

// The one-field record is filled by aggregate initialization: what read_repo_id_record returns
// becomes `repo_id`.
template <> struct JsonReader<git::GitFlowRequest> {
  static git::GitFlowRequest read(const Json& j) { return {git::read_repo_id_record(j, "struct GitFlowRequest")}; }
};

template <> struct JsonReader<git::GitFlowConfig> {
  static git::GitFlowConfig read(const Json& raw) {
    // The names listed here and the f.req calls below must stay the same set, and both must match
    // the keys to_json_value writes, since the same record travels both ways.
    Json j = git::record_object(raw, {"master", "develop", "feature", "release", "hotfix", "version_tag"});
    Fields f(j, "struct GitFlowConfig");
    git::GitFlowConfig c;
    f.req("master", c.master);
    f.req("develop", c.develop);
    f.req("feature", c.feature);
    f.req("release", c.release);
    f.req("hotfix", c.hotfix);
    f.req("version_tag", c.version_tag);
    return c;
  }
};

template <> struct JsonReader<git::GitFlowInitRequest> {
  static git::GitFlowInitRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "config"});
    Fields f(j, "struct GitFlowInitRequest");
    git::GitFlowInitRequest r;
    f.req("repo_id", r.repo_id);
    f.req("config", r.config);
    return r;
  }
};

template <> struct JsonReader<git::FlowKind> {
  static git::FlowKind read(const Json& j) {
    // The variant's position in the list is cast straight to the enum, so the list must keep the
    // order of the FlowKind enumerators: "release" stands second, as Release does with value 1.
    return static_cast<git::FlowKind>(git::read_unit_variant(j, "FlowKind", {"feature", "release", "hotfix"}));
  }
};

template <> struct JsonReader<git::GitFlowStartRequest> {
  static git::GitFlowStartRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "kind", "name"});
    Fields f(j, "struct GitFlowStartRequest");
    git::GitFlowStartRequest r;
    f.req("repo_id", r.repo_id);
    f.req("kind", r.kind);
    f.req("name", r.name);
    return r;
  }
};

template <> struct JsonReader<git::GitFlowFinishRequest> {
  static git::GitFlowFinishRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "kind", "name", "delete_branch", "rebase", "tag_message"});
    Fields f(j, "struct GitFlowFinishRequest");
    git::GitFlowFinishRequest r;
    f.req("repo_id", r.repo_id);
    f.req("kind", r.kind);
    f.req("name", r.name);
    // A flag that is not written here keeps the struct's initializer: `delete_branch` true and
    // `rebase` false.
    git::opt_not_null(f, "delete_branch", r.delete_branch);
    git::opt_not_null(f, "rebase", r.rebase);
    f.opt("tag_message", r.tag_message);
    return r;
  }
};

namespace git {

namespace fs = std::filesystem;

// ---- configuration ----

Json to_json_value(const GitFlowConfig& config) {
  // The keys are spelled as the GitFlowConfig reader above expects them, so the config that
  // git_flow_status answers can be sent back to git_flow_init.
  Json j = Json::object();
  j["master"] = config.master;
  j["develop"] = config.develop;
  j["feature"] = config.feature;
  j["release"] = config.release;
  j["hotfix"] = config.hotfix;
  j["version_tag"] = config.version_tag;
  return j;
}

// The result refers into `config` and must not outlive it; the callers append the name at once,
// which makes a new string ("release/" and "1.2" give "release/1.2").
const std::string& prefix_of(const GitFlowConfig& config, FlowKind kind) {
  switch (kind) {
    case FlowKind::Release: return config.release;
    case FlowKind::Hotfix: return config.hotfix;
    // Feature leaves the switch so that the function ends in a return whatever value `kind` holds.
    case FlowKind::Feature: break;
  }
  return config.feature;
}

// ---- shared reads and checks ----

std::optional<std::string> get(const fs::path& root, std::string_view key) {
  // git exits with 1 for a key that is not set; every other failure reads the same way.
  auto out = executor().exec(root, {"config", "--get", std::string(key)});
  if (!out) return std::nullopt;
  return std::string(trim_unicode(out->stdout_text));
}

std::optional<GitFlowConfig> read_config(const fs::path& root) {
  // The reads name no scope, so a value from the user's global git configuration counts too, while
  // queued_init writes with --local, which takes precedence over it.
  auto master = get(root, "gitflow.branch.master");
  if (!master) return std::nullopt;
  auto develop = get(root, "gitflow.branch.develop");
  if (!develop) return std::nullopt;
  GitFlowConfig config;
  config.master = std::move(*master);
  config.develop = std::move(*develop);
  // Only a key that has a value replaces the struct's default. With gitflow.prefix.feature set to
  // the empty text and no other prefix key set, `feature` becomes "" while `release` stays
  // "release/".
  for (const auto& row : KEYS) {
    // These two were read above, where their absence decides the whole answer; skipping them saves
    // two more git runs.
    if (row.field == &GitFlowConfig::master || row.field == &GitFlowConfig::develop) continue;
    if (auto value = get(root, row.key)) config.*row.field = std::move(*value);
  }
  return config;
}

bool branch_exists(const fs::path& root, std::string_view name) {
  // The full ref name keeps a tag or a remote-tracking branch of the same name from counting as a
  // local branch.
  return executor().exec(root, {"rev-parse", "--verify", "-q", "refs/heads/" + std::string(name)}).has_value();
}

bool valid_branch_name(const fs::path& root, std::string_view name) {
  if (name.empty() || name.starts_with('-')) return false;
  return executor().exec(root, {"check-ref-format", "--branch", std::string(name)}).has_value();
}

bool valid_prefix(std::string_view prefix) {
  // This rules out only what would read as an option or break the name apart. Other characters
  // that git refuses in a ref are found later, when queued_start checks the whole branch name and
  // finish_release the whole tag name.
  return prefix.empty() || (!prefix.starts_with('-') && !contains_unicode_space(prefix));
}

std::string invalid(std::string_view message, std::string_view repo_id) {
  return invalid_argument(message).with_repo_id(repo_id).to_json_text();
}

std::expected<void, std::string> merge_into(const fs::path& root, std::string_view target, std::string_view branch,
                                            std::string_view repo_id) {
  // git merges into whatever HEAD is on, so the target is checked out first. HEAD stays on
  // `target` afterwards, and finish_release relies on that for its tag.
  if (auto out = exec_mapped(root, {"checkout", std::string(target)}, repo_id); !out)
    return std::unexpected(out.error());
  // The message is given explicitly and uses the short names, for example "Merge branch
  // 'feature/login' into develop", although the merge itself is run with the full ref.
  auto message = fmt::format("Merge branch '{}' into {}", branch, target);
  // By full name: a tag named like the branch would otherwise be merged instead.
  auto run = executor().exec(root, GitArgs().add({"merge", "--no-ff", "-m", message}).paths({fmt::format("refs/heads/{}", branch)}));
  if (run) return {};
  // Only unmerged paths are something to resolve; an untracked file in the way or a refusing hook
  // is told in git's own words. A listing that fails leaves git's failure as the answer, and so
  // does a git that was killed half-way.
  if (run.error().git_exited()) {
    auto unmerged = list_unmerged_paths(root);
    if (unmerged && !unmerged->empty())
      return std::unexpected(
          CommandError(ErrorCode::GitCommandFailed,
                       fmt::format("merging {} into {} stopped on conflicts; resolve them, commit, then finish again",
                                   branch, target))
              .with_repo_id(repo_id)
              .to_json_text());
  }
  return std::unexpected(CommandError::from(run.error()).with_repo_id(repo_id).to_json_text());
}

namespace {

Reply fail_text(std::string text) { return std::unexpected(std::move(text)); }

// ---- init ----

Reply queued_init(const fs::path& root, const std::string& repo_id, const GitFlowConfig& c) {
  // All the checks come before the first write, so a refused configuration leaves both the
  // branches and the settings as they were.
  for (const auto* name : {&c.master, &c.develop})
    if (!valid_branch_name(root, *name)) return fail_text(invalid(fmt::format("invalid branch name: {}", *name), repo_id));
  // With a single branch in both roles, features would land directly on the main branch, and a
  // release would be merged twice into the same place.
  if (c.master == c.develop) return fail_text(invalid("main and develop must be different branches", repo_id));
  for (const auto* prefix : {&c.feature, &c.release, &c.hotfix, &c.version_tag})
    if (!valid_prefix(*prefix)) return fail_text(invalid(fmt::format("invalid prefix: {}", *prefix), repo_id));
  // The main branch is never created here, and it has to exist because a missing develop branch
  // starts from it.
  if (!branch_exists(root, c.master))
    return fail_text(invalid(fmt::format("branch {} does not exist", c.master), repo_id));

  // An existing develop branch is kept where it is. A new one starts at the tip of the main
  // branch, and `git branch` does not switch to it, so the work tree is untouched.
  if (!branch_exists(root, c.develop)) {
    auto created = exec_mapped(root, GitArgs().add("branch").paths({c.develop, c.master}), repo_id);
    if (!created) return fail_text(created.error());
  }
  // The settings are written last, one git run each, and a failure keeps those already written.
  // Running init again is the way on: the develop branch is then found, and all six keys are
  // written anew.
  for (const auto& row : KEYS) {
    // An empty value is written as such: it is a setting, not a missing one.
    auto written = exec_mapped(root, {"config", "--local", std::string(row.key), c.*row.field}, repo_id);
    if (!written) return fail_text(written.error());
  }
  return mutation_response(repo_id);
}

// ---- start ----

Reply queued_start(const fs::path& root, const std::string& repo_id, FlowKind kind, const std::string& name) {
  // Read inside the queued work and not in the command handler, so that settings written by an
  // init that was queued earlier are seen.
  auto config = read_config(root);
  if (!config) return fail_text(invalid("Git Flow is not initialized", repo_id));
  std::string branch = prefix_of(*config, kind) + name;
  // The empty name needs its own test: with a prefix such as "rel-" the branch would be "rel-",
  // which git accepts as a name.
  if (name.empty() || !valid_branch_name(root, branch))
    return fail_text(invalid(fmt::format("invalid branch name: {}", branch), repo_id));
  // A hotfix starts from what is released, the other kinds from develop. With the default
  // settings, hotfix "1.0.1" becomes "hotfix/1.0.1" on top of "main".
  const std::string& base = kind == FlowKind::Hotfix ? config->master : config->develop;
  if (!branch_exists(root, base)) return fail_text(invalid(fmt::format("branch {} does not exist", base), repo_id));
  // `checkout -b` creates the branch and switches to it in one step, and it fails when the branch
  // exists already, so no separate test is made for that.
  if (auto out = exec_mapped(root, {"checkout", "-b", branch, base}, repo_id); !out) return fail_text(out.error());
  return mutation_response(repo_id);
}

// ---- finish ----

// `ancestor` is `descendant` or one of its ancestors; git's exit 1 is a plain "no".
std::expected<bool, std::string> is_ancestor(const fs::path& root, const std::string& ancestor,
                                             const std::string& descendant, std::string_view repo_id) {
  auto run = executor().exec_allow_diff(root, {"merge-base", "--is-ancestor", ancestor, descendant});
  if (!run) return std::unexpected(CommandError::from(run.error()).with_repo_id(repo_id).to_json_text());
  // Exit 0 is "yes" and 1 is "no"; a failed run has already been returned as an error, so that it
  // is not mistaken for a "no". A commit counts as its own ancestor.
  return run->exit_code == 0;
}

// A tag of the release's name that exists already is kept only when it holds the release and is
// on the main branch (which HEAD is, right after the merge into it): the finish of an earlier run
// that stopped later, or a tag set by hand on the release's tip. A tag on another line of history
// would leave the release untagged while the finish reports success.
std::expected<void, std::string> check_existing_tag(const fs::path& root, const std::string& tag,
                                                    const std::string& branch, const std::string& master,
                                                    std::string_view repo_id) {
  auto not_in_main = [&] {
    return std::unexpected(
        invalid(fmt::format("tag {} already exists on a commit that is not in {}", tag, master), repo_id));
  };
  // `^{commit}` follows an annotated tag to the commit it marks. A tag on something else, such as
  // a blob, has no commit to give and is refused like a tag outside the main branch.
  auto peeled = executor().exec(root, {"rev-parse", "--verify", "-q", "refs/tags/" + tag + "^{commit}"});
  if (!peeled) return not_in_main();
  std::string commit(trim_unicode(peeled->stdout_text));

  // Two questions decide. Say the release's tip is R and its merge into main is M: a tag on R or M
  // passes both. A tag on a commit older than R fails this one, and a tag on a develop commit that
  // contains R but is not in main fails the next.
  auto holds_branch = is_ancestor(root, "refs/heads/" + branch, commit, repo_id);
  if (!holds_branch) return std::unexpected(holds_branch.error());
  if (!*holds_branch) return not_in_main();
  auto in_main = is_ancestor(root, commit, "HEAD", repo_id);
  if (!in_main) return std::unexpected(in_main.error());
  if (!*in_main) return not_in_main();
  return {};
}

// The order matters: check the tag name, merge into main, tag, merge into develop. If the last
// merge stops on a conflict, the repeated finish finds main merged and the tag acceptable, and
// goes on to develop.
std::expected<void, std::string> finish_release(const fs::path& root, const std::string& repo_id,
                                                const GitFlowConfig& config, const std::string& name,
                                                const std::string& branch,
                                                const std::optional<std::string>& tag_message) {
  // The tag is made from the bare name, not the branch: version prefix "v" and branch
  // "release/1.2.0" give "v1.2.0". It is checked before the first merge, so a bad name changes
  // nothing.
  std::string tag = config.version_tag + name;
  if (!executor().exec(root, {"check-ref-format", "refs/tags/" + tag}))
    return std::unexpected(invalid("invalid tag name", repo_id));
  if (auto merged = merge_into(root, config.master, branch, repo_id); !merged) return merged;

  if (executor().exec(root, {"rev-parse", "--verify", "-q", "refs/tags/" + tag})) {
    if (auto kept = check_existing_tag(root, tag, branch, config.master, repo_id); !kept) return kept;
  } else {
    // A message that is absent or only white space falls back to the tag's own name, so the
    // annotated tag always carries some text.
    std::string message(trim_unicode(tag_message.value_or("")));
    if (message.empty()) message = tag;
    // No commit is named, so the tag lands on HEAD, the tip of the main branch that merge_into has
    // just left checked out. It must therefore come before the merge into develop.
    auto tagged = exec_mapped(root, GitArgs().add({"tag", "-a", "-m", message}).paths({tag}), repo_id);
    if (!tagged) return std::unexpected(tagged.error());
  }
  return merge_into(root, config.develop, branch, repo_id);
}

Reply queued_finish(const fs::path& root, const std::string& repo_id, const GitFlowFinishRequest& req,
                    const std::string& name) {
  auto config = read_config(root);
  if (!config) return fail_text(invalid("Git Flow is not initialized", repo_id));
  std::string branch = prefix_of(*config, req.kind) + name;
  if (name.empty() || !branch_exists(root, branch))
    return fail_text(invalid(fmt::format("branch {} does not exist", branch), repo_id));

  // This runs before any branch is switched. Untracked files do not count, but the unmerged paths
  // of a conflict not yet resolved do, so a repeated finish has to wait for the user's commit.
  auto status = exec_mapped(root, {"status", "--porcelain", "--untracked-files=no"}, repo_id);
  if (!status) return fail_text(status.error());
  if (!trim_unicode(status->stdout_text).empty())
    return fail_text(invalid("commit or stash your changes before finishing", repo_id));

  // A feature goes into develop only, without a tag, and ignores `tag_message`; a release and a
  // hotfix share finish_release and ignore `rebase`.
  if (req.kind == FlowKind::Feature) {
    if (req.rebase) {
      // A rebase that stops stays in progress for the conflict views.
      if (auto out = exec_mapped(root, {"rebase", "refs/heads/" + config->develop, branch}, repo_id); !out)
        return fail_text(out.error());
    }
    // The rebase leaves HEAD on the feature branch, and merge_into moves it to develop. Its
    // --no-ff still makes a merge commit, although the rebased branch could be fast-forwarded.
    if (auto merged = merge_into(root, config->develop, branch, repo_id); !merged) return fail_text(merged.error());
  } else {
    if (auto done = finish_release(root, repo_id, *config, name, branch, req.tag_message); !done)
      return fail_text(done.error());
  }

  // Deletion comes last, when both paths have left HEAD on develop: git refuses to delete the
  // branch that is checked out.
  if (req.delete_branch) {
    // "-d" deletes only a merged branch; the merges stay done when it refuses.
    if (auto out = exec_mapped(root, GitArgs().add({"branch", "-d"}).paths({branch}), repo_id); !out)
      return fail_text(out.error());
  }
  return mutation_response(repo_id);
}

// ---- commands ----

const bool status_registered =
    register_command("git_flow_status", [](CommandContext& ctx, const Args& a) -> Reply {
      auto req = a.req<GitFlowRequest>();
      if (!req) return std::unexpected(req.error());
      // A direct read: it neither queues nor waits, and may see a git-flow operation half-way.
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return std::unexpected(repo.error().to_json_text());
      auto config = read_config(repo->path);
      // Taken before `config` is filled with defaults below; after that it would hold a value in
      // either case.
      bool initialized = config.has_value();
      if (!config) {
        config.emplace();
        // Without settings the answer proposes the defaults. "master" is proposed only when it
        // exists and "main" does not; with both or neither, "main" stays.
        if (!branch_exists(repo->path, "main") && branch_exists(repo->path, "master")) config->master = "master";
      }
      Json j = Json::object();
      j["repo_id"] = repo->repo_id;
      j["initialized"] = initialized;
      j["config"] = to_json_value(*config);
      return j;
    });

const bool init_registered =
    register_async_command("git_flow_init", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<GitFlowInitRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // The work takes its own copy of the config, because the request is local to this handler
      // and the work may run after it has returned.
      run_mutation(
          ctx.app, req->repo_id,
          [config = req->config](const ResolvedRepo& repo) { return queued_init(repo.path, repo.repo_id, config); },
          std::move(respond));
    });

// The name is trimmed and checked for a leading dash after the repository is found and before the
// queue; an empty name is left to the operation, which names the branch it could not form.
void run_flow_branch(CommandContext& ctx, const std::string& repo_id, std::string_view raw_name,
                     std::function<Reply(const ResolvedRepo&, const std::string&)> work, Responder respond) {
  auto repo = resolve_repo(ctx.app, repo_id);
  if (!repo) return respond(std::unexpected(repo.error().to_json_text()));
  // Copied into a string of its own: `raw_name` points into the caller's request, which may be
  // gone when the queued work runs.
  std::string name(trim_unicode(raw_name));
  // The name has to be checked alone, since valid_branch_name sees it only behind its prefix:
  // "feature/-x" does not start with a dash.
  if (auto ok = reject_leading_dash(name, "Name"); !ok) return respond(std::unexpected(ok.error().to_json_text()));
  run_mutation(
      *repo, [name = std::move(name), work = std::move(work)](const ResolvedRepo& r) { return work(r, name); },
      std::move(respond));
}

const bool start_registered =
    register_async_command("git_flow_start", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<GitFlowStartRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_flow_branch(
          ctx, req->repo_id, req->name,
          [kind = req->kind](const ResolvedRepo& repo, const std::string& name) {
            return queued_start(repo.path, repo.repo_id, kind, name);
          },
          std::move(respond));
    });

const bool finish_registered =
    register_async_command("git_flow_finish", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<GitFlowFinishRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_flow_branch(
          ctx, req->repo_id, req->name,
          [req = *req](const ResolvedRepo& repo, const std::string& name) {
            // `req.name` is still the text as it was sent; the trimmed and checked `name` is the
            // one to use.
            return queued_finish(repo.path, repo.repo_id, req, name);
          },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
