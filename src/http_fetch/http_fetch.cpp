/*
 * Carries out one HTTP request described by a command's arguments and turns the outcome into a
 * response or an error text. fetch validates the URL, settles the method and timeout, and then
 * calls net::send with an address guard and a policy that judges redirects. The same host check
 * serves the first URL and the redirect targets, and it recognises addresses in unusual spellings
 * as well as names. The command at the end runs this blocking work on the task runtime and replies
 * from there.
 */
#include "http_fetch/http_fetch.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "command_bus.hpp"
#include "git/commands.hpp"
#include "git/executor.hpp"
#include "json_read.hpp"
#include "runtime/task_runtime.hpp"

namespace dovrelan {

template <> struct JsonReader<http_fetch::HttpFetchRequest> {
  static http_fetch::HttpFetchRequest read(const Json& raw) {
    Json j = git::record_object(raw, {"url", "method", "headers", "body", "timeout_ms"});
    Fields f(j, "struct HttpFetchRequest");
    http_fetch::HttpFetchRequest r;
    f.req("url", r.url);
    f.req("method", r.method);
    f.req("body", r.body);
    f.req("timeout_ms", r.timeout_ms);
    // Absent and null headers both leave r.headers unset, while an empty object gives an empty
    // list; fetch treats the two alike.
    if (f.has("headers") && !j.at("headers").is_null()) {
      const Json& headers = j.at("headers");
      if (!headers.is_object()) throw ArgError(fmt::format("invalid type: {}, expected a map", describe_json(headers)));
      r.headers.emplace();
      for (const auto& [name, value] : headers.items()) r.headers->emplace_back(name, read_json<std::string>(value));
    }
    return r;
  }
};

namespace http_fetch {

void to_json(Json& j, const HttpFetchResponse& r) {
  Json headers = Json::object();
  for (const auto& [name, value] : r.headers) headers[name] = value;
  j = Json{{"status", r.status}, {"headers", std::move(headers)}, {"body", r.body}};
}

namespace {

constexpr uint64_t kDefaultTimeoutMs = 30'000;
constexpr uint64_t kMinTimeoutMs = 1'000;
constexpr uint64_t kMaxTimeoutMs = 900'000;

// The instance-metadata endpoints of the large cloud platforms.
constexpr std::string_view kMetadataName = "metadata.google.internal";
constexpr std::string_view kMetadataAlias = "metadata.goog";
// Outside the link-local block: Alibaba Cloud's metadata service, Oracle Cloud's older one and
// Azure's platform endpoint (the VM agent's wire server).
constexpr std::array<std::array<uint8_t, 4>, 3> kMetadataIpv4 = {{{100, 100, 100, 200}, {192, 0, 0, 192}, {168, 63, 129, 16}}};
// The metadata services of AWS, Google Cloud and Oracle Cloud on IPv6.
constexpr std::string_view kMetadataIpv6[] = {"fd00:ec2::254", "fd20:ce::254", "fd00:c1::a9fe:a9fe"};

bool blocked_ipv4(const uint8_t* b) {
  bool unspecified = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
  if (unspecified || (b[0] == 169 && b[1] == 254)) return true;
  return std::ranges::any_of(kMetadataIpv4, [&](const auto& a) { return std::equal(a.begin(), a.end(), b); });
}

// The IPv4 addresses that an IPv6 address carries and that reach it through a translator or a
// tunnel: mapped (::ffff:a.b.c.d), translated (::ffff:0:a.b.c.d), compatible (::a.b.c.d, "::"
// included), NAT64 with the well-known prefix (64:ff9b::a.b.c.d) or a local one (64:ff9b:1::/48,
// wherever a prefix of 48, 56, 64 or 96 bits puts the address), 6to4 (2002:AABB:CCDD::) and Teredo
// (2001::/32, the client's address inverted in the last 32 bits).
std::vector<std::array<uint8_t, 4>> embedded_ipv4(const std::array<uint8_t, 16>& b) {
  // The range is half open: zero(0, 10) tests bytes 0 to 9.
  auto zero = [&](size_t from, size_t to) { return std::all_of(b.begin() + from, b.begin() + to, [](uint8_t x) { return x == 0; }); };
  auto at = [&](std::initializer_list<size_t> places) {
    std::array<uint8_t, 4> v4{};
    size_t i = 0;
    for (size_t place : places) v4[i++] = b[place];
    return v4;
  };
  std::vector<std::array<uint8_t, 4>> out;
  if (zero(0, 10) && ((b[10] == 0xff && b[11] == 0xff) || (b[10] == 0 && b[11] == 0))) out.push_back(at({12, 13, 14, 15}));
  if (zero(0, 8) && b[8] == 0xff && b[9] == 0xff && zero(10, 12)) out.push_back(at({12, 13, 14, 15}));
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    if (zero(4, 12)) out.push_back(at({12, 13, 14, 15}));
    // With a 48-bit prefix, 64:ff9b:1:a9fe:a9:fe00:: holds a9 fe in bytes 6 and 7 and again in 9
    // and 10, with the ignored byte 8 between them, so the first placement reads 169.254.169.254.
    if (b[4] == 0x00 && b[5] == 0x01) {
      // The translator's prefix length cannot be seen from the address, and a translator ignores
      // the octet at bits 64 to 71 and whatever follows the address (the suffix), so every
      // placement is judged, whatever those bytes hold. A placement of zeros only is the padding
      // of another placement, not 0.0.0.0, unless the address holds nothing else.
      const std::array<std::array<uint8_t, 4>, 4> placements = {
          at({6, 7, 9, 10}), at({7, 9, 10, 11}), at({9, 10, 11, 12}), at({12, 13, 14, 15})};
      constexpr std::array<uint8_t, 4> nothing{};
      for (const auto& v4 : placements)
        if (v4 != nothing) out.push_back(v4);
      if (zero(6, 8) && zero(9, 16)) out.push_back(nothing);
    }
  }
  // 2002:a9fe:a9fe:: yields 169.254.169.254.
  if (b[0] == 0x20 && b[1] == 0x02) out.push_back(at({2, 3, 4, 5}));
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) {
    // Last bytes of 56 01 56 01 invert to a9 fe a9 fe, which is 169.254.169.254.
    auto client = at({12, 13, 14, 15});
    for (auto& x : client) x = uint8_t(~x);
    out.push_back(client);
  }
  return out;
}

// The result is a view into the argument's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// The prefix names the kind of failure for the caller. A failed name lookup has no kind of its own
// here: it is a Request failure whose description contains "dns" or "resolve" in any letter case,
// so the prefix depends on the client's wording.
std::string map_client_error(const net::HttpError& e) {
  switch (e.kind) {
    case net::HttpFailure::Timeout: return "timeout: " + e.description;
    case net::HttpFailure::Connect: return "ECONNREFUSED: " + e.description;
    case net::HttpFailure::Request: {
      std::string lower = net::ascii_lower(e.description);
      if (lower.find("dns") != std::string::npos || lower.find("resolve") != std::string::npos)
        return "ENOTFOUND: " + e.description;
      return e.description;
    }
    default: return e.description;
  }
}

bool visible_ascii(std::string_view value) {
  // Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they exceed
  // 0x7e). An empty value passes.
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

}  // namespace

bool is_blocked_address(const net::IpAddress& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6) return blocked_ipv4(b.data());
  // The mask keeps the top ten bits, so this matches the link-local block fe80::/10, from fe80 to
  // febf.
  if ((((b[0] << 8) | b[1]) & 0xffc0) == 0xfe80) return true;
  // Parsed once, on the first IPv6 address that gets this far. The parse result is dereferenced
  // unchecked, so an entry added to kMetadataIpv6 must be a valid address.
  static const std::vector<net::IpAddress> metadata = [] {
    std::vector<net::IpAddress> out;
    for (auto text : kMetadataIpv6) out.push_back(*net::parse_ip(text));
    return out;
  }();
  if (std::ranges::find(metadata, ip) != metadata.end()) return true;
  return std::ranges::any_of(embedded_ipv4(b), [](const auto& v4) { return blocked_ipv4(v4.data()); });
}

