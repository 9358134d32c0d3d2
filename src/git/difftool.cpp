/*
 * Opens one file's changes in an external diff tool, through `git difftool` or through a custom
 * command line that is split here and run without a shell. The command handler at the end checks
 * the request on the blocking pool and picks one of the two routes, which both finish in
 * `difftool::launch`. The custom route first writes the versions it needs into a fresh private
 * folder and puts their paths into the command. A launch is watched briefly so that early failures
 * can be reported; a tool that is still running is handed to a background task that reaps it.
 * Launch folders are left for the tool to read and are swept by later custom launches.
 */
#include "git/difftool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/branches.hpp"
#include "git/commands.hpp"
#include "git/paths.hpp"
#include "git/repo.hpp"
#include "runtime/task_runtime.hpp"

extern char** environ;

namespace dovrelan::git {

// ---- tool command lines ----

std::string replace_placeholders(std::string_view argument, const Placeholders& placeholders) {
  // One pass from left to right, where the first matching entry in list order wins. Inserted text
  // is not scanned again, so a path that itself contains "{old}" stays as it is.
  std::string out;
  out.reserve(argument.size());
  size_t i = 0;
  while (i < argument.size()) {
    const std::pair<std::string, std::string>* hit = nullptr;
    for (const auto& p : placeholders) {
      // An empty key would match everywhere without moving `i`, and the loop would never end.
      if (!p.first.empty() && argument.substr(i).starts_with(p.first)) {
        hit = &p;
        break;
      }
    }
    if (hit) {
      out += hit->second;
      i += hit->first.size();
    } else {
      out += argument[i++];
    }
  }
  return out;
}

namespace {

// The width of the UTF-8 character at `at` and whether it is white space; invalid bytes count as
// one non-space byte so they pass through unchanged.
std::pair<size_t, bool> char_at(std::string_view s, size_t at) {
  auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return {1, is_unicode_space(b)};
  // Bytes 0xC0, 0xC1, those above 0xF4 and stray continuation bytes cannot start a character, so
  // they get width 0 and pass as single bytes.
  size_t width = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (width == 0 || at + width > s.size()) return {1, false};
  // The shift keeps just the payload bits of the lead byte. For E3 80 80 the width is 3, the mask
  // 0x0F leaves 3, and two rounds of six bits give U+3000, a wide space that separates arguments.
  char32_t c = b & (0xFF >> (width + 1));
  for (size_t k = 1; k < width; ++k) {
    auto n = static_cast<unsigned char>(s[at + k]);
    if ((n & 0xC0) != 0x80) return {1, false};
    c = (c << 6) | (n & 0x3F);
  }
  return {width, is_unicode_space(c)};
}

}  // namespace

// Splits first and fills in placeholders afterwards, so a path with spaces, quotes or "&" stays
// inside one argument. With {old} as "/tmp/a b", the command `tool "{old}" x` gives three
// arguments. Quoted and bare parts that touch are joined: a'b c'd becomes "ab cd".
std::expected<std::vector<std::string>, ToolArgvError> parse_tool_argv(std::string_view command,
                                                                       const Placeholders& placeholders) {
  // The explicit length 3 keeps the leading NUL in the search set. This test runs before quotes
  // are looked at, so a quoted newline is refused too.
  if (command.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return std::unexpected(ToolArgvError::ShellOperator);

  std::vector<std::string> args;
  std::string current;
  bool started = false;  // an empty pair of quotes still makes an argument
  size_t i = 0;
  while (i < command.size()) {
    char c = command[i];
    // Nothing is an escape inside single quotes; the text up to the next single quote is taken
    // literally.
    if (c == '\'') {
      size_t close = command.find('\'', i + 1);
      if (close == std::string_view::npos) return std::unexpected(ToolArgvError::UnclosedQuote);
      current.append(command.substr(i + 1, close - i - 1));
      started = true;
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < command.size()) {
        // Inside double quotes a backslash is special only before a double quote; elsewhere it
        // stays in the argument.
        if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '"') {
          current += '"';
          i += 2;
        } else if (command[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          current += command[i++];
        }
      }
      if (!closed) return std::unexpected(ToolArgvError::UnclosedQuote);
      started = true;
    } else if (std::string_view("&;<>|`").find(c) != std::string_view::npos ||
               (c == '$' && i + 1 < command.size() && command[i + 1] == '(')) {
      // Quoted text is consumed by the branches above, so 'a|b' is an ordinary argument. A dollar
      // sign is refused only when "(" follows it.
      return std::unexpected(ToolArgvError::ShellOperator);
    } else {
      auto [width, space] = char_at(command, i);
      if (space) {
        // `started` is false after a separator, so a run of spaces adds no empty arguments. The
        // clear() gives the moved-from string a known state again.
        if (started) args.push_back(std::move(current));
        current.clear();
        started = false;
      } else {
        current.append(command.substr(i, width));
        started = true;
      }
      i += width;
    }
  }
  if (started) args.push_back(std::move(current));

  // The emptiness test has to follow the substitution, because a placeholder in first place may
  // expand to nothing. Empty arguments after the program are kept.
  for (auto& a : args) a = replace_placeholders(a, placeholders);
  if (args.empty() || args.front().empty()) return std::unexpected(ToolArgvError::Empty);
  return args;
}

// ---- diff tool ----

std::vector<std::string> difftool_args(DiffSource source, std::string_view sha, std::string_view path) {
  // An unstaged diff needs no extra argument, as git then compares the work tree with the index.
  // "^!" selects the commit without its parents' history, and "--" stops a path that begins with a
  // dash from being read as an option.
  std::vector<std::string> args{"difftool", "--no-prompt"};
  if (source == DiffSource::Staged) args.emplace_back("--cached");
  if (source == DiffSource::Commit) args.push_back(std::string(sha) + "^!");
  args.emplace_back("--");
  args.emplace_back(path);
  return args;
}

// Accepts abbreviated ids of any length, but no revision syntax such as "HEAD~1" and nothing that
// starts with a dash. That matters because difftool_args puts the id before "--".
bool is_hex_commit_id(std::string_view sha) {
  if (sha.empty()) return false;
  for (char c : sha)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

namespace difftool {

namespace {

// Takes the error number as an argument because cleanup such as close() can overwrite errno;
// callers save it first.
CommandError io_error(int err) {
  return CommandError(ErrorCode::Io, describe_os_error(std::error_code(err, std::generic_category())));
}

}  // namespace

// Gives the per-user folder that holds all launch folders, created on first use. The user id in
// its name keeps users of a shared temporary directory apart.
std::expected<std::filesystem::path, CommandError> tool_root() {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(CommandError(ErrorCode::Io, describe_os_error(ec)));
  std::filesystem::create_directories(tmp, ec);
  if (ec) return std::unexpected(CommandError(ErrorCode::Io, describe_os_error(ec)));

  auto root = tmp / fmt::format("dovrelan-difftool-{}", getuid());
  // An existing entry is accepted here only for the moment; its type, owner and mode are checked
  // below.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(io_error(errno));

  // Checked through a descriptor opened without following a link, so the folder that is
  // inspected is the one that is used.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A link or a plain file under this name makes the open fail with one of these two codes,
    // which get a clearer message than the bare system error.
    if (err == ELOOP || err == ENOTDIR)
      return std::unexpected(
          CommandError(ErrorCode::Io, fmt::format("diff tool folder is not a private folder: {}", root.string())));
    return std::unexpected(io_error(err));
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
  // Access for group and others is removed from a folder the user already owns: 0755 & 077 is 055,
  // so it becomes 0700. A folder of another owner has already failed and is left unchanged.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  if (!ok)
    return std::unexpected(
        CommandError(ErrorCode::Io, fmt::format("diff tool folder is not a private folder: {}", root.string())));
  return root;
}

// Best effort: entries that cannot be read or removed are skipped, and an iteration error ends the
// sweep without a report, so cleanup cannot block a launch.
void remove_stale_launches(const std::filesystem::path& root, std::chrono::seconds max_age) {
  std::error_code ec;
  auto now = std::chrono::system_clock::now();
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // lstat judges a link by its own age and type, not by those of its target.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;  // plain files are not ours to judge
    auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                          std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // An entry exactly `max_age` old is kept, and so is one dated in the future, whose age is
    // negative.
    if (now - modified <= max_age) continue;
    std::error_code ignored;
    // remove_all deletes a link itself and never descends through one.
    std::filesystem::remove_all(it->path(), ignored);
  }
}

std::expected<std::filesystem::path, CommandError> temp_dir() {
  auto root = tool_root();
  if (!root) return std::unexpected(root.error());
  // One day. The sweep runs before the new folder is made; a tool left open for longer can lose
  // its files to a later launch.
  remove_stale_launches(*root, std::chrono::seconds(86'400));
  std::string tmpl = (*root / "diff-XXXXXX").string();
  // mkdtemp replaces the X's inside the buffer and creates the folder with mode 0700, so `tmpl`
  // must be writable and holds the real name afterwards.
  if (!::mkdtemp(tmpl.data())) return std::unexpected(io_error(errno));
  return std::filesystem::path(tmpl);
}

std::expected<void, CommandError> write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  // The mode 0600 applies only when the file is created; an existing file is emptied and keeps its
  // mode. A link as the last path component makes the open fail.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error(errno));
  size_t done = 0;
  // write() may take fewer bytes than offered: if it accepts 4 of 10, the next turn goes on at
  // offset 4. An interrupted call is simply repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(io_error(err));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // write.
  if (::close(fd) != 0) return std::unexpected(io_error(errno));
  return {};
}

namespace {

// Reads what is available on a non-blocking descriptor; true at end of file.
bool drain(int fd, std::string* into) {
  // The descriptor must be non-blocking, or the read after the last available byte would hang. A
  // null `into` discards the data.
  std::array<char, 8192> buf;
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      if (into) into->append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    // Having no data for now means "not finished"; any other read error counts as end of file, so
    // callers stop polling a broken descriptor.
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// Keeps reading the tool's standard error so it never blocks on a full pipe, and reaps it.
void watch_in_background(pid_t pid, int err_fd) {
  // Takes over both the child and the descriptor, and holds one blocking-pool thread until the
  // tool exits.
  TaskRuntime::global().spawn_blocking([pid, err_fd] {
    bool eof = false;
    while (true) {
      if (!eof) {
        pollfd p{err_fd, POLLIN, 0};
        ::poll(&p, 1, 500);
        eof = drain(err_fd, nullptr);
      }
      int status = 0;
      // While the pipe is open the child is checked without blocking, at least every half second
      // or so. After end of file there is nothing left to drain, so waitpid may block, which
      // avoids a busy loop when a tool closes its standard error early.
      pid_t r = ::waitpid(pid, &status, eof ? 0 : WNOHANG);
      if (r == pid || (r < 0 && errno != EINTR)) break;
    }
    ::close(err_fd);
  });
}

}  // namespace

namespace {
std::atomic<std::chrono::milliseconds::rep> g_launch_window_ms{1500};
}  // namespace

std::chrono::milliseconds launch_window() { return std::chrono::milliseconds(g_launch_window_ms.load()); }

void set_launch_window(std::chrono::milliseconds window) { g_launch_window_ms.store(window.count()); }

// Starts the program and watches it for `window`. Exit code 0 within that time is success, any
// other end is an error carrying the tool's standard error, and a tool still running at the
// deadline counts as launched.
std::expected<void, CommandError> launch(const std::string& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& cwd, std::string_view label,
                                         const std::optional<Environment>& env, std::chrono::milliseconds window) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the tool and out of other children. The copy that
  // dup2 places on descriptor 2 does not carry the flag, so it survives the exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(io_error(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // The directory change happens in the child; this process keeps its own working directory.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A blocked signal mask and an ignored SIGPIPE would both survive the exec, so the tool gets an
  // empty mask and the default SIGPIPE action.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // The pointers borrow from `program` and `args`, which stay alive through the spawn call. The
  // closing null marks the end of the list.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  if (env) {
    for (const auto& e : env->entries()) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = 0;
  // A program name without a slash is looked up in PATH. The call returns its error number and
  // does not set errno, hence `io_error(rc)` below.
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  // The parent's write end is closed just above. Kept open, it would hide the end of file from
  // drain even after the tool has exited.
  int err_fd = pipe_fds[0];
  if (rc != 0) {
    ::close(err_fd);
    return std::unexpected(io_error(rc));
  }
  ::fcntl(err_fd, F_SETFL, ::fcntl(err_fd, F_GETFL) | O_NONBLOCK);

  std::string err_text;
  bool eof = false;
  auto deadline = std::chrono::steady_clock::now() + window;
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      int err = errno;
      ::close(err_fd);
      return std::unexpected(io_error(err));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Ownership of `pid` and `err_fd` moves to the background task here, so this path must
      // neither close the descriptor nor wait for the child again.
      watch_in_background(pid, err_fd);
      return {};
    }
    // Short polls: the pipe wakes us for output, the child's end is seen at the next turn.
    if (!eof) {
      pollfd p{err_fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 20)));
      eof = drain(err_fd, &err_text);
    } else {
      // With the pipe at its end there is nothing to poll, so a short sleep paces the exit checks.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }

  // The tool has ended; a helper it left behind may still hold the pipe, so wait only briefly.
  auto read_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!eof && std::chrono::steady_clock::now() < read_until) {
    pollfd p{err_fd, POLLIN, 0};
    ::poll(&p, 1, 50);
    eof = drain(err_fd, &err_text);
  }
  ::close(err_fd);

