/*
 * Keeps the outside service addresses in force for the process: built-in values fixed by macros at
 * compile time, and one optional replacement that stands in for them as a whole. Readers receive a
 * copy taken under a mutex, so a set of addresses already in hand does not change when the
 * replacement does. Text from the environment is laid over the built-in values and becomes the
 * replacement only after each of its keys and values has been accepted. One field table serves
 * both that reading and the JSON for the page, so the page's form can be read back in.
 */
#include "outside_addresses.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "json.hpp"

// The build sets these from its cache settings; a build without them gets the public services.
#ifndef DOVRELAN_GITHUB_WEB_ORIGIN
#define DOVRELAN_GITHUB_WEB_ORIGIN "https://github.com"
#endif
#ifndef DOVRELAN_GITHUB_API_ORIGIN
#define DOVRELAN_GITHUB_API_ORIGIN "https://api.github.com"
#endif
#ifndef DOVRELAN_GITLAB_ORIGIN
#define DOVRELAN_GITLAB_ORIGIN "https://gitlab.com"
#endif
#ifndef DOVRELAN_BITBUCKET_WEB_ORIGIN
#define DOVRELAN_BITBUCKET_WEB_ORIGIN "https://bitbucket.org"
#endif
#ifndef DOVRELAN_BITBUCKET_API_ORIGIN
#define DOVRELAN_BITBUCKET_API_ORIGIN "https://api.bitbucket.org"
#endif
#ifndef DOVRELAN_AZURE_DEVOPS_ORIGIN
#define DOVRELAN_AZURE_DEVOPS_ORIGIN "https://dev.azure.com"
#endif
#ifndef DOVRELAN_ATLASSIAN_AUTH_ORIGIN
#define DOVRELAN_ATLASSIAN_AUTH_ORIGIN "https://auth.atlassian.com"
#endif
#ifndef DOVRELAN_ATLASSIAN_AUDIENCE
#define DOVRELAN_ATLASSIAN_AUDIENCE "api.atlassian.com"
#endif
#ifndef DOVRELAN_RELAY_SITE
#define DOVRELAN_RELAY_SITE "https://dovrelan.app"
#endif
#ifndef DOVRELAN_ATLASSIAN_ACCOUNT_ORIGIN
#define DOVRELAN_ATLASSIAN_ACCOUNT_ORIGIN "https://id.atlassian.com"
#endif
#ifndef DOVRELAN_ATLASSIAN_API_ORIGIN
#define DOVRELAN_ATLASSIAN_API_ORIGIN "https://api.atlassian.com"
#endif
#ifndef DOVRELAN_TEMPO_API_ORIGIN
#define DOVRELAN_TEMPO_API_ORIGIN "https://api.tempo.io"
#endif
#ifndef DOVRELAN_TRELLO_API_ORIGIN
#define DOVRELAN_TRELLO_API_ORIGIN "https://api.trello.com"
#endif
#ifndef DOVRELAN_HOLIDAY_API_ORIGIN
#define DOVRELAN_HOLIDAY_API_ORIGIN "https://date.nager.at"
#endif
#ifndef DOVRELAN_GITHUB_CLIENT_ID
#define DOVRELAN_GITHUB_CLIENT_ID ""
#endif
#ifndef DOVRELAN_GITLAB_CLIENT_ID
#define DOVRELAN_GITLAB_CLIENT_ID ""
#endif
#ifndef DOVRELAN_BITBUCKET_CLIENT_ID
#define DOVRELAN_BITBUCKET_CLIENT_ID ""
#endif
#ifndef DOVRELAN_ATLASSIAN_CLIENT_ID
#define DOVRELAN_ATLASSIAN_CLIENT_ID ""
#endif
#ifndef DOVRELAN_CLOUD_ENDPOINT
#define DOVRELAN_CLOUD_ENDPOINT ""
#endif
#ifndef DOVRELAN_CLOUD_PROJECT_ID
#define DOVRELAN_CLOUD_PROJECT_ID ""
#endif

