// Authorization codes of Bitbucket Cloud and Atlassian: the backend only brings the code back; the
// exchange needs a client secret that only the cloud back end holds.
#include <fmt/format.h>

#include "oauth/authorize_codes.hpp"

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "oauth/flow.hpp"
#include "oauth/http.hpp"
#include "outside_addresses.hpp"
#include "runtime/blocking.hpp"

namespace dovrelan {

namespace {
struct BitbucketAuthorizeRequest {
  std::string client_id;
};
}  // namespace

// An explicit specialisation must be declared before its first use, so it stands above the
// handlers that call args.req for this type. Both commands read this shape, the Atlassian one
// included.
template <> struct JsonReader<BitbucketAuthorizeRequest> {
  static BitbucketAuthorizeRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"client_id"});
    Fields f(j, "struct BitbucketAuthorizeRequest");
    BitbucketAuthorizeRequest r;
    f.req("client_id", r.client_id);
    return r;
  }
};

namespace oauth {

// Adjacent literals join into one string, so each line but the last ends in a space; without it
// two scopes would run together.
constexpr std::string_view kAtlassianScope =
    "read:jira-work write:jira-work read:jira-user manage:jira-project read:me report:personal-data "
    "read:board-scope:jira-software read:board-scope.admin:jira-software read:project:jira "
    "read:issue-details:jira read:jql:jira read:sprint:jira-software read:epic:jira-software "
    "write:issue:jira-software offline_access";

// The three values are percent-encoded because an "&" or "=" inside one would otherwise start a
// new query parameter; the origin goes in as it is.
std::string bitbucket_authorize_url(std::string_view client_id, std::string_view redirect_uri, std::string_view state) {
  return fmt::format("{}/site/oauth2/authorize?client_id={}&response_type=code&redirect_uri={}&state={}",
                     outside::outside_addresses().bitbucket_web_origin, percent_encode(client_id),
                     percent_encode(redirect_uri), percent_encode(state));
}

// Unlike the other values, the audience goes in unencoded, so the configured text must already be
// fit for a query.
std::string atlassian_authorize_url(std::string_view client_id, std::string_view redirect_uri, std::string_view state) {
  auto addresses = outside::outside_addresses();
  return fmt::format(
      "{}/authorize?audience={}&client_id={}&scope={}&redirect_uri={}&state={}&response_type=code&prompt=consent",
      addresses.atlassian_auth_origin, addresses.atlassian_audience, percent_encode(client_id),
      percent_encode(kAtlassianScope), percent_encode(redirect_uri), percent_encode(state));
}

namespace {

enum class Provider { Bitbucket, Atlassian };

// The port is bound first because the state is built from it. The flow is registered only once the
// bind succeeded: registering cancels the flow before it, so a sign-in that finds no port leaves
// that one running. The wait for the browser goes to the blocking pool.
void authorize(host::App& app, Provider provider, const BitbucketAuthorizeRequest& req, Responder respond) {
  // Captures `respond` by reference, which holds because it is called only before this function
  // returns; the later callback has its own copy.
  auto fail = [&](std::string message) { respond(std::unexpected(std::move(message))); };
  std::string client_id(git::trim_unicode(req.client_id));
  if (client_id.empty()) return fail("OAuth client_id is required");
  auto listener = bind_callback();
  if (!listener) return fail(listener.error());
  // The relay's redirect address carries no port, so the port leads the state: port 5000 gives
  // "5000." followed by random hex.
  auto target = callback_target(listener->port(), true);
  auto handle = register_flow();
  if (!handle) return fail(handle.error());
  auto address = provider == Provider::Bitbucket ? bitbucket_authorize_url(client_id, target.redirect_uri, target.state)
                                                 : atlassian_authorize_url(client_id, target.redirect_uri, target.state);
  // The interface offers the address for copying, in case the browser that opens is the wrong one;
  // a page that misses it still has the browser.
  if (provider == Provider::Atlassian) (void)app.emit("oauth-authorize-url", Json(address));
  if (auto opened = app.open_url(address); !opened) return fail(fmt::format("Failed to open browser: {}", opened.error()));
  auto owned = std::make_shared<CallbackListener>(std::move(*listener));
  blocking(
      [owned, handle = *handle, target] {
        // Moves the listener out of the shared pointer, so this task can do its work only once.
        return wait_for_callback(std::move(*owned), handle, true, target.state);
      },
      [respond, target](std::expected<CallbackCode, std::string> callback) {
        if (!callback) return respond(std::unexpected(callback.error()));
        if (callback->state != target.state) return respond(std::unexpected(std::string("OAuth state mismatch")));
        // The exchange has to name the same redirect address the code was issued for, so both go
        // back together.
        respond(Json{{"code", callback->code}, {"redirect_uri", target.redirect_uri}});
      });
}

// Initialising the constant is what registers the command, before any request can arrive; the
// value itself is not read here.
const bool bitbucket_registered =
    register_async_command("oauth_bitbucket_authorize", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<BitbucketAuthorizeRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      authorize(ctx.app, Provider::Bitbucket, *req, std::move(respond));
    });

const bool atlassian_registered =
    register_async_command("oauth_atlassian_authorize", [](CommandContext& ctx, const Args& args, Responder respond) {
      auto req = args.req<BitbucketAuthorizeRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      authorize(ctx.app, Provider::Atlassian, *req, std::move(respond));
    });

}  // namespace

}  // namespace oauth
}  // namespace dovrelan
