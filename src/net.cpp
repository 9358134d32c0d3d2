/*
 * Parses and resolves URLs with libcurl and sends HTTP requests, following redirects itself
 * instead of leaving them to libcurl. send checks the headers, then calls exchange once for each
 * hop; exchange runs one transfer, and its callbacks record status, headers, body and the reason
 * for an early stop in an Exchange on the stack. Between hops send asks the caller's policy,
 * rewrites the method and drops headers that must not reach another host. The CA file path is
 * state shared by all transfers and is guarded by a mutex.
 */
#include "net.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>

namespace dovrelan::net {

// Process-wide set-up of OpenSSL and libcurl, run once however often this is called; a concurrent
// caller waits until the first has finished. It belongs before the first transfer, because
// libcurl's global set-up is not thread-safe in every version.
void ensure_provider() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A failure here means someone initialised the library first; their setup stays.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

namespace {

// A function-local static is created on first use, so the path can be set even while other static
// objects are still being initialised. The same holds for ca_file.
std::mutex& ca_mutex() {
  static std::mutex m;
  return m;
}

std::string& ca_file() {
  static std::string path;
  return path;
}

// Returns a copy made under the lock, so a concurrent set_trusted_ca_file cannot change the text
// while a transfer is being set up.
std::string trusted_ca_file() {
  std::lock_guard lock(ca_mutex());
  return ca_file();
}

}  // namespace

// Takes effect from the next exchange, which may be a later hop of a send already running. An
// empty path goes back to libcurl's default CA setting.
void set_trusted_ca_file(std::string path) {
  std::lock_guard lock(ca_mutex());
  ca_file() = std::move(path);
}

// Changes only A to Z, independent of the C locale; bytes of non-ASCII text pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::optional<IpAddress> parse_ip(std::string_view text) {
  // Cuts off an IPv6 zone, as inet_pton does not accept one: "fe80::1%eth0" is read as "fe80::1".
  // Without a '%', find gives npos and the whole text is kept.
  std::string s(text.substr(0, text.find('%')));
  IpAddress ip;
  // An IPv4 address fills the first four bytes, in network order; v6 tells the reader how many
  // bytes count. on_open_socket fills an IpAddress the same way, so both can be judged by the same
  // rules.
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

// ---- URLs ----

std::optional<uint16_t> Url::effective_port() const {
  if (port) return port;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

namespace {

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// An absent part and a failed read both come back as empty text. libcurl allocates the value, so
// it is copied and then released with curl_free.
std::string url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

std::expected<Url, std::string> read_parsed(CURLU* u) {
  Url url;
  url.scheme = ascii_lower(url_part(u, CURLUPART_SCHEME));
  url.host = ascii_lower(url_part(u, CURLUPART_HOST));
  // libcurl keeps the host's letter case; written back lower-cased, the URL is the one compared.
  if (!url.host.empty()) curl_url_set(u, CURLUPART_HOST, url.host.c_str(), 0);
  // libcurl reports a port only when the URL names one, so url.port stays empty otherwise and
  // effective_port supplies 80 or 443. The parser has already rejected ports above 65535, so the
  // narrowing loses nothing.
  std::string port = url_part(u, CURLUPART_PORT);
  if (!port.empty()) url.port = uint16_t(std::stoul(port));
  // Read last, so that the text contains the lower-cased host written back above.
  url.text = url_part(u, CURLUPART_URL);
  if (url.text.empty()) return std::unexpected(std::string("invalid URL"));
  return url;
}

// The first flag lets URLs with schemes libcurl cannot fetch be parsed, so callers can reject them
// by scheme. The second encodes characters such as a space instead of failing on them.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

std::string parse_reason(CURLUcode code, std::string_view text) {
  // libcurl calls a text without "scheme:" a bad scheme; the usual name for it is clearer.
  if (code == CURLUE_BAD_SCHEME && text.find(':') == std::string_view::npos) return "relative URL without a base";
  return curl_url_strerror(code);
}

// The scheme of a text that starts "scheme:", lower-cased.
std::optional<std::string> leading_scheme(std::string_view text) {
  // The text before the first colon must begin with a letter and go on with letters, digits, '+',
  // '-' or '.'. "HTTP:x" gives "http", while ":x", "1a:x" and "a b:c" give none.
  size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return ascii_lower(scheme);
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
  // libcurl reads a C text: the URL would end at the NUL and another address be reached.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("URL contains a NUL byte"));
  CurlUrl u(curl_url(), curl_url_cleanup);
  std::string owned(text);
  CURLUcode code = curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), kUrlFlags);
  if (code != CURLUE_OK) {
    // Schemes without an authority ("mailto:x") are URLs all the same: their scheme is what fails.
    auto scheme = leading_scheme(text);
    // Only the text and scheme are filled in; host and port stay empty, so effective_port gives
    // none. A malformed http or https URL does not take this way out and is reported as an error.
    if (scheme && *scheme != "http" && *scheme != "https") return Url{owned, *scheme, {}, std::nullopt};
    return std::unexpected(parse_reason(code, text));
  }
  return read_parsed(u.get());
}

// Resolves a reference as a browser does with a link: base path "/a/b" with "c" gives "/a/c", and
// an absolute URL replaces the base entirely. The base must be a URL libcurl can parse, which a
// "mailto:x" result of parse_url is not.
std::expected<Url, std::string> resolve_url(const Url& base, std::string_view reference) {
  CurlUrl u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, base.text.c_str(), kUrlFlags) != CURLUE_OK)
    return std::unexpected(std::string("invalid base URL"));
  if (reference.find('\0') != std::string_view::npos) return std::unexpected(std::string("URL contains a NUL byte"));
  std::string owned(reference);
  // Setting a whole URL on a handle that already holds one makes libcurl resolve it against the
  // first, so the base has to be set before this.
  CURLUcode code = curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), kUrlFlags);
  if (code != CURLUE_OK) {
    auto scheme = leading_scheme(reference);
    if (scheme && *scheme != "http" && *scheme != "https") return Url{owned, *scheme, {}, std::nullopt};
    return std::unexpected(parse_reason(code, reference));
  }
  return read_parsed(u.get());
}

