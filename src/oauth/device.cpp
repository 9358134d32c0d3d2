/*
 * Runs GitHub's device sign-in as two commands: the first fetches a code for the user to enter,
 * the second polls the token endpoint until it gets a token or a final failure. No state is kept
 * between them, so the caller hands the device code, interval and lifetime back to the second. A
 * polling run alternates timed steps on a replaceable clock with single requests on the blocking
 * pool. Reading and classifying replies touches neither network nor clock. Cancelling goes through
 * the registry that the browser flows use too, so starting either kind stops the other.
 */
#include "oauth/device.hpp"

#include <mutex>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "oauth/flow.hpp"
#include "oauth/http.hpp"
#include "oauth/providers.hpp"
#include "outside_addresses.hpp"
#include "runtime/blocking.hpp"
#include "runtime/task_runtime.hpp"

namespace dovrelan {

namespace {
struct DeviceStartRequest {
  std::string client_id;
};
// Both numbers are seconds, named as in the start command's reply; run_device_flow clamps them
// before use.
struct DeviceFinishRequest {
  std::string client_id;
  std::string device_code;
  uint64_t interval = 0;
  uint64_t expires_in = 0;
};
}  // namespace

template <> struct JsonReader<DeviceStartRequest> {
  static DeviceStartRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"client_id"});
    Fields f(j, "struct DeviceStartRequest");
    DeviceStartRequest r;
    f.req("client_id", r.client_id);
    return r;
  }
};
template <> struct JsonReader<DeviceFinishRequest> {
  static DeviceFinishRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"client_id", "device_code", "interval", "expires_in"});
    Fields f(j, "struct DeviceFinishRequest");
    DeviceFinishRequest r;
    f.req("client_id", r.client_id);
    f.req("device_code", r.device_code);
    f.req("interval", r.interval);
    f.req("expires_in", r.expires_in);
    return r;
  }
};

