// Commit lists: one record format for every log run, NUL between fields and after each record,
// so that no commit text can move a field or start a record.
#include <algorithm>
#include <array>

#include "git/executor.hpp"
#include "git/parsers.hpp"
#include "git/parsers_util.hpp"

namespace dovrelan::git {

using namespace detail;

namespace {

constexpr size_t kLogFields = 11;
constexpr std::string_view kLogFormat = "--format=%H%x00%h%x00%s%x00%b%x00%an%x00%ae%x00%cn%x00%ce%x00%P%x00%at%x00%D";
// The same records with the body's field left empty.
constexpr std::string_view kLogFormatWithoutBodies =
    "--format=%H%x00%h%x00%s%x00%x00%an%x00%ae%x00%cn%x00%ce%x00%P%x00%at%x00%D";

// Options that keep the user's configuration (log.showSignature, log.decorate, colour, a log
// output encoding) out of the records.
GitArgs log_base() {
  // Decorations as full ref names: the short forms of a branch and a tag named alike, or of a
  // local branch named like a remote one ("origin/main"), cannot be told apart.
  return GitArgs().add(
      {"log", "-z", kLogFormat, "--no-show-signature", "--decorate=full", "--no-color", "--encoding=UTF-8"});
}

// Reads one record into `c`, every field assigned, so that a record reused for the next commit
// keeps the room its texts already have.
void read_commit(const std::array<std::string_view, kLogFields>& f, const std::vector<std::string>& remotes, Commit& c) {
  c.sha.assign(trim(f[0]));
  c.short_sha.assign(f[1]);
  c.message.assign(f[2]);
  c.body.assign(f[3]);
  c.author.name.assign(f[4]);
  c.author.email.assign(f[5]);
  c.committer.name.assign(f[6]);
  c.committer.email.assign(f[7]);
  size_t count = 0;
  std::string_view parents = f[8];
  while (!parents.empty()) {
    parents = trim(parents);
    auto end = std::find_if(parents.begin(), parents.end(), is_space) - parents.begin();
    if (end > 0) {
      auto id = parents.substr(0, static_cast<size_t>(end));
      if (count < c.parents.size()) c.parents[count].assign(id);
      else c.parents.emplace_back(id);
      ++count;
    }
    parents.remove_prefix(static_cast<size_t>(end));
  }
  c.parents.resize(count);
  c.timestamp = seconds_to_ms(parse_int<int64_t>(trim(f[9])).value_or(0));
  auto refs = trim(f[10]);
  if (refs.empty()) c.refs.clear();
  else c.refs = parse_refs(refs, remotes);
}

}  // namespace

ArgList build_log_args_with(uint32_t max_count, uint32_t skip, bool all_refs) {
  auto args = log_base();
  args.add("--max-count=" + std::to_string(max_count)).add("--skip=" + std::to_string(skip));
  if (all_refs) args.add({"--exclude=refs/dovrelan/*", "--exclude=refs/worktree/dovrelan/*", "--all"});
  return args;
}

ArgList build_log_file_args(uint32_t max_count, std::string_view path) {
  ArgList args = build_log_args_with(max_count, 0, true);
  args.insert(args.end(), {"--follow", "--", std::string(path)});
  return args;
}

ArgList build_no_walk_log_args(const std::vector<std::string>& ids) {
  return log_base().add("--no-walk").add_all(ids);
}

ArgList without_log_bodies(ArgList args) {
  std::ranges::replace(args, std::string(kLogFormat), std::string(kLogFormatWithoutBodies));
  return args;
}

namespace {

// Hands the commit of each complete record in `output` to `take`, read into `scratch`.
template <class Take>
void parse_log_records(std::string_view output, const std::vector<std::string>& remotes, Commit& scratch, Take&& take) {
  if (is_blank(output)) return;
  std::array<std::string_view, kLogFields> fields{};
  size_t count = 0;
  auto flush = [&] {
    for (size_t i = count; i < kLogFields; ++i) fields[i] = {};
    if (!trim(fields[0]).empty()) {
      read_commit(fields, remotes, scratch);
      take(scratch);
    }
    count = 0;
  };
  while (!output.empty()) {
    auto nul = output.find('\0');
    fields[count++] = output.substr(0, nul);
    if (nul == std::string_view::npos) break;
    output.remove_prefix(nul + 1);
    if (count == kLogFields) flush();
  }
  // A cut-off last record keeps what it has.
  if (count > 0) flush();
}

}  // namespace

std::vector<Commit> parse_log_output_with_remotes(std::string_view output, const std::vector<std::string>& remotes) {
  std::vector<Commit> commits;
  commits.reserve(static_cast<size_t>(std::ranges::count(output, '\0')) / kLogFields + 1);
  Commit scratch;
  parse_log_records(output, remotes, scratch, [&](Commit& c) { commits.push_back(std::move(c)); });
  return commits;
}

void LogStreamParser::parse(std::string_view bytes) {
  auto take = [this](Commit& c) {
    if (on_commit_) on_commit_(c);
    else commits_.push_back(std::move(c));
  };
  // Valid text is read where it lies; only text with invalid bytes is copied to be mended.
  if (valid_utf8_length(bytes) == bytes.size()) return parse_log_records(bytes, remotes_, scratch_, take);
  parse_log_records(decode_lossy(std::string(bytes)), remotes_, scratch_, take);
}

void LogStreamParser::feed(std::string_view bytes) {
  // Records end at every eleventh NUL; a NUL never sits inside a UTF-8 sequence, so complete
  // records can be decoded on their own. Complete records in `bytes` itself are read in place;
  // only a record cut at a piece's end waits in `pending_`.
  std::string_view rest = bytes;
  if (!pending_.empty()) {
    size_t at = 0;
    for (; fields_seen_ < kLogFields; ++fields_seen_, ++at) {
      at = rest.find('\0', at);
      if (at == std::string_view::npos) break;
    }
    if (fields_seen_ < kLogFields) {
      pending_.append(rest);
      return;
    }
    pending_.append(rest.substr(0, at));
    parse(pending_);
    pending_.clear();
    fields_seen_ = 0;
    rest.remove_prefix(at);
  }
  size_t complete = 0, seen = 0;
  for (size_t at = rest.find('\0'); at != std::string_view::npos; at = rest.find('\0', at + 1))
    if (++seen % kLogFields == 0) complete = at + 1;
  parse(rest.substr(0, complete));
  pending_.assign(rest.substr(complete));
  fields_seen_ = seen % kLogFields;
}

std::vector<Commit> LogStreamParser::finish() {
  if (!pending_.empty()) parse(pending_);
  pending_.clear();
  fields_seen_ = 0;
  return std::move(commits_);
}

namespace {

std::string_view without_prefix(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
}

// The remote of a remote-tracking branch "remote/branch": the longest known remote name it begins
// with (a remote's name may hold "/"), else its first component.
std::string_view remote_of(std::string_view name, const std::vector<std::string>& remotes) {
  std::string_view best;
  for (const auto& r : remotes)
    if (r.size() > best.size() && name.size() > r.size() + 1 && name.starts_with(r) && name[r.size()] == '/') best = r;
  return best.empty() ? name.substr(0, name.find('/')) : best;
}

}  // namespace

std::vector<CommitRef> parse_refs(std::string_view decoration, const std::vector<std::string>& remotes) {
  std::vector<CommitRef> refs;
  // git joins decorations with ", "; ref names may hold "," but never a space.
  for (auto piece = decoration; !piece.empty();) {
    auto at = piece.find(", ");
    auto token = trim(piece.substr(0, at));
    piece = at == std::string_view::npos ? std::string_view() : piece.substr(at + 2);
    if (token.empty()) continue;

    CommitRef ref;
    if (token.starts_with("HEAD -> ")) {
      ref = {std::string(without_prefix(token.substr(8), "refs/heads/")), RefType::Head, std::nullopt};
    } else if (token == "HEAD") {
      ref = {"HEAD", RefType::Head, std::nullopt};
    } else if (token == "refs/stash" || token == "stash" || token.starts_with("stash@{")) {
      ref = {std::string(token.starts_with("refs/") ? token.substr(5) : token), RefType::Stash, std::nullopt};
    } else if (token.starts_with("tag: ")) {
      ref = {std::string(without_prefix(token.substr(5), "refs/tags/")), RefType::Tag, std::nullopt};
    } else if (token.starts_with("refs/heads/")) {
      // A full name says what the ref is, whatever its short form looks like.
      ref = {std::string(token.substr(11)), RefType::Branch, std::nullopt};
    } else if (token.starts_with("refs/remotes/") && token.size() > 13) {
      auto name = token.substr(13);
      ref = {std::string(name), RefType::RemoteBranch, std::string(remote_of(name, remotes))};
    } else {
      ref = {std::string(token), RefType::Branch, std::nullopt};
      auto slash = token.find('/');
      if (slash != std::string_view::npos && slash > 0 && slash + 1 < token.size()) {
        auto remote = token.substr(0, slash);
        bool known = remotes.empty() ? (remote == "origin" || remote == "upstream")
                                     : std::ranges::find(remotes, remote) != remotes.end();
        if (known) {
          ref.type = RefType::RemoteBranch;
          ref.remote = std::string(remote);
        }
      }
    }
    refs.push_back(std::move(ref));
  }
  return refs;
}

}  // namespace dovrelan::git
