/*
 * Answers `git_resolve_ref`: turns the name of a branch, tag or commit into a commit id. The name
 * is trimmed and checked before the repository is looked up; then the possible full names are put
 * to git in turn, and the first that resolves wins. A name that resolves to nothing is a normal
 * reply with a null `sha`, not an error.
 */
#include "git/resolve.hpp"

#include "command_bus.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace dovrelan {

template <> struct JsonReader<git::RefKind> {
  static git::RefKind read(const Json& j) {
    // Cast by position, so this list must follow the order of the RefKind enumerators.
    return static_cast<git::RefKind>(git::read_unit_variant(j, "RefKind", {"branch", "tag", "commit"}));
  }
};

template <> struct JsonReader<git::ResolveRefRequest> {
  static git::ResolveRefRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "kind", "name"});
    Fields f(j, "struct ResolveRefRequest");
    git::ResolveRefRequest r;
    f.req("repo_id", r.repo_id);
    f.req("kind", r.kind);
    f.req("name", r.name);
    return r;
  }
};

namespace git {

// Order is preference: the local branch comes before the remote ones. "main" with the remote
// "origin" gives "refs/heads/main", then "refs/remotes/origin/main". The full prefix keeps a tag
// of the same name from being picked for a branch.
std::vector<std::string> ref_candidates(RefKind kind, std::string_view name, const std::vector<std::string>& remotes) {
  std::string n(name);
  switch (kind) {
    case RefKind::Branch: {
      std::vector<std::string> out{"refs/heads/" + n};
      for (const auto& remote : remotes) out.push_back("refs/remotes/" + remote + "/" + n);
      return out;
    }
    case RefKind::Tag:
      return {"refs/tags/" + n};
    case RefKind::Commit:
      return {n};
  }
  return {};
}

// A leading dash would look like an option and ".." like a range. A commit must be hex digits
// only, so "abc1234" passes and "HEAD" does not; its length is left to git.
bool is_valid_ref_name(RefKind kind, std::string_view name) {
  if (name.empty() || name.starts_with('-') || name.find("..") != std::string_view::npos) return false;
  if (kind == RefKind::Commit) return name.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  return true;
}

namespace {

// No lock at all: a link only needs the repository as git finds it now.
const bool registered = register_command("git_resolve_ref", [](CommandContext& ctx, const Args& a) -> Reply {
  auto req = a.req<ResolveRefRequest>();
  if (!req) return std::unexpected(req.error());
  auto name = std::string(trim_unicode(req->name));
  if (!is_valid_ref_name(req->kind, name))
    return std::unexpected(CommandError(ErrorCode::InvalidArgument, "invalid ref name").to_json_text());
  auto repo = resolve_repo(ctx.app, req->repo_id);
  if (!repo) return std::unexpected(repo.error().to_json_text());

  CliExecutor git = executor();
  std::vector<std::string> remotes;
  if (req->kind == RefKind::Branch) {
    // Without the remote list only the local branch is tried, which is still a useful answer.
    if (auto out = git.exec(repo->path, {"remote"})) {
      for (auto line : text_lines(out->stdout_text)) {
        auto remote = trim_unicode(line);
        if (!remote.empty()) remotes.emplace_back(remote);
      }
    }
  }
  // Stays null when no candidate resolves.
  Json sha = nullptr;
  for (const auto& candidate : ref_candidates(req->kind, name, remotes)) {
    // A candidate that names nothing, or nothing that peels to a commit, is simply not the one.
    auto out = git.exec(repo->path, {"rev-parse", "--verify", "-q", candidate + "^{commit}"});
    if (out) {
      sha = std::string(trim_unicode(out->stdout_text));
      break;
    }
  }
  Json j = Json::object();
  j["repo_id"] = repo->repo_id;
  j["sha"] = std::move(sha);
  return j;
});

}  // namespace

}  // namespace git
}  // namespace dovrelan