namespace oauth {

namespace {

// Shown both when the local deadline passes and when GitHub answers expired_token, so the user
// reads the same text either way.
constexpr std::string_view kExpired = "The code expired. Start again to get a new one.";
// The wait for the next poll is cut into steps of this length, which bounds how late a cancel is
// noticed while waiting.
constexpr auto kCancelPass = std::chrono::milliseconds(100);
// Far beyond any code's life; keeps the deadline sum from overflowing on absurd values.
constexpr uint64_t kLongestWaitSeconds = 10ull * 365 * 24 * 3600;

// Guards replaced_clock, which is copied out under the lock and never called while it is held.
std::mutex clock_mutex;
DeviceClock replaced_clock;

std::string github_web_base() {
  std::string base = outside::outside_addresses().github_web_origin;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// A missing key, a negative number, a fraction or a number written as a string all count as
// absent, so the caller's default applies.
std::optional<uint64_t> non_negative(const Json& reply, std::string_view key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  // Parsed replies hold non-negative integers as unsigned, built ones as signed: accept both.
  if (it == reply.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return std::nullopt;
  return it->get<uint64_t>();
}

// Blank text counts as missing, so callers need no emptiness check of their own.
std::optional<std::string> trimmed_text(const Json& reply, std::string_view key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  auto text = git::trim_unicode(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Blocks on the network, so the start command runs it on the blocking pool. The prefixes "device
// code" and "device code JSON" tell a failed request from an unreadable reply.
std::expected<DeviceCode, std::string> request_device_code(const std::string& requested_client_id) {
  std::string client_id(git::trim_unicode(requested_client_id));
  if (client_id.empty()) return std::unexpected(std::string("GitHub client_id is required"));
  auto response = send({"POST",
                        github_web_base() + "/login/device/code",
                        {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}},
                        form_body({{"client_id", client_id}, {"scope", "repo read:org user:email write:public_key"}})});
  if (!response) return std::unexpected(fmt::format("device code: {}", response.error()));
  auto json = parse_json_body(response->body);
  if (!json) return std::unexpected(fmt::format("device code JSON: {}", json.error()));
  return parse_device_code(*json);
}

// One polling run of `oauth_github_device_finish`; each step is scheduled on the clock and the
// requests run on the blocking pool, so no thread is held while waiting.
struct DevicePoll : std::enable_shared_from_this<DevicePoll> {
  // A copy taken when the run starts; replacing the clock later does not affect this run.
  DeviceClock clock;
  OAuthFlowHandle handle;
  std::string client_id;
  std::string device_code;
  // Written by poll() on the pool and read by schedule_poll() only after that poll's outcome is
  // in, so the two do not overlap and need no lock.
  std::chrono::milliseconds interval{1000};
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point wake;
  Responder respond;

  void finish(OAuthResult result) { respond(result_json(result)); }

  // The first poll waits a full interval too; the user needs time to enter the code anyway.
  void schedule_poll() {
    wake = clock.now() + interval;
    wait();
  }

  // Called again every 100 ms until `wake`, looking for a cancel each time. The deadline is
  // checked only when a poll is due: with an interval of 5 s and a lifetime of 12 s, polls go out
  // at about 5 and 10 s, and expiry is reported at about 15 s.
  void wait() {
    if (clock.now() < wake) {
      if (is_cancelled(handle)) return finish(OAuthResult::failure(std::string(kCancelled)));
      // The callback's shared pointer keeps the run alive; run_device_flow drops its own on
      // return.
      clock.after(kCancelPass, [self = shared_from_this()] { self->wait(); });
      return;
    }
    if (clock.now() > deadline) return finish(OAuthResult::failure(std::string(kExpired)));
    blocking([self = shared_from_this()] { return self->poll(); },
             [self = shared_from_this()](std::expected<std::optional<OAuthResult>, std::string> outcome) {
               // Three cases: an error from the pool itself, a final outcome, or an empty
               // optional, which starts the next wait.
               if (!outcome) return self->finish(OAuthResult::failure(outcome.error()));
               if (*outcome) return self->finish(std::move(**outcome));
               self->schedule_poll();
             });
  }

  // One token poll; nothing when the flow polls again, else its outcome. A slow_down reply
  // lengthens the interval here.
  std::expected<std::optional<OAuthResult>, std::string> poll() {
    auto response = send({"POST",
                          github_web_base() + "/login/oauth/access_token",
                          {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}},
                          form_body({{"client_id", client_id},
                                     {"device_code", device_code},
                                     {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}})});
    // A failed request or an unreadable reply ends the flow; it is not tried again. The failure
    // travels as a filled optional, so the callback finishes with it.
    if (!response) return OAuthResult::failure(fmt::format("device token: {}", response.error()));
    auto json = parse_json_body(response->body);
    if (!json) return OAuthResult::failure(fmt::format("device token JSON: {}", json.error()));
    auto outcome = classify_device_poll(*json);
    if (std::holds_alternative<DevicePending>(outcome)) return std::optional<OAuthResult>{};
    if (std::holds_alternative<DeviceSlowDown>(outcome)) {
      // The longer interval stays for the rest of the run: from 5 s, two slow_down replies lead to
      // 15 s.
      interval += std::chrono::seconds(5);
      return std::optional<OAuthResult>{};
    }
    if (auto* failed = std::get_if<DeviceFailed>(&outcome)) return OAuthResult::failure(failed->message);
    // A token that arrives after a cancel still signs in: the cancel only stops a waiting flow.
    const auto& token = std::get<DeviceToken>(outcome).token;
    auto urls = provider_urls("github", github_web_base());
    if (!urls) return OAuthResult::failure(urls.error());
    auto profile = fetch_github_profile(token, *urls);
    if (!profile) return OAuthResult::failure(profile.error());
    OAuthResult result;
    result.success = true;
    result.token = token;
    result.username = profile->username;
    result.email = profile->email;
    result.avatar_url = profile->avatar_url;
    return result;
  }
};

// Registering first cancels whatever sign-in was waiting. The client id is trimmed here but,
// unlike in the start command, not checked for being empty.
void run_device_flow(DeviceFinishRequest req, Responder respond) {
  auto handle = register_flow();
  if (!handle) return respond(result_json(OAuthResult::failure(handle.error())));
  auto poll = std::make_shared<DevicePoll>();
  poll->clock = device_clock();
  poll->handle = *handle;
  poll->client_id = std::string(git::trim_unicode(req.client_id));
  poll->device_code = req.device_code;
  // At least 1 s, since 0 would poll without a pause, and at most 315,360,000 s: 0 becomes 1, and
  // 5 stays 5.
  poll->interval = std::chrono::seconds(std::max<uint64_t>(1, std::min(req.interval, kLongestWaitSeconds)));
  // With a lifetime of 0 the deadline has passed by the first wake-up, so the run reports expiry
  // without sending a request.
  poll->deadline = poll->clock.now() + std::chrono::seconds(std::min(req.expires_in, kLongestWaitSeconds));
  poll->respond = std::move(respond);
  poll->schedule_poll();
}

const bool start_registered =
    register_async_command("oauth_github_device_start", [](CommandContext&, const Args& args, Responder respond) {
      auto req = args.req<DeviceStartRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // Failures of this command go out as command errors, while the finish command reports its
      // own inside a result object. No flow is registered, so a running sign-in goes on.
      blocking([client_id = req->client_id] { return request_device_code(client_id); },
               [respond](std::expected<DeviceCode, std::string> code) {
                 if (!code) return respond(std::unexpected(code.error()));
                 respond(device_code_json(*code));
               });
    });

const bool finish_registered =
    register_async_command("oauth_github_device_finish", [](CommandContext&, const Args& args, Responder respond) {
      auto req = args.req<DeviceFinishRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_device_flow(std::move(*req), std::move(respond));
    });

}  // namespace

Json device_code_json(const DeviceCode& code) {
  return {{"device_code", code.device_code},
          {"user_code", code.user_code},
          {"verification_uri", code.verification_uri},
          {"interval", code.interval},
          {"expires_in", code.expires_in}};
}

// The three texts are required, the numbers are not: a missing or negative interval becomes 5, a 0
// becomes 1, and a missing lifetime becomes 900 seconds.
std::expected<DeviceCode, std::string> parse_device_code(const Json& reply) {
  auto device_code = trimmed_text(reply, "device_code");
  auto user_code = trimmed_text(reply, "user_code");
  auto verification_uri = trimmed_text(reply, "verification_uri");
  if (!device_code || !user_code || !verification_uri)
    return std::unexpected(token_error_message(reply, "GitHub did not return a device code"));
  DeviceCode code{*device_code, *user_code, *verification_uri};
  code.interval = non_negative(reply, "interval").value_or(5);
  if (code.interval == 0) code.interval = 1;
  code.expires_in = non_negative(reply, "expires_in").value_or(900);
  return code;
}

// The token is looked for first, so a reply holding one succeeds whatever its error field says.
// Only authorization_pending and slow_down keep the flow polling; an unknown, missing or non-text
// error ends it.
DevicePollOutcome classify_device_poll(const Json& reply) {
  if (auto token = trimmed_text(reply, "access_token")) return DeviceToken{*token};
  std::string error;
  if (reply.is_object())
    if (auto it = reply.find("error"); it != reply.end() && it->is_string()) error = it->get<std::string>();
  if (error == "authorization_pending") return DevicePending{};
  if (error == "slow_down") return DeviceSlowDown{};
  if (error == "expired_token") return DeviceFailed{std::string(kExpired)};
  if (error == "access_denied") return DeviceFailed{"Access was denied on GitHub."};
  return DeviceFailed{token_error_message(reply, "GitHub sign-in failed")};
}

DeviceClock device_clock() {
  {
    std::lock_guard lock(clock_mutex);
    // Both functions must be set; a clock with only one of them is passed over for the real one.
    if (replaced_clock.now && replaced_clock.after) return replaced_clock;
  }
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds delay, std::function<void()> step) {
            TaskRuntime::global().after(delay, std::move(step));
          }};
}

// Takes effect for runs started afterwards; those under way keep the copy they hold.
void set_device_clock(DeviceClock clock) {
  std::lock_guard lock(clock_mutex);
  replaced_clock = std::move(clock);
}

}  // namespace oauth
}  // namespace dovrelan
