#include "ssh/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/error.hpp"
#include "git/fs_io.hpp"
#include "git/paths.hpp"
#include "json_read.hpp"
#include "request_paths.hpp"
#include "ssh/hosts.hpp"

namespace dovrelan {

template <> struct JsonReader<ssh::SSHWriteTextFileRequest> {
  static ssh::SSHWriteTextFileRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"path", "contents", "mode"});
    Fields f(j, "struct SSHWriteTextFileRequest");
    ssh::SSHWriteTextFileRequest r;
    f.req("path", r.path);
    f.req("contents", r.contents);
    f.opt("mode", r.mode);
    return r;
  }
};

namespace ssh {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string os_error(const std::error_code& ec) { return git::describe_os_error(ec); }

// "{path}: {error}" for a path that could not be resolved or read.
std::string path_error(const fs::path& path, const std::error_code& ec) {
  return fmt::format("{}: {}", git::display_path(path), os_error(ec));
}

// Component-wise prefix test on the paths as written, before anything is resolved.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (const auto& part : prefix) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

bool has_dot_dot(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

// SSH reads every file of an included config.d folder, and such files can start programs
// (ProxyCommand, LocalCommand): the generic write leaves them alone like the main config.
bool inside_config_d(const fs::path& canonical_ssh_dir, const fs::path& confined) {
  fs::path below = confined.parent_path().lexically_relative(canonical_ssh_dir);
  for (const auto& part : below)
    if (ascii_lower(part.native()) == "config.d") return true;
  return false;
}

// The whole of a regular file, links followed; the error is the system's description, or "not a
// regular file". The open never waits: a pipe or a device in the folder would block it for ever.
std::expected<std::string, std::string> read_all(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(git::os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(git::os_error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(git::os_error_text(err));
    }
    if (n == 0) break;
    out.append(buffer, size_t(n));
  }
  ::close(fd);
  return out;
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &tm);
  return text.data();
}

}  // namespace

fs::path expand_user_path(std::string_view text) {
  std::string_view trimmed = git::trim_unicode(text);
  if (trimmed.empty()) return {};
  if (trimmed != "~" && !trimmed.starts_with("~/")) return fs::path(std::string(trimmed));
  fs::path home = default_ssh_dir().parent_path();
  if (trimmed == "~") return home.empty() ? fs::path(".") : home;
  fs::path rest(std::string(trimmed.substr(2)));
  return home.empty() ? rest : home / rest;
}

bool is_protected_ssh_filename(std::string_view name) {
  // known_hosts2 is read by ssh by default, like known_hosts.
  static constexpr std::string_view kProtected[] = {"rc",          "config",          "known_hosts",      "known_hosts2",
                                                    "known_hosts.old", "environment", "authorized_keys", "authorized_keys2"};
  std::string lower = ascii_lower(name);
  for (auto p : kProtected)
    if (lower == p) return true;
  return false;
}

namespace {

std::string outside_error(const fs::path& path, const fs::path& ssh_dir) {
  return fmt::format("{} is outside {}", git::display_path(path), git::display_path(ssh_dir));
}

// The rules judged on the path as written: absolute, below the SSH directory, no "..", and with a
// folder and a file name.
bool written_inside(const fs::path& ssh_dir, const fs::path& path) {
  const fs::path parent = path.parent_path();
  return path.is_absolute() && starts_with_components(path, ssh_dir) && !has_dot_dot(path) && !parent.empty() &&
         !path.filename().empty() && parent != path;
}

// A name of SSH's own, or a file in a config.d folder, below the resolved SSH directory `root`.
bool is_protected_target(const fs::path& root, const fs::path& file) {
  const std::string name = file.filename().native();
  return (!git::utf8_error(name) && is_protected_ssh_filename(name)) || inside_config_d(root, file);
}

}  // namespace

