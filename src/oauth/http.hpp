#pragma once
// The HTTP requests of the sign-in commands: one libcurl handle per request, no redirects
// followed, http and https only, the program's User-Agent, and a connect and a total time-out so
// that a stalled provider cannot keep a sign-in busy for ever.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovrelan::oauth {

inline constexpr std::string_view kUserAgent = "Dovrelan/0.3.0";

struct HttpTimeouts {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds total{60000};
};
// The time-outs in force; tests shorten them.
HttpTimeouts http_timeouts();
void set_http_timeouts(HttpTimeouts timeouts);

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // beside User-Agent
  std::string body;  // sent with POST
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Fails with libcurl's text when the request could not be sent or answered.
std::expected<HttpResponse, std::string> send(const HttpRequest& request);

// "200 OK", "502 Bad Gateway": the status and its standard reason phrase (the number alone for a
// status without one).
std::string status_text(long status);

// Form and query encoding: every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX".
std::string percent_encode(std::string_view value);
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace dovrelan::oauth
