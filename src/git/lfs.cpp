// Large files: the five LFS commands. Failures are plain sentences (the leading-dash refusal and
// the repository look-up keep their JSON form), and a missing or failing extension is reported as
// "not installed" or "no files" where the panel can still be shown.
#include "git/lfs.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/binary.hpp"
#include "git/commands.hpp"
#include "git/error.hpp"
#include "git/executor.hpp"
#include "git/fs_io.hpp"
#include "git/paths.hpp"
#include "git/process.hpp"
#include "git/repo.hpp"

namespace fs = std::filesystem;

namespace dovrelan::git {

void to_json(Json& j, const LfsEnvInfo& v) {
  j = Json{{"installed", v.installed},
           {"version", v.version ? Json(*v.version) : Json(nullptr)},
           {"endpoint", v.endpoint ? Json(*v.endpoint) : Json(nullptr)},
           {"tracked_patterns", v.tracked_patterns}};
}

void to_json(Json& j, const LfsFile& v) {
  j = Json{{"oid", v.oid}, {"path", v.path}, {"size", v.size ? Json(*v.size) : Json(nullptr)}};
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first word of `text` (blanks before it skipped).
std::string_view first_word(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !is_blank(text[end])) ++end;
  return text.substr(start, end - start);
}

template <class F> void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
  }
}

}  // namespace

std::string lfs_version_text(std::string_view output) {
  auto text = trim_unicode(output);
  constexpr std::string_view kPrefix = "git-lfs/";
  if (!text.starts_with(kPrefix)) return std::string(text);
  auto rest = text.substr(kPrefix.size());
  auto word = first_word(rest);
  return std::string(word.empty() ? rest : word);
}

std::expected<std::vector<std::string>, std::string> lfs_pattern_args(std::string_view subcommand,
                                                                      std::string_view pattern) {
  auto trimmed = trim_unicode(pattern);
  if (trimmed.empty()) return std::unexpected(std::string("Pattern must not be empty"));
  if (auto ok = reject_leading_dash(trimmed, "Pattern"); !ok) return std::unexpected(ok.error().to_json_text());
  return std::vector<std::string>{"lfs", std::string(subcommand), "--", std::string(trimmed)};
}

std::vector<std::string> parse_tracked_patterns(std::string_view text) {
  std::vector<std::string> out;
  for_each_line(text, [&](std::string_view line) {
    if (line.find("filter=lfs") == std::string_view::npos) return;
    // git reads a line whose first non-blank character is "#" as a comment, not as a rule.
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == '#') return;
    auto word = first_word(line);
    if (!word.empty()) out.emplace_back(word);
  });
  return out;
}

std::optional<LfsFile> parse_lfs_ls_files(std::string_view line) {
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto oid = line.substr(0, first);
  auto path = trim_unicode(line.substr(second + 1));
  if (oid.empty() || path.empty()) return std::nullopt;
  return LfsFile{std::string(oid), std::string(path), std::nullopt};
}

