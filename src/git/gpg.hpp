#pragma once
// Commit signing: listing the user's secret keys through gpg, and switching signing on or off for
// one repository through its local configuration. git signs by itself once commit.gpgsign is
// true; this program never reads a key.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace dovrelan::git {

struct GpgKeyInfo {
  std::string fingerprint;  // the key ID of its "sec" line when gpg printed no fingerprint
  std::string key_id;       // the fingerprint's last 16 characters
  std::string uid;          // the first user ID, as gpg prints it (escapes kept)
  std::optional<std::string> expires;  // null when gpg printed no expiry
};

void to_json(Json& j, const GpgKeyInfo& v);

// Reads `gpg --list-secret-keys --with-colons --fingerprint`: each secret key once, with its
// primary fingerprint and first user ID; a key without a user ID is left out. Never fails.
std::vector<GpgKeyInfo> parse_gpg_list_output(std::string_view text);

}  // namespace dovrelan::git
