// Renewal of GitLab access tokens with the refresh-token grant.
#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "oauth/flow.hpp"
#include "oauth/http.hpp"
#include "oauth/providers.hpp"
#include "runtime/blocking.hpp"

namespace dovrelan {

namespace {
// A blank client_secret is accepted and left out of the form, while a blank client_id or
// refresh_token ends the refresh before any request is made.
struct OAuthRefreshRequest {
  std::string platform;
  std::string client_id;
  std::string client_secret;
  std::string refresh_token;
  std::optional<std::string> base_url;
  bool relay = false;
};
}  // namespace

template <> struct JsonReader<OAuthRefreshRequest> {
  static OAuthRefreshRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"platform", "client_id", "client_secret", "refresh_token", "base_url", "relay"});
    Fields f(j, "struct OAuthRefreshRequest");
    OAuthRefreshRequest r;
    f.req("platform", r.platform);
    f.req("client_id", r.client_id);
    f.req("client_secret", r.client_secret);
    f.req("refresh_token", r.refresh_token);
    f.opt("base_url", r.base_url);
    f.opt("relay", r.relay);
    return r;
  }
};

namespace oauth {

namespace {

// Refusals travel as ordinary JSON values with success set to false, so the caller has to look at
// that key as well as at the command's own error.
Json refresh_failure(std::string message) { return Json{{"success", false}, {"error", std::move(message)}}; }

Json refresh_gitlab_token(const OAuthRefreshRequest& req) {
  std::string client_id(git::trim_unicode(req.client_id));
  std::string client_secret(git::trim_unicode(req.client_secret));
  std::string refresh_token(git::trim_unicode(req.refresh_token));
  if (client_id.empty()) return refresh_failure("OAuth client_id is required");
  if (refresh_token.empty()) return refresh_failure("refresh_token is required");
  auto urls = provider_urls("gitlab", req.base_url);
  if (!urls) return refresh_failure(urls.error());
  // A refresh redirects no browser; the address is only sent as a form field. The relay flag
  // chooses between the relay's callback and the loopback address on the first callback port.
  std::string redirect_uri = req.relay ? relay_callback_url() : fmt::format("http://127.0.0.1:{}/callback", kCallbackPorts[0]);
  std::vector<std::pair<std::string, std::string>> fields = {{"client_id", client_id},
                                                             {"refresh_token", refresh_token},
                                                             {"grant_type", "refresh_token"},
                                                             {"redirect_uri", redirect_uri}};
  // Added only when there is one, so that a client without a secret sends no empty client_secret
  // parameter.
  if (!client_secret.empty()) fields.emplace_back("client_secret", client_secret);
  auto response = send({"POST",
                        urls->token,
                        {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}},
                        form_body(fields)});
  if (!response) return refresh_failure(fmt::format("token refresh: {}", response.error()));
  // The body is parsed whatever the HTTP status, because OAuth servers describe errors in JSON
  // too; the status is quoted only when the body is not JSON.
  auto json = parse_json_body(response->body);
  if (!json)
    return refresh_failure(fmt::format("token refresh JSON (HTTP {}): {}", status_text(response->status), json.error()));
  auto token = parse_token_body(*json, "GitLab token refresh failed");
  if (!token) return refresh_failure(token.error());
  Json reply = {{"success", true}, {"access_token", token->access_token}};
  // Keys the service left out stay absent rather than null. GitLab retires a refresh token once it
  // is used, so the caller must keep the new one from this reply.
  if (token->refresh_token) reply["refresh_token"] = *token->refresh_token;
  if (token->expires_in) reply["expires_in"] = *token->expires_in;
  return reply;
}

// The platform is compared in lower case, so "GitLab" passes, and "GitHub" is refused with a
// message that says "github".
Json run_refresh(const OAuthRefreshRequest& req) {
  std::string platform = ascii_lower(req.platform);
  if (platform != "gitlab") return refresh_failure(fmt::format("Token refresh not supported for platform: {}", platform));
  return refresh_gitlab_token(req);
}

// The variable exists so that its initializer registers the command during static initialization.
const bool refresh_registered =
    register_async_command("oauth_refresh", [](CommandContext&, const Args& args, Responder respond) {
      auto req = args.req<OAuthRefreshRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // The request is moved into the closure, so the work does not depend on this handler's
      // locals.
      blocking([req = std::move(*req)]() -> std::expected<Json, std::string> { return run_refresh(req); },
               [respond](std::expected<Json, std::string> reply) {
                 // An error from the work itself gets the same success and error keys as a refused
                 // refresh.
                 respond(reply ? Reply(std::move(*reply)) : Reply(refresh_failure(reply.error())));
               });
    });

}  // namespace

}  // namespace oauth
}  // namespace dovrelan