namespace {

struct DirectRun {
  bool ok = false;  // exit status 0
  std::string out;
  std::string err;
};

// git as located now, in the repository's folder, with this program's environment unchanged and
// neither deadline nor output cap. Fails only when git cannot be started.
std::expected<DirectRun, std::string> run_direct(const fs::path& repo, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = resolve_git_binary_with_source().path;
  spec.args = std::move(args);
  spec.cwd = repo.string();
  auto r = run_process(spec);
  if (!r) return std::unexpected(describe_os_error(r.error().error));
  return DirectRun{r->exit_code == 0, decode_lossy(std::move(r->out)), decode_lossy(std::move(r->err))};
}

// The value of a configuration key in the effective configuration, trimmed; nothing when it is
// unset, empty or cannot be read.
std::optional<std::string> config_value(const fs::path& repo, std::string_view key) {
  auto run = run_direct(repo, {"config", "--get", std::string(key)});
  if (!run || !run->ok) return std::nullopt;
  auto value = trim_unicode(run->out);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// git ignores an attributes file larger than this.
constexpr uint64_t kMaxAttributesBytes = 100ull * 1024 * 1024;
constexpr std::string_view kAttributesFile = ".gitattributes";

// Through the work tree's door, capped: a link is read as git reads it, not at all.
std::vector<std::string> top_level_tracked_patterns(const fs::path& repo) {
  auto text = read_worktree_file(repo, kAttributesFile, kMaxAttributesBytes, LastLink::Refuse);
  if (!text || utf8_error(*text)) return {};
  return parse_tracked_patterns(*text);
}

// git-lfs rewrites the top-level attributes file for track and untrack, following a link there and
// reading whatever it finds: only a regular file (or none) is handed to it.
std::optional<std::string> attributes_refusal(const fs::path& repo) {
  struct stat st {};
  const fs::path file = repo / kAttributesFile;
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return fmt::format("refusing to overwrite symlink: {}", kAttributesFile);
  if (!S_ISREG(st.st_mode)) return not_regular_file_error(kAttributesFile).message;
  return std::nullopt;
}

// The error text of a failed install, track or untrack: git's own words, else "git lfs {} failed".
std::string failure_text(const DirectRun& run, std::string_view subcommand) {
  auto err = trim_unicode(run.err);
  if (!err.empty()) return std::string(err);
  return fmt::format("git lfs {} failed", subcommand);
}

std::expected<std::string, std::string> repo_id_arg(const Args& args) { return args.get<std::string>("repoId"); }

Reply lfs_env(CommandContext& ctx, const Args& args) {
  auto repo_id = repo_id_arg(args);
  if (!repo_id) return std::unexpected(repo_id.error());
  auto repo = resolve_repo(ctx.app, *repo_id);
  if (!repo) return std::unexpected(repo.error().to_json_text());
  auto version = run_direct(repo->path, {"lfs", "version"});
  if (!version) return std::unexpected(fmt::format("Failed to run git lfs: {}", version.error()));
  LfsEnvInfo info;
  if (!version->ok) return Json(info);
  info.version = lfs_version_text(version->out);
  // The filter counts as set up when any configuration level names its process command.
  info.installed = config_value(repo->path, "filter.lfs.process").has_value();
  info.tracked_patterns = top_level_tracked_patterns(repo->path);
  info.endpoint = config_value(repo->path, "lfs.url");
  return Json(info);
}

Reply lfs_install(CommandContext& ctx, const Args& args) {
  auto repo_id = repo_id_arg(args);
  if (!repo_id) return std::unexpected(repo_id.error());
  auto repo = resolve_repo(ctx.app, *repo_id);
  if (!repo) return std::unexpected(repo.error().to_json_text());
  auto run = run_direct(repo->path, {"lfs", "install", "--local"});
  if (!run) return std::unexpected(fmt::format("Failed to run git lfs install: {}", run.error()));
  if (!run->ok) return std::unexpected(failure_text(*run, "install"));
  return Json(nullptr);
}

Reply lfs_ls_files(CommandContext& ctx, const Args& args) {
  auto repo_id = repo_id_arg(args);
  if (!repo_id) return std::unexpected(repo_id.error());
  auto repo = resolve_repo(ctx.app, *repo_id);
  if (!repo) return std::unexpected(repo.error().to_json_text());
  auto run = run_direct(repo->path, {"lfs", "ls-files"});
  if (!run) return std::unexpected(fmt::format("Failed to run git lfs ls-files: {}", run.error()));
  Json files = Json::array();
  // Without the extension (or outside its reach) there are no large files to show.
  if (!run->ok) return files;
  for_each_line(run->out, [&](std::string_view line) {
    if (auto file = parse_lfs_ls_files(line)) files.push_back(Json(*file));
  });
  return files;
}

Reply lfs_pattern_command(CommandContext& ctx, const Args& args, std::string_view subcommand) {
  auto repo_id = repo_id_arg(args);
  if (!repo_id) return std::unexpected(repo_id.error());
  auto pattern = args.get<std::string>("pattern");
  if (!pattern) return std::unexpected(pattern.error());
  auto argv = lfs_pattern_args(subcommand, *pattern);
  if (!argv) return std::unexpected(argv.error());
  auto repo = resolve_repo(ctx.app, *repo_id);
  if (!repo) return std::unexpected(repo.error().to_json_text());
  if (auto refused = attributes_refusal(repo->path)) return std::unexpected(*refused);
  auto run = run_direct(repo->path, std::move(*argv));
  if (!run) return std::unexpected(fmt::format("Failed to run git lfs {}: {}", subcommand, run.error()));
  if (!run->ok) return std::unexpected(failure_text(*run, subcommand));
  return Json(nullptr);
}

const bool registered = [] {
  register_command("git_lfs_env", lfs_env);
  register_command("git_lfs_install", lfs_install);
  register_command("git_lfs_ls_files", lfs_ls_files);
  register_command("git_lfs_track",
                   [](CommandContext& ctx, const Args& a) { return lfs_pattern_command(ctx, a, "track"); });
  register_command("git_lfs_untrack",
                   [](CommandContext& ctx, const Args& a) { return lfs_pattern_command(ctx, a, "untrack"); });
  return true;
}();

}  // namespace

}  // namespace dovrelan::git
