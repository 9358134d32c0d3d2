#pragma once
// The addresses of the outside services that sign-in and the hosting clients reach: set when the
// program is built, replaced in-process by tests, and under automation only by an environment
// variable so that end-to-end runs reach fakes on 127.0.0.1.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace dovrelan::outside {

// Origins are written as scheme and host (and port), with no path and no trailing "/".
struct OutsideAddresses {
  std::string github_web_origin;     // public GitHub web site
  std::string github_api_origin;     // public GitHub REST API
  std::string gitlab_origin;         // public GitLab (web and, under "/api/v4", its API)
  std::string bitbucket_web_origin;  // Bitbucket Cloud web host, where its consent page lives
  std::string bitbucket_api_origin;  // Bitbucket Cloud API host (its API lives under "/2.0")
  std::string azure_devops_origin;   // Azure DevOps web host, which organization addresses live under
  std::string atlassian_auth_origin; // Atlassian account-authorization host
  std::string atlassian_audience;    // Atlassian API host name, bare, as the consent page wants it
  std::string relay_site;            // product web site that relays sign-in redirects to 127.0.0.1
  std::string atlassian_account_origin;  // Atlassian account site, where users make API tokens
  // The work tracking clients of the interface: the Atlassian API (site list, Jira through "/ex/jira"),
  // Tempo's REST base, Trello's API and the public-holiday service.
  std::string atlassian_api_origin;
  std::string tempo_api_origin;
  std::string trello_api_origin;
  std::string holiday_api_origin;
  // The OAuth clients registered for this build; empty when it has none, and then no one-click
  // sign-in is offered for that service.
  std::string github_client_id;
  std::string gitlab_client_id;
  std::string bitbucket_client_id;
  std::string atlassian_client_id;
  // The cloud back end (an endpoint ending in "/v1" and a project id); both empty when the build
  // has none, and then the cloud account, backup and announcements stay off.
  std::string cloud_endpoint;
  std::string cloud_project_id;
};

// The addresses this program was built with.
OutsideAddresses built_in_addresses();

// The addresses in force: a replacement when one is set, else the built-in ones.
OutsideAddresses outside_addresses();

// Replaces the addresses for the rest of this process; nullopt puts the built-in ones back.
void replace_outside_addresses(std::optional<OutsideAddresses> addresses);

// The socket origin of a cloud endpoint ("http://host:port/v1" gives "ws://host:port", "https://host/v1"
// "wss://host"), which the page's policy lets it connect to; empty for anything else.
std::string cloud_realtime_origin(std::string_view endpoint);

// Name of the environment variable read by `replace_from_environment`.
inline constexpr std::string_view kEnvironmentVariable = "DOVRELAN_TEST_OUTSIDE_ADDRESSES";

// Reads a JSON object whose keys are the field names above; the keys it holds replace the
// built-in values, the others stay. Anything that is not such an object is refused.
std::expected<OutsideAddresses, std::string> addresses_from_json(std::string_view text);

// What the page needs at boot: every field of the addresses in force, by the names above.
Json page_configuration();

// Called at start-up under automation only: applies the environment variable when it is set.
// A malformed value is refused with a message and the built-in addresses stay.
std::expected<void, std::string> replace_from_environment();

}  // namespace dovrelan::outside
