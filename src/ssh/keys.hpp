#pragma once
// SSH keys in the user's SSH directory: listing them (type guessed from names and text markers,
// never parsed), generating a pair with ssh-keygen and loading one into the agent with ssh-add.
// Also the commands ssh_detect_keys, ssh_keygen and ssh_agent_add.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/process.hpp"
#include "json.hpp"

namespace dovrelan::ssh {

struct SSHKeyInfo {
  std::string name;
  std::string path;
  std::string key_type;  // "ed25519", "rsa", "ecdsa", "dsa" or "unknown"
  bool has_public_key = false;
  std::optional<std::string> public_key;
};
void to_json(Json& j, const SSHKeyInfo& v);

struct SSHKeygenRequest {
  std::string key_type;
  std::string email;
  std::optional<std::string> passphrase;
  std::optional<std::string> filename;
};

struct SSHKeygenResponse {
  bool success = false;
  std::optional<std::string> path;
  std::optional<std::string> public_key;  // sent as "publicKey"
  std::optional<std::string> error;
};
void to_json(Json& j, const SSHKeygenResponse& v);

struct SSHAgentAddRequest {
  std::string key_path;
  std::optional<std::string> passphrase;
};

struct SSHAgentAddResponse {
  bool success = false;
  std::string message;
};
void to_json(Json& j, const SSHAgentAddResponse& v);

// Every regular file of `dir` (links followed) that is not a public key, known hosts, config,
// authorized keys or a kept copy, in the folder's own order. Never fails.
std::vector<SSHKeyInfo> detect_keys_in_dir(const std::filesystem::path& dir);

// A plain file name that is not one of SSH's own files; otherwise "Invalid key filename: "
// followed by the name quoted and escaped.
std::expected<void, std::string> validate_key_filename(std::string_view name);

// The ssh-keygen run for one key. With a passphrase, "askpass.sh" is written into `askpass_dir`
// and the passphrase travels in the child's environment only, never on its command line.
std::expected<git::ProcessSpec, std::string> keygen_command(std::string_view key_type, std::string_view comment,
                                                            std::optional<std::string_view> passphrase,
                                                            const std::filesystem::path& key_path,
                                                            const std::filesystem::path& askpass_dir);

// The bodies of the commands against `ssh_dir`.
std::expected<SSHKeygenResponse, std::string> keygen(const std::filesystem::path& ssh_dir, const SSHKeygenRequest& req);
std::expected<SSHAgentAddResponse, std::string> agent_add(const SSHAgentAddRequest& req);

}  // namespace dovrelan::ssh
