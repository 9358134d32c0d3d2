/*
 * Lists the private keys in a folder, makes new ones with ssh-keygen and hands existing ones to
 * ssh-add, each offered as a command. For a new key, a file name is chosen and checked, the
 * command line is built with an askpass script when there is a passphrase, and the child runs
 * while the script's folder still exists. An error return means that the work could not be carried
 * out; a refusal or a failed child comes back as a normal response carrying its text. No state is
 * kept between calls.
 */
#include "ssh/keys.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/error.hpp"
#include "git/executor.hpp"
#include "git/fs_io.hpp"
#include "git/paths.hpp"
#include "json_read.hpp"
#include "runtime/task_runtime.hpp"
#include "ssh/files.hpp"
#include "ssh/hosts.hpp"

namespace dovrelan {

template <> struct JsonReader<ssh::SSHKeygenRequest> {
  static ssh::SSHKeygenRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"key_type", "email", "passphrase", "filename"});
    Fields f(j, "struct SSHKeygenRequest");
    ssh::SSHKeygenRequest r;
    f.req("key_type", r.key_type);
    f.req("email", r.email);
    f.req("passphrase", r.passphrase);
    f.req("filename", r.filename);
    return r;
  }
};

template <> struct JsonReader<ssh::SSHAgentAddRequest> {
  static ssh::SSHAgentAddRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"key_path", "passphrase"});
    Fields f(j, "struct SSHAgentAddRequest");
    ssh::SSHAgentAddRequest r;
    f.req("key_path", r.key_path);
    f.req("passphrase", r.passphrase);
    return r;
  }
};