// Reads a host as an IPv4 address in the looser spellings that resolvers also accept: one to four
// parts, each decimal, octal or hexadecimal. 2852039166, 0xa9fea9fe and 0251.0376.0251.0376 all
// give 169.254.169.254. Anything else gives nullopt, which lets the caller go on to treat it as
// IPv6 or a name.
std::optional<net::IpAddress> numeric_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed, as in "127.0.0.1."; a second leaves an empty part, which is
  // rejected below.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    int base = 10;
    // A bare "0x" has no digits left after the prefix and counts as 0. A single "0" stays decimal.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      base = 16;
      part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
      base = 8;
      part.remove_prefix(1);
    } else if (part.empty()) {
      return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : part) {
      int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                 : 99;
      // The 99 given to other characters exceeds every base. The test also rejects "08", since 8
      // is no octal digit.
      if (digit >= base) return std::nullopt;
      value = value * base + uint64_t(digit);
      // Checking after each digit keeps the value within 32 bits, so the next multiplication
      // cannot overflow 64.
      if (value > 0xffffffffULL) return std::nullopt;
    }
    numbers.push_back(value);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all the bytes the earlier ones leave: below 2^32 when alone, 2^24 after
  // one part, 2^8 after three. So 169.16689662 is accepted and means 169.254.169.254.
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  net::IpAddress ip;
  for (int i = 0; i < 4; ++i) ip.bytes[size_t(i)] = uint8_t(address >> (8 * (3 - i)));
  return ip;
}

