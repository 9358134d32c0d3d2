/*
 * Prepares and carries out the provider's side of a sign-in with GitHub or GitLab. A base address
 * is validated and expanded into a set of endpoints, which then serves the authorize address, the
 * code exchange and finally the profile lookup with the token obtained. The verifier behind the
 * challenge in the authorize address must be the one given to the exchange, and the redirect
 * address must be the same in both. Nothing is remembered between calls, so the caller carries
 * these values along; failures come back as texts.
 */
#include "oauth/providers.hpp"

#include <algorithm>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "git/commands.hpp"
#include "oauth/http.hpp"
#include "outside_addresses.hpp"

namespace dovrelan::oauth {

namespace {

// Endpoint paths are appended with their own leading slash, so a base ending in "/" would
// otherwise produce "//".
std::string strip_trailing_slashes(std::string s) {
  while (s.ends_with('/')) s.pop_back();
  return s;
}

// One part of a parsed address; nothing when the address has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out = value;
  // libcurl allocated this text, so it must be released with curl_free once it has been copied.
  curl_free(value);
  return out;
}

// A missing key, a null, a value of another type and a body that is not an object all count as
// absent. This keeps an unexpected reply away from get, which would throw on a wrong type.
std::optional<std::string> text_member(const Json& json, std::string_view key) {
  if (!json.is_object()) return std::nullopt;
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string bearer(std::string_view token) { return fmt::format("Bearer {}", token); }

// A lookup whose status is not a success ends here, so that a refused token never passes for a
// signed-in user with a made-up name.
std::expected<Json, std::string> fetch_user(const HttpRequest& request) {
  auto response = send(request);
  if (!response) return std::unexpected(fmt::format("user fetch: {}", response.error()));
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("user fetch: HTTP {}", status_text(response->status)));
  auto json = parse_json_body(response->body);
  if (!json) return std::unexpected(fmt::format("user JSON: {}", json.error()));
  return json;
}

}  // namespace

