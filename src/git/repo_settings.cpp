// Repository settings: hooks and the hooks directory, the managed commit template, pull-request
// templates and maintenance.
#include "git/repo_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/fs_io.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "json_read.hpp"

namespace fs = std::filesystem;

namespace dovrelan {

template <> struct JsonReader<git::RepoRequest> {
  static git::RepoRequest read(const Json& j) { return {git::read_repo_id_record(j, "struct RepoRequest")}; }
};

// `enable` is read with `req` because the struct's own default is false, and false here means
// switching the hook off.
template <> struct JsonReader<git::HookToggleRequest> {
  static git::HookToggleRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "name", "enable"});
    Fields f(j, "struct HookToggleRequest");
    git::HookToggleRequest r;
    f.req("repo_id", r.repo_id);
    f.req("name", r.name);
    f.req("enable", r.enable);
    return r;
  }
};

// An absent `path` stays an empty optional, which the command treats like blank text: the setting
// is removed.
template <> struct JsonReader<git::HooksPathRequest> {
  static git::HooksPathRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path"});
    Fields f(j, "struct HooksPathRequest");
    git::HooksPathRequest r;
    f.req("repo_id", r.repo_id);
    f.opt("path", r.path);
    return r;
  }
};

// `content` may be absent, and `template_set` takes that as a wish to clear the setting, just as
// it does blank text.
template <> struct JsonReader<git::CommitTemplateSetRequest> {
  static git::CommitTemplateSetRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "content"});
    Fields f(j, "struct CommitTemplateSetRequest");
    git::CommitTemplateSetRequest r;
    f.req("repo_id", r.repo_id);
    f.opt("content", r.content);
    return r;
  }
};