// Judges the host as written and resolves no name. Literal addresses go to the guard, and an empty
// guard lets them pass; names are compared with the metadata names whatever the guard is.
bool is_blocked_host(const net::Url& url, const net::AddressGuard& refuse) {
  std::string_view host = url.host;
  if (host.empty()) return true;
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  // IPv4 spellings are tried before names, since a host such as 2852039166 would otherwise pass as
  // an ordinary name.
  auto ip = numeric_ipv4(host);
  if (!ip && host.find(':') != std::string_view::npos) ip = net::parse_ip(host);
  if (ip) return refuse && refuse(*ip);
  std::string name = net::ascii_lower(host);
  // A fully qualified name with its final dot means the same host, so the dot is dropped before
  // comparing.
  if (name.ends_with('.')) name.pop_back();
  return name == kMetadataName || name == kMetadataAlias ||
         (name.size() > kMetadataName.size() && name.ends_with(fmt::format(".{}", kMetadataName)));
}

std::expected<net::Url, std::string> validate_url(std::string_view text, const net::AddressGuard& refuse) {
  auto url = net::parse_url(text);
  if (!url) return std::unexpected("Invalid URL: " + url.error());
  if (url->scheme != "http" && url->scheme != "https") return std::unexpected("Unsupported URL scheme: " + url->scheme);
  if (is_blocked_host(*url, refuse)) return std::unexpected(std::string("Blocked URL host"));
  return url;
}

