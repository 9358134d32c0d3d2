#pragma once
// The one block of the user's SSH configuration that Dovrelan manages: the active profile's hosts
// between "# BEGIN dovrelan-active" and "# END dovrelan-active", merged into the file without
// touching the user's own lines. Also the command ssh_write_config.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovrelan::ssh {

struct SSHHostConfigEntry {
  std::string host;
  std::string identity_file;
  std::optional<std::string> user;  // none: "git"
  bool identities_only = false;
};

struct SSHWriteConfigRequest {
  std::string profile_id;
  std::vector<SSHHostConfigEntry> hosts;
};

// Port of the SSH endpoint that Bitbucket serves on its dedicated SSH host: that host answers
// only on the HTTPS port.
inline constexpr std::string_view kBitbucketSshPort = "443";

// Every host and user a plain host name, every identity file one line that needs no escaping;
// otherwise "Invalid SSH config value".
std::expected<void, std::string> validate_host_entries(const std::vector<SSHHostConfigEntry>& hosts);

// The block's text, every line ending with a line feed.
std::string managed_block(std::string_view profile_id, const std::vector<SSHHostConfigEntry>& hosts);

// `existing` with its first managed block replaced by `block` and every later one removed, or
// `block` appended after an empty line when there is none. Refuses a block that never closes.
std::expected<std::string, std::string> merge_managed_block(std::string_view existing, std::string_view block);

// Validates, removes Dovrelan's old "config.d/dovrelan-*.conf" files, and writes the merged file
// when its text changes. Answers the configuration file's path.
std::expected<std::filesystem::path, std::string> write_active_ssh_config(
    const std::filesystem::path& ssh_dir, std::string_view profile_id, const std::vector<SSHHostConfigEntry>& hosts);

}  // namespace dovrelan::ssh
