#pragma once
// What the sign-in flows share: the endpoint set of each platform, the authorize address with its
// PKCE challenge, the token-reply reader and the profile lookups.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace dovrelan::oauth {

struct ProviderUrls {
  std::string authorize;
  std::string token;
  std::string user;
  std::optional<std::string> emails;
  std::string scope;
};

// A base address that passed the checks, normalised: lower-case scheme and host, no default port,
// a path of at least "/".
struct BaseUrl {
  std::string href;
  std::string host;
};

std::expected<BaseUrl, std::string> validate_provider_base_url(std::string_view text);
// `platform` already in lower case; an absent or blank base means the public service.
std::expected<ProviderUrls, std::string> provider_urls(std::string_view platform,
                                                       const std::optional<std::string>& base_url);
std::string authorize_url(const ProviderUrls& urls, std::string_view client_id, std::string_view redirect_uri,
                          std::string_view state, std::string_view challenge);

// 43 characters: 32 random bytes in unpadded URL-safe Base64.
std::string pkce_verifier();
// Unpadded URL-safe Base64 of the SHA-256 digest of the verifier.
std::string pkce_challenge(std::string_view verifier);
std::string base64url(std::string_view bytes);

struct TokenReply {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<uint64_t> expires_in;
};
std::expected<TokenReply, std::string> parse_token_body(const Json& json, std::string_view fallback);
std::string token_error_message(const Json& json, std::string_view fallback);

struct Profile {
  std::string username;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
};
std::expected<Profile, std::string> fetch_github_profile(std::string_view token, const ProviderUrls& urls);
std::expected<Profile, std::string> fetch_gitlab_profile(std::string_view token, const ProviderUrls& urls);

// The code exchanges of the browser sign-in.
std::expected<TokenReply, std::string> exchange_github_token(const ProviderUrls& urls, std::string_view client_id,
                                                             std::string_view client_secret, std::string_view code,
                                                             std::string_view verifier, std::string_view redirect_uri);
std::expected<TokenReply, std::string> exchange_gitlab_token(const ProviderUrls& urls, std::string_view client_id,
                                                             std::string_view client_secret, std::string_view code,
                                                             std::string_view verifier, std::string_view redirect_uri);

// The reply of the sign-ins; keys without a value are left out.
struct OAuthResult {
  bool success = false;
  std::optional<std::string> token;
  std::optional<std::string> username;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  std::optional<std::string> error;
  std::optional<std::string> refresh_token;
  std::optional<uint64_t> expires_in;

  static OAuthResult failure(std::string message) {
    OAuthResult r;
    r.error = std::move(message);
    return r;
  }
};
Json result_json(const OAuthResult& result);

std::string ascii_lower(std::string_view text);

// Reads a body as JSON; the failure is the reader's text.
std::expected<Json, std::string> parse_json_body(const std::string& body);

}  // namespace dovrelan::oauth