  // Text on standard error does not matter when the exit code is 0, since tools may print warnings
  // there.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // A tool killed by a signal has no exit code and is reported as -1.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string trimmed(trim_unicode(err_text));
  if (!trimmed.empty())
    return std::unexpected(CommandError(ErrorCode::GitCommandFailed, fmt::format("{} failed: {}", label, trimmed)));
  return std::unexpected(CommandError(ErrorCode::GitCommandFailed, fmt::format("{} failed (exit {})", label, code)));
}

}  // namespace difftool

}  // namespace dovrelan::git

// ---- the command ----

namespace dovrelan {

// The result of read_unit_variant is cast straight to the enum, so the order of the names has to
// match the enumerators' values.
template <> struct JsonReader<git::DiffSource> {
  static git::DiffSource read(const Json& j) {
    return static_cast<git::DiffSource>(git::read_unit_variant(j, "DiffSource", {"unstaged", "staged", "commit"}));
  }
};

template <> struct JsonReader<git::DiffToolMode> {
  static git::DiffToolMode read(const Json& j) {
    return static_cast<git::DiffToolMode>(git::read_unit_variant(j, "DiffToolMode", {"git_difftool", "custom"}));
  }
};

// `sha` and `custom_command` may be absent at this stage. Whether they are needed depends on
// `source` and `mode`: open_diff_tool turns a missing one into an empty string, which is then
// refused where a value is required.
template <> struct JsonReader<git::OpenDiffToolRequest> {
  static git::OpenDiffToolRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"repo_id", "path", "source", "sha", "mode", "custom_command"});
    Fields f(j, "struct OpenDiffToolRequest");
    git::OpenDiffToolRequest r;
    f.req("repo_id", r.repo_id);
    f.req("path", r.path);
    f.req("source", r.source);
    f.opt("sha", r.sha);
    f.req("mode", r.mode);
    f.opt("custom_command", r.custom_command);
    return r;
  }
};

