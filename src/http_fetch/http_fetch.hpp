#pragma once
// `http_fetch`: one guarded HTTP request on behalf of the interface, which the web view's
// cross-origin rules would stop. Only http and https, never to an instance-metadata address (by
// name, by any spelling of the address, by redirect or by what a name resolves to), no downgrade
// from https, no credentials carried to another origin, bounded in time, hops and size.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.hpp"
#include "net.hpp"

namespace dovrelan::http_fetch {

struct HttpFetchRequest {
  std::string url;
  std::optional<std::string> method;
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  std::optional<std::string> body;
  std::optional<uint64_t> timeout_ms;
};

struct HttpFetchResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, one value each
  std::string body;  // UTF-8, invalid sequences replaced
};
void to_json(Json& j, const HttpFetchResponse& r);

inline constexpr uint64_t kMaxBody = 12'582'912;
inline constexpr size_t kMaxRedirects = 4;

// The addresses no request may reach: 0.0.0.0, 169.254.0.0/16 and the cloud metadata addresses
// outside it (100.100.100.200, 192.0.0.192, 168.63.129.16); ::, fe80::/10 and the metadata
// endpoints' IPv6 addresses; an IPv6 address that carries an IPv4 one (mapped, compatible, NAT64
// 64:ff9b::/96 and 64:ff9b:1::/48 at every placement, 6to4 2002::/16, Teredo) as that IPv4 address.
bool is_blocked_address(const net::IpAddress& ip);

// A host written as an IPv4 address in any form the URL standard accepts (decimal, octal or hex
// parts, fewer than four parts, one trailing dot), as the address it means.
std::optional<net::IpAddress> numeric_ipv4(std::string_view host);

// True when the URL's host is refused: no host, an address `refuse` refuses, or an instance-metadata
// name (one trailing dot ignored).
bool is_blocked_host(const net::Url& url, const net::AddressGuard& refuse);

// The trimmed URL parsed and checked: "Invalid URL: {}", "Unsupported URL scheme: {}" or
// "Blocked URL host".
std::expected<net::Url, std::string> validate_url(std::string_view text, const net::AddressGuard& refuse);

// The request itself. `refuse` judges both the URL's host and every address actually connected
// to, on every hop; the command passes `is_blocked_address`.
std::expected<HttpFetchResponse, std::string> fetch(const HttpFetchRequest& req, const net::AddressGuard& refuse);

}  // namespace dovrelan::http_fetch