// ---- headers ----

bool is_plain_header(std::string_view name) {
  static constexpr std::string_view kPlain[] = {
      "accept",          "accept-charset",   "accept-encoding", "accept-language",     "cache-control",
      "content-language", "content-length",  "content-type",    "if-match",            "if-modified-since",
      "if-none-match",   "if-unmodified-since", "pragma",       "range",               "user-agent"};
  // Case and surrounding blanks are ignored, so " Accept " counts as "accept".
  std::string n = ascii_lower(name);
  while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
  while (!n.empty() && (n.front() == ' ' || n.front() == '\t')) n.erase(n.begin());
  return std::ranges::find(kPlain, n) != std::end(kPlain);
}

// Names are compared without regard to case, and of several matches the last one wins. The pointer
// leads into the given headers and holds only while they are unchanged; null means not found.
const std::string* find_header(const Headers& headers, std::string_view name) {
  std::string wanted = ascii_lower(name);
  const std::string* found = nullptr;
  for (const auto& [n, v] : headers)
    if (ascii_lower(n) == wanted) found = &v;
  return found;
}

namespace {

bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (std::isalnum(c)) continue;
    // strchr also matches the terminating NUL of its list, so a zero byte has to be excluded
    // separately.
    if (std::strchr("!#$%&'*+-.^_`|~", c) && c != 0) continue;
    return false;
  }
  return true;
}

// A header name as a message may quote it: bytes outside visible ASCII written as \xNN, so that a
// line break in it cannot start a line of its own.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // The line break in "a", LF, "b" comes out as the four visible characters \x0A between the
    // letters.
    if (c >= 0x20 && c <= 0x7e) out += char(c);
    else out += fmt::format("\\x{:02X}", c);
  }
  return out;
}

