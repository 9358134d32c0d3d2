/*
 * Reads, saves and deletes single files of a repository's work tree and reads blobs of past
 * revisions, behind four asynchronous commands registered at the end. A command parses its
 * request, resolves the repository and checks the path, then hands a job to a scheduler: reads
 * through read_when_idle, saves and deletes through run_queued. The jobs reach the disk through an
 * open parent folder and a last name rather than a whole path, so a folder swapped mid-way cannot
 * redirect the final step. Contents are paired with a blob id from git, which a later save sends
 * back to prove that the file has not changed.
 */
#include "git/fs_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <unordered_map>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/backup_labels.hpp"
#include "git/commands.hpp"
#include "git/executor.hpp"
#include "git/guard.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"

namespace dovrelan::git {

Json RepoFileContentResponse::to_json() const {
  Json j;
  j["repo_id"] = repo_id;
  j["path"] = path;
  j["content"] = content;
  j["sha"] = sha;
  return j;
}

Json RepoBlobResponse::to_json() const {
  Json j;
  j["repo_id"] = repo_id;
  j["path"] = path;
  j["base64"] = base64;
  return j;
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // This form of strerror_r returns the text and may leave the buffer untouched, so the returned
  // pointer is what gets printed.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error_number);
}

// A failure over size carries error number 0 and a refusal may too, so the number counts only when
// neither is set. ENOTDIR is not "not found" here, although read_worktree_entries treats it as a
// missing name.
bool ReadFailure::not_found() const { return !too_large && !refusal && error_number == ENOENT; }

// The failure does not store the limit it broke, so the caller passes the one used for the read,
// or the message names the wrong figure.
std::string ReadFailure::text(uint64_t limit) const {
  if (refusal) return refusal->message;
  if (too_large) return fmt::format("file is larger than {} bytes", limit);
  return os_error_text(error_number);
}

// A refusal is returned without `what` in front, since it already names the path.
CommandError ReadFailure::error(std::string_view what, uint64_t limit) const {
  if (refusal) return *refusal;
  return CommandError(not_found() ? ErrorCode::NotFound : ErrorCode::Io, fmt::format("{}: {}", what, text(limit)));
}

CommandError not_regular_file_error(std::string_view rel) {
  return CommandError(ErrorCode::Io, fmt::format("not a regular file: {}", rel));
}

namespace {

// Takes over `fd` and closes it on each way out. A negative `fd` is accepted as a failed open,
// provided errno still holds that open's error.
std::expected<std::string, ReadFailure> read_opened_capped(int fd, uint64_t limit) {
  if (fd < 0) return std::unexpected(ReadFailure{errno});
  // Declared after the check above, so a failed open's -1 is never closed.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(ReadFailure{errno});
  // Only a regular file's size is compared up front; for other kinds st_size does not tell how
  // much a read will give, and the loop below enforces the limit for them.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit)
    return std::unexpected(ReadFailure{0, true});
  std::string data;
  // The check above has bounded the size by `limit`, so this reservation cannot exceed it.
  if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  std::array<char, 65536> chunk;
  while (data.size() <= limit) {
    // One byte beyond the limit is asked for, to tell a file that just fits from one that is too
    // long. With limit 10 and 10 bytes held, `want` is 1: a read of 0 ends the loop with success,
    // a read of 1 makes 11 and fails below.
    size_t want = std::min<uint64_t>(chunk.size(), limit + 1 - data.size());
    ssize_t n = ::read(fd, chunk.data(), want);
    if (n < 0) {
      // A signal interrupted the read before it gave anything, so the same read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{errno});
    }
    if (n == 0) break;
    data.append(chunk.data(), static_cast<size_t>(n));
  }
  if (data.size() > limit) return std::unexpected(ReadFailure{0, true});
  return data;
}

}  // namespace

std::expected<std::string, ReadFailure> read_file_capped(const std::filesystem::path& file, uint64_t limit) {
  // The open is passed straight in, so errno is still its own when the callee sees -1. O_CLOEXEC
  // keeps the descriptor out of git processes started meanwhile by other threads.
  return read_opened_capped(::open(file.c_str(), O_RDONLY | O_CLOEXEC), limit);
}

std::expected<std::string, ReadFailure> read_file_capped_at(int folder, const std::string& name, uint64_t limit) {
  return read_opened_capped(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC), limit);
}