namespace dovrelan::outside {

namespace {

// Guards replacement; both the reader and the writer below hold it for their whole body.
std::mutex replacement_mutex;
// Empty means the built-in addresses apply. A value here is a complete set, not a list of
// differences.
std::optional<OutsideAddresses> replacement;

// Each field with its name in the JSON form, so that reading and the tests agree on the names.
struct Field {
  // Views a string literal from the table below, which lives as long as the program.
  std::string_view name;
  // A pointer to member, so one table entry can read or write its field in whichever
  // OutsideAddresses object it is applied to.
  std::string OutsideAddresses::*member;
};
// A new struct field needs an entry here as well: without it addresses_from_json refuses the name
// as unknown and page_configuration leaves it out, even if built_in_addresses fills it.
constexpr Field kFields[] = {
    {"github_web_origin", &OutsideAddresses::github_web_origin},
    {"github_api_origin", &OutsideAddresses::github_api_origin},
    {"gitlab_origin", &OutsideAddresses::gitlab_origin},
    {"bitbucket_web_origin", &OutsideAddresses::bitbucket_web_origin},
    {"bitbucket_api_origin", &OutsideAddresses::bitbucket_api_origin},
    {"azure_devops_origin", &OutsideAddresses::azure_devops_origin},
    {"atlassian_auth_origin", &OutsideAddresses::atlassian_auth_origin},
    {"atlassian_audience", &OutsideAddresses::atlassian_audience},
    {"relay_site", &OutsideAddresses::relay_site},
    {"atlassian_account_origin", &OutsideAddresses::atlassian_account_origin},
    {"atlassian_api_origin", &OutsideAddresses::atlassian_api_origin},
    {"tempo_api_origin", &OutsideAddresses::tempo_api_origin},
    {"trello_api_origin", &OutsideAddresses::trello_api_origin},
    {"holiday_api_origin", &OutsideAddresses::holiday_api_origin},
    {"github_client_id", &OutsideAddresses::github_client_id},
    {"gitlab_client_id", &OutsideAddresses::gitlab_client_id},
    {"bitbucket_client_id", &OutsideAddresses::bitbucket_client_id},
    {"atlassian_client_id", &OutsideAddresses::atlassian_client_id},
    {"cloud_endpoint", &OutsideAddresses::cloud_endpoint},
    {"cloud_project_id", &OutsideAddresses::cloud_project_id},
};

}  // namespace

// Designated initializers must follow the declaration order in the header, so reordering the
// struct means reordering this list. A string field left out here would compile and simply be
// empty.
OutsideAddresses built_in_addresses() {
  return {
      .github_web_origin = DOVRELAN_GITHUB_WEB_ORIGIN,
      .github_api_origin = DOVRELAN_GITHUB_API_ORIGIN,
      .gitlab_origin = DOVRELAN_GITLAB_ORIGIN,
      .bitbucket_web_origin = DOVRELAN_BITBUCKET_WEB_ORIGIN,
      .bitbucket_api_origin = DOVRELAN_BITBUCKET_API_ORIGIN,
      .azure_devops_origin = DOVRELAN_AZURE_DEVOPS_ORIGIN,
      .atlassian_auth_origin = DOVRELAN_ATLASSIAN_AUTH_ORIGIN,
      .atlassian_audience = DOVRELAN_ATLASSIAN_AUDIENCE,
      .relay_site = DOVRELAN_RELAY_SITE,
      .atlassian_account_origin = DOVRELAN_ATLASSIAN_ACCOUNT_ORIGIN,
      .atlassian_api_origin = DOVRELAN_ATLASSIAN_API_ORIGIN,
      .tempo_api_origin = DOVRELAN_TEMPO_API_ORIGIN,
      .trello_api_origin = DOVRELAN_TRELLO_API_ORIGIN,
      .holiday_api_origin = DOVRELAN_HOLIDAY_API_ORIGIN,
      .github_client_id = DOVRELAN_GITHUB_CLIENT_ID,
      .gitlab_client_id = DOVRELAN_GITLAB_CLIENT_ID,
      .bitbucket_client_id = DOVRELAN_BITBUCKET_CLIENT_ID,
      .atlassian_client_id = DOVRELAN_ATLASSIAN_CLIENT_ID,
      .cloud_endpoint = DOVRELAN_CLOUD_ENDPOINT,
      .cloud_project_id = DOVRELAN_CLOUD_PROJECT_ID,
  };
}

// Returns by value because a reference into replacement would outlive the lock.
OutsideAddresses outside_addresses() {
  std::lock_guard lock(replacement_mutex);
  return replacement ? *replacement : built_in_addresses();
}

// A later call discards the earlier set entirely; the two are not merged.
void replace_outside_addresses(std::optional<OutsideAddresses> addresses) {
  std::lock_guard lock(replacement_mutex);
  replacement = std::move(addresses);
}

std::string cloud_realtime_origin(std::string_view endpoint) {
  std::string_view scheme;
  // The page's socket uses the same level of encryption as the endpoint. The prefix match is
  // case-sensitive, and other schemes give an empty result.
  if (endpoint.starts_with("http://")) scheme = "ws://";
  else if (endpoint.starts_with("https://")) scheme = "wss://";
  else return {};
  // What follows the "//", such as "host:8443/v1", is cut at its first "/" to leave "host:8443".
  // Without a "/" find returns npos and substr keeps the whole rest.
  std::string_view rest = endpoint.substr(endpoint.find("//") + 2);
  std::string_view host = rest.substr(0, rest.find('/'));
  // The origin goes into the page's policy text: a host with anything but host and port
  // characters could widen it, so such an endpoint gets no socket at all.
  auto allowed = [](char ch) {
    // Square brackets and colons admit IPv6 hosts such as "[::1]:8080". A space, ";" or "*" is
    // refused, and so is the "@" of "user@host".
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' ||
           ch == ':' || ch == '[' || ch == ']';
  };
  if (host.empty() || !std::ranges::all_of(host, allowed)) return {};
  return std::string(scheme) + std::string(host);
}

// Works on its own copy of the addresses, so the lock is not held while the JSON is built.
Json page_configuration() {
  OutsideAddresses addresses = outside_addresses();
  Json json = Json::object();
  for (const auto& field : kFields) json[std::string(field.name)] = addresses.*(field.member);
  return json;
}

// Starts from the built-in set, not from a replacement in force, so successive calls do not build
// on each other. A text holding only "relay_site" changes that one field.
std::expected<OutsideAddresses, std::string> addresses_from_json(std::string_view text) {
  // The last argument turns parse exceptions off; malformed text comes back as a discarded value,
  // which the next test catches.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return std::unexpected(std::string(kEnvironmentVariable) + " must hold a JSON object");
  OutsideAddresses addresses = built_in_addresses();
  for (const auto& [key, value] : json.items()) {
    const Field* field = nullptr;
    // No match leaves field null, so a misspelt key is reported instead of being silently ignored.
    for (const auto& f : kFields)
      if (f.name == key) field = &f;
    if (!field) return std::unexpected(std::string(kEnvironmentVariable) + ": unknown key " + key);
    // Numbers and null are refused too; null is not a way to ask for the built-in value.
    if (!value.is_string())
      return std::unexpected(std::string(kEnvironmentVariable) + ": " + key + " must be a text");
    addresses.*(field->member) = value.get<std::string>();
  }
  return addresses;
}

std::expected<void, std::string> replace_from_environment() {
  // getenv needs a null-terminated name, which a string_view does not promise, hence the temporary
  // string.
  const char* text = std::getenv(std::string(kEnvironmentVariable).c_str());
  // An unset variable and an empty one both count as success and leave the addresses as they are.
  if (!text || !*text) return {};
  auto addresses = addresses_from_json(text);
  if (!addresses) return std::unexpected(addresses.error());
  replace_outside_addresses(std::move(*addresses));
  return {};
}

}  // namespace dovrelan::outside
