#pragma once
// `provider_list_repos`: the repositories one hosting account can reach on GitHub, GitLab, Azure
// DevOps or Bitbucket Cloud, read page by page with the account's token. Nothing is stored; a
// failure after some pages keeps what was read and says why the list stops there.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "net.hpp"
#include "provider/records.hpp"

namespace dovrelan::provider {

struct ProviderListReposRequest {
  std::string platform;
  std::string token;
  std::optional<std::string> api_url;
  uint32_t per_page = 30;
  std::optional<uint32_t> max_repos;
  std::optional<std::string> username;
};

struct ProviderListReposResponse {
  std::vector<RemoteRepo> repos;
  std::optional<std::string> message;
  bool truncated = false;
};
void to_json(Json& j, const ProviderListReposResponse& r);

std::expected<ProviderListReposResponse, std::string> provider_list_repos(const ProviderListReposRequest& req);

// The next-page address of a "Link" header (rel="next"), if any.
std::optional<std::string> link_next(const net::Headers& headers);
// The next-page address from GitLab's "x-next-page": the current address with its "page" replaced.
std::optional<std::string> gitlab_next_page(const net::Headers& headers, std::string_view current_url);
// Equal scheme, host and port (a missing port counting as the scheme's default); false when either
// is not an absolute URL.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace dovrelan::provider