namespace {

// Wraps a ready-made error so that its own message and code reach the caller instead of an errno
// text.
std::unexpected<ReadFailure> refused(CommandError e) { return std::unexpected(ReadFailure{0, false, std::move(e)}); }

// The regular file `name` of the open `folder`, never through a link: looked at first, so that a
// FIFO or a device is refused before an open could block on it or wake it, then opened
// non-blocking and looked at again, since the entry may have been swapped in between.
std::expected<std::string, ReadFailure> read_regular_at(int folder, const std::string& name, std::string_view rel,
                                                        uint64_t limit) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(ReadFailure{errno});
  if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFailure{EISDIR});
  if (S_ISLNK(st.st_mode)) return refused(beyond_link_error(rel));
  if (!S_ISREG(st.st_mode)) return refused(not_regular_file_error(rel));
  // Spares the open for a file already too large; read_opened_capped checks again on the open
  // descriptor, as the file may have grown.
  if (static_cast<uint64_t>(st.st_size) > limit) return std::unexpected(ReadFailure{0, true});
  // O_NOFOLLOW makes the open fail if the name is a link by now, and O_NOCTTY keeps a terminal
  // device from becoming the process's controlling terminal.
  int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP means a link took the name after the look above, so it gets the same words as a link
    // found there.
    if (errno == ELOOP) return refused(beyond_link_error(rel));
    return std::unexpected(ReadFailure{errno});
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    // The descriptor has not been handed on yet, so this branch closes it itself; below,
    // read_opened_capped takes it over.
    return refused(not_regular_file_error(rel));
  }
  return read_opened_capped(fd, limit);
}

}  // namespace

std::expected<std::string, ReadFailure> read_worktree_file(const std::filesystem::path& root, std::string_view rel,
                                                           uint64_t limit, LastLink last) {
  // `target` is the path really opened and may become a link's destination, while `rel` stays the
  // name used in messages, so the caller sees the path it asked for.
  std::string target(rel);
  // A link put in after this look is still refused in the same words, because read_regular_at
  // never opens one.
  if (last == LastLink::Refuse && is_worktree_link(root, rel)) return refused(beyond_link_error(rel));
  if (last == LastLink::FollowInside) {
    // Three answers are possible: an error refuses the read, an empty optional leaves `target` as
    // it is, and a path replaces it. The new path is walked like any other, so a link that appears
    // in it later is not followed.
    auto destination = last_link_destination(root, rel);
    if (!destination) return refused(std::move(destination.error()));
    if (*destination) {
      // A link to the work tree's root leads to a folder.
      if ((*destination)->empty()) return std::unexpected(ReadFailure{EISDIR});
      target = std::move(**destination);
    }
  }
  auto folder = walk_to_parent(root, target, false);
  if (!folder) {
    // A link among the folders is told as a refusal naming `rel`; other walk failures keep their
    // errno, so a missing folder still counts as not found.
    if (folder.error().link) return refused(beyond_link_error(rel));
    return std::unexpected(ReadFailure{folder.error().error_number});
  }
  const std::string name(last_name(target));
  // When the name is not a link or cannot be looked at, control falls through to read_regular_at,
  // which looks again and reports the error.
  if (last == LastLink::AsText) {
    struct stat st {};
    if (::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      // A link's target is short (the system caps it at PATH_MAX), and git stores exactly these bytes.
      std::string text(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(folder->fd(), name.c_str(), text.data(), text.size());
      if (n < 0) return std::unexpected(ReadFailure{errno});
      // readlinkat writes no terminating NUL and returns the length, so the zero-filled rest is
      // cut off here.
      text.resize(static_cast<size_t>(n));
      if (text.size() > limit) return std::unexpected(ReadFailure{0, true});
      return text;
    }
  }
  return read_regular_at(folder->fd(), name, rel, limit);
}

// Answers all or nothing: `out[i]` belongs to `rels[i]`, and names that are not there keep the
// default kind Missing. An empty optional means no partial result can be used.
std::optional<std::vector<WorkTreePath>> read_worktree_entries(const std::filesystem::path& root,
                                                                const std::vector<std::string>& rels,
                                                                uint64_t limit, std::stop_token stop) {
  using Kind = WorkTreePath::Kind;
  // The keys are views into the strings of `rels`, which must stay unchanged during the call.
  // Failed walks are kept too, so a missing folder is not walked again for each name in it.
  std::unordered_map<std::string_view, std::expected<WorkTreeFolder, FolderFailure>> folders;
  std::vector<WorkTreePath> out(rels.size());
  uint64_t total = 0;
  for (size_t i = 0; i < rels.size(); ++i) {
    if (stop.stop_requested()) return std::nullopt;
    std::string_view rel = rels[i];
    // The parent keeps its trailing slash: for "src/git/a.cpp" the last name has 5 of 13
    // characters, which leaves "src/git/". A name at the top has an empty parent, which stands for
    // the root.
    std::string_view parent = rel.substr(0, rel.size() - last_name(rel).size());
    auto at = folders.find(parent);
    // The walk takes the whole path but opens only its parent, so the first name's result serves
    // its siblings.
    if (at == folders.end()) at = folders.emplace(parent, walk_to_parent(root, rel, false)).first;
    WorkTreePath& entry = out[i];
    if (!at->second) {
      const auto& failure = at->second.error();
      // A path below a link is Other, since git does not track files beyond one. A missing folder,
      // or a file where a folder should be, leaves the entry Missing; another error gives up the
      // whole call.
      if (failure.link) entry.kind = Kind::Other;
      else if (failure.error_number != ENOENT && failure.error_number != ENOTDIR) return std::nullopt;
      continue;
    }
    int folder = at->second->fd();
    const std::string name(last_name(rel));
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string text(PATH_MAX, '\0');
      ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
      if (n < 0) return std::nullopt;
      text.resize(static_cast<size_t>(n));
      entry = {Kind::Link, false, std::move(text)};
    } else if (S_ISREG(st.st_mode)) {
      // The subtraction cannot wrap, because the call returns as soon as `total` passes `limit`.
      // With limit 100 and 60 bytes held, a file of 50 is more than the 40 left and ends the call
      // before it is opened.
      if (static_cast<uint64_t>(st.st_size) > limit - total) return std::nullopt;
      // A file that vanishes between the look and this open also ends the call, rather than being
      // recorded as Missing.
      auto bytes = read_regular_at(folder, name, rel, limit - total);
      if (!bytes) return std::nullopt;
      // The owner's execute bit alone decides, which is the one permission git records for a file.
      entry = {Kind::File, (st.st_mode & S_IXUSR) != 0, std::move(*bytes)};
    } else {
      entry.kind = Kind::Other;
      continue;
    }
    // Link texts count towards the total just as file contents do.
    total += entry.bytes.size();
    if (total > limit) return std::nullopt;
  }
  return out;
}

