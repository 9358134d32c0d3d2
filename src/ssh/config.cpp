/*
 * Keeps one marked block in the SSH configuration file in step with a profile's hosts and copies
 * the lines outside the markers unchanged. A request passes through the JSON readers into
 * write_active_ssh_config, which validates the hosts, renders the block, merges it into the text
 * on disk and writes only a changed result. Validation has to come first, because managed_block
 * puts the values into the text without escaping them. The merge works on text alone, so a refusal
 * there leaves the configuration file untouched.
 */
#include "ssh/config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <glib.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/error.hpp"
#include "git/fs_io.hpp"
#include "git/paths.hpp"
#include "json_read.hpp"
#include "runtime/task_runtime.hpp"
#include "ssh/files.hpp"
#include "ssh/hosts.hpp"

namespace dovrelan {

// A request given as a list has its values named by record_object, so the key names are handed
// over before any field is read.
template <> struct JsonReader<ssh::SSHHostConfigEntry> {
  static ssh::SSHHostConfigEntry read(const Json& raw) {
    Json j = git::record_object(raw, {"host", "identity_file", "user", "identities_only"});
    Fields f(j, "struct SSHHostConfigEntry");
    ssh::SSHHostConfigEntry r;
    f.req("host", r.host);
    f.req("identity_file", r.identity_file);
    f.req("user", r.user);
    git::opt_not_null(f, "identities_only", r.identities_only);
    return r;
  }
};

template <> struct JsonReader<ssh::SSHWriteConfigRequest> {
  static ssh::SSHWriteConfigRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"profile_id", "hosts"});
    Fields f(j, "struct SSHWriteConfigRequest");
    ssh::SSHWriteConfigRequest r;
    f.req("profile_id", r.profile_id);
    f.req("hosts", r.hosts);
    return r;
  }
};