namespace ssh {

namespace fs = std::filesystem;

namespace {

// An absent value becomes an explicit null, so the field is present in the reply either way.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Key files are a few kilobytes; anything far larger is no key and is typed by its name alone.
constexpr uint64_t kMaxKeyFileBytes = 1 << 20;

// A failed read and bytes that are not UTF-8 both give nothing; callers cannot tell the two apart.
std::optional<std::string> read_utf8(const fs::path& file, uint64_t limit = git::kMaxReadBytes) {
  auto bytes = git::read_file_capped(file, limit);
  if (!bytes || git::utf8_error(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The name decides before the content, and the order of tests matters: "id_ecdsa" also contains
// "dsa", so "ecdsa" is tried first, as is "EC" before "DSA" in the text. "OPENSSH" comes last
// because that header names the container format and not the algorithm.
std::string key_type_of(std::string_view name, std::string_view text) {
  if (name.find("ed25519") != std::string_view::npos) return "ed25519";
  if (name.find("rsa") != std::string_view::npos) return "rsa";
  if (name.find("ecdsa") != std::string_view::npos) return "ecdsa";
  if (name.find("dsa") != std::string_view::npos) return "dsa";
  if (text.find("RSA") != std::string_view::npos) return "rsa";
  if (text.find("EC") != std::string_view::npos) return "ecdsa";
  if (text.find("DSA") != std::string_view::npos) return "dsa";
  if (text.find("OPENSSH") != std::string_view::npos) return "ed25519";
  return "unknown";
}

// The names of SSH's own files are matched as prefixes, so "known_hosts.old" and "config.bak" are
// left out too.
bool skipped_name(std::string_view name) {
  return name.ends_with(".pub") || name.starts_with("known_hosts") || name.starts_with("config") ||
         name.starts_with("authorized_keys") || name.find(kKeptCopyMarker) != std::string_view::npos;
}

// The name as a quoted literal, so that blanks and control characters in it can be seen.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += char(c);
    }
  }
  return out + "\"";
}

// A private folder for the passphrase script, removed with its content when the run ends.
class AskpassDir {
 public:
  static std::expected<AskpassDir, std::string> create() {
    // mkdtemp replaces the six X's in this very buffer, so afterwards `tmpl` holds the real path.
    std::string tmpl = (fs::temp_directory_path() / "dovrelan-askpassXXXXXX").string();
    // mkdtemp makes the folder 0700 at once: no other user can put a script of their own in
    // its place before ssh-keygen runs it with the passphrase in its environment.
    if (!::mkdtemp(tmpl.data())) return std::unexpected(fmt::format("Cannot create askpass dir: {}", git::os_error_text(errno)));
    return AskpassDir(tmpl);
  }
  // The source's path is emptied, so its destructor removes nothing. Without that, moving the
  // object into the returned expected would delete the folder straight away.
  AskpassDir(AskpassDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ~AskpassDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor; the
    // failure is dropped.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit AskpassDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// The script prints an environment variable, so the passphrase itself is never written to disk. It
// has to be closed before it is run, since Linux refuses to execute a file that is still open for
// writing.
std::expected<void, std::string> write_askpass_script(const fs::path& script) {
  static constexpr std::string_view kScript = "#!/bin/sh\nprintf '%s\\n' \"$DOVRELAN_KEYGEN_PASSPHRASE\"\n";
  int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return std::unexpected(fmt::format("Cannot write askpass helper: {}", git::os_error_text(errno)));
  ssize_t n = ::write(fd, kScript.data(), kScript.size());
  // A short write sets no errno, so it is reported as EIO; a cut-off script must not be run.
  int err = n == ssize_t(kScript.size()) ? 0 : (n < 0 ? errno : EIO);
  // The descriptor is closed on every path, and an earlier write error is kept over one from
  // close.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err) return std::unexpected(fmt::format("Cannot write askpass helper: {}", git::os_error_text(err)));
  // The mode given to open is reduced by the umask, which could take away the execute bit; chmod
  // sets it exactly.
  if (::chmod(script.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("Cannot chmod askpass helper: {}", git::os_error_text(errno)));
  return {};
}

std::string failure_text(const git::ProcessFailure& f) {
  switch (f.kind) {
    case git::ProcessFailure::Kind::OutputCap: return fmt::format("{} exceeds {} bytes", f.stream, git::kMaxGitOutput);
    case git::ProcessFailure::Kind::Deadline: return "timed out";
    case git::ProcessFailure::Kind::Stopped: return "stopped";
    default: return git::describe_os_error(f.error);
  }
}

}  // namespace

void to_json(Json& j, const SSHKeyInfo& v) {
  j = Json{{"name", v.name},
           {"path", v.path},
           {"key_type", v.key_type},
           {"has_public_key", v.has_public_key},
           {"public_key", optional_text(v.public_key)}};
}

// The public key is spelled "publicKey" here but "public_key" in the key listing; readers of the
// two replies depend on the difference.
void to_json(Json& j, const SSHKeygenResponse& v) {
  j = Json{{"success", v.success},
           {"path", optional_text(v.path)},
           {"publicKey", optional_text(v.public_key)},
           {"error", optional_text(v.error)}};
}

void to_json(Json& j, const SSHAgentAddResponse& v) { j = Json{{"success", v.success}, {"message", v.message}}; }

// Keys come back in directory order, unsorted. A folder that cannot be opened gives an empty list,
// and an error midway ends the listing with the names read so far.
std::vector<SSHKeyInfo> detect_keys_in_dir(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().native());
  // All names are gathered first because a ".pub" file may be listed before or after its private
  // key.
  const std::set<std::string> listed(names.begin(), names.end());

  std::vector<SSHKeyInfo> keys;
  for (const auto& raw : names) {
    std::string name = git::decode_lossy(raw);
    if (skipped_name(name)) continue;
    // Built from the raw bytes: the decoded name is for display and may no longer name the file if
    // it was not valid UTF-8.
    const fs::path file = dir / raw;
    if (!fs::is_regular_file(file, ec)) continue;
    SSHKeyInfo key;
    key.name = name;
    key.path = git::display_path(file);
    key.key_type = key_type_of(name, read_utf8(file, kMaxKeyFileBytes).value_or(""));
    if (listed.contains(raw + ".pub")) {
      // Set from the listing alone, so a public key that is unreadable or blank still counts as
      // present, just without its text.
      key.has_public_key = true;
      if (auto text = read_utf8(dir / (raw + ".pub"), kMaxKeyFileBytes)) {
        auto trimmed = git::trim_unicode(*text);
        if (!trimmed.empty()) key.public_key = std::string(trimmed);
      }
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

// Keeps the name a single path component. It has to pass before being joined to the SSH directory,
// because joining "/x" would discard the directory and ".." would leave it.
std::expected<void, std::string> validate_key_filename(std::string_view name) {
  bool bad = name.empty() || name == "." || name == ".." || name.find_first_of("/:\\") != std::string_view::npos ||
             is_protected_ssh_filename(name);
  if (bad) return std::unexpected("Invalid key filename: " + quoted(name));
  return {};
}

// Builds the command without running it, but writes the askpass script into `askpass_dir` when the
// passphrase is not empty. That folder must therefore exist now and outlive the run.
std::expected<git::ProcessSpec, std::string> keygen_command(std::string_view key_type, std::string_view comment,
                                                            std::optional<std::string_view> passphrase,
                                                            const fs::path& key_path, const fs::path& askpass_dir) {
  git::ProcessSpec spec;
  spec.program = "ssh-keygen";
  // Exactly "rsa" selects a 4096-bit RSA key; every other value gives ed25519.
  bool rsa = key_type == "rsa";
  spec.args = {"-q", "-t", rsa ? "rsa" : "ed25519"};
  if (rsa) spec.args.insert(spec.args.end(), {"-b", "4096"});
  spec.args.insert(spec.args.end(), {"-C", std::string(comment)});
  if (passphrase && !passphrase->empty()) {
    const fs::path script = askpass_dir / "askpass.sh";
    if (auto written = write_askpass_script(script); !written) return std::unexpected(written.error());
    // The passphrase travels in the child's environment because command-line arguments can show up
    // in process listings. "force" makes ssh-keygen ask the script even when a terminal is
    // available.
    spec.env.set("SSH_ASKPASS", script.string());
    spec.env.set("SSH_ASKPASS_REQUIRE", "force");
    spec.env.set("DOVRELAN_KEYGEN_PASSPHRASE", *passphrase);
  } else {
    // An explicit empty passphrase stops ssh-keygen from prompting for one, which would leave the
    // run waiting.
    spec.args.insert(spec.args.end(), {"-N", ""});
  }
  spec.args.insert(spec.args.end(), {"-f", key_path.string()});
  spec.output_cap = git::kMaxGitOutput;
  return spec;
}

std::expected<SSHKeygenResponse, std::string> keygen(const fs::path& ssh_dir, const SSHKeygenRequest& req) {
  std::error_code ec;
  if (!fs::exists(ssh_dir, ec)) {
    fs::create_directories(ssh_dir, ec);
    if (ec) return std::unexpected(fmt::format("Cannot create ~/.ssh: {}", git::describe_os_error(ec)));
    // Only a directory created here is set to 0700; the mode of an existing one is left alone.
    fs::permissions(ssh_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return std::unexpected(fmt::format("Cannot chmod ~/.ssh: {}", git::describe_os_error(ec)));
  }

  std::string name(req.filename ? git::trim_unicode(*req.filename) : std::string_view());
  // A missing or blank file name falls back to one made from the key type: "rsa" gives
  // "id_rsa_dovrelan". Spaces and slashes become underscores so that the type cannot add path
  // components.
  if (name.empty()) {
    std::string type = req.key_type;
    std::replace(type.begin(), type.end(), ' ', '_');
    std::replace(type.begin(), type.end(), '/', '_');
    name = fmt::format("id_{}_dovrelan", type);
  }
  SSHKeygenResponse refused;
  if (auto valid = validate_key_filename(name); !valid) {
    refused.error = valid.error();
    return refused;
  }
  const fs::path key_path = ssh_dir / name;
  // ssh-keygen writes "{key}.pub" without asking: an existing one (a public key kept on its own)
  // would be lost just like a private key.
  for (const fs::path& taken : {key_path, fs::path(key_path.native() + ".pub")}) {
    // symlink_status looks at the link itself, so a dangling link also counts as taken; following
    // it would report that nothing exists.
    if (fs::exists(fs::symlink_status(taken, ec))) {
      refused.error =
          fmt::format("Key already exists: {}. Delete or choose a different filename.", git::display_path(taken));
      return refused;
    }
  }

  // Held in a local until the function returns, so the script is there for the whole run and is
  // removed on every way out.
  auto askpass = AskpassDir::create();
  if (!askpass) return std::unexpected(askpass.error());
  // A view into `req`, which outlives the command building; the environment entry is set from it
  // there.
  std::optional<std::string_view> passphrase;
  if (req.passphrase) passphrase = *req.passphrase;
  auto spec = keygen_command(req.key_type, req.email, passphrase, key_path, askpass->path());
  if (!spec) return std::unexpected(spec.error());
  auto run = git::run_process(*spec);
  if (!run) return std::unexpected(fmt::format("Failed to run ssh-keygen: {}", failure_text(run.error())));

  SSHKeygenResponse out;
  if (run->exit_code == 0) {
    out.success = true;
    out.path = git::display_path(key_path);
    // Read back after the run; if that fails the response still reports success, with no public
    // key.
    out.public_key = read_utf8(fs::path(key_path.native() + ".pub"));
    return out;
  }
  // ssh-keygen's own error output becomes the message, with a fixed text when it printed nothing.
  std::string err(git::trim_unicode(git::decode_lossy(std::move(run->err))));
  out.error = err.empty() ? std::string("ssh-keygen failed") : err;
  return out;
}

// Refuses a non-empty passphrase before starting anything, since ssh-add would have to prompt for
// it; an empty one is treated like none.
std::expected<SSHAgentAddResponse, std::string> agent_add(const SSHAgentAddRequest& req) {
  std::error_code ec;
  if (!fs::is_regular_file(req.key_path, ec)) return SSHAgentAddResponse{false, "Key not found: " + req.key_path};
  if (req.passphrase && !req.passphrase->empty())
    return SSHAgentAddResponse{false, "Passphrase-protected keys: unlock via system agent / ssh-add first"};
  git::ProcessSpec spec;
  spec.program = "ssh-add";
  // "--" ends the options, so a path that begins with "-" is taken as a file.
  spec.args = {"--", req.key_path};
  spec.output_cap = git::kMaxGitOutput;
  auto run = git::run_process(spec);
  if (!run) return std::unexpected(fmt::format("ssh-add failed to spawn: {}", failure_text(run.error())));
  if (run->exit_code == 0) return SSHAgentAddResponse{true, "Key added to agent: " + req.key_path};
  return SSHAgentAddResponse{false, std::string(git::trim_unicode(git::decode_lossy(std::move(run->err))))};
}

namespace {

// The initializer registers the command during static initialization; the bool merely gives that
// call a place to run. This command answers directly in its handler.
const bool detect_registered = register_command("ssh_detect_keys", [](CommandContext&, const Args&) -> Reply {
  return Json(detect_keys_in_dir(default_ssh_dir()));
});

// Both wait on a child without a time limit: off the command workers.
const bool keygen_registered =
    register_async_command("ssh_keygen", [](CommandContext&, const Args& args, Responder respond) {
      auto req = args.req<SSHKeygenRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // The request and the responder are moved into the task because the handler returns before
      // the child finishes. A request that fails to parse has already been answered above, so each
      // path responds once.
      TaskRuntime::global().spawn_blocking([req = std::move(*req), respond = std::move(respond)] {
        respond(to_reply(keygen(default_ssh_dir(), req)));
      });
    });

const bool agent_add_registered =
    register_async_command("ssh_agent_add", [](CommandContext&, const Args& args, Responder respond) {
      auto req = args.req<SSHAgentAddRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      TaskRuntime::global().spawn_blocking(
          [req = std::move(*req), respond = std::move(respond)] { respond(to_reply(agent_add(req))); });
    });

}  // namespace

}  // namespace ssh
}  // namespace dovrelan