// False also covers a name that does not exist and a parent that cannot be walked, so it does not
// prove that a plain file is there.
bool is_worktree_link(const std::filesystem::path& root, std::string_view rel) {
  auto folder = walk_to_parent(root, rel, false);
  struct stat st {};
  return folder && ::fstatat(folder->fd(), std::string(last_name(rel)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  auto invalid = [](size_t at, int len) {
    // `len` counts the bytes that were good before the wrong one. For E2 82 41 the third byte
    // fails with k = 2, giving "invalid utf-8 sequence of 2 bytes from index 0".
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, at);
  };
  auto incomplete = [](size_t at) { return fmt::format("incomplete utf-8 byte sequence from index {}", at); };
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  // At the top of each turn `i` stands on the first byte of a sequence, so the errors can name
  // where the bad sequence starts.
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Width 0 takes in stray continuation bytes (80 to BF), C0 and C1, which could only start
    // overlong forms, and F5 to FF, which lie beyond Unicode.
    int width = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (width == 0) return invalid(i, 1);
    // The second byte's range depends on the first, which rules out overlong forms, surrogates and
    // code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // The bounds at work: E0 A0 80 is U+0800, the first code point needing three bytes; ED A0 80
    // would be the surrogate U+D800; F0 90 80 80 is U+10000; F4 90 80 80 would be U+110000.
    if (b == 0xE0) lo = 0xA0;
    else if (b == 0xED) hi = 0x9F;
    else if (b == 0xF0) lo = 0x90;
    else if (b == 0xF4) hi = 0x8F;
    // The end of the text is tested before each byte is read, so a sequence cut short is
    // "incomplete" and not "invalid": E2 82 at the end of the text gives "incomplete" from its own
    // index.
    if (i + 1 >= n) return incomplete(i);
    if (s[i + 1] < lo || s[i + 1] > hi) return invalid(i, 1);
    for (int k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete(i);
      if (!cont(s[i + k])) return invalid(i, k);
    }
    i += width;
  }
  return std::nullopt;
}