namespace git {

// Stays in the namespace of HookEntry so that argument-dependent lookup finds it when `repo_hooks`
// puts a whole vector into its reply. The keys are what the caller of the command sees.
void to_json(Json& j, const HookEntry& v) { j = Json{{"name", v.name}, {"enabled", v.enabled}}; }

void to_json(Json& j, const PrTemplate& v) { j = Json{{"name", v.name}, {"path", v.path}, {"content", v.content}}; }

// An exact, case-sensitive match. The toggle command asks this before it joins the name to the
// hooks folder, so a name with a slash or ".." never gets as far as a rename.
bool is_known_hook(std::string_view name) {
  return std::find(kKnownHooks.begin(), kKnownHooks.end(), name) != kKnownHooks.end();
}

// Git runs with the repository folder as its directory, so a relative answer is relative to that
// folder. With repo "/work/app", the output ".git/hooks" plus its line end becomes
// "/work/app/.git/hooks"; without the trim the line end would be part of the path.
fs::path abs(const fs::path& repo, std::string_view printed) {
  fs::path p(trim_unicode(printed));
  if (p.is_absolute()) return p;
  return repo / p;
}

namespace {

// A missing file or a failed query counts as "no" instead of throwing. Links are followed, so a
// link to a regular file is accepted.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Appends to the file name itself, where `/` would begin a new component: "hooks/pre-commit"
// becomes "hooks/pre-commit.dovrelan-disabled".
fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

}  // namespace

// Probes two file names per known hook. Where both the plain and the suffixed file exist, the
// plain one decides and the hook is listed once, as enabled.
std::vector<HookEntry> list_hooks(const fs::path& dir) {
  std::vector<HookEntry> out;
  for (auto name : kKnownHooks) {
    fs::path active = dir / name;
    if (is_regular(active)) out.push_back({std::string(name), true});
    else if (is_regular(with_suffix(active, kDisabledHookSuffix))) out.push_back({std::string(name), false});
  }
  // The entries arrive in the order of `kKnownHooks`; sorting keeps the result ordered by name
  // even if that table is rearranged.
  std::stable_sort(out.begin(), out.end(), [](const HookEntry& a, const HookEntry& b) { return a.name < b.name; });
  return out;
}

// Both sides are canonicalised first, so links are resolved before the comparison, and a folder
// that does not exist gives false. For the repository "/work/app", "/work/app/.githooks" is
// inside, while "/work/app/.git/hooks" fails on its ".git" component.
bool inside_worktree(const fs::path& hooks_dir, const fs::path& repo) {
  std::error_code ec;
  fs::path hooks = fs::canonical(hooks_dir, ec);
  if (ec) return false;
  fs::path root = fs::canonical(repo, ec);
  if (ec) return false;
  if (!path_is_within(hooks, root)) return false;
  // Looks at the components of the whole canonical path, not just the part below the root, so a
  // repository that itself lies under a ".git" folder gives false too.
  for (const auto& part : hooks)
    if (part == ".git") return false;
  return true;
}

namespace {

// Folds only A to Z; other bytes, those of multi-byte UTF-8 characters included, must match
// exactly. The size check comes first because the loop indexes both texts with one counter.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Lists one folder per segment and takes the first entry that matches, so
// "docs/pull_request_template.md" also finds "Docs/PULL_REQUEST_TEMPLATE.md" on a case-sensitive
// disk. If two entries differ only in case, the listing order of the folder decides.
std::optional<fs::path> resolve_ci(const fs::path& repo, std::string_view location) {
  fs::path current = repo;
  size_t start = 0;
  // For "docs/x" (size 6) the first round cuts "docs" and sets `start` to 5; the second finds no
  // slash, cuts "x" and sets `start` to 7, which ends the loop. An empty location or a trailing
  // slash yields an empty segment, which no entry name matches, so the answer is nothing.
  while (start <= location.size()) {
    size_t slash = location.find('/', start);
    if (slash == std::string_view::npos) slash = location.size();
    std::string_view segment = location.substr(start, slash - start);
    start = slash + 1;
    std::error_code ec;
    fs::directory_iterator it(current, ec), end;
    if (ec) return std::nullopt;
    std::optional<fs::path> match;
    // An error while advancing turns the iterator into the end iterator, so a listing that breaks
    // off is treated as having no match.
    for (; it != end; it.increment(ec)) {
      if (equal_ignoring_ascii_case(display_path(it->path().filename()), segment)) {
        match = it->path();
        break;
      }
    }
    if (!match) return std::nullopt;
    // Goes on from the name as the disk spells it, so the next folder can be opened and the final
    // path shows the real spelling.
    current = std::move(*match);
  }
  return current;
}

// The containment check comes first, so that the relative path built below it starts from a file
// under `repo`.
std::optional<PrTemplate> read_template(const fs::path& repo, const fs::path& file) {
  if (!path_is_within(file, repo)) return std::nullopt;
  // Through the work tree's door: a link that leads out of the repository, or into a git folder
  // (whose config may hold a remote URL with a token), would put that file's text into a
  // description sent to a hosting service.
  auto bytes = read_worktree_file(repo, file.lexically_relative(repo).generic_string(), kMaxPrTemplateBytes);
  // An unreadable, oversized or non-UTF-8 file is left out quietly; the search goes on with the
  // other locations.
  if (!bytes || utf8_error(*bytes)) return std::nullopt;
  std::string rel = display_path(file.lexically_relative(repo));
  std::replace(rel.begin(), rel.end(), '\\', '/');
  // "PULL_REQUEST_TEMPLATE.md" has the conventional stem and is shown as "Default"; "bug_fix.md"
  // in a template folder is shown as "bug_fix".
  std::string stem = display_path(file.stem());
  if (stem.empty()) return std::nullopt;
  std::string name = equal_ignoring_ascii_case(stem, "pull_request_template") ? "Default" : stem;
  return PrTemplate{std::move(name), std::move(rel), std::move(*bytes)};
}

// Collects from the single files first, then from the folders, and finally drops repeated paths.
// Locations that do not exist add nothing, so a repository without templates gives an empty list
// and no error.
std::vector<PrTemplate> find_pr_templates(const fs::path& repo) {
  static constexpr std::string_view kFiles[] = {
      ".github/pull_request_template.md", "pull_request_template.md", "docs/pull_request_template.md",
      ".azuredevops/pull_request_template.md", ".vsts/pull_request_template.md"};
  static constexpr std::string_view kFolders[] = {".github/pull_request_template", ".gitlab/merge_request_templates",
                                                  ".azuredevops/pull_request_template/branches",
                                                  "docs/pull_request_template"};
  std::vector<PrTemplate> found;
  for (auto location : kFiles) {
    if (auto file = resolve_ci(repo, location))
      if (auto t = read_template(repo, *file)) found.push_back(std::move(*t));
  }
  for (auto location : kFolders) {
    auto folder = resolve_ci(repo, location);
    if (!folder) continue;
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(*folder, ec), end;
    // `ec` is tested before the first step as well, so a match that is not a readable folder is
    // passed over.
    for (; !ec && it != end; it.increment(ec)) {
      // The extension may have any case, as in "Feature.MD". A file named just ".md" has no
      // extension in the filesystem library's terms and is not taken.
      auto ext = display_path(it->path().extension());
      if (equal_ignoring_ascii_case(ext, ".md")) entries.push_back(it->path());
    }
    // Directory order is unspecified; comparing the native text gives the same order on every
    // call, with capitals before small letters ("B.md" before "a.md").
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const auto& file : entries)
      if (auto t = read_template(repo, file)) found.push_back(std::move(*t));
  }
  std::vector<PrTemplate> out;
  for (auto& t : found) {
    // Each path is compared with the last kept one only, ignoring ASCII case, and the earlier
    // entry of such a pair stays.
    if (!out.empty() && equal_ignoring_ascii_case(out.back().path, t.path)) continue;
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

// The failure side of a Reply is the error's JSON text. Helpers built on `exec_mapped` return that
// text already, so their errors are passed on without this step.
Reply fail(const CommandError& e) { return std::unexpected(e.to_json_text()); }

CommandError io_error(const std::error_code& ec, std::string_view repo_id) {
  return CommandError(ErrorCode::Io, describe_os_error(ec)).with_repo_id(repo_id);
}

// The hooks folder git itself uses, core.hooksPath of any configuration level included.
std::expected<fs::path, std::string> hooks_dir_of(const ResolvedRepo& repo) {
  auto out = exec_mapped(repo.path, {"rev-parse", "--git-path", "hooks"}, repo.repo_id);
  if (!out) return std::unexpected(out.error());
  return abs(repo.path, out->stdout_text);
}

// `--git-path` only works out where the name belongs under the git directory; the file need not
// exist yet, and `template_set` relies on that.
std::expected<fs::path, std::string> managed_template_path(const ResolvedRepo& repo) {
  auto out = exec_mapped(repo.path, {"rev-parse", "--git-path", std::string(kManagedTemplate)}, repo.repo_id);
  if (!out) return std::unexpected(out.error());
  return abs(repo.path, out->stdout_text);
}

// Removes a key from the repository's own configuration. Exit 5 is git's "no such key": the key
// is clear as asked. Any other failure (a locked configuration file, for one) leaves it set and
// is reported.
std::expected<void, CommandError> unset_local_key(const ResolvedRepo& repo, std::string_view key) {
  // `--unset-all` also clears a key that holds several values. Plain `--unset` would answer exit 5
  // for those as well, and 5 could then no longer be read as "no such key".
  auto out = executor().exec(repo.path, {"config", "--local", "--unset-all", std::string(key)});
  if (out) return {};
  if (auto failed = out.error().as<GitError::CommandFailed>(); failed && failed->code == 5) return {};
  return std::unexpected(CommandError::from(out.error()).with_repo_id(repo.repo_id));
}

// `hooks_dir` is the folder in effect, while `configured_path` is the repository's own setting
// alone. With `core.hooksPath` set only in the user's global configuration, the first shows that
// folder and the second is null.
Reply repo_hooks(const ResolvedRepo& repo) {
  auto dir = hooks_dir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  Json configured(nullptr);
  if (auto out = executor().exec(repo.path, {"config", "--local", "--get", "core.hooksPath"})) {
    auto value = trim_unicode(out->stdout_text);
    if (!value.empty()) configured = std::string(value);
  }
  Json reply;
  reply["repo_id"] = repo.repo_id;
  reply["hooks_dir"] = display_path(*dir);
  reply["configured_path"] = std::move(configured);
  reply["inside_worktree"] = inside_worktree(*dir, repo.path);
  reply["hooks"] = list_hooks(*dir);
  return reply;
}

// Switches a hook by a rename within one folder, which keeps its content and permissions.
// Disabling "pre-commit" moves it to the suffixed name, and enabling moves it back.
Reply toggle_hook(const ResolvedRepo& repo, const std::string& name, bool enable) {
  auto dir = hooks_dir_of(repo);
  if (!dir) return std::unexpected(dir.error());
  fs::path active = *dir / name;
  fs::path disabled = with_suffix(active, kDisabledHookSuffix);
  const fs::path& source = enable ? disabled : active;
  const fs::path& target = enable ? active : disabled;
  std::error_code ec;
  // On POSIX a rename replaces an existing target, so a taken name is refused first; otherwise one
  // of two versions of the hook would be lost.
  bool target_taken = fs::exists(target, ec);
  if (target_taken || !is_regular(source))
    return fail(invalid_argument("hook file is missing or already in that state").with_repo_id(repo.repo_id));
  fs::rename(source, target, ec);
  if (ec) return fail(io_error(ec, repo.repo_id));
  return mutation_response(repo.repo_id);
}

// The configured path may come from any configuration level; the managed path is worked out
// separately, just to tell whether the two are the same file.
Reply template_get(const ResolvedRepo& repo) {
  std::optional<fs::path> configured;
  // A failed read means no template is configured at any level.
  if (auto out = executor().exec(repo.path, {"config", "--path", "--get", "commit.template"}))
    configured = abs(repo.path, out->stdout_text);
  auto managed = managed_template_path(repo);
  if (!managed) return std::unexpected(managed.error());
  Json reply;
  reply["repo_id"] = repo.repo_id;
  if (!configured) {
    reply["path"] = nullptr;
    reply["content"] = nullptr;
    reply["managed"] = false;
    return reply;
  }
  Json content(nullptr);
  auto bytes = read_file_capped(*configured, std::numeric_limits<uint64_t>::max() - 1);
  // An unreadable or non-UTF-8 template still reports its path, with `content` left null.
  if (bytes && !utf8_error(*bytes)) content = std::move(*bytes);
  reply["path"] = display_path(*configured);
  reply["content"] = std::move(content);
  // A comparison of path text, with no links resolved. It holds after `template_set`, which stores
  // this same managed path in the setting.
  reply["managed"] = *configured == *managed;
  return reply;
}

// Written in place, as received: the file is the program's own and read only by git.
std::expected<void, std::error_code> write_in_place(const fs::path& file, std::string_view content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  // `write` may take fewer bytes than offered, so the accepted part is cut off and the rest
  // offered again; an interrupted call is simply repeated.
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Taken before `close`, which may overwrite `errno`.
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(ec);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a delayed write error only on closing, so this result counts as well.
  if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

// Folder, file, setting, in that order: if one of the first two fails, `commit.template` is not
// pointed at a file that was never written. Trimming only decides whether the text is blank; the
// content is written untrimmed.
Reply template_set(const ResolvedRepo& repo, const std::optional<std::string>& content) {
  auto managed = managed_template_path(repo);
  if (!managed) return std::unexpected(managed.error());
  if (!content || trim_unicode(*content).empty()) {
    // The managed file stays: only the setting goes.
    if (auto cleared = unset_local_key(repo, "commit.template"); !cleared) return fail(cleared.error());
    return mutation_response(repo.repo_id);
  }
  std::error_code ec;
  fs::create_directories(managed->parent_path(), ec);
  if (ec) return fail(io_error(ec, repo.repo_id));
  if (auto written = write_in_place(*managed, *content); !written) return fail(io_error(written.error(), repo.repo_id));
  return exec_mutation(repo.path, {"config", "--local", "commit.template", managed->string()}, repo.repo_id);
}

// Initialising this constant registers the command. The handler answers directly from
// `resolve_repo` without `run_read`, so it does not wait for a running mutation.
const bool hooks_registered =
    register_async_command("git_repo_hooks", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RepoRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(fail(repo.error()));
      respond(repo_hooks(*repo));
    });

const bool toggle_registered =
    register_async_command("git_repo_hook_toggle", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<HookToggleRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Checked before queueing, so an unknown name is answered at once. The work captures its
      // values by copy because it may run after this handler has returned.
      if (!is_known_hook(req->name)) return respond(fail(invalid_argument("unknown git hook")));
      run_mutation(
          ctx.app, req->repo_id,
          [name = req->name, enable = req->enable](const ResolvedRepo& repo) { return toggle_hook(repo, name, enable); },
          std::move(respond));
    });

const bool hooks_path_registered =
    register_async_command("git_repo_set_hooks_path", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<HooksPathRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Resolved here and not by `run_mutation`, because checking a relative folder needs the
      // repository path.
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(fail(repo.error()));
      std::string value(req->path ? trim_unicode(*req->path) : std::string_view());
      if (!value.empty()) {
        std::error_code ec;
        // A leading dash would be read by `git config` as an option. For "/work/app" the value
        // ".githooks" is tested as "/work/app/.githooks", so the folder must exist before it can
        // be set.
        bool refused = value.front() == '-' || value.find_first_of("\n\r") != std::string::npos ||
                       !fs::is_directory(abs(repo->path, value), ec);
        if (refused) return respond(fail(invalid_argument("invalid git hooks directory").with_repo_id(repo->repo_id)));
      }
      run_mutation(
          *repo,
          [value = std::move(value)](const ResolvedRepo& r) -> Reply {
            if (value.empty()) {
              if (auto cleared = unset_local_key(r, "core.hooksPath"); !cleared) return fail(cleared.error());
              return mutation_response(r.repo_id);
            }
            // Stored as given: a relative folder stays relative to the working files.
            auto out = exec_mapped(r.path, {"config", "--local", "core.hooksPath", value}, r.repo_id);
            if (!out) return std::unexpected(out.error());
            return mutation_response(r.repo_id);
          },
          std::move(respond));
    });

const bool template_get_registered =
    register_async_command("git_commit_template_get", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RepoRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(fail(repo.error()));
      respond(template_get(*repo));
    });

const bool template_set_registered =
    register_async_command("git_commit_template_set", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<CommitTemplateSetRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_mutation(
          ctx.app, req->repo_id,
          [content = std::move(req->content)](const ResolvedRepo& repo) { return template_set(repo, content); },
          std::move(respond));
    });

// Replies with a plain array, empty when no template is found, and does not enter the queue.
const bool pr_templates_registered =
    register_async_command("repo_pr_templates", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RepoRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto repo = resolve_repo(ctx.app, req->repo_id);
      if (!repo) return respond(fail(repo.error()));
      respond(Json(find_pr_templates(repo->path)));
    });

// Queued like any other mutation, so later mutations of the same repository wait until the
// maintenance run ends.
const bool maintenance_registered =
    register_async_command("git_maintenance_run", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<RepoRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_mutation(
          ctx.app, req->repo_id,
          [](const ResolvedRepo& repo) -> Reply {
            // Inside the queue the run has no time-out: a long maintenance is waited for.
            return exec_mutation(repo.path, {"maintenance", "run"}, repo.repo_id);
          },
          std::move(respond));
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