namespace git {

namespace {

// Both specs use the syntax of `git show`, which blob passes them to.
struct Versions {
  std::string old_spec;
  std::optional<std::string> new_spec;  // none: the working-tree file itself
};

// For a.c, ":a.c" names the index version, "HEAD:a.c" the last commit's, and "1a2b^:a.c" the one
// in the first parent of 1a2b. A merge is therefore compared with its first parent only.
Versions version_specs(DiffSource source, const std::string& sha, const std::string& path) {
  switch (source) {
    case DiffSource::Unstaged: return {":" + path, std::nullopt};
    case DiffSource::Staged: return {"HEAD:" + path, ":" + path};
    case DiffSource::Commit: return {sha + "^:" + path, sha + ":" + path};
  }
  return {};
}

// The file's bytes at a version; a version that does not exist (a new file's old side, a root
// commit's parent) is shown as an empty file.
std::string blob(const std::filesystem::path& root, const std::string& spec) {
  auto out = executor().exec_raw(root, {"show", spec}, {});
  return out ? std::move(out->stdout_bytes) : std::string();
}

std::expected<void, CommandError> open_git_difftool(const std::filesystem::path& root, DiffSource source,
                                                    const std::string& sha, const std::string& path) {
  // Only whether a tool is configured matters; git difftool reads the setting again itself.
  auto ex = executor();
  // `git config --get` exits with an error for an unset key. merge.tool is tried as well because
  // git difftool falls back to it when diff.tool is not set.
  if (!ex.exec(root, {"config", "--get", "diff.tool"}) && !ex.exec(root, {"config", "--get", "merge.tool"}))
    return std::unexpected(CommandError(ErrorCode::InvalidArgument,
                                        "no diff tool is configured; set diff.tool in git or a custom command in Settings"));
  // The user's own environment, plus what a git shipped beside the program needs to find its parts.
  auto git = resolve_git_binary_with_source();
  auto env = Environment::inherit();
  apply_bundled_git_env(env, git.path, git.source);
  return difftool::launch(git.path, difftool_args(source, sha, path), root, "git difftool", env);
}

std::expected<void, CommandError> open_custom_tool(const std::filesystem::path& root, DiffSource source,
                                                   const std::string& sha, const std::string& path,
                                                   std::string_view command) {
  // The folder stays behind on success and on every error, and a later temp_dir call removes it
  // once it is old enough. The command is parsed after the files are written because the
  // placeholders need their final paths.
  auto dir = difftool::temp_dir();
  if (!dir) return std::unexpected(dir.error());
  // Only the last path component is used, so no subfolders are needed and the extension stays
  // visible to the tool: "src/a.c" gives old-a.c and new-a.c.
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) name = "file";