// `bytes` must not point into `out`, because the resize may move that buffer.
void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t at = out.size();
  // The final size is set once, four characters for each started group of three bytes (1 gives 4,
  // 3 gives 4, 4 gives 8), so the pointer writes below stay in bounds and `o` stays valid.
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  // Read as unsigned, or a byte of 0x80 and above would be sign-extended and spoil the other bits
  // of its group.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    // Eight bits fill one character and part of a second, with zero bits behind them; two "="
    // complete the group of four.
    uint32_t v = s[i] << 16;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (rest == 2) {
    // Sixteen bits need three characters. "Hi" is 48 69, so `v` is 0x486900 and the indexes are
    // 18, 6 and 36, giving "SGk=".
    uint32_t v = (s[i] << 16) | (s[i + 1] << 8);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

// The three keywords are taken before anything else, so a branch called "index" can be reached
// only by a longer name such as "refs/heads/index". In git's syntax ":path" is the staged version
// of the file.
std::expected<BlobSource, std::string> blob_git_spec(std::string_view revision, std::string_view path) {
  if (revision == "worktree") return BlobSource{true, {}};
  if (revision == "index") return BlobSource{false, fmt::format(":{}", path)};
  if (revision == "head") return BlobSource{false, fmt::format("HEAD:{}", path)};
  // "^" and "~" let through forms such as "HEAD~2". A colon is left out, since the first one would
  // end the revision and turn the rest into part of the path.
  auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '^' || c == '_' ||
           c == '~' || c == '.' || c == '/' || c == '-';
  };
  // The empty test comes first because front() needs a character. An empty revision would also
  // yield ":path" and quietly read the index.
  bool safe = !revision.empty() && revision.size() <= 128 && revision.front() != '-' &&
              std::all_of(revision.begin(), revision.end(), allowed);
  if (!safe) return std::unexpected(fmt::format("unsafe blob revision: {}", revision));
  return BlobSource{false, fmt::format("{}:{}", revision, path)};
}

std::string temp_file_name() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread needs no lock, and it is seeded once per thread rather than on each
  // call.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Both ends are included, so 61 is the last of the 62 characters; a bound of 62 would pick the
  // string's closing NUL.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kChars[pick(rng)];
  return name;
}

}  // namespace dovrelan::git

// ---- commands ----

namespace dovrelan {

template <> struct JsonReader<git::RepoFileRequest> {
  static git::RepoFileRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "path"});
    Fields f(o, "struct RepoFileRequest");
    git::RepoFileRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    return r;
  }
};

template <> struct JsonReader<git::RepoFileWriteRequest> {
  static git::RepoFileWriteRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "path", "content", "expected_sha"});
    Fields f(o, "struct RepoFileWriteRequest");
    git::RepoFileWriteRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    f.req("content", r.content);
    // Optional: without it write_repo_file skips the comparison with the disk and replaces or
    // creates the file.
    f.opt("expected_sha", r.expected_sha);
    return r;
  }
};

template <> struct JsonReader<git::RepoBlobRequest> {
  static git::RepoBlobRequest read(const Json& j) {
    Json o = git::record_object(j, {"repo_id", "path", "revision"});
    Fields f(o, "struct RepoBlobRequest");
    git::RepoBlobRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    f.req("revision", r.revision);
    return r;
  }
};

