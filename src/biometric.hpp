#pragma once
// The biometric store. Linux has no biometric facility, so the commands give fixed answers:
// unavailable, storing fails, loading finds nothing, deleting succeeds. The interface falls back
// to unlocking with the passphrase.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dovrelan::biometric {

bool available();
// The platform steps, run on the blocking pool by the commands.
std::expected<void, std::string> store(std::string_view secret);
std::expected<std::optional<std::string>, std::string> load(std::string_view reason);
std::expected<void, std::string> remove();

}  // namespace dovrelan::biometric
