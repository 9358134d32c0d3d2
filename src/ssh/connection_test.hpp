#pragma once
// Whether a key logs in to a Git hosting service over SSH: one "ssh -T git@host" run, at most ten
// seconds, classified by the service's greeting or refusal. Also the command ssh_test_connection.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace dovrelan::ssh {

// The host tested when neither a host nor an SSH remote URL is given.
inline constexpr std::string_view kDefaultTestHost = "github.com";

struct SSHTestRequest {
  std::optional<std::string> host;
  std::optional<std::string> key_path;
  std::optional<std::string> remote_url;
  // Checks that the user did not start themselves pass true: a host not yet in known_hosts is
  // then refused instead of trusted and recorded.
  bool known_hosts_only = false;
};

struct SSHTestResponse {
  bool success = false;
  std::string message;
  std::string host;
  std::optional<std::string> key_path;  // left out of the reply when no key was offered
  bool applicable = true;
};
void to_json(Json& j, const SSHTestResponse& v);

struct SshTestOutcome {
  bool success = false;
  std::string message;
};

// Refusal markers win over greetings; no marker is a failure ("Connection failed" when silent).
SshTestOutcome parse_ssh_test_output(std::string_view text);

// The argument list after "ssh" for a host as given (a trailing ":port" becomes "-p port"), the
// key to offer, if any, and the host-key policy.
std::vector<std::string> ssh_test_args(std::string_view host, const std::optional<std::string>& key,
                                       bool known_hosts_only);

// The body of ssh_test_connection. Rejects only on a time-out or when ssh cannot run.
std::expected<SSHTestResponse, std::string> test_connection(const SSHTestRequest& req);

}  // namespace dovrelan::ssh