namespace git {

namespace {

namespace fs = std::filesystem;

CommandError io_err(std::optional<std::string_view> repo_id, std::string message) {
  CommandError e(ErrorCode::Io, std::move(message));
  if (repo_id) return std::move(e).with_repo_id(*repo_id);
  return e;
}

}  // namespace

std::expected<std::string, CommandError> blob_sha(const fs::path& root, std::string bytes) {
  // With --no-filters the id covers the exact bytes, so it can differ from the id in the index
  // where git converts content, for example line endings. Compare it only with other ids made
  // here.
  auto out = executor().exec_raw(root, GitArgs().add({"hash-object", "--no-filters", "--stdin"}), {}, std::move(bytes));
  if (!out) return std::unexpected(CommandError::from(out.error()));
  // git ends the id with a newline, which would make every comparison in write_repo_file fail if
  // it stayed.
  return std::string(trim_unicode(decode_lossy(std::move(out->stdout_bytes))));
}

// The steps run in a fixed order: look at the target, fill a temporary file, sync it, set its
// mode, close it, rename it over the target. Until the rename the target is untouched, and a
// failure removes the temporary file.
std::expected<void, CommandError> write_atomic(const WorkTreeFolder& folder, const fs::path& shown_folder,
                                               std::string_view bytes, std::string_view repo_id, std::string_view rel) {
  auto fail = [&](const std::string& detail) {
    return std::unexpected(io_err(repo_id, fmt::format("write {}: {}", rel, detail)));
  };
  const std::string target(last_name(rel));
  struct stat st {};
  // Stays empty for a new file, which then keeps the mode it was created with: 0666 less the
  // process's umask.
  std::optional<mode_t> mode;
  if (::fstatat(folder.fd(), target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode))
      return std::unexpected(CommandError(ErrorCode::InvalidArgument, fmt::format("refusing to overwrite symlink: {}", rel))
                                 .with_repo_id(repo_id));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_error(rel).with_repo_id(repo_id));
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100755
    // becomes 0755.
    mode = st.st_mode & 07777;
  }
  std::string temp;
  int fd = -1;
  // An exclusive create never reuses an existing name; a clash only means another draw.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = temp_file_name();
    fd = ::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Errors other than a name clash would come back on each draw, so they end the loop at once
    // and errno still tells why.
    if (fd < 0 && errno != EEXIST) break;
  }
  auto shown_temp = [&] { return display_path(shown_folder / temp); };
  if (fd < 0) return fail(fmt::format("{} at path {}", os_error_text(errno), shown_temp()));
  // The callers build `detail` from errno before the call, so the close and unlink here cannot
  // replace the error being reported.
  auto abandon = [&](const std::string& detail) {
    ::close(fd);
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    return fail(detail);
  };
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(fmt::format("{} at path {}", os_error_text(errno), shown_temp()));
    }
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, so that after a crash the target's name does not lead to a file
  // whose content never reached the disk.
  if (::fsync(fd) != 0) return abandon(os_error_text(errno));
  // Set on the open file because a mode given at creation is cut by the umask, and after the
  // writing because a write can clear the set-id bits.
  if (mode && ::fchmod(fd, *mode) != 0) return abandon(os_error_text(errno));
  if (::close(fd) != 0) {
    // The descriptor must not be closed a second time even when close fails, so `abandon` is not
    // used here. errno is saved because unlinkat may change it.
    int err = errno;
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    return fail(os_error_text(err));
  }
  // Within the one open folder: a link that appeared in place of the target is replaced itself,
  // never followed.
  if (::renameat(folder.fd(), temp.c_str(), folder.fd(), target.c_str()) != 0) {
    int err = errno;
    ::unlinkat(folder.fd(), temp.c_str(), 0);
    return fail(os_error_text(err));
  }
  return {};
}

