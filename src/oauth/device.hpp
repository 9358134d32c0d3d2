#pragma once
// The GitHub device flow: a device code for the user to enter, then polls of the token endpoint
// until the user approved, denied or the code expired.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>

#include "json.hpp"

namespace dovrelan::oauth {

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  uint64_t interval = 5;
  uint64_t expires_in = 900;
};
Json device_code_json(const DeviceCode& code);

std::expected<DeviceCode, std::string> parse_device_code(const Json& reply);

struct DevicePending {};
struct DeviceSlowDown {};
struct DeviceToken {
  std::string token;
};
struct DeviceFailed {
  std::string message;
};
using DevicePollOutcome = std::variant<DevicePending, DeviceSlowDown, DeviceToken, DeviceFailed>;
DevicePollOutcome classify_device_poll(const Json& reply);

// The clock of the polling loop: the time now and a way to run a step later. Tests replace it
// with a clock of their own so that waits of seconds take no time.
struct DeviceClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
};
DeviceClock device_clock();
// Replaces the clock for the rest of this process; an empty clock puts the real one back.
void set_device_clock(DeviceClock clock);

}  // namespace dovrelan::oauth