std::expected<fs::path, std::string> confine_to_ssh_dir(const fs::path& ssh_dir, const fs::path& path, bool create) {
  auto refused = [&] { return std::unexpected(outside_error(path, ssh_dir)); };
  if (auto refusal = refuse_nul_path(path.native())) return std::unexpected(std::move(*refusal));
  const fs::path parent = path.parent_path();
  const fs::path name = path.filename();
  if (!written_inside(ssh_dir, path)) return refused();

  std::error_code ec;
  const fs::path root = fs::canonical(ssh_dir, ec);
  if (ec) return std::unexpected(path_error(ssh_dir, ec));

  if (create) {
    fs::path ancestor = parent;
    while (!fs::exists(fs::symlink_status(ancestor, ec))) {
      fs::path up = ancestor.parent_path();
      if (up == ancestor || up.empty()) return refused();
      ancestor = up;
    }
    fs::path resolved = fs::canonical(ancestor, ec);
    if (ec) return std::unexpected(path_error(ancestor, ec));
    if (!git::path_is_within(resolved, root)) return refused();
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(fmt::format("mkdir {}: {}", git::display_path(parent), os_error(ec)));
  }

  const fs::path folder = fs::canonical(parent, ec);
  if (ec) return std::unexpected(path_error(parent, ec));
  if (!git::path_is_within(folder, root)) return refused();
  if (create) {
    // Only a best effort: a folder of someone else's stays usable for reading.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  }

  fs::path candidate = folder / name;
  auto status = fs::symlink_status(candidate, ec);
  if (!fs::is_symlink(status)) return candidate;
  fs::path target = fs::canonical(candidate, ec);
  if (ec) return std::unexpected(path_error(candidate, ec));
  if (!git::path_is_within(target, root)) return refused();
  return candidate;
}

std::expected<fs::path, std::string> resolve_ssh_read_path(const fs::path& ssh_dir, const fs::path& path) {
  auto confined = confine_to_ssh_dir(ssh_dir, path, false);
  if (confined) return confined;
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (!ec && fs::is_regular_file(resolved, ec) && resolved.extension() == ".pub") return resolved;
  return confined;
}

std::expected<void, std::string> write_ssh_file_secure(const fs::path& path, std::string_view bytes, uint32_t mode) {
  const std::string shown = git::display_path(path);
  const fs::path folder = path.parent_path();
  if (folder.empty()) return std::unexpected(fmt::format("write {}: missing parent directory", shown));
  auto fail = [&](std::string_view verb, int err) {
    return std::unexpected(fmt::format("{} {}: {}", verb, shown, git::os_error_text(err)));
  };

  fs::path temp;
  int fd = -1;
  // An exclusive create never takes over an existing name; a clash only means another draw.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder / git::temp_file_name();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_t(mode & 07777));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("write", errno);
  auto abandon = [&](std::string_view verb, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(verb, err);
  };
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    done += size_t(n);
  }
  // The process mask narrowed the bits at creation; the file gets exactly what was asked.
  if (::fchmod(fd, mode_t(mode & 07777)) != 0) return abandon("chmod", errno);
  if (::fsync(fd) != 0) return abandon("write", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("write", err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("write", err);
  }
  return {};
}

std::expected<std::optional<fs::path>, std::string> keep_previous_copy(const fs::path& target,
                                                                       std::string_view new_bytes) {
  struct stat st {};
  // A link is replaced by the write, never written through, so its target keeps its content.
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<fs::path>{};
  // A file that cannot be read is kept as well: its bytes cannot be shown equal.
  if (auto old = read_all(target); old && *old == new_bytes) return std::optional<fs::path>{};
  const std::string base = target.filename().native() + std::string(kKeptCopyMarker) + utc_stamp();
  for (int n = 1; n < 1000; ++n) {
    fs::path copy = target.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
    if (::link(target.c_str(), copy.c_str()) == 0) return std::optional<fs::path>(copy);
    if (errno != EEXIST)
      return std::unexpected(fmt::format("write {}: {}", git::display_path(target), git::os_error_text(errno)));
  }
  return std::unexpected(fmt::format("write {}: {}", git::display_path(target), git::os_error_text(EEXIST)));
}

std::expected<void, std::string> write_text_file(const fs::path& ssh_dir, const SSHWriteTextFileRequest& req) {
  const std::string protected_refusal = "Refusing to overwrite protected SSH file";
  const fs::path requested = expand_user_path(req.path);
  // What refuses the write is judged before any folder is made, so a refused write leaves the
  // SSH directory as it was; the folders that exist are resolved as far as they go.
  if (auto refusal = refuse_nul_path(requested.native())) return std::unexpected(std::move(*refusal));
  if (!written_inside(ssh_dir, requested)) return std::unexpected(outside_error(requested, ssh_dir));
  auto resolved_so_far = [](const fs::path& path) {
    std::error_code failed;
    fs::path resolved = fs::weakly_canonical(path, failed);
    return failed ? path : resolved;
  };
  if (is_protected_target(resolved_so_far(ssh_dir), resolved_so_far(requested.parent_path()) / requested.filename()))
    return std::unexpected(protected_refusal);

  std::error_code ec;
  if (::access(ssh_dir.c_str(), F_OK) != 0) {
    fs::create_directories(ssh_dir, ec);
    if (ec) return std::unexpected(fmt::format("mkdir {}: {}", git::display_path(ssh_dir), os_error(ec)));
    fs::permissions(ssh_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  auto target = confine_to_ssh_dir(ssh_dir, requested, true);
  if (!target) return std::unexpected(target.error());
  // Judged again on the resolved place: a folder may have changed meanwhile.
  if (is_protected_target(fs::canonical(ssh_dir, ec), *target)) return std::unexpected(protected_refusal);
  // Neither execute bits nor write access for others can be asked for.
  uint32_t mode = req.mode ? (*req.mode & 0644) : 0600;
  if (auto kept = keep_previous_copy(*target, req.contents); !kept) return std::unexpected(kept.error());
  return write_ssh_file_secure(*target, req.contents, mode);
}

std::expected<std::string, std::string> read_text_file(const fs::path& ssh_dir, std::string_view path) {
  auto resolved = resolve_ssh_read_path(ssh_dir, expand_user_path(path));
  if (!resolved) return std::unexpected(resolved.error());
  auto text = read_all(*resolved);
  if (!text) return std::unexpected(fmt::format("{}: {}", git::display_path(*resolved), text.error()));
  if (git::utf8_error(*text))
    return std::unexpected(fmt::format("{}: stream did not contain valid UTF-8", git::display_path(*resolved)));
  return std::move(*text);
}

namespace {

const bool dir_registered = register_command("ssh_dir", [](CommandContext&, const Args&) -> Reply {
  return Json(git::display_path(default_ssh_dir()));
});

const bool read_registered = register_command("ssh_read_text_file", [](CommandContext&, const Args& args) -> Reply {
  auto path = args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto text = read_text_file(default_ssh_dir(), *path);
  if (!text) return std::unexpected(text.error());
  return Json(std::move(*text));
});

const bool write_registered = register_command("ssh_write_text_file", [](CommandContext&, const Args& args) -> Reply {
  auto req = args.req<SSHWriteTextFileRequest>();
  if (!req) return std::unexpected(req.error());
  if (auto written = write_text_file(default_ssh_dir(), *req); !written) return std::unexpected(written.error());
  return Json(nullptr);
});

}  // namespace

}  // namespace ssh
}  // namespace dovrelan