namespace {

Reply read_repo_file(const ResolvedRepo& repo, const std::string& rel) {
  auto bytes = read_worktree_file(repo.path, rel);
  if (!bytes) return std::unexpected(error_text(bytes.error().error(fmt::format("read {}", rel))));
  // The id is made from a copy of the very bytes returned below, not from a second read, so it
  // always describes the content the caller receives.
  auto sha = blob_sha(repo.path, *bytes);
  if (!sha) return std::unexpected(error_text(sha.error()));
  // The content goes into a JSON string, so a file that is not valid UTF-8 is refused instead of
  // being altered by replacement characters.
  if (auto bad = utf8_error(*bytes))
    return std::unexpected(error_text(CommandError(ErrorCode::Io, fmt::format("read {}: {}", rel, *bad))));
  return RepoFileContentResponse{repo.repo_id, rel, std::move(*bytes), std::move(*sha)}.to_json();
}

Reply write_repo_file(const ResolvedRepo& repo, const std::string& rel, const RepoFileWriteRequest& req) {
  // A link as the target is refused below; one that leads out of the work tree or into a git folder
  // is refused in the same words as a read of it.
  if (auto destination = last_link_destination(repo.path, rel); !destination)
    return std::unexpected(error_text(destination.error().with_repo_id(repo.repo_id)));
  // The folders are walked again here, not followed through links: the disk may have changed
  // since the path rule looked at it.
  auto folder = open_parent_folder(repo.path, rel, true);
  if (!folder) return std::unexpected(error_text(folder.error().with_repo_id(repo.repo_id)));
  if (req.expected_sha) {
    // Stays empty when the file is missing, and the comparison below then fails: a file deleted
    // since it was opened counts as changed, and a save that sends an id cannot create one.
    std::optional<std::string> current;
    auto bytes = read_worktree_file(repo.path, rel);
    if (bytes) {
      auto sha = blob_sha(repo.path, std::move(*bytes));
      if (!sha) return std::unexpected(error_text(sha.error()));
      current = std::move(*sha);
    } else if (!bytes.error().not_found()) {
      return std::unexpected(
          error_text(bytes.error().error(fmt::format("read {}", rel)).with_repo_id(repo.repo_id)));
    }
    if (!current || *current != trim_unicode(*req.expected_sha))
      return std::unexpected(error_text(
          CommandError(ErrorCode::InvalidArgument,
                       fmt::format("{}: changed on disk since it was opened; reload before saving", rel))
              .with_repo_id(repo.repo_id)));
  }
  if (auto written = write_atomic(*folder, (repo.path / rel).parent_path(), req.content, repo.repo_id, rel); !written)
    return std::unexpected(error_text(written.error()));
  // Hashes the content just written rather than reading the file back, so the caller can send this
  // id as `expected_sha` with its next save.
  auto sha = blob_sha(repo.path, req.content);
  if (!sha) return std::unexpected(error_text(sha.error()));
  return RepoFileContentResponse{repo.repo_id, rel, req.content, std::move(*sha)}.to_json();
}

Reply read_blob(const ResolvedRepo& repo, const std::string& rel, const BlobSource& source) {
  std::string bytes;
  if (source.worktree) {
    auto read = read_worktree_file(repo.path, rel);
    if (!read) {
      CommandError e = read.error().error(fmt::format("read worktree {}", rel));
      // A missing file is told as any other failed read here.
      if (e.code == ErrorCode::NotFound) e.code = ErrorCode::Io;
      return std::unexpected(error_text(e));
    }
    bytes = std::move(*read);
  } else {
    // Raw output is needed because a blob may be binary; decoding it would replace bytes that are
    // not UTF-8. A blob beyond the executor's output cap fails the run.
    auto out = executor().exec_raw(repo.path, GitArgs().add({"show", source.spec}), {});
    if (!out) {
      CommandError cause = CommandError::from(out.error());
      // git's own standard error is preferred as the detail; the general message serves when there
      // is none.
      std::string detail = cause.git_stderr ? *cause.git_stderr : cause.message;
      return std::unexpected(error_text(
          CommandError(ErrorCode::GitCommandFailed, fmt::format("git show {} failed: {}", source.spec, detail))));
    }
    bytes = std::move(out->stdout_bytes);
  }
  return RepoBlobResponse{repo.repo_id, rel, encode_base64(bytes)}.to_json();
}

Reply delete_repo_file(const ResolvedRepo& repo, const std::string& rel) {
  if (auto destination = last_link_destination(repo.path, rel); !destination)
    return std::unexpected(error_text(destination.error().with_repo_id(repo.repo_id)));
  const fs::path target = repo.path / rel;
  std::error_code ec;
  // A link to a folder counts as a folder.
  if (fs::is_directory(target, ec))
    return std::unexpected(error_text(
        CommandError(ErrorCode::InvalidArgument, fmt::format("refusing to delete directory: {}", rel)).with_repo_id(repo.repo_id)));
  // Only a file or a link is the program's to delete: a FIFO, a device or a socket is refused before
  // its backup is tried.
  if (auto type = fs::symlink_status(target, ec).type();
      !ec && type != fs::file_type::regular && type != fs::file_type::symlink)
    return std::unexpected(error_text(not_regular_file_error(rel).with_repo_id(repo.repo_id)));
  // The backup comes before the removal, and its failure stops the deletion, so a file is not
  // removed without a snapshot having succeeded.
  auto backup = backup_snapshot(repo.path, backup_label::kDeleteFile, std::vector<std::string>{rel});
  if (!backup) return std::unexpected(error_text(backup.error().with_repo_id(repo.repo_id)));
  // Removed from its folder as walked now, so a link put in since the check leads nowhere.
  auto folder = open_parent_folder(repo.path, rel, false);
  if (!folder) {
    // Refusals of the path pass on as they are; only plain I/O errors get the "delete" prefix,
    // like the error of the unlink below.
    if (folder.error().code != ErrorCode::Io) return std::unexpected(error_text(folder.error().with_repo_id(repo.repo_id)));
    return std::unexpected(
        error_text(io_err(repo.repo_id, fmt::format("delete {}: {}", rel, folder.error().message))));
  }
  // unlinkat removes a symbolic link itself, never its target.
  if (::unlinkat(folder->fd(), std::string(last_name(rel)).c_str(), 0) != 0)
    return std::unexpected(error_text(io_err(repo.repo_id, fmt::format("delete {}: {}", rel, os_error_text(errno)))));
  return mutation_response(repo.repo_id);
}

// Resolves the request's repository and checks its path: the frame every file command shares. A
// read that names a revision touches no file on disk and takes the history form of the path rule.
std::expected<std::pair<ResolvedRepo, std::string>, std::string> resolve_with_path(host::App& app,
                                                                                   std::string_view repo_id,
                                                                                   std::string_view path,
                                                                                   bool from_disk = true) {
  // The repository comes first because the disk form of the path rule needs its root. Errors are
  // already in reply form, so the handlers pass them on unchanged.
  auto repo = resolve_repo(app, repo_id);
  if (!repo) return std::unexpected(error_text(repo.error()));
  auto rel = from_disk ? validate_repo_relative_path(repo->path, path) : validate_history_path(path);
  if (!rel) return std::unexpected(error_text(rel.error()));
  return std::pair{std::move(*repo), std::move(*rel)};
}

// The constant exists so that the registration runs during static initialisation; nothing has to
// call it.
const bool read_registered = register_async_command(
    "fs_read_repo_file", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<RepoFileRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto target = resolve_with_path(ctx.app, req->repo_id, req->path);
      if (!target) return respond(std::unexpected(target.error()));
      auto [repo, rel] = std::move(*target);
      // The job holds its own copies of `repo` and `rel`, since it may run after this handler has
      // returned.
      read_when_idle(repo, args.command(), [repo, rel] { return read_repo_file(repo, rel); }, std::move(respond));
    });

