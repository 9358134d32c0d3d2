#include "git/guard.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "git/backup_labels.hpp"
#include "git/beside.hpp"
#include "git/fs_io.hpp"
#include "git/parsers_util.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"

namespace dovrelan::git {

namespace fs = std::filesystem;
using detail::split_nul;

namespace {

using Step = std::expected<std::string, CommandError>;

std::string trim(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(b, e - b + 1));
}

// One git step of a backup: raw run through the repository runner, output decoded and trimmed.
// A stop request kills the run (a backup prepared beside a step that will not go ahead).
Step run(const fs::path& worktree, const ArgList& args, const EnvPairs& env = {},
         std::optional<std::string> input = std::nullopt, std::stop_token stop = {}) {
  auto out = executor().exec_bytes(worktree, args, std::move(input), env, false, std::move(stop));
  if (!out) return std::unexpected(CommandError::from(out.error()));
  return trim(decode_lossy(std::move(out->stdout_bytes)));
}

fs::path abs(const fs::path& base, const std::string& path) {
  fs::path p(path);
  return p.is_absolute() ? p : base / p;
}

int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// Retention: the newest backups by name always stay.
constexpr size_t kKeptBackups = 50;

CommandError io_error(const std::error_code& ec) { return CommandError(ErrorCode::Io, describe_os_error(ec)); }

std::error_code last_error() { return {errno, std::system_category()}; }

// A copy of an index keeps the original's modification time: git trusts an entry's file times
// only when the file is older than the index, so a fresh time would hide a file rewritten, at
// its old size, in the second the index was written.
std::expected<void, CommandError> copy_index(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  auto written = fs::last_write_time(from, ec);
  if (!ec) fs::copy_file(from, to, ec);
  if (!ec) fs::last_write_time(to, written, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

// The private folder of one snapshot; removed on every way out. While it lives, its owner file
// holds the owning process's id and a lock that ends with the process, so that a folder left by
// a killed run can be told from one in use (`remove_stale_backup_folders`).
class PrivateFolder {
 public:
  static std::expected<PrivateFolder, CommandError> create(const fs::path& git_dir) {
    std::string pattern = (git_dir / fmt::format("{}XXXXXX", kBackupFolderPrefix)).native();
    if (!::mkdtemp(pattern.data())) return std::unexpected(io_error(last_error()));
    PrivateFolder folder{fs::path(pattern)};
    // Locked under a passing name and then renamed, so the owner file is never seen unlocked.
    fs::path passing = folder.path_ / (std::string(kBackupOwnerFile) + ".new");
    folder.owner_ = ::open(passing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (folder.owner_ < 0 || ::flock(folder.owner_, LOCK_EX | LOCK_NB) != 0)
      return std::unexpected(io_error(last_error()));
    std::string pid = fmt::format("{}\n", ::getpid());
    // The id is for people who look; the lock alone decides.
    [[maybe_unused]] auto written = ::write(folder.owner_, pid.data(), pid.size());
    if (::rename(passing.c_str(), (folder.path_ / kBackupOwnerFile).c_str()) != 0)
      return std::unexpected(io_error(last_error()));
    return folder;
  }
  PrivateFolder(PrivateFolder&& o) noexcept : path_(std::exchange(o.path_, {})), owner_(std::exchange(o.owner_, -1)) {}
  ~PrivateFolder() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    if (owner_ >= 0) ::close(owner_);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
  int owner_ = -1;
};

// One backup ref as `list_backups_newest_first` reads it.
struct BackupRecord {
  std::string ref, tree, parents, body;
};

// The backup refs, newest first (descending by name, which puts the newest first while the
// millisecond texts have equal length), with what an identical-backup test needs of each.
GitResult<std::vector<BackupRecord>> list_backups_newest_first(const fs::path& worktree) {
  auto listing = executor().exec_raw(worktree,
                                     {"for-each-ref", "--sort=-refname",
                                      "--format=%(refname)%00%(tree)%00%(parent)%00%(contents:body)%00",
                                      std::string(kBackupRefPrefix)},
                                     {});
  if (!listing) return std::unexpected(listing.error());
  auto fields = split_nul(decode_lossy(std::move(listing->stdout_bytes)));
  std::vector<BackupRecord> out;
  for (size_t i = 0; i + 4 <= fields.size(); i += 4) {
    std::string ref = std::move(fields[i]);
    // Every record after the first begins with the newline that ends the one before.
    ref.erase(0, ref.find_first_not_of('\n'));
    out.push_back({std::move(ref), std::move(fields[i + 1]), std::move(fields[i + 2]), std::move(fields[i + 3])});
  }
  return out;
}

// The lines that delete what retention lets go (the newest `keep` stay; beyond them, backups older
// than 14 days go) from refs listed newest first, for `update-ref --stdin`.
std::string prune_script(const std::vector<std::string>& newest_first, size_t keep) {
  int64_t cutoff = now_ms() - 1'209'600'000;
  std::string script;
  for (size_t index = keep; index < newest_first.size(); ++index) {
    auto ms = backup_ms(newest_first[index]);
    if (!ms || *ms < cutoff) script += fmt::format("delete {}\n", newest_first[index]);
  }
  return script;
}

std::expected<void, CommandError> prune(const fs::path& worktree) {
  auto listing = run(worktree, {"for-each-ref", "--sort=-refname", "--format=%(refname)", std::string(kBackupRefPrefix)});
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::string> refs;
  size_t start = 0;
  const std::string& text = *listing;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    refs.push_back(std::move(line));
  }
  std::string script = prune_script(refs, kKeptBackups);
  if (script.empty()) return {};
  auto deleted = run(worktree, {"update-ref", "--stdin"}, {}, script);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

}  // namespace

std::string backup_slug(std::string_view label) {
  std::string slug;
  // One output character per input character: every byte of a non-ASCII character is a "-".
  size_t i = 0;
  while (i < label.size()) {
    unsigned char c = label[i];
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') slug += char(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) slug += char(c);
      else slug += '-';
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    slug += '-';
    i += std::min(len, label.size() - i);
  }
  return slug;
}

std::string utc_rfc3339(int64_t ms) {
  int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  std::chrono::sys_seconds tp{std::chrono::seconds(secs)};
  auto day = std::chrono::floor<std::chrono::days>(tp);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{tp - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

std::optional<int64_t> backup_ms(std::string_view ref_name) {
  if (!ref_name.starts_with(kBackupRefPrefix)) return std::nullopt;
  auto rest = ref_name.substr(kBackupRefPrefix.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  int64_t value = 0;
  size_t digits = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

uint8_t ignored_rank(std::string_view path) {
  auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty()) return 1;
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (name.front() == '.') return 0;
  for (std::string_view ext : {".pem", ".key", ".json", ".yml", ".yaml", ".toml", ".ini", ".conf", ".local"})
    if (name.ends_with(ext)) return 0;
  return 1;
}

CommandError backup_failed(std::string_view label, const CommandError& error) {
  CommandError out(ErrorCode::GitCommandFailed,
                   fmt::format("backup before {} failed, nothing was changed: {}", label, error.message));
  out.git_stderr = error.git_stderr.value_or("");
  return out;
}

namespace {

ArgList ignored_listing_args() {
  return {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"};
}

IgnoredCapture add_small_ignored_listed(const fs::path& worktree, const EnvPairs& index_env,
                                        GitResult<RawGitOutput> listing, bool folders_go);

constexpr uint64_t kMaxIgnoredFile = 0xFFFFF;
constexpr uint64_t kMaxIgnoredTotal = 20'971'520;
constexpr size_t kMaxIgnoredCount = 500;
// An ignored folder with more files than this is bulk (generated output, caches): looking for
// small files in it to keep would cost more than it finds, so its files are only counted.
constexpr size_t kMaxFolderCandidates = 2'000;

// Folders that hold what a tool downloads or generates again, and repositories of their own
// (git adds nothing from inside one): never looked into for files to keep, only counted.
bool counted_only(const fs::path& folder) {
  auto name = folder.filename().native();
  for (std::string_view known : {"node_modules", "bower_components", "jspm_packages", "vendor", ".venv", "venv",
                                 "__pycache__", ".tox", ".gradle", ".m2", ".pnpm-store", ".yarn", ".terraform",
                                 ".next", ".nuxt", ".cache", "target", "dist", ".git"})
    if (name == known) return true;
  std::error_code ec;
  return fs::exists(folder / ".git", ec);
}

struct IgnoredCandidate {
  uint8_t rank;
  uint64_t size;
  std::string path;
  size_t owner;  // the listed entry it was found under
};

// What one listed entry loses, by reason.
struct LossTally {
  std::array<std::pair<uint64_t, uint64_t>, 5> by{};  // files and bytes, indexed by the reason
  void add(IgnoredLossReason reason, uint64_t bytes = 0) {
    auto& [files, total] = by[static_cast<size_t>(reason)];
    ++files;
    total += bytes;
  }
};

// Sorts one file-system entry at `rel` into a candidate or a file left out; other kinds (folders,
// sockets, devices) and an entry gone meanwhile are passed over.
void examine_ignored(const fs::path& worktree, std::string rel, size_t owner, std::vector<IgnoredCandidate>& candidates,
                     LossTally& loss) {
  fs::path full = worktree / fs::path(rel);
  std::error_code ec;
  auto st = fs::symlink_status(full, ec);
  if (ec) {
    if (st.type() != fs::file_type::not_found) loss.add(IgnoredLossReason::Unreadable);
    return;
  }
  if (st.type() == fs::file_type::regular) {
    auto size = fs::file_size(full, ec);
    if (ec) {
      loss.add(IgnoredLossReason::Unreadable);
      return;
    }
    if (size > kMaxIgnoredFile) {
      loss.add(IgnoredLossReason::TooLarge, size);
      return;
    }
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      loss.add(IgnoredLossReason::Unreadable, size);
      return;
    }
    ::close(fd);
    candidates.push_back({ignored_rank(rel), size, std::move(rel), owner});
  } else if (st.type() == fs::file_type::symlink) {
    struct stat lst {};
    uint64_t size = ::lstat(full.c_str(), &lst) == 0 ? uint64_t(lst.st_size) : 0;
    candidates.push_back({ignored_rank(rel), size, std::move(rel), owner});
  }
}

// Counts every file below `dir` (links not followed) into `loss` for `reason`, an unreadable folder
// as one unreadable file.
void count_ignored_folder(const fs::path& dir, IgnoredLossReason reason, LossTally& loss) {
  std::vector<fs::path> pending{dir};
  while (!pending.empty()) {
    fs::path at = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(at, ec), end;
    if (ec) {
      loss.add(IgnoredLossReason::Unreadable);
      continue;
    }
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      auto st = it->symlink_status(sec);
      if (sec) {
        loss.add(IgnoredLossReason::Unreadable);
      } else if (st.type() == fs::file_type::directory) {
        pending.push_back(it->path());
      } else if (st.type() != fs::file_type::not_found) {
        loss.add(reason, st.type() == fs::file_type::regular ? it->file_size(sec) : 0);
      }
    }
    if (ec) loss.add(IgnoredLossReason::Unreadable);
  }
}

// The files of a wholly ignored folder that is about to be deleted: small ones become candidates,
// those of counted-only or bulk folders are counted as left out.
void walk_ignored_folder(const fs::path& worktree, const std::string& record, size_t owner,
                         std::vector<IgnoredCandidate>& candidates, LossTally& loss) {
  std::string top = record.substr(0, record.size() - 1);
  if (counted_only(worktree / fs::path(top))) {
    count_ignored_folder(worktree / fs::path(top), IgnoredLossReason::Generated, loss);
    return;
  }
  std::vector<IgnoredCandidate> found;
  std::vector<std::string> pending{top};
  while (!pending.empty()) {
    std::string at = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(worktree / fs::path(at), ec), end;
    if (ec) {
      loss.add(IgnoredLossReason::Unreadable);
      continue;
    }
    for (; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().native();
      std::string rel = at + "/" + name;
      std::error_code sec;
      if (it->symlink_status(sec).type() == fs::file_type::directory) {
        if (counted_only(it->path())) count_ignored_folder(it->path(), IgnoredLossReason::Generated, loss);
        else pending.push_back(std::move(rel));
        continue;
      }
      examine_ignored(worktree, std::move(rel), owner, found, loss);
    }
    if (ec) loss.add(IgnoredLossReason::Unreadable);
    if (found.size() > kMaxFolderCandidates) {
      // Bulk: what was found is counted, and the rest of the folder only counted.
      for (const auto& c : found) loss.add(IgnoredLossReason::Bulk, c.size);
      found.clear();
      for (auto& rest : pending) count_ignored_folder(worktree / fs::path(rest), IgnoredLossReason::Bulk, loss);
      return;
    }
  }
  for (auto& c : found) candidates.push_back(std::move(c));
}

}  // namespace

std::string_view to_string(IgnoredLossReason reason) {
  switch (reason) {
    case IgnoredLossReason::TooLarge: return "too_large";
    case IgnoredLossReason::Unreadable: return "unreadable";
    case IgnoredLossReason::Generated: return "generated";
    case IgnoredLossReason::Bulk: return "bulk";
    case IgnoredLossReason::OverLimit: return "over_limit";
  }
  return "unreadable";
}

IgnoredPlan plan_ignored(const fs::path& worktree, std::string_view listing, bool folders_go) {
  std::vector<IgnoredCandidate> candidates;
  std::vector<std::string> entries;
  std::vector<LossTally> tallies;
  for (auto& record : split_nul(listing)) {
    if (record.empty()) continue;
    size_t owner = entries.size();
    entries.push_back(record);
    tallies.emplace_back();
    // A wholly ignored folder stays on disk through most guarded steps and is then never walked;
    // before a removal it goes too.
    if (record.back() == '/') {
      if (folders_go) walk_ignored_folder(worktree, record, owner, candidates, tallies.back());
      continue;
    }
    examine_ignored(worktree, record, owner, candidates, tallies.back());
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const IgnoredCandidate& a, const IgnoredCandidate& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.size < b.size;
  });
  // The allowance is shared between folders: each folder's smallest file comes before any folder's
  // second, so that one folder of many tiny files cannot crowd out a lone small file elsewhere. A
  // wholly ignored folder counts as one with everything below it.
  std::map<std::pair<uint8_t, std::string>, size_t> taken;
  std::vector<size_t> round(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    const std::string& entry = entries[c.owner];
    std::string folder = entry.ends_with('/') ? entry : c.path.substr(0, c.path.rfind('/') + 1);
    round[i] = taken[{c.rank, std::move(folder)}]++;
  }
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto &ca = candidates[a], &cb = candidates[b];
    if (ca.rank != cb.rank) return ca.rank < cb.rank;
    return round[a] < round[b];
  });

  IgnoredPlan plan;
  uint64_t total = 0;
  for (size_t i : order) {
    auto& c = candidates[i];
    if (plan.selected.size() >= kMaxIgnoredCount || total + c.size > kMaxIgnoredTotal) {
      tallies[c.owner].add(IgnoredLossReason::OverLimit, c.size);
      continue;
    }
    total += c.size;
    plan.selected.push_back(std::move(c.path));
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    for (size_t r = 0; r < tallies[i].by.size(); ++r) {
      auto [files, bytes] = tallies[i].by[r];
      if (files == 0) continue;
      plan.left_out += files;
      plan.lost.push_back(IgnoredLoss{entries[i], files, bytes, static_cast<IgnoredLossReason>(r)});
    }
  }
  return plan;
}

IgnoredCapture add_small_ignored(const fs::path& worktree, const EnvPairs& index_env, bool folders_go) {
  return add_small_ignored_listed(worktree, index_env, executor().exec_raw(worktree, ignored_listing_args(), index_env),
                                  folders_go);
}

std::expected<std::vector<IgnoredLoss>, CommandError> ignored_lost_on_removal(const fs::path& worktree) {
  std::error_code ec;
  if (!fs::is_directory(worktree, ec)) return std::vector<IgnoredLoss>{};
  auto listing = executor().exec_raw(worktree, ignored_listing_args(), {});
  if (!listing) return std::unexpected(CommandError::from(listing.error()));
  return plan_ignored(worktree, listing->stdout_bytes, true).lost;
}

namespace {

IgnoredCapture add_small_ignored_listed(const fs::path& worktree, const EnvPairs& index_env,
                                        GitResult<RawGitOutput> listing, bool folders_go) {
  CliExecutor git = executor();
  // Ignored files are a bonus of the snapshot: a listing that fails captures none.
  if (!listing) return {};
  auto plan = plan_ignored(worktree, listing->stdout_bytes, folders_go);
  IgnoredCapture out{plan.left_out, 0, std::move(plan.lost), std::nullopt};
  std::vector<std::string>& selected = plan.selected;
  if (selected.empty()) return out;

  EnvPairs add_env = index_env;
  add_env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
  // --sparse: in a sparse checkout an ignored file outside the sparse list is still kept.
  ArgList add{"add", "-f", "--sparse", "--ignore-errors", "--pathspec-from-file=-", "--pathspec-file-nul"};
  std::string input;
  for (const auto& p : selected) input += p + '\0';
  std::vector<std::string> failed;
  auto batch = git.exec_bytes(worktree, add, input, add_env, true);
  if (!batch || batch->exit_code != 0) {
    // One by one, so that a single unreadable file does not lose the others.
    for (const auto& p : selected) {
      if (!git.exec_raw(worktree, add, add_env, p + '\0')) failed.push_back(p);
    }
  }
  auto lose = [&out](const std::vector<std::string>& paths) {
    for (const auto& p : paths) out.lost.push_back(IgnoredLoss{p, 1, 0, IgnoredLossReason::Unreadable});
    out.left_out += paths.size();
  };
  if (failed.size() >= selected.size()) {
    lose(failed);
    return out;
  }
  auto tree = git.exec_raw(worktree, {"write-tree"}, index_env);
  if (!tree) {
    lose(selected);
    return out;
  }
  lose(failed);
  out.kept = selected.size() - failed.size();
  out.tree = trim(decode_lossy(std::move(tree->stdout_bytes)));
  return out;
}

// Whether `ref` is a backup ref made for `label`: "{ms}-{slug}" or "{ms}_{n}-{slug}" under the
// backup namespace.
bool named_for(std::string_view ref, std::string_view label) {
  if (!ref.starts_with(kBackupRefPrefix)) return false;
  auto rest = ref.substr(kBackupRefPrefix.size());
  if (!rest.starts_with('/')) return false;
  rest.remove_prefix(1);
  size_t at = rest.find_first_not_of("0123456789");
  if (at == 0 || at == std::string_view::npos) return false;
  if (rest[at] == '_') at = rest.find_first_not_of("0123456789", at + 1);
  return at != std::string_view::npos && rest.substr(at) == "-" + backup_slug(label);
}

std::vector<std::string> parent_ids(const BackupRecord& record) {
  std::vector<std::string> parents;
  for (size_t start = 0; start < record.parents.size();) {
    size_t end = std::min(record.parents.find(' ', start), record.parents.size());
    if (end > start) parents.push_back(record.parents.substr(start, end - start));
    start = end + 1;
  }
  return parents;
}

// The backups there are, read beside a snapshot's staging.
struct BackupListing {
  GitResult<std::vector<BackupRecord>> records;
};

BackupListing list_backups_for(const fs::path& worktree) { return {list_backups_newest_first(worktree)}; }

// The newest backup when it holds exactly what a new one would (the same label, HEAD, working
// tree, index and worktree trailer): a step that is refused and tried again does not pile up
// copies of one state. The index tree it recorded is read last, only when all else is the same:
// nearly every backup differs in its working tree, and the run would be spent for nothing.
std::optional<std::string> newest_identical_backup(const fs::path& worktree, std::string_view label,
                                                   const BackupListing& listing, const std::string& head,
                                                   const std::string& tree,
                                                   const std::optional<std::string>& index_tree,
                                                   const std::string& body) {
  if (!listing.records || listing.records->empty()) return std::nullopt;
  const auto& newest = listing.records->front();
  if (!named_for(newest.ref, label) || newest.tree != tree) return std::nullopt;
  auto parents = parent_ids(newest);
  if (parents.empty() || parents[0] != head || parents.size() != (index_tree ? 2u : 1u)) return std::nullopt;
  if (trim(newest.body) != body) return std::nullopt;
  if (index_tree) {
    // Unreadable: the newest backup is then not taken for an identical one.
    auto recorded = run(worktree, {"rev-parse", parents[1] + "^{tree}"});
    if (!recorded || *recorded != *index_tree) return std::nullopt;
  }
  return newest.ref;
}

// Pins `commit` under a new name for `label` and lets go what retention no longer keeps, in one
// transaction, from a listing of the backups taken just before; none when that transaction fails
// (a name taken meanwhile, a ref gone), and `pin` then goes the long way.
std::optional<std::string> pin_listed(const fs::path& worktree, std::string_view commit, std::string_view label,
                                      const std::vector<BackupRecord>& backups) {
  std::string name = fmt::format("{}/{}-{}", kBackupRefPrefix, now_ms(), backup_slug(label));
  std::vector<std::string> refs;
  for (const auto& b : backups) {
    // The new name must sort first for the count of kept ones to hold.
    if (b.ref >= name) return std::nullopt;
    refs.push_back(b.ref);
  }
  std::string script = fmt::format("create {} {}\n", name, commit) + prune_script(refs, kKeptBackups - 1);
  if (!run(worktree, {"update-ref", "-m", std::string(kBackupReflog), "--stdin"}, {}, script)) return std::nullopt;
  return name;
}

}  // namespace

std::expected<std::string, CommandError> pin(const fs::path& worktree, std::string_view commit, std::string_view label) {
  std::string slug = backup_slug(label);
  std::string ms = std::to_string(now_ms());
  std::optional<CommandError> last;
  std::string name;
  for (int attempt = 0; attempt < 10; ++attempt) {
    name = attempt == 0 ? fmt::format("{}/{}-{}", kBackupRefPrefix, ms, slug)
                        : fmt::format("{}/{}_{}-{}", kBackupRefPrefix, ms, attempt, slug);
    // The empty old value makes git refuse a name that is already taken.
    auto made = run(worktree, {"update-ref", "-m", std::string(kBackupReflog), name, std::string(commit), ""});
    if (made) {
      last.reset();
      break;
    }
    last = made.error();
  }
  if (last) return std::unexpected(*last);
  if (auto pruned = prune(worktree); !pruned) return std::unexpected(pruned.error());
  return name;
}

std::expected<bool, CommandError> held_by_ref(const fs::path& worktree, std::string_view commit,
                                              std::string_view except) {
  auto holders = run(worktree, {"for-each-ref", "--format=%(refname)", "--contains", std::string(commit)});
  if (!holders) return std::unexpected(holders.error());
  for (size_t start = 0; start < holders->size();) {
    size_t end = std::min(holders->find('\n', start), holders->size());
    if (std::string_view(*holders).substr(start, end - start) != except) return true;
    start = end + 1;
  }
  return false;
}

std::expected<std::optional<std::string>, CommandError> keep_head_commit(const fs::path& worktree,
                                                                         std::string_view label,
                                                                         std::string_view target) {
  // A repository without commits has nothing to keep.
  auto head = run(worktree, {"rev-parse", "-q", "--verify", "HEAD^{commit}"});
  if (!head || head->empty()) return std::optional<std::string>{};
  // A target git cannot resolve fails the step itself; one that holds HEAD's commit loses nothing.
  auto to = run(worktree, {"rev-parse", "-q", "--verify", fmt::format("{}^{{commit}}", target)});
  if (!to || to->empty() || *to == *head) return std::optional<std::string>{};
  if (executor().exec(worktree, {"merge-base", "--is-ancestor", *head, *to})) return std::optional<std::string>{};
  // The branch HEAD is on moves with the step, so it does not count as a holder.
  std::string branch;
  if (auto symbolic = executor().exec(worktree, {"symbolic-ref", "-q", "HEAD"})) branch = trim(symbolic->stdout_text);
  auto held = held_by_ref(worktree, *head, branch);
  if (!held) return std::unexpected(backup_failed(label, held.error()));
  if (*held) return std::optional<std::string>{};
  auto pinned = backup_ref(worktree, *head, label);
  if (!pinned) return std::unexpected(pinned.error());
  return std::optional<std::string>(*pinned);
}

std::vector<std::string> untracked_in_the_way(const fs::path& worktree, std::string_view target,
                                              const EnvPairs& index_env) {
  // The target's paths that the index does not track: only there can an untracked file sit.
  auto absent = executor().exec_raw(worktree,
                                    {"diff-index", "--cached", "-z", "--name-only", "--no-renames", "--ignore-submodules",
                                     "--diff-filter=D", std::string(target), "--"},
                                    index_env);
  if (!absent) return {};
  std::vector<std::string> found;
  std::set<std::string> looked;
  auto present = [&](const std::string& rel) {
    std::error_code ec;
    auto st = fs::symlink_status(worktree / fs::path(rel), ec);
    return !ec && st.type() != fs::file_type::not_found ? std::optional(st.type()) : std::nullopt;
  };
  for (auto& path : split_nul(absent->stdout_bytes)) {
    if (path.empty()) continue;
    // A file (or link) where the path needs a folder is replaced as well.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string leading = path.substr(0, slash);
      if (!looked.insert(leading).second) continue;
      if (auto type = present(leading); type && *type != fs::file_type::directory) found.push_back(leading);
    }
    if (present(path)) found.push_back(std::move(path));
  }
  return found;
}

namespace {

// The ignored entries among the untracked ones in the way of writing `target`'s tracked files; all
// of them when git cannot tell (the backup then keeps them as before). Git refuses to write over
// an untracked file that is not ignored, so only ignored ones are lost without a word.
std::vector<std::string> ignored_in_the_way(const fs::path& worktree, std::string_view target, bool& told) {
  told = true;
  auto found = untracked_in_the_way(worktree, target);
  if (found.empty()) return found;
  std::string input;
  for (const auto& p : found) input += p + '\0';
  // Exit code 1: none of them is ignored.
  auto ignored = executor().exec_bytes(worktree, {"check-ignore", "-z", "--stdin"}, std::move(input), {}, true);
  if (!ignored) {
    told = false;
    return found;
  }
  std::vector<std::string> out;
  for (auto& p : split_nul(ignored->stdout_bytes))
    if (!p.empty()) out.push_back(std::move(p));
  return out;
}

// Bytes of the regular files at `rel` and below it, links not followed.
uint64_t bytes_at(const fs::path& worktree, const std::string& rel) {
  std::error_code ec;
  fs::path at = worktree / fs::path(rel);
  auto st = fs::symlink_status(at, ec);
  if (ec) return 0;
  if (st.type() == fs::file_type::regular) return fs::file_size(at, ec);
  if (st.type() != fs::file_type::directory) return 0;
  uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(at, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (it->symlink_status(sec).type() == fs::file_type::regular) total += it->file_size(sec);
  }
  return total;
}

std::string shown_size(uint64_t bytes) {
  if (bytes >= 1'000'000'000) return fmt::format("{:.1f} GB", double(bytes) / 1e9);
  return fmt::format("{} MB", (bytes + 500'000) / 1'000'000);
}

// The step is refused before anything changes when the ignored files in its way are more than a
// backup keeps of ignored files before a removal: a copy of a build's large output in the git
// directory would cost its whole size, with no word. The biggest are named, as many as it takes.
std::optional<CommandError> too_large_in_the_way(const fs::path& worktree, const std::vector<std::string>& ignored) {
  std::vector<std::pair<uint64_t, std::string>> sized;
  uint64_t total = 0;
  for (const auto& p : ignored) {
    sized.emplace_back(bytes_at(worktree, p), p);
    total += sized.back().first;
  }
  if (total <= kMaxIgnoredTotal) return std::nullopt;
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> named;
  uint64_t moved = 0;
  for (const auto& [bytes, path] : sized) {
    if (total - moved <= kMaxIgnoredTotal) break;
    named.push_back(path);
    moved += bytes;
  }
  if (named.size() == 1)
    return CommandError(
        ErrorCode::InvalidArgument,
        fmt::format("{} ({}, ignored) is in the way: move it, then try again", named[0], shown_size(moved)));
  return CommandError(ErrorCode::InvalidArgument,
                      fmt::format("{} ({} in all, ignored) are in the way: move them, then try again",
                                  fmt::join(named, ", "), shown_size(moved)));
}

}  // namespace

std::expected<std::optional<std::string>, CommandError> backup_in_the_way(const fs::path& worktree,
                                                                          std::string_view label,
                                                                          std::string_view target) {
  std::error_code ec;
  if (!fs::is_directory(worktree, ec)) return std::optional<std::string>{};
  bool told = false;
  if (ignored_in_the_way(worktree, target, told).empty()) return std::optional<std::string>{};
  return backup_snapshot(worktree, label, std::nullopt, target);
}

namespace {

EnvPairs commit_environment(const EnvPairs& index_env) {
  return {{"GIT_AUTHOR_NAME", std::string(kBackupAuthor)},
          {"GIT_AUTHOR_EMAIL", std::string(kBackupEmail)},
          {"GIT_COMMITTER_NAME", std::string(kBackupAuthor)},
          {"GIT_COMMITTER_EMAIL", std::string(kBackupEmail)},
          index_env.front()};
}

// Stages the listed paths into the private index; false when none of them exists or is tracked.
// Every name goes to `update-index` at once, which takes names as they are (`add` matches every
// index entry against every pathspec: for a thousand names that costs several times the hashing),
// while the work tree is looked at for the few names that need more. What `update-index` does
// not take as `add` would goes to `add` after it: a folder (a file turned into a folder, a
// repository of its own), a tracked folder deleted whole, any other kind of entry; and everything
// when `update-index` refuses a name (a folder of untracked files, a file where the index has a
// folder or a submodule), since git then leaves the index as it was. `index_before_env` names a
// copy of the index as it was, for the names that are gone.
std::expected<bool, CommandError> stage_listed(const fs::path& worktree, const std::vector<std::string>& paths,
                                               const EnvPairs& index_env, const EnvPairs& index_before_env,
                                               std::stop_token stop, const std::function<void()>& started) {
  const CliExecutor git = executor();
  std::string names;
  for (const auto& p : paths) names.append(p).push_back('\0');
  // Like `add`, it leaves an entry outside a sparse checkout alone, there or not.
  auto by_name = run_beside([&] {
    return git.exec_bytes(worktree,
                          {"update-index", "--add", "--remove", "--ignore-skip-worktree-entries", "-z", "--stdin"},
                          std::move(names), index_env, false, stop);
  });
  started();
  std::vector<std::string> files, others, gone;
  for (const auto& p : paths) {
    std::error_code sec;
    auto type = fs::symlink_status(worktree / fs::path(p), sec).type();
    if (sec || type == fs::file_type::not_found) gone.push_back(p);
    else if (type == fs::file_type::regular || type == fs::file_type::symlink) files.push_back(p);
    else others.push_back(p);
  }
  std::vector<std::string> gone_files, gone_folders;
  if (!gone.empty()) {
    // A tracked file that was deleted still belongs in the backup: one listing for all of them.
    EnvPairs literal = index_before_env;
    literal.emplace_back("GIT_LITERAL_PATHSPECS", "1");
    ArgList ls{"ls-files", "-z", "--"};
    ls.insert(ls.end(), gone.begin(), gone.end());
    auto tracked = git.exec_bytes(worktree, ls, std::nullopt, literal, false, stop);
    if (!tracked) return std::unexpected(CommandError::from(tracked.error()));
    auto listed = split_nul(tracked->stdout_bytes);
    std::sort(listed.begin(), listed.end());
    for (const auto& p : gone) {
      // The path itself, or a folder of tracked files below it.
      std::string folder_of = p + "/";
      auto below = std::lower_bound(listed.begin(), listed.end(), folder_of);
      if (std::binary_search(listed.begin(), listed.end(), p)) gone_files.push_back(p);
      else if (below != listed.end() && below->starts_with(folder_of)) gone_folders.push_back(p);
    }
  }
  auto staged = by_name.get();
  if (!staged && !staged.error().git_exited()) return std::unexpected(CommandError::from(staged.error()));
  if (files.empty() && others.empty() && gone_files.empty() && gone_folders.empty()) return false;
  // --sparse: a snapshot records every untracked file, also one outside a sparse checkout's list.
  ArgList add{"add", "-A", "-f", "--sparse", "--"};
  if (!staged) {
    add.insert(add.end(), files.begin(), files.end());
    add.insert(add.end(), gone_files.begin(), gone_files.end());
  }
  add.insert(add.end(), others.begin(), others.end());
  add.insert(add.end(), gone_folders.begin(), gone_folders.end());
  if (add.size() > 5) {
    auto added = run(worktree, add, index_env, std::nullopt, stop);
    if (!added) return std::unexpected(added.error());
  }
  return true;
}

// The trailers of a backup commit: the worktree it was taken in when that goes away, and the branch.
std::string backup_body(const std::optional<fs::path>& trailer, std::string_view branch_ref) {
  std::string body = trailer ? fmt::format("{}: {}", kWorktreeTrailer, display_path(*trailer)) : std::string();
  if (constexpr std::string_view heads = "refs/heads/"; branch_ref.starts_with(heads))
    body += fmt::format("{}{}: {}", body.empty() ? "" : "\n", kBranchTrailer, branch_ref.substr(heads.size()));
  return body;
}

// The message of a backup commit: its first line, and the trailers after a blank line.
std::string backup_message(std::string_view label, const std::string& body) {
  std::string message = fmt::format("dovrelan backup: {} at {}", label, utc_rfc3339(now_ms()));
  if (!body.empty()) message += "\n\n" + body;
  return message;
}

// A path as fast-import reads it: always quoted, so that no name is taken for something else.
std::string import_path(std::string_view path) {
  std::string out = "\"";
  for (unsigned char c : path) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// What the index holds of one path, from `ls-files -s -v`.
struct IndexEntry {
  std::string path, mode;
  bool plain = false;  // stage 0, neither skip-worktree nor assumed unchanged
};

std::vector<IndexEntry> parse_index_listing(std::string_view listing) {
  std::vector<IndexEntry> out;
  for (auto& record : split_nul(listing)) {
    // "<tag> <mode> <object> <stage>\t<path>"
    auto tab = record.find('\t');
    if (tab == std::string::npos || record.size() < 4 || record[1] != ' ') continue;
    std::string_view head(record.data(), tab);
    auto mode_end = head.find(' ', 2);
    if (mode_end == std::string_view::npos) continue;
    out.push_back({record.substr(tab + 1), std::string(head.substr(2, mode_end - 2)),
                   record[0] == 'H' && head.ends_with(" 0")});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

// Whether every value `check-attr -z` answered leaves content as it is.
bool no_conversion(std::string_view answer) {
  auto fields = split_nul(answer);
  for (size_t i = 2; i < fields.size(); i += 3)
    if (fields[i] != "unspecified" && fields[i] != "unset") return false;
  return true;
}

// What the settings (from `config -z --get-regexp`) say of an import: whether `add` would record
// every file as it is (no line-ending conversion, no case folding, modes and links taken from the
// file system), and whether the user chose how objects are synced to disk.
struct ImportSettings {
  bool plain = true, own_fsync = false;
};

ImportSettings import_settings(std::string_view listing) {
  ImportSettings out;
  for (const auto& field : split_nul(listing)) {
    auto nl = field.find('\n');
    std::string name = field.substr(0, nl);
    std::string value = nl == std::string::npos ? std::string() : field.substr(nl + 1);
    if (name.starts_with("core.fsync")) {
      out.own_fsync = true;
      continue;
    }
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    // git's booleans; a key with no value is true. Anything else (autocrlf's "input") is not plain.
    bool on = nl == std::string::npos || value == "true" || value == "yes" || value == "on" || value == "1";
    bool off = nl != std::string::npos && (value == "false" || value == "no" || value == "off" || value == "0" || value.empty());
    bool default_on = name == "core.filemode" || name == "core.symlinks";
    if (!(default_on ? on : off)) out.plain = false;
  }
  return out;
}

struct ImportedBackup {
  std::string tree, commit;
};

// What the imported backup is written on: HEAD, its tree, the index's tree, and the message.
struct ImportBase {
  std::string head_commit, base_tree, index_tree, message;
};

// The backup of listed paths written by one `fast-import`: the listed files' bytes, the trees and
// the commit, on the index's tree, in one run and one pack instead of a loose object per file
// and four runs. The road is taken only where `add` would record exactly these bytes and modes:
// regular files, links and deleted files, no setting or attribute that converts content or
// changes modes, every listed name a plain index entry or none, no folder or repository in the
// way. None when it does not apply (or its run fails), and the caller stages with git instead. The
// run leaves no ref: the commit is pinned once the caller goes ahead.
std::optional<ImportedBackup> import_listed(const fs::path& worktree, const std::vector<std::string>& paths,
                                            const EnvPairs& index_env,
                                            const std::function<std::optional<ImportBase>()>& read_base,
                                            std::stop_token stop) {
  const CliExecutor git = executor();
  auto settings = run_beside([&] {
    return git.exec_bytes(worktree,
                          {"config", "-z", "--get-regexp",
                           "^core\\.(autocrlf|filemode|symlinks|ignorecase|fsync|fsyncobjectfiles)$"},
                          std::nullopt, {}, true, stop);
  });
  auto listing = run_beside(
      [&] { return git.exec_bytes(worktree, {"ls-files", "-s", "-v", "-z"}, std::nullopt, index_env, false, stop); });
  // Every listed name, also links and deleted ones: an attribute that converts is refused wherever
  // it is set.
  auto attributes = run_beside([&] {
    std::string names;
    for (const auto& p : paths) names.append(p).push_back('\0');
    return git.exec_bytes(worktree, {"check-attr", "-z", "--stdin", "text", "eol", "crlf", "filter", "ident",
                                     "working-tree-encoding"},
                          std::move(names), {}, false, stop);
  });
  auto entries = read_worktree_entries(worktree, paths, kMaxReadBytes, stop);
  auto attrs = attributes.get();
  auto set = settings.get();
  auto index = listing.get();
  if (!entries || !attrs || !no_conversion(attrs->stdout_bytes) || !set || !index) return std::nullopt;
  auto chosen = import_settings(set->stdout_bytes);
  if (!chosen.plain) return std::nullopt;
  auto recorded = parse_index_listing(index->stdout_bytes);
  auto find = [&](std::string_view path) -> const IndexEntry* {
    auto at = std::lower_bound(recorded.begin(), recorded.end(), path,
                               [](const IndexEntry& e, std::string_view p) { return e.path < p; });
    return at != recorded.end() && at->path == path ? &*at : nullptr;
  };
  auto below = [&](const std::string& path) {
    std::string folder = path + "/";
    auto at = std::lower_bound(recorded.begin(), recorded.end(), folder,
                               [](const IndexEntry& e, const std::string& p) { return e.path < p; });
    return at != recorded.end() && at->path.starts_with(folder);
  };
  std::set<std::string> folders_seen;
  std::string changes;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    auto& entry = (*entries)[i];
    using Kind = WorkTreePath::Kind;
    if (entry.kind == Kind::Other || below(path)) return std::nullopt;
    const IndexEntry* known = find(path);
    if (known && (!known->plain || (known->mode != "100644" && known->mode != "100755" && known->mode != "120000")))
      return std::nullopt;
    if (entry.kind == Kind::Missing) {
      if (known) changes += fmt::format("D {}\n", import_path(path));
      continue;
    }
    // A leading folder that the index holds as a file or a submodule, or that is a repository of
    // its own, is `add`'s to judge.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string folder = path.substr(0, slash);
      if (!folders_seen.insert(folder).second) continue;
      std::error_code ec;
      if (find(folder) || fs::symlink_status(worktree / folder / ".git", ec).type() != fs::file_type::not_found)
        return std::nullopt;
    }
    std::string_view mode = entry.kind == Kind::Link ? "120000" : entry.executable ? "100755" : "100644";
    changes += fmt::format("M {} inline {}\ndata {}\n", mode, import_path(path), entry.bytes.size());
    changes += entry.bytes;
    changes += '\n';
  }

  auto base = read_base();
  if (!base) return std::nullopt;
  const std::string& head_commit = base->head_commit;
  const std::string& message = base->message;
  // The "index" commit (the index's tree on HEAD) and the backup on HEAD and it, each under a
  // pending name that is let go before the end; the backup's tree, then its id, on standard output.
  const std::string pending = fmt::format("{}-pending", kBackupRefPrefix);
  const std::string who = fmt::format("{} <{}> now", kBackupAuthor, kBackupEmail);
  const std::string on_index_tree =
      base->index_tree != base->base_tree ? fmt::format("M 040000 {} \"\"\n", base->index_tree) : std::string();
  const std::string none(head_commit.size(), '0');
  std::string stream = fmt::format("commit {}-index\nmark :2\nauthor {}\ncommitter {}\ndata 6\nindex\nfrom {}\n{}\n",
                                   pending, who, who, head_commit, on_index_tree);
  stream += fmt::format("commit {}\nmark :1\nauthor {}\ncommitter {}\ndata {}\n{}\nfrom {}\nmerge :2\n{}", pending,
                        who, who, message.size() + 1, message, head_commit, on_index_tree);
  stream += changes;
  stream += fmt::format("ls \"\"\n\nget-mark :1\nreset {0}-index\nfrom {1}\n\nreset {0}\nfrom {1}\n\n", pending, none);
  // The loose objects `update-index` writes are not synced to disk unless the user asks for it; the
  // pack that holds the same objects here is left as unsynced too, unless the user chose otherwise.
  ArgList import_args{"fast-import", "--quiet", "--date-format=now"};
  if (!chosen.own_fsync) import_args.insert(import_args.begin(), {"-c", "core.fsync=-pack,-pack-metadata"});
  auto made = git.exec_bytes(worktree, import_args, std::move(stream), {}, false, stop);
  if (!made) return std::nullopt;
  std::string_view printed = made->stdout_bytes;
  if (printed.ends_with('\n')) printed.remove_suffix(1);
  auto lines = detail::lines(printed);
  if (lines.size() != 2) return std::nullopt;
  auto tree_at = lines[0].find(" tree ");
  auto tab = lines[0].find('\t');
  if (!lines[0].starts_with("040000 ") || tree_at == std::string::npos || tab == std::string::npos) return std::nullopt;
  ImportedBackup out{std::string(lines[0].substr(tree_at + 6, tab - tree_at - 6)), std::string(lines[1])};
  if (out.tree.size() != head_commit.size() || out.commit.size() != head_commit.size()) return std::nullopt;
  return out;
}

}  // namespace

struct PreparedSnapshot::State {
  // First, so that it goes last: the reads beside the staging use the files in it.
  std::optional<PrivateFolder> folder;
  fs::path worktree;
  std::string label;
  std::optional<fs::path> trailer;
  EnvPairs index_env;
  std::optional<std::string> head_commit;
  std::string base_tree, branch_ref, tree;
  std::optional<std::string> index_tree;
  // The backup commit, when it was written with the trees (not yet pinned).
  std::optional<std::string> commit;
  // The "index" commit of `index_tree` on HEAD, when it was made beside the staging.
  std::future<std::optional<std::string>> index_commit;
  // Nothing to record: `result` is the answer, no commit and no ref follow.
  bool done = false;
  SnapshotResult result;
  std::shared_future<BackupListing> backups;
};

PreparedSnapshot::PreparedSnapshot(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedSnapshot::PreparedSnapshot(PreparedSnapshot&&) noexcept = default;
PreparedSnapshot& PreparedSnapshot::operator=(PreparedSnapshot&&) noexcept = default;
PreparedSnapshot::~PreparedSnapshot() = default;

namespace {

// Where the git directory and the index are, HEAD with its tree, and the branch HEAD is on.
struct RepoPlaces {
  fs::path git_dir, index_path;
  // A repository without commits has no HEAD; the backup then starts from the empty tree.
  std::optional<std::string> head_commit;
  std::string base_tree, branch_ref;
};
using PlacesReading = std::shared_future<std::expected<RepoPlaces, CommandError>>;

std::expected<RepoPlaces, CommandError> read_places(const fs::path& worktree, std::stop_token stop) {
  RepoPlaces out;
  Step base_tree = std::string(), git_dir_text = std::string(), index_text = std::string();
  // The usual case in one run: git directory, index path, HEAD and its tree.
  // The last line names the branch HEAD is on ("HEAD" when detached), for the backup list's title.
  auto together = run(worktree,
                      {"rev-parse", "--git-dir", "--git-path", "index", "HEAD^{commit}", "HEAD^{tree}",
                       "--symbolic-full-name", "HEAD"},
                      {}, std::nullopt, stop);
  std::vector<std::string> lines;
  if (together) {
    for (size_t start = 0; start <= together->size();) {
      size_t end = together->find('\n', start);
      if (end == std::string::npos) end = together->size();
      lines.push_back(together->substr(start, end - start));
      start = end + 1;
    }
  }
  if (lines.size() == 5 && lines[2].size() >= 40 && lines[3].size() >= 40) {
    git_dir_text = lines[0];
    index_text = lines[1];
    out.head_commit = lines[2];
    base_tree = lines[3];
    out.branch_ref = lines[4];
  } else {
    if (!together && stop.stop_requested()) return std::unexpected(together.error());
    // An unborn branch is still a branch; a detached HEAD has none (the run fails).
    if (auto symbolic = run(worktree, {"symbolic-ref", "-q", "HEAD"})) out.branch_ref = *symbolic;
    auto head = run(worktree, {"rev-parse", "-q", "--verify", "HEAD^{commit}"});
    if (head && !head->empty()) out.head_commit = *head;
    base_tree = out.head_commit ? run(worktree, {"rev-parse", fmt::format("{}^{{tree}}", *out.head_commit)})
                                : run(worktree, {"mktree"}, {}, std::string());
    if (!base_tree) return std::unexpected(base_tree.error());
    git_dir_text = run(worktree, {"rev-parse", "--git-dir"});
    if (!git_dir_text) return std::unexpected(git_dir_text.error());
    index_text = run(worktree, {"rev-parse", "--git-path", "index"});
    if (!index_text) return std::unexpected(index_text.error());
  }
  out.base_tree = *base_tree;
  out.git_dir = abs(worktree, *git_dir_text);
  out.index_path = abs(worktree, *index_text);
  return out;
}

// What a snapshot reads beside its staging: HEAD and where git keeps the repository, then the
// backups there are. Started once the staging has begun (git runs started all at once slow each
// other's start, and the staging is the one waited for), or when its place must be known first.
struct SideReads {
  fs::path worktree;
  std::stop_token stop;
  PlacesReading places;
  std::shared_future<BackupListing> backups;

  void start() {
    if (places.valid()) return;
    places = run_beside([worktree = worktree, stop = stop] { return read_places(worktree, stop); }).share();
    backups = run_beside([worktree = worktree, places = places] {
                places.wait();
                return list_backups_for(worktree);
              }).share();
  }
};

// Everything of a snapshot from the private folder on, with the git directory and the index taken
// to be at `git_dir` and `index_path`.
std::expected<PreparedSnapshot, CommandError> prepare_at(const fs::path& worktree, std::string_view label,
                                                         const std::optional<std::vector<std::string>>& paths,
                                                         const std::optional<fs::path>& trailer,
                                                         std::string_view writes_from, std::stop_token stop,
                                                         const fs::path& git_dir, const fs::path& index_path,
                                                         SideReads& reads) {
  auto state = std::make_unique<PreparedSnapshot::State>();
  state->worktree = worktree;
  state->label = std::string(label);
  state->trailer = trailer;
  auto nothing = [&state](SnapshotResult result) {
    state->done = true;
    state->result = std::move(result);
    return PreparedSnapshot(std::move(state));
  };
  std::optional<std::string>& head_commit = state->head_commit;
  auto folder = PrivateFolder::create(git_dir);
  if (!folder) return std::unexpected(folder.error());
  fs::path private_index = folder->path() / "index";
  std::error_code ec;
  if (fs::exists(index_path, ec)) {
    if (auto copied = copy_index(index_path, private_index); !copied) return std::unexpected(copied.error());
  }
  state->index_env = {{"GIT_INDEX_FILE", decode_lossy(private_index.native())}};
  const EnvPairs& index_env = state->index_env;

  // Unresolved conflicts leave no index tree; that is not a failure.
  std::optional<std::string>& index_tree = state->index_tree;
  // The tree of the index as it was, the backups there are (for an identical newest one and for
  // pruning) and, without a list of paths, the listing of ignored files are read beside the
  // staging: the first from a second copy of the index (git locks the one it writes), the others
  // because staging changes neither the refs nor which untracked files are ignored. With a list of
  // paths the backup nearly always records the index as a second parent, so its commit is made
  // there too; an unused one is left to git's pruning of unreferenced objects.
  fs::path second_index = folder->path() / "index-before";
  if (fs::exists(private_index, ec)) {
    if (auto copied = copy_index(private_index, second_index); !copied) return std::unexpected(copied.error());
  }
  EnvPairs second_env{{"GIT_INDEX_FILE", decode_lossy(second_index.native())}};
  std::promise<std::optional<std::string>> index_tree_made;
  auto index_tree_beside = index_tree_made.get_future();
  std::future<GitResult<RawGitOutput>> ignored_beside;
  // Whether that commit is wanted: not when the import below writes it itself. Answered on every
  // way out, so that the run beside never waits for nothing.
  struct Answer {
    std::promise<bool> promise;
    bool given = false;
    void give(bool value) {
      if (!std::exchange(given, true)) promise.set_value(value);
    }
    ~Answer() { give(false); }
  } make_index_commit;
  auto started = [&] {
    reads.start();
    state->backups = reads.backups;
    state->index_commit = run_beside([worktree, second_env, speculate = make_index_commit.promise.get_future(),
                                      places = reads.places, stop,
                                      tree_made = std::move(index_tree_made)]() mutable -> std::optional<std::string> {
      auto t = run(worktree, {"write-tree"}, second_env, std::nullopt, stop);
      std::optional<std::string> tree = t ? std::optional(*t) : std::nullopt;
      tree_made.set_value(tree);
      const auto& read = places.get();
      if (!tree || !speculate.get() || !read || !read->head_commit) return std::nullopt;
      auto made = run(worktree, {"commit-tree", "--no-gpg-sign", "-m", "index", "-p", *read->head_commit, *tree},
                      commit_environment(second_env), std::nullopt, stop);
      return made ? std::optional(*made) : std::nullopt;
    });
    if (!paths) {
      ignored_beside = run_beside([worktree, index_env] {
        return executor().exec_raw(worktree, ignored_listing_args(), index_env);
      });
    }
  };
  auto index_joined = [&] {
    if (index_tree_beside.valid()) index_tree = index_tree_beside.get();
  };

  std::expected<bool, CommandError> staged = true;
  std::optional<ImportedBackup> imported;
  if (paths) {
    started();
    imported = import_listed(worktree, *paths, index_env, [&]() -> std::optional<ImportBase> {
      index_joined();
      const auto& read = reads.places.get();
      if (!index_tree || !read || !read->head_commit) return std::nullopt;
      return ImportBase{*read->head_commit, read->base_tree, *index_tree,
                        backup_message(label, backup_body(trailer, read->branch_ref))};
    }, stop);
    // With a list of paths the backup nearly always records the index as a second parent.
    make_index_commit.give(!imported);
    if (!imported) staged = stage_listed(worktree, *paths, index_env, second_env, stop, [] {});
  } else {
    make_index_commit.give(false);
    started();
    if (auto added = run(worktree, {"add", "-A", "--sparse", "--", "."}, index_env, std::nullopt, stop); !added)
      staged = std::unexpected(added.error());
  }
  index_joined();
  if (!staged) return std::unexpected(staged.error());
  const auto& read = reads.places.get();
  if (!read) return std::unexpected(read.error());
  head_commit = read->head_commit;
  state->base_tree = read->base_tree;
  state->branch_ref = read->branch_ref;
  if (!*staged && index_tree && *index_tree == state->base_tree) return nothing({});
  if (paths && !index_tree) {
    // Unresolved conflicts: their paths go in as well, or no tree can be written.
    auto unmerged = executor().exec_bytes(worktree, {"ls-files", "-u", "-z"}, std::nullopt, index_env, false, stop);
    if (!unmerged) return std::unexpected(CommandError::from(unmerged.error()));
    ArgList add_unmerged{"add", "-A", "-f", "--sparse", "--"};
    for (auto& record : split_nul(unmerged->stdout_bytes)) {
      auto tab = record.find('\t');
      if (tab == std::string::npos) continue;
      std::string p = record.substr(tab + 1);
      if (std::find(add_unmerged.begin() + 5, add_unmerged.end(), p) == add_unmerged.end()) add_unmerged.push_back(std::move(p));
    }
    if (add_unmerged.size() > 5) {
      if (auto added = run(worktree, add_unmerged, index_env, std::nullopt, stop); !added) return std::unexpected(added.error());
    }
  }
  if (!paths && !writes_from.empty()) {
    // What the step replaces is kept whole: no size limit, and a file git cannot read stops it.
    auto in_the_way = untracked_in_the_way(worktree, writes_from, index_env);
    if (!in_the_way.empty()) {
      std::string input;
      for (const auto& p : in_the_way) input += p + '\0';
      EnvPairs add_env = index_env;
      add_env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
      auto kept = executor().exec_raw(
          worktree, {"add", "-f", "--sparse", "--pathspec-from-file=-", "--pathspec-file-nul"}, add_env, input);
      if (!kept) return std::unexpected(CommandError::from(kept.error()));
    }
  }

  std::string& tree = state->tree;
  if (imported) {
    tree = imported->tree;
    // Its second parent is the index; a tree equal to the index's has none, and that commit is
    // written the usual way.
    if (index_tree && *index_tree != tree) state->commit = imported->commit;
  } else {
    auto worktree_tree = run(worktree, {"write-tree"}, index_env, std::nullopt, stop);
    if (!worktree_tree) return std::unexpected(worktree_tree.error());
    tree = *worktree_tree;
  }
  bool index_clean = !index_tree || *index_tree == state->base_tree;
  // Without a list of paths small ignored files are kept as well, so a clean tree ends the snapshot
  // only once it is known that there is none to keep (below).
  if (tree == state->base_tree && index_clean && !trailer && paths) return nothing({});

  SnapshotResult& result = state->result;
  if (!paths) {
    auto captured = add_small_ignored_listed(worktree, index_env, ignored_beside.get(), trailer.has_value());
    result.ignored_left_out = captured.left_out;
    result.ignored_kept = captured.kept;
    result.ignored_lost = std::move(captured.lost);
    if (captured.tree) tree = *captured.tree;
  }
  if (tree == state->base_tree && index_clean) {
    // A work tree that goes away takes its HEAD along: a commit that no ref holds (a detached HEAD
    // with commits of its own) is kept by this backup even when there is nothing else to record.
    if (!trailer || !head_commit) return nothing(std::move(result));
    auto held = held_by_ref(worktree, *head_commit);
    if (!held) return std::unexpected(held.error());
    if (*held) return nothing(std::move(result));
  }
  state->folder.emplace(std::move(*folder));
  return PreparedSnapshot(std::move(state));
}


std::expected<PreparedSnapshot, CommandError> prepare_snapshot(const fs::path& worktree, std::string_view label,
                                                               const std::optional<std::vector<std::string>>& paths,
                                                               const std::optional<fs::path>& trailer,
                                                               std::string_view writes_from, std::stop_token stop) {
  SideReads reads{worktree, stop, {}, {}};
  // A ".git" folder in the work tree is where the git directory nearly always is: the staging
  // starts there without waiting for git to name it, and starts over where git names another.
  fs::path dot_git = worktree / ".git";
  std::error_code ec;
  if (fs::symlink_status(dot_git, ec).type() == fs::file_type::directory) {
    auto first = prepare_at(worktree, label, paths, trailer, writes_from, stop, dot_git, dot_git / "index", reads);
    reads.start();
    const auto& read = reads.places.get();
    if (!read || (read->git_dir.lexically_normal() == dot_git.lexically_normal() &&
                  read->index_path.lexically_normal() == (dot_git / "index").lexically_normal()))
      return first;
  }
  reads.start();
  const auto& read = reads.places.get();
  if (!read) return std::unexpected(read.error());
  return prepare_at(worktree, label, paths, trailer, writes_from, stop, read->git_dir, read->index_path, reads);
}

std::expected<SnapshotResult, CommandError> pin_backup(const fs::path& worktree, const std::string& commit,
                                                      const std::string& label, const BackupListing& backups,
                                                      SnapshotResult result) {
  if (backups.records) {
    if (auto ref = pin_listed(worktree, commit, label, *backups.records)) {
      result.ref = std::move(ref);
      return result;
    }
  }
  auto ref = pin(worktree, commit, label);
  if (!ref) return std::unexpected(ref.error());
  result.ref = *ref;
  return result;
}

std::expected<SnapshotResult, CommandError> commit_snapshot(PreparedSnapshot prepared) {
  auto& s = prepared.state();
  if (s.done) return std::move(s.result);
  const fs::path& worktree = s.worktree;
  const std::string& label = s.label;
  bool index_differs = s.index_tree && *s.index_tree != s.tree;
  SnapshotResult result = std::move(s.result);

  std::string body = backup_body(s.trailer, s.branch_ref);
  auto backups = s.backups.get();
  if (s.head_commit) {
    auto same = newest_identical_backup(worktree, label, backups, *s.head_commit, s.tree,
                                        index_differs ? s.index_tree : std::nullopt, body);
    if (same) {
      result.ref = std::move(same);
      return result;
    }
  }

  if (s.commit) return pin_backup(worktree, *s.commit, label, backups, std::move(result));

  std::string message = backup_message(label, body);
  EnvPairs commit_env = commit_environment(s.index_env);
  std::string first_parent;
  if (s.head_commit) {
    first_parent = *s.head_commit;
  } else {
    auto empty = run(worktree, {"commit-tree", "--no-gpg-sign", "-m", "empty", s.base_tree}, commit_env);
    if (!empty) return std::unexpected(empty.error());
    first_parent = *empty;
  }
  std::optional<std::string> second_parent;
  if (index_differs) {
    // Made beside the staging when it could be, on the same first parent and tree.
    if (auto made = s.index_commit.valid() ? s.index_commit.get() : std::nullopt) {
      second_parent = *made;
    } else {
      auto index_commit = run(worktree, {"commit-tree", "--no-gpg-sign", "-m", "index", "-p", first_parent, *s.index_tree},
                              commit_env);
      if (!index_commit) return std::unexpected(index_commit.error());
      second_parent = *index_commit;
    }
  }
  ArgList commit{"commit-tree", "--no-gpg-sign", "-m", message, "-p", first_parent};
  if (second_parent) commit.insert(commit.end(), {"-p", *second_parent});
  commit.push_back(s.tree);
  auto backup_commit = run(worktree, commit, commit_env);
  if (!backup_commit) return std::unexpected(backup_commit.error());
  return pin_backup(worktree, *backup_commit, label, backups, std::move(result));
}

}  // namespace

std::expected<SnapshotResult, CommandError> snapshot(const fs::path& worktree, std::string_view label,
                                                     const std::optional<std::vector<std::string>>& paths,
                                                     const std::optional<fs::path>& trailer,
                                                     std::string_view writes_from) {
  auto prepared = prepare_snapshot(worktree, label, paths, trailer, writes_from, {});
  if (!prepared) return std::unexpected(prepared.error());
  return commit_snapshot(std::move(*prepared));
}

namespace {

PreparedSnapshot no_backup() {
  auto state = std::make_unique<PreparedSnapshot::State>();
  state->done = true;
  return PreparedSnapshot(std::move(state));
}

}  // namespace

std::expected<PreparedSnapshot, CommandError> prepare_backup(const fs::path& worktree, std::string_view label,
                                                             const std::optional<std::vector<std::string>>& paths,
                                                             std::string_view writes_from, std::stop_token stop) {
  std::error_code ec;
  if (!fs::is_directory(worktree, ec)) return no_backup();
  if (!writes_from.empty()) {
    bool told = false;
    auto ignored = ignored_in_the_way(worktree, writes_from, told);
    if (told) {
      if (auto refused = too_large_in_the_way(worktree, ignored)) return std::unexpected(*refused);
    }
  }
  auto prepared = prepare_snapshot(worktree, label, paths, std::nullopt, writes_from, std::move(stop));
  if (!prepared) return std::unexpected(backup_failed(label, prepared.error()));
  return prepared;
}

std::expected<std::optional<std::string>, CommandError> finish_backup(
    std::expected<PreparedSnapshot, CommandError> prepared) {
  if (!prepared) return std::unexpected(prepared.error());
  std::string label = prepared->state().label;
  auto made = commit_snapshot(std::move(*prepared));
  if (!made) return std::unexpected(backup_failed(label, made.error()));
  // The replies of the guarded operations have no place for it; whoever debugs a missing file
  // finds it here.
  if (made->ignored_left_out > 0 && std::getenv("DOVRELAN_DEBUG"))
    std::fprintf(stderr, "dovrelan: backup before %s left out %llu ignored files\n", label.c_str(),
                 static_cast<unsigned long long>(made->ignored_left_out));
  return made->ref;
}

std::expected<std::optional<std::string>, CommandError> backup_snapshot(
    const fs::path& worktree, std::string_view label, const std::optional<std::vector<std::string>>& paths,
    std::string_view writes_from) {
  return finish_backup(prepare_backup(worktree, label, paths, writes_from));
}

void remove_stale_backup_folders(const fs::path& git_dir) {
  std::error_code ec;
  fs::directory_iterator it(git_dir, ec), end;
  auto now = fs::file_time_type::clock::now();
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& folder = it->path();
    // Each folder is looked at on its own; one that cannot be judged or removed stays.
    std::error_code entry_ec;
    if (!folder.filename().native().starts_with(kBackupFolderPrefix) || !it->is_directory(entry_ec)) continue;
    int owner = ::open((folder / kBackupOwnerFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool stale;
    if (owner >= 0) {
      // The lock is free once the run that made the folder has ended, however it ended.
      stale = ::flock(owner, LOCK_EX | LOCK_NB) == 0;
    } else {
      // No owner file: a run that is just starting, or one from before owner files, or killed
      // between making the folder and its owner file. Age tells them apart.
      auto changed = fs::last_write_time(folder, entry_ec);
      stale = !entry_ec && now - changed > kStaleBackupAge;
    }
    if (stale) fs::remove_all(folder, entry_ec);
    if (owner >= 0) ::close(owner);
  }
}

std::expected<std::string, CommandError> backup_ref(const fs::path& worktree, std::string_view commit,
                                                    std::string_view label) {
  auto made = pin(worktree, commit, label);
  if (!made) return std::unexpected(backup_failed(label, made.error()));
  return *made;
}

namespace {

// Working-tree entries of the paths in `listing` (NUL-separated, as git lists them) are removed;
// a path that is already gone is fine.
void remove_listed(const fs::path& worktree, std::string_view listing) {
  for (const auto& path : split_nul(listing)) {
    if (path.empty()) continue;
    std::error_code ec;
    fs::remove(worktree / fs::path(path), ec);
  }
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::expected<void, CommandError> restore_snapshot(const fs::path& worktree, std::string_view ref,
                                                   std::string_view expected_head) {
  auto info = run(worktree, {"log", "-1", "--format=%H%x00%P%x00%s", fmt::format("{}^{{commit}}", ref), "--"});
  if (!info) return std::unexpected(info.error());
  auto fields = split_nul(*info);
  if (fields.size() < 3 || !fields[2].starts_with("dovrelan backup: "))
    return std::unexpected(CommandError(ErrorCode::InvalidArgument, fmt::format("not a snapshot backup: {}", ref)));
  const std::string backup = fields[0];
  auto parents = split_words(fields[1]);
  if (parents.empty() || parents[0] != expected_head)
    return std::unexpected(CommandError(ErrorCode::InvalidArgument,
                                        fmt::format("the backup {} was not taken on {}", ref, expected_head)));

  // Whatever the working tree holds now is replaced below, so it is kept first.
  if (auto b = backup_snapshot(worktree, backup_label::kRestoreBackup, std::nullopt, backup); !b) return std::unexpected(b.error());
  // Commits made since the backup leave the branch below; a clean tree gives no snapshot to hold them.
  if (auto k = keep_head_commit(worktree, backup_label::kRestoreBackup, parents[0]); !k) return std::unexpected(k.error());

  // HEAD and the tracked files as they were when the backup was taken...
  if (auto r = run(worktree, {"reset", "--hard", parents[0], "--"}); !r) return std::unexpected(r.error());
  auto git_dir_text = run(worktree, {"rev-parse", "--git-dir"});
  if (!git_dir_text) return std::unexpected(git_dir_text.error());
  auto folder = PrivateFolder::create(abs(worktree, *git_dir_text));
  if (!folder) return std::unexpected(folder.error());
  EnvPairs backup_index{{"GIT_INDEX_FILE", decode_lossy((folder->path() / "index").native())}};
  // ...then every file the backup recorded, written through an index of its own so that the
  // user's index is set apart below...
  if (auto r = run(worktree, {"read-tree", backup}, backup_index); !r) return std::unexpected(r.error());
  if (auto r = run(worktree, {"checkout-index", "-a", "-f"}, backup_index); !r) return std::unexpected(r.error());
  // ...and the files that had been deleted then are deleted again.
  auto deleted = executor().exec_raw(
      worktree, {"diff-tree", "-r", "-z", "--name-only", "--no-renames", "--diff-filter=D", parents[0], backup}, {});
  if (!deleted) return std::unexpected(CommandError::from(deleted.error()));
  remove_listed(worktree, decode_lossy(std::move(deleted->stdout_bytes)));

  // The index: its own recorded tree when it differed from the working tree, else the working tree
  // without the ignored files the backup carried along (they were never staged).
  if (parents.size() >= 2) {
    if (auto r = run(worktree, {"read-tree", parents[1]}); !r) return std::unexpected(r.error());
  } else {
    if (auto r = run(worktree, {"read-tree", backup}); !r) return std::unexpected(r.error());
    auto ignored = executor().exec_raw(worktree, {"ls-files", "-z", "--cached", "--ignored", "--exclude-standard"}, {});
    if (!ignored) return std::unexpected(CommandError::from(ignored.error()));
    auto ignored_paths = split_nul(decode_lossy(std::move(ignored->stdout_bytes)));
    if (!ignored_paths.empty()) {
      auto tracked = executor().exec_raw(worktree, {"ls-tree", "-r", "-z", "--name-only", parents[0]}, {});
      if (!tracked) return std::unexpected(CommandError::from(tracked.error()));
      auto before = split_nul(decode_lossy(std::move(tracked->stdout_bytes)));
      std::sort(before.begin(), before.end());
      std::string unstage;
      for (const auto& path : ignored_paths)
        if (!path.empty() && !std::binary_search(before.begin(), before.end(), path)) unstage += path + '\0';
      if (!unstage.empty()) {
        auto r = run(worktree, {"update-index", "--force-remove", "-z", "--stdin"}, {}, unstage);
        if (!r) return std::unexpected(r.error());
      }
    }
  }
  // Only the index's file times are stale now; status works them out either way.
  (void)executor().exec_raw(worktree, {"update-index", "-q", "--refresh"}, {});
  return {};
}

}  // namespace dovrelan::git
