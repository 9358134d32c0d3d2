#pragma once
// The interface's secrets in the desktop's Secret Service, and the global git credential helper.
//
// A secret longer than one item may hold is split over numbered part items ("{account}#{k}")
// behind the marker "dovrelan-split:v1:{n}" in the main item. Every store of a split secret writes
// its parts under a fresh random generation beside the current ones and only then switches the
// main item to it (its label names the generation), so a store that fails part-way leaves the old
// secret readable; parts of other generations are cleaned up afterwards.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace dovrelan::credentials {

inline constexpr std::string_view kService = "com.dovrelan.app";
inline constexpr std::string_view kSplitMarker = "dovrelan-split:v1:";
inline constexpr size_t kPartChars = 1000;
inline constexpr size_t kMaxParts = 64;

// Lookup attributes of one item, beside the service: "account", "role" ("main" or "part") and, on
// parts, "owner" (the main item's account) and "generation".
using Attributes = std::map<std::string, std::string>;

struct StoredItem {
  Attributes attributes;
  std::string label;
  std::string secret;
};

// The back end of the secret store. Failures are the client's error texts.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Every item whose attributes include all of `match`.
  virtual std::expected<std::vector<StoredItem>, std::string> find(const Attributes& match) = 0;
  // Replaces secret and label of the item with these attributes, or adds it.
  virtual std::expected<void, std::string> set(const Attributes& attributes, const std::string& label,
                                               const std::string& secret) = 0;
  // Removes every item whose attributes include all of `match`; none is no error.
  virtual std::expected<void, std::string> remove(const Attributes& match) = 0;
};

// The store over the Secret Service (libsecret), in the default collection. Keeps no state.
class KeyringStore : public SecretStore {
 public:
  std::expected<std::vector<StoredItem>, std::string> find(const Attributes& match) override;
  std::expected<void, std::string> set(const Attributes& attributes, const std::string& label,
                                       const std::string& secret) override;
  std::expected<void, std::string> remove(const Attributes& match) override;
};

// The four operations; `account` and `token` as the request gives them (they are trimmed here).
// Failures are the sentences the interface shows.
std::expected<void, std::string> store_secret(SecretStore& store, std::string_view account, std::string_view token);
std::expected<std::string, std::string> read_secret(SecretStore& store, std::string_view account);
std::expected<void, std::string> delete_secret(SecretStore& store, std::string_view account);
std::expected<bool, std::string> secret_exists(SecretStore& store, std::string_view account);

// The attributes of an account's main item and of one of its parts.
Attributes main_attributes(std::string_view account);
Attributes part_attributes(std::string_view account, size_t k, std::string_view generation);
// The label of a main item; a split value's label names the generation of its parts.
std::string main_label(std::string_view account, std::optional<std::string_view> generation);

// One direct run of the located git outside any repository, with this program's environment.
struct GlobalRun {
  std::optional<int> exit_code;  // absent when a signal ended git
  int signal = 0;
  std::string out;  // trimmed
  std::string err;  // trimmed
};
// Fails only when git cannot be started: "git spawn failed: {}".
std::expected<GlobalRun, std::string> run_git_global(const std::vector<std::string>& args);
// The failure text of a run that did not succeed: git's own words, else "git exited {}".
std::string global_run_failure(const GlobalRun& run);

// Whether a trimmed helper value may be written: empty, or ASCII letters, digits, ".", "_" and
// "-" without a leading "-".
bool is_accepted_helper(std::string_view helper);

std::string credential_helper_get();
std::expected<void, std::string> credential_helper_set(std::string_view helper);

}  // namespace dovrelan::credentials