// Touches only the ASCII letters, whatever the locale; the bytes of multi-byte characters pass
// through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Turns the exception that an empty or malformed body causes into an error value, so that callers
// handle it like a failed request.
std::expected<Json, std::string> parse_json_body(const std::string& body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<BaseUrl, std::string> validate_provider_base_url(std::string_view text) {
  std::string trimmed(git::trim_unicode(text));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // The flag lets unknown schemes through the parser, so that the scheme check further down
  // refuses them with the common message. A text without any scheme already fails here.
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return std::unexpected(fmt::format("Invalid URL: {}", curl_url_strerror(rc)));
  const std::string refused = "Invalid OAuth base URL";
  auto user = url_part(url.get(), CURLUPART_USER);
  // The raw text is searched too, because the parser may report an empty query or fragment, such
  // as a trailing "?", as absent.
  if ((user && !user->empty()) || url_part(url.get(), CURLUPART_PASSWORD) || url_part(url.get(), CURLUPART_QUERY) ||
      url_part(url.get(), CURLUPART_FRAGMENT) || trimmed.find('?') != std::string::npos ||
      trimmed.find('#') != std::string::npos)
    return std::unexpected(refused);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(refused);
  std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  std::string lower_host = ascii_lower(*host);
  bool loopback = lower_host == "localhost" || lower_host == "127.0.0.1" || lower_host == "::1" || lower_host == "[::1]";
  if (!(scheme == "https" || (scheme == "http" && loopback))) return std::unexpected(refused);
  // With this flag a port equal to the scheme's default is reported as absent, so an https address
  // gives the same href with and without ":443".
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  auto path = url_part(url.get(), CURLUPART_PATH).value_or("/");
  if (path.empty()) path = "/";
  BaseUrl base;
  base.host = lower_host;
  base.href = fmt::format("{}://{}{}{}", scheme, lower_host, port ? ":" + *port : "", path);
  return base;
}

std::expected<ProviderUrls, std::string> provider_urls(std::string_view platform,
                                                       const std::optional<std::string>& base_url) {
  auto addresses = outside::outside_addresses();
  bool blank = !base_url || git::trim_unicode(*base_url).empty();
  if (platform == "github") {
    auto base = validate_provider_base_url(blank ? addresses.github_web_origin : *base_url);
    if (!base) return std::unexpected(base.error());
    std::string web = strip_trailing_slashes(base->href);
    auto public_web = validate_provider_base_url(addresses.github_web_origin);
    bool is_public = public_web && public_web->host == base->host;
    std::string api = strip_trailing_slashes(is_public ? addresses.github_api_origin : web + "/api/v3");
    return ProviderUrls{web + "/login/oauth/authorize", web + "/login/oauth/access_token", api + "/user",
                        api + "/user/emails", "repo,read:org,user:email,write:public_key"};
  }
  if (platform == "gitlab") {
    auto base = validate_provider_base_url(blank ? addresses.gitlab_origin : *base_url);
    if (!base) return std::unexpected(base.error());
    std::string web = strip_trailing_slashes(base->href);
    // The API path hangs below the same base for the public service and for other servers, so no
    // host comparison is needed. Without an e-mail endpoint, the user reply is the only source of
    // the address.
    return ProviderUrls{web + "/oauth/authorize", web + "/oauth/token", web + "/api/v4/user", std::nullopt,
                        "api read_user"};
  }
  return std::unexpected(fmt::format("OAuth not supported for platform: {}", platform));
}

// The authorize address goes in unencoded and must have no query of its own; the base address
// check and the fixed path see to that. In the scope, "api read_user" becomes "api%20read_user".
std::string authorize_url(const ProviderUrls& urls, std::string_view client_id, std::string_view redirect_uri,
                          std::string_view state, std::string_view challenge) {
  return fmt::format(
      "{}?client_id={}&response_type=code&redirect_uri={}&scope={}&state={}&code_challenge={}"
      "&code_challenge_method=S256",
      urls.authorize, percent_encode(client_id), percent_encode(redirect_uri), percent_encode(urls.scope),
      percent_encode(state), percent_encode(challenge));
}

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Three bytes become four characters of six bits each: "Man" gives "TWFu". The casts to uint8_t
  // matter where char is signed, since a byte from 0x80 up would otherwise spread its sign over
  // the neighbouring bits.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  // One byte left over gives two characters and two bytes give three, the missing low bits being
  // zero: "M" becomes "TQ" and "Ma" becomes "TWE".
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string pkce_verifier() {
  unsigned char bytes[32];
  RAND_bytes(bytes, sizeof bytes);
  // The length is passed explicitly because random bytes may include zeros.
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The digest covers the verifier's characters as they are later sent to the token endpoint, not
  // the 32 bytes behind them, because the provider hashes that same text to compare.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Prefers the readable description to the short code and passes over a key that is absent, blank
// or not text. With a description of " " and an error of "invalid_grant", the result is
// "invalid_grant".
std::string token_error_message(const Json& json, std::string_view fallback) {
  for (std::string_view key : {"error_description", "error"}) {
    if (auto text = text_member(json, key)) {
      auto trimmed = git::trim_unicode(*text);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::string(fallback);
}

std::expected<TokenReply, std::string> parse_token_body(const Json& json, std::string_view fallback) {
  auto access = text_member(json, "access_token");
  // A usable access token is the sole test of success; everything after this line is optional and
  // cannot fail the reply.
  if (!access || git::trim_unicode(*access).empty()) return std::unexpected(token_error_message(json, fallback));
  TokenReply reply;
  reply.access_token = std::string(git::trim_unicode(*access));
  if (auto refresh = text_member(json, "refresh_token"))
    if (auto trimmed = git::trim_unicode(*refresh); !trimmed.empty()) reply.refresh_token = std::string(trimmed);
  // An unsuitable lifetime is left out rather than refused: 7200 is kept, while -1, 7200.5 and
  // "7200" leave the field empty. The sign is tested first, as converting -1 to unsigned would
  // yield a huge lifetime.
  if (json.is_object())
    if (auto it = json.find("expires_in"); it != json.end() && it->is_number_integer() && it->get<int64_t>() >= 0)
      reply.expires_in = it->get<uint64_t>();
  return reply;
}

std::expected<TokenReply, std::string> exchange_github_token(const ProviderUrls& urls, std::string_view client_id,
                                                             std::string_view client_secret, std::string_view code,
                                                             std::string_view verifier, std::string_view redirect_uri) {
  Json body = {{"client_id", client_id},
               {"client_secret", client_secret},
               {"code", code},
               {"code_verifier", verifier},
               {"redirect_uri", redirect_uri}};
  auto response = send({"POST", urls.token, {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
                        body.dump()});
  if (!response) return std::unexpected(fmt::format("token exchange: {}", response.error()));
  auto json = parse_json_body(response->body);
  if (!json) return std::unexpected(fmt::format("token JSON: {}", json.error()));
  // The body decides, not the status, because GitHub can answer a refused code with status 200 and
  // an error key. The refresh token and the lifetime are left empty for this platform.
  if (auto access = text_member(*json, "access_token")) return TokenReply{*access, std::nullopt, std::nullopt};
  // The first of the two keys that is present decides, and only a text counts.
  for (std::string_view key : {"error_description", "error"}) {
    if (json->is_object() && json->contains(key)) {
      if (auto text = text_member(*json, key)) return std::unexpected(*text);
      // A description of null therefore ends in the general message even if "error" holds a text,
      // whereas token_error_message would go on to that text.
      break;
    }
  }
  return std::unexpected(std::string("token exchange failed"));
}

std::expected<TokenReply, std::string> exchange_gitlab_token(const ProviderUrls& urls, std::string_view client_id,
                                                             std::string_view client_secret, std::string_view code,
                                                             std::string_view verifier, std::string_view redirect_uri) {
  std::vector<std::pair<std::string, std::string>> fields = {{"client_id", std::string(client_id)},
                                                             {"code", std::string(code)},
                                                             {"grant_type", "authorization_code"},
                                                             {"redirect_uri", std::string(redirect_uri)},
                                                             {"code_verifier", std::string(verifier)}};
  // A client without a secret omits the field instead of sending it empty; the verifier still ties
  // the exchange to the sign-in that was started.
  if (!client_secret.empty()) fields.emplace_back("client_secret", std::string(client_secret));
  auto response =
      send({"POST", urls.token, {{"Content-Type", "application/x-www-form-urlencoded"}}, form_body(fields)});
  if (!response) return std::unexpected(fmt::format("token exchange: {}", response.error()));
  auto json = parse_json_body(response->body);
  if (!json) return std::unexpected(fmt::format("token JSON: {}", json.error()));
  return parse_token_body(*json, "GitLab token exchange failed");
}

std::expected<Profile, std::string> fetch_github_profile(std::string_view token, const ProviderUrls& urls) {
  auto user = fetch_user({"GET", urls.user, {{"Authorization", bearer(token)}, {"Accept", "application/vnd.github+json"}}, ""});
  if (!user) return std::unexpected(user.error());
  Profile profile;
  profile.username = text_member(*user, "login").value_or("github-user");
  profile.avatar_url = text_member(*user, "avatar_url");
  profile.email = text_member(*user, "email");
  // The second request is needed only when the user reply has no e-mail text, as happens when the
  // account keeps its address private.
  if (profile.email || !urls.emails) return profile;
  // The e-mail list is a nicety: any failure here leaves the e-mail out.
  auto response = send({"GET", *urls.emails, {{"Authorization", bearer(token)}}, ""});
  if (!response || response->status < 200 || response->status > 299) return profile;
  auto emails = parse_json_body(response->body);
  if (!emails || !emails->is_array() || emails->empty()) return profile;
  // Starting with the first entry gives a list without a primary mark a result too. The pointer
  // refers into emails, which must stay unchanged until the address is read.
  const Json* chosen = &emails->front();
  // The check with contains has to come before the index, since looking up a missing key in a
  // const Json is undefined behaviour.
  for (const auto& entry : *emails)
    if (entry.is_object() && entry.contains("primary") && entry["primary"] == true) {
      chosen = &entry;
      break;
    }
  profile.email = text_member(*chosen, "email");
  return profile;
}

std::expected<Profile, std::string> fetch_gitlab_profile(std::string_view token, const ProviderUrls& urls) {
  auto user = fetch_user({"GET", urls.user, {{"Authorization", bearer(token)}}, ""});
  if (!user) return std::unexpected(user.error());
  Profile profile;
  // The substitute name is reached only after a successful lookup whose reply has no text under
  // "username"; a refused token has already returned an error.
  profile.username = text_member(*user, "username").value_or("gitlab-user");
  profile.email = text_member(*user, "email");
  profile.avatar_url = text_member(*user, "avatar_url");
  return profile;
}

// Presence decides, not content: an empty text or a lifetime of 0 is still written, and "success"
// appears in each reply.
Json result_json(const OAuthResult& r) {
  Json j = {{"success", r.success}};
  if (r.token) j["token"] = *r.token;
  if (r.username) j["username"] = *r.username;
  if (r.email) j["email"] = *r.email;
  if (r.avatar_url) j["avatar_url"] = *r.avatar_url;
  if (r.error) j["error"] = *r.error;
  if (r.refresh_token) j["refresh_token"] = *r.refresh_token;
  if (r.expires_in) j["expires_in"] = *r.expires_in;
  return j;
}

}  // namespace dovrelan::oauth