// The explicit length 3 keeps the NUL in the search set; built from the literal alone, the view
// would end before it. CR or LF in a value would otherwise start a new header line in the request.
bool sendable_value(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// ---- one exchange ----

struct Exchange {
  const HttpOptions* options;
  bool stop_at_redirect = false;
  HttpResponse response;
  bool head_done = false;
  bool redirect_head = false;  // the head of a redirect to follow: its body is not read
  bool too_large = false;
  // Set only together with too_large: the announced Content-Length, or the bytes held plus the
  // chunk that broke the cap.
  uint64_t size = 0;
  bool refused_address = false;
};

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl passes one complete header line for each call, line ending included. Returning anything
// but n aborts the transfer, so each 0 below is a deliberate stop whose reason has been stored in
// ex first.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // Each status line starts a new head: an interim 1xx answer leaves nothing behind.
    ex.response.headers.clear();
    size_t sp = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 301 Moved" gives 301. A status
    // line without a space gives 0.
    ex.response.status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return n;
  }
  // The blank line ends a head. After a 1xx answer the real head is still to come, so nothing is
  // decided yet.
  if (trim_ows(line).empty()) {
    if (ex.response.status >= 100 && ex.response.status < 200) return n;
    ex.head_done = true;
    // A redirect status without a Location header cannot be followed, so its body is read like
    // that of any other response.
    if (ex.stop_at_redirect && is_redirect(ex.response.status) && find_header(ex.response.headers, "location")) {
      ex.redirect_head = true;
      return 0;  // ends the transfer before the body
    }
    if (const auto* length = find_header(ex.response.headers, "content-length")) {
      uint64_t announced = 0;
      auto v = trim_ows(*length);
      // Only plain digits are accepted, and at most 19 of them, which always fit in 64 bits, so
      // stoull cannot throw. Any other value leaves announced at 0, and the cap is then enforced
      // by on_body.
      if (!v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          v.size() < 20)
        announced = std::stoull(std::string(v));
      // Refuses an oversized body before any of it is read; a length equal to the cap is still
      // accepted.
      if (announced > ex.options->body_cap) {
        ex.too_large = true;
        ex.size = announced;
        return 0;
      }
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  ex.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  size_t n = size * count;
  // Counts the bytes actually received, which covers bodies without a Content-Length and those
  // that grow when decoded. With a cap of 10 and 8 bytes held, a chunk of 5 stops the transfer
  // with size 13, and nothing of that chunk is stored.
  if (ex.response.body.size() + n > ex.options->body_cap) {
    ex.too_large = true;
    ex.size = ex.response.body.size() + n;
    return 0;
  }
  ex.response.body.append(data, n);
  return n;
}

// libcurl calls this with the resolved address just before connecting, so refuse_address judges
// the address really used, not an earlier lookup of the name. It applies to every hop, as each
// exchange installs it.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& ex = *static_cast<Exchange*>(user);
  if (ex.options->refuse_address) {
    IpAddress ip;
    if (address->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
    } else if (address->family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
    }
    // Other families (none for http and https) carry no address to judge.
    if ((address->family == AF_INET || address->family == AF_INET6) && ex.options->refuse_address(ip)) {
      ex.refused_address = true;
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

std::string sending_failure(const Url& url) { return fmt::format("error sending request for url ({})", url.text); }

// Used only when no complete head arrived and no callback gave a better reason. Failures in
// resolving, connecting or the TLS handshake count as Connect; whatever is not listed becomes
// Request.
HttpFailure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return HttpFailure::Connect;
    default: return HttpFailure::Request;
  }
}

std::expected<HttpResponse, HttpError> exchange(const HttpRequest& request, const HttpOptions& options,
                                                bool stop_at_redirect) {
  using namespace std::chrono;
  // Works out the time left from the fixed deadline, so all hops of one send share a single time
  // budget.
  auto left = duration_cast<milliseconds>(options.deadline - steady_clock::now()).count();
  // libcurl takes a timeout of 0 as no limit, so an expired deadline must return here. Less than a
  // millisecond left is cut to 0 and counts as expired too.
  if (left <= 0) return std::unexpected(HttpError{HttpFailure::Timeout, sending_failure(request.url)});

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpError{HttpFailure::Request, sending_failure(request.url)});
  CURL* h = curl.get();
  Exchange ex{&options, stop_at_redirect};
  // send puts the new target into the request before each hop, so the response it returns carries
  // the URL that finally answered.
  ex.response.url = request.url;

  curl_easy_setopt(h, CURLOPT_URL, request.url.text.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects stay with send, so that the policy sees each target before anything is sent there.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which would be a hazard in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Proxies from the environment stay out: the address check must see the real peer.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(left));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &ex);
  std::string ca = trusted_ca_file();
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());

  if (request.body) {
    // libcurl does not copy the body, so the request has to stay unchanged until curl_easy_perform
    // returns. The explicit size lets the body contain NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  }
  if (request.method == "POST") {
    // POSTFIELDS is what selects POST, so a POST without a body sends an empty one of length 0.
    if (!request.body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    }
  } else if (request.method != "GET" || request.body) {
    // A body switches libcurl to POST, so a GET that carries one needs its method named here.
    // Plain GET is libcurl's default and needs nothing.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  // The append returns the head of the extended list. Ownership is released first, because reset
  // would otherwise free the old nodes that the new list still contains.
  auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
  for (const auto& [name, value] : request.headers)
    add(value.empty() ? name + ";" : name + ": " + value);  // "Name;" is libcurl's way to send an empty value
  // libcurl's own defaults the caller did not ask for stay out of the request.
  if (!find_header(request.headers, "accept")) add("Accept:");
  if (request.body && !find_header(request.headers, "content-type")) add("Content-Type:");
  if (!find_header(request.headers, "expect")) add("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  CURLcode code = curl_easy_perform(h);
  // The order of these checks matters. A callback that stops the transfer makes libcurl report an
  // error, so too_large and redirect_head are looked at before the code, and too_large before
  // head_done, which is set by then as well.
  if (ex.too_large) return std::unexpected(HttpError{HttpFailure::TooLarge, "", ex.size});
  if (ex.redirect_head) return std::move(ex.response);
  if (code == CURLE_OK) return std::move(ex.response);
  // Once the head is in, any remaining failure, a timeout included, is reported as a body error
  // together with the received status.
  if (ex.head_done)
    return std::unexpected(HttpError{HttpFailure::Body, "error decoding response body", 0, {}, ex.response.status});
  // Comes after the success check, since one address may be refused and another of the same host
  // still connect.
  if (ex.refused_address) return std::unexpected(HttpError{HttpFailure::BlockedAddress, sending_failure(request.url)});
  return std::unexpected(HttpError{classify(code), sending_failure(request.url)});
}

// Ports are compared with their defaults filled in: http without a port equals http with port 80.
// A step from http to https on default ports counts as different, 80 against 443.
bool same_host_and_port(const Url& a, const Url& b) { return a.host == b.host && a.effective_port() == b.effective_port(); }

// Headers that describe the body go with it; left in place, they would announce content the new
// request no longer has.
void drop_body(HttpRequest& request) {
  request.body.reset();
  std::erase_if(request.headers, [](const auto& h) {
    std::string n = ascii_lower(h.first);
    return n == "content-type" || n == "content-length" || n == "content-encoding" || n == "transfer-encoding";
  });
}

}  // namespace

// Takes the request by value, because method, headers, body and URL are rewritten from hop to hop.
// The loop has no hop limit of its own: it ends with a final response, an error, a refusal by the
// policy or the deadline.
std::expected<HttpResponse, HttpError> send(HttpRequest request, const HttpOptions& options,
                                            const RedirectPolicy& policy) {
  for (const auto& [name, value] : request.headers) {
    // The name is checked first, so the second message can quote it as it is: it is known to be a
    // token by then.
    std::string cause = !is_token(name)        ? fmt::format("invalid header name \"{}\"", printable(name))
                        : !sendable_value(value) ? fmt::format("header {} has CR, LF or NUL in its value", name)
                                                 : "";
    if (!cause.empty())
      return std::unexpected(HttpError{HttpFailure::Request, sending_failure(request.url), 0, std::move(cause)});
  }

  // The URLs requested so far, oldest first and ending with the current one. The policy gets it
  // before the new target is added, so it can count hops or spot a loop.
  std::vector<Url> chain{request.url};
  while (true) {
    auto response = exchange(request, options, true);
    if (!response) return response;
    const std::string* location = find_header(response->headers, "location");
    // This test matches the one in on_header that skips the body, so a response returned here has
    // had its body read.
    if (!is_redirect(response->status) || !location) return response;

    auto refused = [&](std::string cause) {
      return std::unexpected(HttpError{HttpFailure::Redirect,
                                       fmt::format("error following redirect for url ({})", request.url.text), 0,
                                       std::move(cause)});
    };
    auto target = resolve_url(request.url, *location);
    if (!target) return refused("invalid redirect target: " + target.error());
    // The policy is asked before the scheme check, so its reason is the one reported when both
    // would refuse.
    if (auto reason = policy(chain, *target)) return refused(*reason);
    if (target->scheme != "http" && target->scheme != "https") return refused("unsupported redirect scheme");

    long status = response->status;
    // After 303 the next request is a GET; after 301 or 302 only a POST becomes one. A POST
    // answered with 302 goes on as a GET without a body, while a PUT keeps method and body, as
    // every method does after 307 and 308.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      drop_body(request);
    }
    // Must run while request.url is still the old address. Headers dropped here stay dropped, even
    // if a later hop leads back to the first host.
    if (!same_host_and_port(request.url, *target))
      std::erase_if(request.headers, [](const auto& h) { return !is_plain_header(h.first); });
    request.url = std::move(*target);
    chain.push_back(request.url);
  }
}

// An unlisted status gives an empty view. The others are string literals, so the result stays
// valid for the whole run.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

}  // namespace dovrelan::net