const bool write_registered = register_async_command(
    "fs_write_repo_file", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<RepoFileWriteRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto target = resolve_with_path(ctx.app, req->repo_id, req->path);
      if (!target) return respond(std::unexpected(target.error()));
      auto [repo, rel] = std::move(*target);
      // The request is moved in last, after its id and path have been used, which saves copying
      // the whole file content.
      run_queued(repo, args.command(), [repo, rel, req = std::move(*req)] { return write_repo_file(repo, rel, req); },
                 std::move(respond));
    });

const bool delete_registered = register_async_command(
    "fs_delete_repo_file", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<RepoFileRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      auto target = resolve_with_path(ctx.app, req->repo_id, req->path);
      if (!target) return respond(std::unexpected(target.error()));
      auto [repo, rel] = std::move(*target);
      run_queued(repo, args.command(), [repo, rel] { return delete_repo_file(repo, rel); }, std::move(respond));
    });

const bool blob_registered = register_async_command(
    "git_read_blob", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<RepoBlobRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // This literal must match the one in blob_git_spec: it alone selects a read from disk, and
      // the path has to be checked by the disk form of the rule in just that case.
      auto target = resolve_with_path(ctx.app, req->repo_id, req->path, req->revision == "worktree");
      if (!target) return respond(std::unexpected(target.error()));
      auto [repo, rel] = std::move(*target);
      // The revision is judged before a job is scheduled, so a bad one is answered as an invalid
      // argument without `git show` being run.
      auto source = blob_git_spec(req->revision, rel);
      if (!source) return respond(std::unexpected(error_text(CommandError(ErrorCode::InvalidArgument, source.error()))));
      read_when_idle(repo, args.command(), [repo, rel, source = *source] { return read_blob(repo, rel, source); },
                     std::move(respond));
    });

}  // namespace

}  // namespace git

}  // namespace dovrelan
