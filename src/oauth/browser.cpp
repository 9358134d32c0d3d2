// Browser sign-in to GitHub or GitLab with PKCE and the loopback callback.
#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "host/app.hpp"
#include "oauth/flow.hpp"
#include "oauth/providers.hpp"
#include "runtime/blocking.hpp"

namespace dovrelan {

namespace {
struct OAuthStartRequest {
  std::string platform;
  std::string client_id;
  std::string client_secret;
  std::optional<std::string> base_url;
  bool relay = false;
};
}  // namespace

template <> struct JsonReader<OAuthStartRequest> {
  static OAuthStartRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"platform", "client_id", "client_secret", "base_url", "relay"});
    Fields f(j, "struct OAuthStartRequest");
    OAuthStartRequest r;
    f.req("platform", r.platform);
    f.req("client_id", r.client_id);
    f.req("client_secret", r.client_secret);
    f.opt("base_url", r.base_url);
    f.opt("relay", r.relay);
    return r;
  }
};

namespace oauth {

namespace {

// Everything after the browser came back: the state check, the code exchange and the profile.
OAuthResult finish_sign_in(const std::string& platform, const ProviderUrls& urls, const std::string& client_id,
                           const std::string& client_secret, const std::string& verifier, const CallbackTarget& target,
                           const CallbackCode& callback) {
  // Compared before the code is used, so a code that comes with a foreign state is not exchanged.
  if (callback.state != target.state) return OAuthResult::failure("Invalid OAuth state — possible CSRF");
  // Any platform but "github" takes the GitLab path here; run_oauth has already put the name
  // through provider_urls. The verifier shows that the one redeeming the code is the one who sent
  // the challenge, and the redirect address must repeat the one in the authorize request.
  auto token = platform == "github"
                   ? exchange_github_token(urls, client_id, client_secret, callback.code, verifier, target.redirect_uri)
                   : exchange_gitlab_token(urls, client_id, client_secret, callback.code, verifier, target.redirect_uri);
  if (!token) return OAuthResult::failure(token.error());
  auto profile = platform == "github" ? fetch_github_profile(token->access_token, urls)
                                      : fetch_gitlab_profile(token->access_token, urls);
  // The token is already granted when the profile fails, so the failure carries it along instead
  // of losing it.
  if (!profile) {
    auto failed = OAuthResult::failure(profile.error());
    failed.token = token->access_token;
    return failed;
  }
  OAuthResult result;
  result.success = true;
  result.token = token->access_token;
  result.username = profile->username;
  result.email = profile->email;
  result.avatar_url = profile->avatar_url;
  if (platform == "gitlab") {
    result.refresh_token = token->refresh_token;
    result.expires_in = token->expires_in;
  }
  return result;
}

// The steps up to the browser; the rest runs on the blocking pool and answers through `respond`.
void run_oauth(host::App& app, OAuthStartRequest req, Responder respond) {
  // Failures go out as a result object, not as a command error; only a request that cannot be read
  // takes the error path, in the handler below.
  auto fail = [&](std::string message) { respond(result_json(OAuthResult::failure(std::move(message)))); };
  // "GitHub" and "github" must take the same branches here and in finish_sign_in, which compare
  // with lower case.
  std::string platform = ascii_lower(req.platform);
  std::string client_id(git::trim_unicode(req.client_id));
  std::string client_secret(git::trim_unicode(req.client_secret));
  if (client_id.empty())
    return fail(platform == "github" ? "OAuth client_id and client_secret are required" : "OAuth client_id is required");
  // GitLab may go on with an empty secret; GitHub may not.
  if (platform == "github" && client_secret.empty()) return fail("OAuth client_id and client_secret are required");
  // Resolved before a port is taken or another flow cancelled, so a bad platform or base address
  // disturbs nothing.
  auto urls = provider_urls(platform, req.base_url);
  if (!urls) return fail(urls.error());
  // The verifier stays with this flow until the exchange; the address the browser opens holds only
  // the challenge made from it.
  std::string verifier = pkce_verifier();
  auto listener = bind_callback();
  if (!listener) return fail(listener.error());
  auto target = callback_target(listener->port(), req.relay);
  auto address = authorize_url(*urls, client_id, target.redirect_uri, target.state, pkce_challenge(verifier));
  // Registering cancels the flow that was running, so it waits until the listener and the address
  // are ready.
  auto handle = register_flow();
  if (!handle) return fail(handle.error());
  if (auto opened = app.open_url(address); !opened) return fail(fmt::format("Failed to open browser: {}", opened.error()));
  // Tasks are copyable functions: the listener travels behind a shared pointer.
  auto owned = std::make_shared<CallbackListener>(std::move(*listener));
  // Everything is captured by value because run_oauth returns while the task still waits.
  // `mutable` lets the task move its handle out.
  blocking(
      [owned, handle = *handle, relay = req.relay, platform, urls = *urls, client_id,
       client_secret, verifier, target]() mutable -> std::expected<OAuthResult, std::string> {
        auto callback = wait_for_callback(std::move(*owned), std::move(handle), relay, target.state);
        // A failed wait is returned as a value, which leaves the error side of the expected to
        // `blocking` itself; the callback turns both into the same kind of result.
        if (!callback) return OAuthResult::failure(callback.error());
        return finish_sign_in(platform, urls, client_id, client_secret, verifier, target, *callback);
      },
      [respond](std::expected<OAuthResult, std::string> result) {
        respond(result_json(result ? *result : OAuthResult::failure(result.error())));
      });
}

const bool start_registered =
    register_async_command("oauth_start", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<OAuthStartRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      run_oauth(ctx.app, std::move(*req), std::move(respond));
    });

}  // namespace

}  // namespace oauth
}  // namespace dovrelan
