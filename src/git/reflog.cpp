/*
 * Serves the git_reflog command, which a static initializer registers when the program starts. A
 * request is read from JSON, turned into a git argument list and run against the resolved
 * repository, and the NUL-separated output is cut into entries for the reply. The argument list
 * and the parser depend on each other: the parser knows fields only by their position, four to an
 * entry.
 */
#include "git/reflog.hpp"

#include <charconv>
#include <limits>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/log.hpp"
#include "git/repo.hpp"

namespace dovrelan {

template <> struct JsonReader<git::ReflogRequest> {
  static git::ReflogRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "max_count"});
    Fields f(j, "struct ReflogRequest");
    git::ReflogRequest r;
    f.req("repo_id", r.repo_id);
    f.opt("max_count", r.max_count);
    return r;
  }
};

namespace git {

// The order of the format's fields is the order parse_reflog reads. With --date=unix the %gd
// selector holds seconds in place of an index, which selector_time needs.
std::vector<std::string> reflog_args(uint32_t max_count) {
  return {"reflog",       "-z", "--no-color", "--date=unix", "--format=%H%x00%h%x00%gs%x00%gd",
          "--max-count=" + std::to_string(max_count)};
}

namespace reflog {

namespace {

// The Unix time between the selector's last braces ("HEAD@{1700000000}"), in ms; 0 when absent.
int64_t selector_time(std::string_view selector) {
  auto brace = selector.rfind('{');
  if (brace == std::string_view::npos) return 0;
  auto text = selector.substr(brace + 1);
  while (text.ends_with('}')) text.remove_suffix(1);
  // from_chars accepts a minus sign but no plus, so a leading plus is taken off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be a number: "1700000000" passes, while "2 days ago" stops after the 2 and
  // gives 0.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  constexpr int64_t max = std::numeric_limits<int64_t>::max() / 1000;
  constexpr int64_t min = std::numeric_limits<int64_t>::min() / 1000;
  // Clamped before multiplying, because signed overflow is undefined behaviour.
  if (seconds > max) return std::numeric_limits<int64_t>::max();
  if (seconds < min) return std::numeric_limits<int64_t>::min();
  return seconds * 1000;
}

}  // namespace

ReflogEntry parse_fields(std::string_view sha, std::string_view short_sha, std::string_view subject,
                         std::string_view selector) {
  ReflogEntry e;
  e.sha = std::string(trim_unicode(sha));
  e.short_sha = std::string(short_sha);
  // Only the first ": " splits, so "commit: fix: typo" gives the action "commit" and the message
  // "fix: typo". Without one, both hold the whole subject.
  auto sep = subject.find(": ");
  e.action = std::string(sep == std::string_view::npos ? subject : subject.substr(0, sep));
  e.message = std::string(sep == std::string_view::npos ? subject : subject.substr(sep + 2));
  e.date = selector_time(selector);
  return e;
}

}  // namespace reflog

std::vector<ReflogEntry> parse_reflog(std::string_view output) {
  std::vector<ReflogEntry> entries;
  std::vector<std::string_view> fields;
  while (!output.empty()) {
    auto nul = output.find('\0');
    fields.push_back(output.substr(0, nul));
    if (nul == std::string_view::npos) break;
    output.remove_prefix(nul + 1);
  }
  // A short last record still gives an entry, its lacking fields read as empty.
  for (size_t i = 0; i < fields.size(); i += 4) {
    auto field = [&](size_t k) { return i + k < fields.size() ? fields[i + k] : std::string_view(); };
    if (trim_unicode(field(0)).empty()) continue;
    entries.push_back(reflog::parse_fields(field(0), field(1), field(2), field(3)));
  }
  return entries;
}

namespace {

const bool registered = register_async_command("git_reflog", [](CommandContext& ctx, const Args& a, Responder respond) {
  auto req = a.req<ReflogRequest>();
  if (!req) return respond(std::unexpected(req.error()));
  uint32_t n = page_size(req->max_count, 100, 2000);
  run_mutation(
      ctx.app, req->repo_id,
      [n](const ResolvedRepo& repo) -> Reply {
        auto out = executor().exec(repo.path, reflog_args(n));
        if (!out) {
          auto error = CommandError::from(out.error());
          // A branch without commits has no movements yet, as the history has no commits.
          if (error.git_stderr && is_empty_history_stderr(*error.git_stderr))
            return text_reply(ReflogResponse{repo.repo_id, {}});
          return std::unexpected(error.with_repo_id(repo.repo_id).to_json_text());
        }
        return text_reply(ReflogResponse{repo.repo_id, parse_reflog(out->stdout_text)});
      },
      std::move(respond));
});

}  // namespace
}  // namespace git
}  // namespace dovrelan
