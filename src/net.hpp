#pragma once
// The process's TLS set-up and the one thin HTTP layer over libcurl that the backend's own clients
// (the interface's fetch, the hosting listing) share: URL parsing, one exchange at a time, and
// redirects followed by hand so that every hop passes the caller's policy.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovrelan::net {

// Installs the TLS layer's process-wide defaults once; later calls, from any thread, do nothing.
void ensure_provider();

// Tests only: a PEM file of certificate authorities trusted instead of the system's (their HTTPS
// fakes carry certificates of their own making). Empty restores the system's list.
void set_trusted_ca_file(std::string path);

// An IP address; IPv4 fills the first four bytes.
struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  bool operator==(const IpAddress&) const = default;
};

// Dotted-decimal IPv4 or IPv6 text (a zone after "%" is ignored); nothing for anything else.
std::optional<IpAddress> parse_ip(std::string_view text);

// True for an address the connector must not reach.
using AddressGuard = std::function<bool(const IpAddress&)>;

// An absolute URL as libcurl reads it, scheme and host in lower case.
struct Url {
  std::string text;    // the whole URL, normalised
  std::string scheme;  // "http", "https", ...
  std::string host;    // IPv6 hosts keep their brackets; empty when the URL has none
  std::optional<uint16_t> port;  // only when written

  // The written port, else the scheme's default (http 80, https 443), else none.
  std::optional<uint16_t> effective_port() const;
};

// Parses an absolute URL; the error is the parser's reason.
std::expected<Url, std::string> parse_url(std::string_view text);
// Resolves a reference (absolute or relative, as in a Location header) against `base`.
std::expected<Url, std::string> resolve_url(const Url& base, std::string_view reference);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  Url url;
  Headers headers;  // sent as given; libcurl adds only Host (and Content-Length for a body)
  std::optional<std::string> body;
};

struct HttpOptions {
  std::chrono::steady_clock::time_point deadline;  // over every hop and the body
  size_t body_cap = SIZE_MAX;
  AddressGuard refuse_address;  // checked on each address before connecting; may be empty
};

enum class HttpFailure {
  Timeout,         // before the response head arrived
  Connect,         // no connection (name resolution and TLS set-up included)
  Request,         // anything else before the head; a header that cannot be sent
  Redirect,        // a redirect the policy refused
  Body,            // the body could not be read, a time-out while reading it included
  TooLarge,        // the body passes the cap; `size` holds the announced or reached length
  BlockedAddress,  // every address of the host was refused by the guard
};

struct HttpError {
  HttpFailure kind;
  std::string description;  // names the URL, as "error sending request for url (URL)"
  uint64_t size = 0;
  std::string cause;  // a redirect refusal's reason, or the header that cannot be sent; never part of the description
  long status = 0;    // of a response whose body failed
};

struct HttpResponse {
  long status = 0;
  Url url;          // of the final hop
  Headers headers;  // of the final response only, in the order received, names as sent
  std::string body;  // raw bytes
};

// Decides on each redirect: nothing to follow, else the reason for refusing. `chain` holds every
// URL requested so far, the first one first.
using RedirectPolicy = std::function<std::optional<std::string>(const std::vector<Url>& chain, const Url& target)>;

// Whether a header only says how the content is wanted or what it is (Accept, Content-Type,
// User-Agent and the like), compared trimmed and without regard to ASCII case. Any other header may
// carry a credential under a name of its service's own (X-JFrog-Art-Api, X-Access-Key, Bearer, ...).
bool is_plain_header(std::string_view name);

// Sends the request and follows redirects (301, 302, 303, 307 and 308 with a Location) through
// `policy`: 303, and 301 or 302 after a POST, go on as GET without a body; 307 and 308 keep both.
// Only plain headers go on to another host or port. A header whose name is not a
// token or whose value holds CR, LF or NUL fails the request before anything is sent, naming the
// header in `cause` (never its value, which may be a credential).
std::expected<HttpResponse, HttpError> send(HttpRequest request, const HttpOptions& options,
                                            const RedirectPolicy& policy);

// The standard reason phrase of a status code ("Not Found"); empty for an unknown code. HTTP/2
// carries none, so the table is ours.
std::string_view reason_phrase(long status);

// A header's value by name, compared without regard to ASCII case.
const std::string* find_header(const Headers& headers, std::string_view name);

std::string ascii_lower(std::string_view text);

}  // namespace dovrelan::net