namespace ssh {

namespace fs = std::filesystem;

namespace {

// Both markers are shorter than the lines managed_block writes, and lines are matched by prefix:
// "# BEGIN dovrelan-active" opens a block, and so would the same start with another ending. A
// change here must still match the text written there.
constexpr std::string_view kBegin = "# BEGIN dovrelan";
constexpr std::string_view kEnd = "# END dovrelan";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Letters, digits, "-", "." and "_", not starting with "-": a value that ssh reads as one word
// and never as an option or a pattern.
bool is_plain_name(std::string_view s) {
  if (s.empty() || s.front() == '-') return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// No quote to end the quoted value early and no control character to start a new line.
bool is_plain_identity(std::string_view s) {
  if (s.empty()) return false;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // GLib answers -1 for an invalid sequence and -2 for one cut off at the end. Both must stop
    // the loop, since g_utf8_next_char trusts the lead byte and could step past the end.
    if (c == gunichar(-1) || c == gunichar(-2)) return false;
    if (c == '"' || c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

// Makes the profile id fit for a comment line: at most 32 characters, counted as code points and
// not bytes, with "_" for whatever is not a letter, digit or "-". "Work / a" becomes "Work___a",
// and a line feed becomes "_" too, so the id cannot start a configuration line of its own.
std::string profile_label(std::string_view profile_id) {
  std::string out;
  const char* p = profile_id.data();
  const char* end = p + profile_id.size();
  for (int count = 0; p < end && count < 32; ++count) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == gunichar(-1) || c == gunichar(-2)) {
      out += '_';
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (c == '-' || g_unichar_isalnum(c)) out.append(p, size_t(next - p));
    else out += '_';
    p = next;
  }
  return out;
}

// Trimming lets an indented marker count and ignores the line ending that merge_managed_block
// leaves on each line.
bool starts_block(std::string_view line) { return git::trim_unicode(line).starts_with(kBegin); }
bool ends_block(std::string_view line) { return git::trim_unicode(line).starts_with(kEnd); }

void remove_old_include_files(const fs::path& ssh_dir) {
  std::error_code ec;
  const fs::path folder = ssh_dir / "config.d";
  if (!fs::is_directory(folder, ec)) return;
  // Collected first and removed afterwards, so the folder does not change while it is being
  // iterated.
  std::vector<fs::path> doomed;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = git::decode_lossy(it->path().filename().native());
    if (name.starts_with("dovrelan-") && name.ends_with(".conf")) doomed.push_back(it->path());
  }
  // Left-overs of an older layout: one that cannot be removed changes nothing that ssh reads now
  // from the managed block, so the write goes on.
  for (const auto& file : doomed) fs::remove(file, ec);
}

}  // namespace

// Judges the trimmed values because managed_block writes the trimmed values. A missing user
// passes, a blank one is refused, and an empty list is valid.
std::expected<void, std::string> validate_host_entries(const std::vector<SSHHostConfigEntry>& hosts) {
  for (const auto& entry : hosts) {
    bool ok = is_plain_name(git::trim_unicode(entry.host)) && is_plain_identity(git::trim_unicode(entry.identity_file));
    if (entry.user) ok = ok && is_plain_name(git::trim_unicode(*entry.user));
    if (!ok) return std::unexpected(std::string("Invalid SSH config value"));
  }
  return {};
}

// Expects hosts that validate_host_entries has accepted. An empty list still yields both markers
// and a note, so merging it clears the hosts of the profile before.
std::string managed_block(std::string_view profile_id, const std::vector<SSHHostConfigEntry>& hosts) {
  std::string out = "# BEGIN dovrelan-active\n";
  out += fmt::format("# profile: {}\n", profile_label(profile_id));
  if (hosts.empty()) out += "# (no SSH hosts for this profile)\n";
  for (const auto& entry : hosts) {
    std::string host(git::trim_unicode(entry.host));
    std::string connect = ssh_connect_host(host);
    // When the name to connect to differs, the Host line lists both names so that either one
    // selects this entry, and HostName leads both to the same server.
    if (connect != host) {
      out += fmt::format("Host {} {}\n", host, connect);
      out += fmt::format("    HostName {}\n", connect);
    } else {
      out += fmt::format("Host {}\n", host);
    }
    if (ascii_lower(connect) == kBitbucketSshHost) out += fmt::format("    Port {}\n", kBitbucketSshPort);
    std::string_view identity = git::trim_unicode(entry.identity_file);
    // ssh splits an unquoted value at blanks. The quotes need no escaping inside, as validation
    // refuses a path that contains one.
    if (git::contains_unicode_space(identity)) out += fmt::format("    IdentityFile \"{}\"\n", identity);
    else out += fmt::format("    IdentityFile {}\n", identity);
    if (entry.identities_only) out += "    IdentitiesOnly yes\n";
    out += fmt::format("    User {}\n", entry.user ? git::trim_unicode(*entry.user) : std::string_view("git"));
    out += "\n";
  }
  out += "# END dovrelan-active\n";
  return out;
}

// Walks the text line by line, copying what lies outside blocks. "A", an old block and "B" become
// "A", the new block and "B", so the block keeps its place among the user's lines, which matters
// because ssh takes the first value it finds for most options.
std::expected<std::string, std::string> merge_managed_block(std::string_view existing, std::string_view block) {
  std::string out;
  bool in_block = false;
  bool inserted = false;
  size_t start = 0;
  while (start < existing.size()) {
    size_t end = existing.find('\n', start);
    // The line keeps its line feed, so copied lines stay byte for byte the same; a last line
    // without one ends with the text.
    end = end == std::string_view::npos ? existing.size() : end + 1;
    std::string_view line = existing.substr(start, end - start);
    start = end;
    if (in_block) {
      if (ends_block(line)) in_block = false;
    } else if (starts_block(line)) {
      in_block = true;
      if (!inserted) {
        out += block;
        inserted = true;
      }
    } else {
      out += line;
    }
  }
  // Without a closing marker, everything after the opening one was skipped, the user's own lines
  // included; returning the text now would delete them.
  if (in_block)
    return std::unexpected(
        std::string("Dovrelan's block in ~/.ssh/config has no closing # END dovrelan line; fix the file by hand"));
  if (!inserted) {
    if (out.empty()) return std::string(block);
    // The first line feed ends an unfinished last line, the second makes the empty line before the
    // block.
    if (!out.ends_with('\n')) out += '\n';
    out += '\n';
    out += block;
  }
  return out;
}

std::expected<fs::path, std::string> write_active_ssh_config(const fs::path& ssh_dir, std::string_view profile_id,
                                                             const std::vector<SSHHostConfigEntry>& hosts) {
  if (auto valid = validate_host_entries(hosts); !valid) return std::unexpected(valid.error());
  remove_old_include_files(ssh_dir);

  const fs::path file = ssh_dir / "config";
  std::string existing;
  auto read = git::read_file_capped(file);
  if (!read) {
    // Only a missing file counts as empty. Going on after another read error would replace a
    // configuration that exists but could not be read.
    if (!read.error().not_found()) return std::unexpected(fmt::format("Cannot read ~/.ssh/config: {}", read.error().text()));
    // With no file and no hosts there is nothing to clear, so none is created.
    if (hosts.empty()) return file;
  } else {
    if (git::utf8_error(*read)) return std::unexpected(std::string("Cannot read ~/.ssh/config: stream did not contain valid UTF-8"));
    existing = std::move(*read);
  }

  auto merged = merge_managed_block(existing, managed_block(profile_id, hosts));
  if (!merged) return std::unexpected(merged.error());
  // An unchanged file keeps its modification time, so ssh and editors see no change.
  if (read && *merged == existing) return file;

  std::error_code ec;
  fs::create_directories(ssh_dir, ec);
  if (ec) return std::unexpected(fmt::format("Cannot create ~/.ssh: {}", git::describe_os_error(ec)));
  fs::permissions(ssh_dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (auto written = write_ssh_file_secure(file, *merged, 0600); !written)
    return std::unexpected(fmt::format("Cannot write ~/.ssh/config: {}", written.error()));
  return file;
}

namespace {

const bool write_config_registered =
    register_command("ssh_write_config", [](CommandContext&, const Args& args) -> Reply {
      auto req = args.req<SSHWriteConfigRequest>();
      if (!req) return std::unexpected(req.error());
      auto path = write_active_ssh_config(default_ssh_dir(), req->profile_id, req->hosts);
      if (!path) return std::unexpected(path.error());
      return Json{{"success", true}, {"path", git::display_path(*path)}, {"error", nullptr}};
    });

}  // namespace

}  // namespace ssh
}  // namespace dovrelan