  auto specs = version_specs(source, sha, path);
  auto old_file = *dir / ("old-" + name);
  if (auto w = difftool::write_private_file(old_file, blob(root, specs.old_spec)); !w) return std::unexpected(w.error());
  // For an unstaged diff the tool gets the real work tree file, so edits saved in the tool change
  // the work tree.
  std::filesystem::path new_file = root / path;
  if (specs.new_spec) {
    new_file = *dir / ("new-" + name);
    if (auto w = difftool::write_private_file(new_file, blob(root, *specs.new_spec)); !w)
      return std::unexpected(w.error());
  }

  Placeholders placeholders{{"{repo}", display_path(root)},
                            {"{path}", path},
                            {"{old}", display_path(old_file)},
                            {"{new}", display_path(new_file)}};
  auto argv = parse_tool_argv(command, placeholders);
  if (!argv) {
    switch (argv.error()) {
      case ToolArgvError::ShellOperator:
        return std::unexpected(
            CommandError(ErrorCode::InvalidArgument, "custom diff tool command must not contain shell operators"));
      case ToolArgvError::UnclosedQuote:
        return std::unexpected(
            CommandError(ErrorCode::InvalidArgument, "custom diff tool command has an unclosed quote"));
      case ToolArgvError::Empty:
        return std::unexpected(CommandError(ErrorCode::InvalidArgument, "custom diff tool command is empty"));
    }
  }
  // launch puts the program in front of the argument list itself, so it is left out of `args`.
  std::string program = argv->front();
  std::vector<std::string> args(argv->begin() + 1, argv->end());
  return difftool::launch(program, args, root, "custom diff tool");
}

// The later steps use the path returned by validate_repo_relative_path, not the one from the
// request. Errors from the first two checks are passed on as they come; later ones get the
// repository id attached.
Reply open_diff_tool(host::App& app, const OpenDiffToolRequest& req) {
  auto repo = resolve_repo(app, req.repo_id);
  if (!repo) return std::unexpected(repo.error().to_json_text());
  auto path = validate_repo_relative_path(repo->path, req.path);
  if (!path) return std::unexpected(path.error().to_json_text());
  std::string sha(trim_unicode(req.sha.value_or("")));
  // The id is joined into "sha^!" or "sha^:path", so anything but hexadecimal digits, an empty id
  // included, is refused first. Other sources ignore `sha`.
  if (req.source == DiffSource::Commit && !is_hex_commit_id(sha))
    return std::unexpected(
        CommandError(ErrorCode::InvalidArgument, "invalid commit id").with_repo_id(repo->repo_id).to_json_text());

  auto opened = req.mode == DiffToolMode::GitDifftool
                    ? open_git_difftool(repo->path, req.source, sha, *path)
                    : open_custom_tool(repo->path, req.source, sha, *path,
                                       trim_unicode(req.custom_command.value_or("")));
  if (!opened) return std::unexpected(std::move(opened.error()).with_repo_id(repo->repo_id).to_json_text());
  Json answer = Json::object();
  answer["repo_id"] = repo->repo_id;
  answer["ok"] = true;
  return answer;
}

// Neither waits for the repository's queue nor enters it: the tool only reads, and the command
// may watch the tool for up to 1.5 s, so it runs on the blocking pool.
const bool registered = register_async_command(
    "git_open_diff_tool", [](CommandContext& ctx, const Args& a, Responder respond) {
      auto req = a.req<OpenDiffToolRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // The request and the responder move into the task because this handler returns before the
      // tool has been watched. `app` is captured by reference and has to outlive the task.
      TaskRuntime::global().spawn_blocking([&app = ctx.app, req = std::move(*req), respond = std::move(respond)] {
        respond(open_diff_tool(app, req));
      });
    });

}  // namespace

}  // namespace git
}  // namespace dovrelan