std::expected<HttpFetchResponse, std::string> fetch(const HttpFetchRequest& req, const net::AddressGuard& refuse) {
  auto url = validate_url(trim(req.url), refuse);
  if (!url) return std::unexpected(url.error());
  // trim returns a view of the temporary string from value_or, so upper_ascii has to copy it
  // within this same statement.
  std::string method = upper_ascii(trim(req.method.value_or("GET")));
  // Unset gives 30 s, 0 is raised to 1 s, and 5,000,000 ms is cut to 900 s.
  uint64_t timeout_ms = std::clamp(req.timeout_ms.value_or(kDefaultTimeoutMs), kMinTimeoutMs, kMaxTimeoutMs);
  // Any header but a plain one may be a credential of its service's own: such a request stays on
  // its first host and port.
  bool credentials = false;
  if (req.headers)
    for (const auto& [name, value] : *req.headers) credentials = credentials || (!trim(name).empty() && !net::is_plain_header(name));

  net::ensure_provider();
  static constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  if (std::find(std::begin(kMethods), std::end(kMethods), method) == std::end(kMethods))
    return std::unexpected("Unsupported HTTP method: " + method);

  net::HttpRequest request{method, *url, {}, req.body};
  if (req.headers)
    for (const auto& [name, value] : *req.headers)
      if (!trim(name).empty()) request.headers.emplace_back(name, value);

  // The limit is a fixed point in time, set once before sending, not a duration that starts again
  // with each redirect.
  net::HttpOptions options{std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms), kMaxBody, refuse};
  // Returns the reason to refuse a redirect, or nullopt to follow it. It borrows refuse and
  // credentials by reference, so it must not outlive this call.
  auto policy = [&](const std::vector<net::Url>& chain, const net::Url& target) -> std::optional<std::string> {
    // The chain includes the first URL, so its size is one more than the redirects already
    // followed.
    if (chain.size() >= kMaxRedirects + 1) return "too many redirects";
    if (is_blocked_host(target, refuse)) return "blocked redirect target";
    const net::Url& first = chain.front();
    if (first.scheme == "https" && target.scheme != "https") return "insecure redirect downgrade";
    // Compared with the first URL, not the previous hop. With credentials, even a move from http
    // to https on one host is refused, as the port changes from 80 to 443.
    if (credentials && (target.host != first.host || target.effective_port() != first.effective_port()))
      return "cross-origin redirect blocked with auth headers";
    return std::nullopt;
  };
  auto response = net::send(std::move(request), options, policy);
  if (!response) {
    const auto& e = response.error();
    if (e.kind == net::HttpFailure::BlockedAddress) return std::unexpected(std::string("Blocked URL host"));
    if (e.kind == net::HttpFailure::TooLarge)
      return std::unexpected(fmt::format("Response body too large ({} bytes; max {})", e.size, kMaxBody));
    // The reason travels with the refusal, so the page can tell why a redirect was not followed or
    // which of its headers could not be sent.
    if (!e.cause.empty()) return std::unexpected(fmt::format("{}: {}", map_client_error(e), e.cause));
    return std::unexpected(map_client_error(e));
  }

  HttpFetchResponse out;
  out.status = response->status;
  for (auto& [name, value] : response->headers) {
    if (!visible_ascii(value)) continue;
    std::string lower = net::ascii_lower(name);
    // Names are merged in lower case and the last value wins: "Set-Cookie: a=1" followed by
    // "set-cookie: b=2" leaves one entry, b=2, in the first one's place.
    auto same = std::find_if(out.headers.begin(), out.headers.end(), [&](const auto& h) { return h.first == lower; });
    if (same != out.headers.end()) same->second = std::move(value);
    else out.headers.emplace_back(std::move(lower), std::move(value));
  }
  out.body = git::decode_lossy(std::move(response->body));
  return out;
}

namespace {

// A call may wait up to 900 s: off the command workers.
const bool http_fetch_registered =
    register_async_command("http_fetch", [](CommandContext&, const Args& args, Responder respond) {
      auto req = args.req<HttpFetchRequest>();
      if (!req) return respond(std::unexpected(req.error()));
      // The handler returns before the fetch ends, so the task must own both the request and the
      // responder; references to them would dangle.
      TaskRuntime::global().spawn_blocking([req = std::move(*req), respond = std::move(respond)] {
        respond(to_reply(fetch(req, is_blocked_address)));
      });
    });

}  // namespace

}  // namespace http_fetch
}  // namespace dovrelan
